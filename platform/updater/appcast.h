// The update feed: an RSS document whose items each announce one build of the program. The
// reader keeps the items for this system and picks the newest one above the running build.
//
//   <rss version="2.0" xmlns:tu="urn:tessaron:updates"><channel><link>https://…/download</link>
//     <item><tu:build>900</tu:build><tu:version>0.1.900</tu:version><tu:os>linux</tu:os>
//       <description>What changed</description><link>https://…/download</link>
//       <enclosure url="https://…/Tessaron-0.1.900-linux.tar.gz" length="12345"
//                  tu:signature="<Base64 Ed25519 signature of the archive's bytes>"/>
//     </item></channel></rss>
//
// The feed comes from the network: the reader takes at most kMaxAppcastBytes, at most
// kMaxAppcastItems items, no document type (so no entities that expand), and cuts every text to
// its own limit. Items that are incomplete, for another system or have two enclosures are passed
// over rather than failing the feed. Thread-safe (no shared state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaron::updater {

inline constexpr size_t kMaxAppcastBytes = 1 << 20;
inline constexpr size_t kMaxAppcastItems = 1000;
inline constexpr size_t kMaxNotesBytes = 64 * 1024;

struct AppcastItem {
  uint32_t build = 0;     // the build number, above 0
  std::string version;    // the version text shown to the user
  std::string notes;      // release notes, plain text
  std::string link;       // the download page (the item's, else the channel's); may be empty
  std::string url;        // the enclosure: an https address
  uint64_t length = 0;    // its exact size in bytes, above 0
  std::string signature;  // Base64 Ed25519 signature over the enclosure's bytes
};

// The newest item for "linux" whose build is above running_build; nullopt when none is. A
// document that is not a well-formed feed within the limits is an error.
core::Result<std::optional<AppcastItem>> chooseUpdate(std::string_view xml, uint32_t running_build);

// A build number as the feed and the program write it: decimal, 1 to 2^32-1, no sign, no
// leading zero, no space.
std::optional<uint32_t> parseBuildNumber(std::string_view text);

}  // namespace tessaron::updater
