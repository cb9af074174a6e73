// Native-messaging frames between the browser and the host process, the records they carry, and
// the transport file through which a host finds its desktop's broker. All functions are
// thread-safe; a stream is read or written by one caller at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/distribution.h"

namespace tessaron::browserconnector {

extern const core::Error ErrUnavailable;     // "connected browser unavailable"
extern const core::Error ErrCompanyChanged;  // "browser company changed"
extern const core::Error ErrSiteDenied;      // "browser extension refused the website"
// The browser closed the port between frames: the normal end of a host.
extern const core::Error ErrEndOfInput;  // "EOF"

// The largest frame either side may send.
constexpr size_t kMaxFrame = 262144;

// The extension's grant of one website.
struct Grant {
  std::string ID;
  std::string Instance;
  std::string Origin;
  int64_t TabID = 0;
  std::string OwnerScope;
  std::string SourceID;
  std::string BrowserName;
  uint32_t ObservationVersion = 0;

  core::Json ToJson() const;
};

// One frame, one broker request body, one broker reply.
struct Envelope {
  std::string Type;
  std::string ID;
  std::string Connection;
  std::optional<Grant> grant;
  core::Json Body;  // passed through; null when absent
  // The JSON text this envelope was decoded from; empty for one built here.
  std::string text;

  core::Json ToJson() const;
  std::string Encode() const;
};

// Decodes one envelope. strict refuses keys the records do not define, at every level (what
// the browser and the broker's clients send); otherwise unknown keys are ignored (the broker's
// replies as the host reads them). Text after the value is "invalid native frame".
core::Result<Envelope> decodeEnvelope(std::string_view text, bool strict);
core::Result<Grant> decodeGrant(const core::Json& value, bool strict);

// Reads exactly n bytes into buf unless the input ends first: the count read, or an error.
using ReadFull = std::function<core::Result<size_t>(char* buf, size_t n)>;

// One frame from the browser: ErrEndOfInput when the input ends before a frame starts,
// "invalid native frame size" for a length of 0 or over kMaxFrame.
core::Result<Envelope> readFrame(std::istream& in);
core::Result<Envelope> readFrame(const ReadFull& read);
// The length and text of one frame; "native response too large" past kMaxFrame.
core::Result<std::string> encodeFrame(const Envelope& envelope);
// The frame as one buffer and one write; "native response too large" writes nothing.
core::Error writeFrame(std::ostream& out, const Envelope& envelope);

// The broker's address and bearer token from folder/transport.json.
struct Configuration {
  std::string URL;
  std::string Token;
};
// Checks the file (a regular owner-only file of at most 4,096 bytes, a 64-hex-digit token, an
// http://127.0.0.1:<port> address and nothing more); any failure is ErrUnavailable.
core::Result<Configuration> readConfiguration(const std::filesystem::path& folder);
// The same checks on the file's text.
core::Result<Configuration> parseConfiguration(std::string_view text);

// The origin when the first argument is one the distribution allows.
std::optional<std::string> NativeOrigin(const std::vector<std::string>& args,
                                        const Distribution& dist);

}  // namespace tessaron::browserconnector
