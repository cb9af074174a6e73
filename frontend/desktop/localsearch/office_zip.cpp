// libzip and expat behind the package layer of the office readers.
#include "frontend/desktop/localsearch/office_zip.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/filepath.h"
#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::localsearch {

namespace {

// libzip's texts begin with a capital ("Not a zip archive"); ours begin in lower case.
std::string zipErrorText(zip_error_t* err) {
  // libzip keeps ownership of the string it returns, so the text is copied before the callers
  // release the error.
  std::string text = zip_error_strerror(err);
  // Only a capital that starts an ordinary word is lowered: "Not a zip archive" becomes "not a zip
  // archive", while "CRC error" stays because its second letter is a capital too.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string asciiOrUnicodeLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // The first non-ASCII byte abandons the partly lowered copy and hands the untouched input to
    // the Unicode routine, so a multi-byte character is not lowered byte by byte.
    if (static_cast<unsigned char>(c) >= 0x80) return core::ToLower(s);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Slashes are unified before cleaning, since Clean splits on "/" alone. For example
// "\Word\Document.XML" turns into "/Word/Document.XML" and ends as "word/document.xml". Lookups
// through findFirst and findLast match only names put through this same function.
std::string normalizeZipEntryName(std::string_view name) {
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string clean = core::filepath::Clean(slashed);
  std::string_view v = clean;
  if (!v.empty() && v[0] == '/') v.remove_prefix(1);
  return asciiOrUnicodeLower(v);
}

// ---- boundedReadCloser --------------------------------------------------------------------

boundedReadCloser::~boundedReadCloser() { (void)Close(); }

// Taking the handle out of the source leaves it null there, so exactly one of the two objects
// closes the entry.
boundedReadCloser::boundedReadCloser(boundedReadCloser&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      name_(std::move(other.name_)),
      left_(other.left_) {}

// The entry already held is closed first, or its handle would leak; an error from that close is
// dropped. The self-check keeps an object assigned to itself from closing its own entry.
boundedReadCloser& boundedReadCloser::operator=(boundedReadCloser&& other) noexcept {
  if (this != &other) {
    (void)Close();
    file_ = std::exchange(other.file_, nullptr);
    name_ = std::move(other.name_);
    left_ = other.left_;
  }
  return *this;
}

core::Result<size_t> boundedReadCloser::Read(char* buf, size_t n) {
  // A closed reader, a spent limit and a zero-sized request all look like the end of data, not
  // like an error.
  if (file_ == nullptr || left_ == 0 || n == 0) return size_t{0};
  // The request is cut to what the limit still allows: with 10 bytes left, a call for 65,536 reads
  // at most 10, and once they are delivered the next call returns 0.
  zip_uint64_t want = std::min(n, left_);
  zip_int64_t got = zip_fread(file_, buf, want);
  if (got < 0) {
    return core::Error::New(
        core::Format("zip: read %s: %s", name_, zipErrorText(zip_file_get_error(file_))));
  }
  // The limit shrinks by what was delivered, not by what was asked for, so short reads cost no
  // allowance.
  left_ -= static_cast<size_t>(got);
  return static_cast<size_t>(got);
}

core::Error boundedReadCloser::Close() {
  if (file_ == nullptr) return {};
  // The handle is cleared before the result is examined, which makes a second Close a no-op even
  // after a failed one. zip_fclose returns a bare error code, hence the temporary zip_error_t
  // built from it to get a text.
  int rc = zip_fclose(std::exchange(file_, nullptr));
  if (rc != 0) {
    zip_error_t err;
    zip_error_init_with_code(&err, rc);
    std::string text = zipErrorText(&err);
    zip_error_fini(&err);
    return core::Error::New(core::Format("zip: close %s: %s", name_, text));
  }
  return {};
}

// ---- zipPackage ---------------------------------------------------------------------------

core::Result<zipPackage> zipPackage::open(std::string_view bytes) {
  // libzip reads zero bytes as an empty archive; nothing that was written as a zip is empty.
  if (bytes.empty()) return core::Error::New("zip: not a zip archive");
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer: it stays the caller's and is read in place for as
  // long as the archive is open.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    std::string text = zipErrorText(&err);
    zip_error_fini(&err);
    return core::Error::New("zip: " + text);
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    // A failed open leaves the source with the caller, so it is freed here; after a successful
    // open the archive owns it and frees it itself.
    zip_source_free(src);
    std::string text = zipErrorText(&err);
    zip_error_fini(&err);
    return core::Error::New("zip: " + text);
  }
  zip_error_fini(&err);
  zipPackage pkg;
  pkg.archive_ = za;
  zip_int64_t n = zip_get_num_entries(za, 0);
  pkg.names_.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    // An entry without a name still takes a slot, because positions in names_ must equal libzip's
    // entry indexes; openLimited relies on that.
    pkg.names_.push_back(normalizeZipEntryName(name == nullptr ? "" : name));
    // With duplicate names, emplace keeps the earlier index and the assignment below overwrites
    // with the later one. For entries a.xml, b.xml, a.xml, first_ gives 0 for a.xml and last_
    // gives 2.
    pkg.first_.emplace(pkg.names_.back(), i);
    pkg.last_[pkg.names_.back()] = i;
  }
  return pkg;
}

zipPackage::~zipPackage() {
  // zip_discard closes without writing anything back, which suits an archive opened read-only.
  if (archive_ != nullptr) zip_discard(archive_);
}

zipPackage::zipPackage(zipPackage&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      names_(std::move(other.names_)),
      first_(std::move(other.first_)),
      last_(std::move(other.last_)) {}

zipPackage& zipPackage::operator=(zipPackage&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
    names_ = std::move(other.names_);
    first_ = std::move(other.first_);
    last_ = std::move(other.last_);
  }
  return *this;
}

int64_t zipPackage::findFirst(std::string_view normalized) const {
  auto it = first_.find(std::string(normalized));
  return it == first_.end() ? -1 : it->second;
}

int64_t zipPackage::findLast(std::string_view normalized) const {
  auto it = last_.find(std::string(normalized));
  return it == last_.end() ? -1 : it->second;
}

core::Result<boundedReadCloser> zipPackage::openLimited(int64_t index, size_t limit) const {
  // The -1 of a failed lookup may be passed straight in and ends here. The sign is tested before
  // the cast, which would turn -1 into a huge index.
  if (archive_ == nullptr || index < 0 || static_cast<size_t>(index) >= names_.size()) {
    return core::Error::New("zip: entry not found");
  }
  zip_file_t* f = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (f == nullptr) {
    return core::Error::New(core::Format("zip: open %s: %s", names_[static_cast<size_t>(index)],
                                         zipErrorText(zip_get_error(archive_))));
  }
  return boundedReadCloser(f, names_[static_cast<size_t>(index)], limit);
}

// ---- XML ----------------------------------------------------------------------------------

std::string_view xmlLocalName(std::string_view qname) {
  size_t colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

size_t xmlAttrs::size() const {
  // expat passes names and values alternating in one array closed by a null pointer. Two
  // attributes fill slots 0 to 3, and the null in slot 4 stops the count at 2.
  size_t n = 0;
  while (raw_ != nullptr && raw_[2 * n] != nullptr) ++n;
  return n;
}

std::string_view xmlAttrs::get(std::string_view local) const {
  if (raw_ == nullptr) return {};
  for (size_t i = 0; raw_[i] != nullptr; i += 2) {
    // Prefixes are ignored, so "r:id" and "id" both answer to "id" and the earlier one wins. The
    // returned view points into expat's memory and must be copied to outlast the startElement
    // call.
    if (xmlLocalName(raw_[i]) == local) return raw_[i + 1];
  }
  return {};
}

// Tells a missing attribute from one with an empty value, which get cannot do.
bool xmlAttrs::has(std::string_view local) const {
  if (raw_ == nullptr) return false;
  for (size_t i = 0; raw_[i] != nullptr; i += 2) {
    if (xmlLocalName(raw_[i]) == local) return true;
  }
  return false;
}

namespace {

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char** atts) {
  // userData is the handler address stored by newParser. The views passed on are valid only during
  // the callback.
  static_cast<xmlTokenHandler*>(userData)->startElement(xmlLocalName(name), xmlAttrs(atts));
}
void XMLCALL onEnd(void* userData, const XML_Char* name) {
  static_cast<xmlTokenHandler*>(userData)->endElement(xmlLocalName(name));
}
void XMLCALL onText(void* userData, const XML_Char* s, int len) {
  // expat's text is not null-terminated, so the length has to travel with the pointer.
  static_cast<xmlTokenHandler*>(userData)->characterData(
      std::string_view(s, static_cast<size_t>(len)));
}

struct parserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using parserPtr = std::unique_ptr<XML_ParserStruct, parserDeleter>;

parserPtr newParser(xmlTokenHandler& handler) {
  // The plain constructor, unlike the namespace-aware one, delivers names as written, such as
  // "w:p", which xmlLocalName then cuts to "p". A null encoding leaves the choice to the document
  // itself.
  parserPtr p(XML_ParserCreate(nullptr));
  if (!p) return p;
  // The parser keeps only this address, so the handler must outlive it.
  XML_SetUserData(p.get(), &handler);
  XML_SetElementHandler(p.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(p.get(), onText);
  return p;
}

// Reads the position and code out of the parser, so it must run before the parser is freed.
core::Error syntaxError(XML_Parser p) {
  return core::Error::New(core::Format("XML syntax error on line %d: %s",
                                       static_cast<int64_t>(XML_GetCurrentLineNumber(p)),
                                       XML_ErrorString(XML_GetErrorCode(p))));
}

const core::Error& errNoParser() {
  static const core::Error err = core::Error::New("xml: cannot create a parser");
  return err;
}

constexpr int kXMLChunk = 1 << 16;

}  // namespace

core::Error readXMLTokens(boundedReadCloser& reader, xmlTokenHandler& handler) {
  parserPtr p = newParser(handler);
  if (!p) return errNoParser();
  while (true) {
    // Reading straight into expat's own buffer saves a copy of every part.
    void* buf = XML_GetBuffer(p.get(), kXMLChunk);
    if (buf == nullptr) return syntaxError(p.get());
    auto n = reader.Read(static_cast<char*>(buf), kXMLChunk);
    if (!n.ok()) return n.error();
    // An empty read becomes expat's final call, which is where unclosed elements are reported.
    // That is how a part cut off at its limit turns into a syntax error instead of passing as
    // complete.
    if (XML_ParseBuffer(p.get(), static_cast<int>(*n), *n == 0) == XML_STATUS_ERROR) {
      return syntaxError(p.get());
    }
    if (*n == 0) return {};
  }
}

core::Error readXMLTokens(std::string_view xml, xmlTokenHandler& handler) {
  parserPtr p = newParser(handler);
  if (!p) return errNoParser();
  while (true) {
    size_t take = std::min(xml.size(), static_cast<size_t>(kXMLChunk));
    // As above, the final call is a separate one with no bytes: 70,000 bytes go in as 65,536, then
    // 4,464, then 0. Empty input goes straight to that call and fails, since a document needs a
    // root element.
    if (XML_Parse(p.get(), xml.data(), static_cast<int>(take), take == 0) == XML_STATUS_ERROR) {
      return syntaxError(p.get());
    }
    if (take == 0) return {};
    xml.remove_prefix(take);
  }
}

}  // namespace tessaron::localsearch
