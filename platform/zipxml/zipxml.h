// Reading Office Open XML packages: a zip archive held in memory whose entries are streamed
// through a byte limit, and a streaming XML reader that reports elements and attributes by their
// local names.
//
//   auto archive = zipxml::Archive::Open(bytes);        // bytes outlive the archive
//   auto entry = archive->Open(index, 128 << 20);       // at most 128 MiB of the part
//   MyHandler h;  core::Error err = zipxml::ParseXML(*entry, h);
//
// Errors a caller can recognise: ErrFormat for data that is not a readable archive (truncated,
// damaged directory, no data at all); while an entry is read, ErrUnexpectedEOF when its data ends
// before the size the directory gives, ErrChecksum when the data is complete but its CRC differs;
// ErrAlgorithm for a compression method or encryption the reader does not support; ErrXMLSyntax
// (wrapped, with the line) for a document that is not well-formed. A limit that cuts a part short
// is no error of the entry: the XML reader then meets the end of input early and reports
// ErrXMLSyntax.
//
// An Archive and the Entries opened from it belong to one thread at a time; separate archives
// may be read on separate threads. Nothing is held but the entry being read and expat's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace tessaron::zipxml {

extern const core::Error ErrFormat;         // "zip: not a valid zip file"
extern const core::Error ErrAlgorithm;      // "zip: unsupported compression algorithm"
extern const core::Error ErrChecksum;       // "zip: checksum error"
extern const core::Error ErrUnexpectedEOF;  // "unexpected EOF"
extern const core::Error ErrXMLSyntax;      // "xml: syntax error"

// Deepest element nesting a document may have. Office documents stay far below it; a few KB of
// compressed nesting would otherwise make the parser's tag stack take gigabytes.
inline constexpr int kMaxXMLDepth = 1024;

// Longest single token (a tag with its attributes, a name, a comment) a document may have. The
// parser keeps an unfinished token and scans it again with every piece read, so one long token
// costs time that grows with the square of its length; office documents' tokens stay far below it.
inline constexpr int64_t kMaxXMLToken = 1 << 20;

// One entry being read. Move-only; closing (destruction) releases the entry.
class Entry {
 public:
  Entry(Entry&&) noexcept;
  Entry& operator=(Entry&&) noexcept;
  ~Entry();

  // Up to n bytes into buf. 0 at the end of the entry or when the limit is reached.
  core::Result<size_t> Read(char* buf, size_t n);
  // The uncompressed bytes read so far.
  uint64_t Delivered() const;

 private:
  friend class Archive;
  struct State;
  explicit Entry(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

class Archive {
 public:
  // Reads the directory of the archive in data, which must stay valid and unchanged while the
  // archive or any of its entries is open.
  static core::Result<Archive> Open(std::string_view data);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  size_t size() const;
  // The entry's name as stored in the directory (not normalised).
  std::string_view Name(size_t index) const;
  // Opens the entry; reading delivers at most limit bytes of its uncompressed data.
  core::Result<Entry> Open(size_t index, uint64_t limit) const;

 private:
  struct State;
  explicit Archive(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The attributes of one start tag, in document order. Valid during the callback only.
class Attributes {
 public:
  struct Attribute {
    std::string_view local;  // the name without its prefix
    bool prefixed = false;   // the name carried a namespace prefix ("r:id")
    std::string_view value;  // references decoded
  };
  explicit Attributes(const char** raw) : raw_(raw) {}
  size_t size() const;
  Attribute operator[](size_t i) const;
  // The qualified name and the value of the i-th attribute, as expat gives them.
  const char* name(size_t i) const { return raw_[2 * i]; }
  const char* value(size_t i) const { return raw_[2 * i + 1]; }
  // The value of the first attribute with this local name, or nullptr.
  const char* Find(std::string_view local) const;

 private:
  const char** raw_;
};

// Receives the document's tokens. A callback that calls Fail stops the reading; ParseXML then
// returns that error.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void StartElement(std::string_view local, const Attributes& attrs) = 0;
  virtual void EndElement(std::string_view local) = 0;
  // Character data, CDATA sections included, possibly in several pieces per text node.
  virtual void Text(std::string_view text) = 0;

  void Fail(core::Error err) { failure_ = std::move(err); }
  const core::Error& failure() const { return failure_; }

 private:
  core::Error failure_;
};

// The local name of a qualified XML name: the part after the colon of "prefix:local".
std::string_view LocalName(std::string_view qualified, bool* prefixed = nullptr);

// Reads a whole document. The document is UTF-8; one whose declaration names another encoding
// is refused with ErrXMLSyntax. A read error of the entry is returned unchanged.
core::Error ParseXML(Entry& in, Handler& handler);
core::Error ParseXML(std::string_view document, Handler& handler);

}  // namespace tessaron::zipxml
