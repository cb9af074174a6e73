// The office readers' view of a package, over the shared zip and XML layer (platform/zipxml):
// entries looked up by their normalised names (sheets::NormalizePartName), parts opened through a
// byte limit, and the XML of a part streamed to a handler by local names.
//
// Which entry a reader takes when two names normalise alike differs between the readers (the
// workbook reader takes the later, the DOCX reader the first), so both lookups are offered.
//
// Thread-safety: a package and its entry readers belong to one call; distinct packages may be
// used from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "platform/zipxml/zipxml.h"

namespace tessaron::extract {

// Bytes read from any one package part, uncompressed.
inline constexpr size_t kMaxZipPartBytes = 134'217'728;

// A reader over one zip entry that reports the end of data after its byte limit; the entry is
// closed when the reader goes away, on every way out of the function that opened it.
using BoundedReadCloser = zipxml::Entry;

// A zip archive over bytes in memory (which must outlive it), its entries indexed by normalised
// name once.
class ZipPackage {
 public:
  // Fails with the zip reader's error (zipxml::ErrFormat for data that is no archive).
  static core::Result<ZipPackage> open(std::string_view bytes);

  size_t size() const { return names_.size(); }
  // The entry of a normalised name: the first or the last in archive order; -1 when none.
  int64_t findFirst(std::string_view normalized) const;
  int64_t findLast(std::string_view normalized) const;
  // Opens an entry for a bounded read. Fails with the zip reader's error.
  core::Result<BoundedReadCloser> openLimited(int64_t index, size_t limit) const;

 private:
  explicit ZipPackage(zipxml::Archive archive) : archive_(std::move(archive)) {}
  zipxml::Archive archive_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, int64_t> first_, last_;
};

// The value of the first attribute with this local name; empty when there is none.
std::string_view attrValue(const zipxml::Attributes& attrs, std::string_view local);

}  // namespace tessaron::extract
