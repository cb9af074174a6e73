// The package layer under the office readers: a zip archive held in memory (libzip), bounded
// reads of one entry, and a streaming XML tokenizer (expat) over such a read. Elements and
// attributes reach the handler by their local names; the namespace prefix is only reported, never
// resolved, so an undeclared prefix is no error.
//
// Nothing here is specific to workbooks or documents: the readers decide which entries to open
// and what the tokens mean. The archive views the caller's bytes, which must outlive it.
//
// Thread-safety: an archive and its entry readers belong to one call; distinct archives may be
// used from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/result.h"

struct zip;
struct zip_file;

namespace tessaron::localsearch {

// Bytes read from any one package part, uncompressed.
inline constexpr size_t kMaxZipPartBytes = 134'217'728;

// An entry name as the readers compare it: backslashes become slashes, the name is cleaned as
// a slash-separated path, one leading slash is dropped, and the result is lower-cased.
std::string normalizeZipEntryName(std::string_view name);

// A reader over one zip entry that reports the end of data after a byte limit, paired with the
// entry's own closer. Closing is idempotent and also happens on destruction.
class boundedReadCloser {
 public:
  boundedReadCloser() = default;
  boundedReadCloser(zip_file* file, std::string name, size_t limit)
      : file_(file), name_(std::move(name)), left_(limit) {}
  ~boundedReadCloser();
  boundedReadCloser(boundedReadCloser&& other) noexcept;
  boundedReadCloser& operator=(boundedReadCloser&& other) noexcept;
  boundedReadCloser(const boundedReadCloser&) = delete;
  boundedReadCloser& operator=(const boundedReadCloser&) = delete;

  // Up to n bytes into buf; 0 at the end of the entry or at the limit.
  core::Result<size_t> Read(char* buf, size_t n);
  core::Error Close();

 private:
  zip_file* file_ = nullptr;
  std::string name_;
  size_t left_ = 0;
};

// A zip archive over bytes in memory, with its entry names normalised once.
class zipPackage {
 public:
  // Fails with the zip reader's error ("zip: not a valid zip file", …).
  static core::Result<zipPackage> open(std::string_view bytes);

  zipPackage() = default;
  ~zipPackage();
  zipPackage(zipPackage&& other) noexcept;
  zipPackage& operator=(zipPackage&& other) noexcept;
  zipPackage(const zipPackage&) = delete;
  zipPackage& operator=(const zipPackage&) = delete;

  size_t size() const { return names_.size(); }
  // Normalised names in archive order.
  const std::vector<std::string>& names() const { return names_; }
  // The entry of a normalised name: the first or the last in archive order; -1 when none.
  int64_t findFirst(std::string_view normalized) const;
  int64_t findLast(std::string_view normalized) const;

  // Opens an entry for a bounded read (openZipLimited). Fails with the zip reader's error.
  core::Result<boundedReadCloser> openLimited(int64_t index, size_t limit) const;

 private:
  zip* archive_ = nullptr;
  std::vector<std::string> names_;
  std::unordered_map<std::string, int64_t> first_, last_;
};

// The pairs of name and value an element carries, as expat gives them.
class xmlAttrs {
 public:
  explicit xmlAttrs(const char** raw) : raw_(raw) {}
  size_t size() const;
  // The qualified name (with its prefix) and the value of attribute i.
  std::string_view qname(size_t i) const { return raw_[2 * i]; }
  std::string_view value(size_t i) const { return raw_[2 * i + 1]; }
  // The value of the first attribute with this local name; empty when there is none.
  std::string_view get(std::string_view local) const;
  // Whether an attribute with this local name is present.
  bool has(std::string_view local) const;

 private:
  const char** raw_;
};

// The part after the last ":" of a qualified name.
std::string_view xmlLocalName(std::string_view qname);

class xmlTokenHandler {
 public:
  virtual ~xmlTokenHandler() = default;
  virtual void startElement(std::string_view local, const xmlAttrs& attrs) = 0;
  virtual void endElement(std::string_view local) = 0;
  // Character data, possibly in several pieces; entities and CDATA are already resolved.
  virtual void characterData(std::string_view text) = 0;
};

// Streams the XML of one entry to the handler until its end. Errors: the entry's read error, or
// "XML syntax error on line %d: %s" (a part cut off at its limit gives one as well).
core::Error readXMLTokens(boundedReadCloser& reader, xmlTokenHandler& handler);
// The same over bytes in memory, for tests and fuzzing.
core::Error readXMLTokens(std::string_view xml, xmlTokenHandler& handler);

}  // namespace tessaron::localsearch
