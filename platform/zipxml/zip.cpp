#include <zip.h>

#include <algorithm>
#include <string>

#include "core/format.h"
#include "platform/zipxml/zipxml.h"

namespace tessaron::zipxml {

const core::Error ErrFormat = core::Error::New("zip: not a valid zip file");
const core::Error ErrAlgorithm = core::Error::New("zip: unsupported compression algorithm");
const core::Error ErrChecksum = core::Error::New("zip: checksum error");
const core::Error ErrUnexpectedEOF = core::Error::New("unexpected EOF");

namespace {

// An error of libzip in our terms. Malformed archives of every kind read as ErrFormat, since a
// caller can do nothing different for a damaged directory and a truncated file.
core::Error FromZipError(zip_error_t* err) {
  switch (zip_error_code_zip(err)) {
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_EOF:
    case ZIP_ER_SEEK:
    case ZIP_ER_READ:
      return ErrFormat;
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return ErrAlgorithm;
    case ZIP_ER_CRC:
      return ErrChecksum;
    default:
      return core::Error::New(std::string("zip: ") + zip_error_strerror(err));
  }
}

}  // namespace

struct Archive::State {
  zip_t* zip = nullptr;
  ~State() {
    if (zip != nullptr) zip_discard(zip);
  }
};

struct Entry::State {
  zip_file_t* file = nullptr;
  uint64_t remaining = 0;  // bytes the limit still lets through
  uint64_t declared = 0;   // uncompressed size in the directory
  uint64_t delivered = 0;
  bool done = false;
  ~State() {
    if (file != nullptr) zip_fclose(file);
  }
};

Archive::Archive(std::unique_ptr<State> s) : s_(std::move(s)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

core::Result<Archive> Archive::Open(std::string_view data) {
  // libzip takes an empty buffer for a new, empty archive; for a reader it is no archive.
  if (data.empty()) return ErrFormat;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
  if (src == nullptr) {
    core::Error e = FromZipError(&err);
    zip_error_fini(&err);
    return e;
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (z == nullptr) {
    zip_source_free(src);
    core::Error e = FromZipError(&err);
    zip_error_fini(&err);
    return e;
  }
  zip_error_fini(&err);
  auto s = std::make_unique<State>();
  s->zip = z;
  return Archive(std::move(s));
}

size_t Archive::size() const {
  zip_int64_t n = zip_get_num_entries(s_->zip, 0);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

std::string_view Archive::Name(size_t index) const {
  const char* name = zip_get_name(s_->zip, index, ZIP_FL_ENC_RAW);
  return name == nullptr ? std::string_view() : std::string_view(name);
}

core::Result<Entry> Archive::Open(size_t index, uint64_t limit) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(s_->zip, index, 0, &st) != 0) return FromZipError(zip_get_error(s_->zip));
  zip_file_t* f = zip_fopen_index(s_->zip, index, 0);
  if (f == nullptr) return FromZipError(zip_get_error(s_->zip));
  auto s = std::make_unique<Entry::State>();
  s->file = f;
  s->remaining = limit;
  s->declared = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : UINT64_MAX;
  return Entry(std::move(s));
}

Entry::Entry(std::unique_ptr<State> s) : s_(std::move(s)) {}
Entry::Entry(Entry&&) noexcept = default;
Entry& Entry::operator=(Entry&&) noexcept = default;
Entry::~Entry() = default;

uint64_t Entry::Delivered() const { return s_->delivered; }

core::Result<size_t> Entry::Read(char* buf, size_t n) {
  State& s = *s_;
  if (s.done || s.remaining == 0 || n == 0) return size_t{0};
  n = static_cast<size_t>(std::min<uint64_t>(n, s.remaining));
  zip_int64_t got = zip_fread(s.file, buf, n);
  if (got < 0) {
    zip_error_t* err = zip_file_get_error(s.file);
    s.done = true;
    // libzip reports a deflate stream that ends before its size as a checksum failure; the
    // data simply stopped, which a caller may want to try again (a file caught mid-write).
    if (zip_error_code_zip(err) == ZIP_ER_CRC && s.delivered < s.declared) return ErrUnexpectedEOF;
    return FromZipError(err);
  }
  if (got == 0) {
    s.done = true;
    if (s.declared != UINT64_MAX && s.delivered < s.declared) return ErrUnexpectedEOF;
    return size_t{0};
  }
  s.delivered += static_cast<uint64_t>(got);
  s.remaining -= static_cast<uint64_t>(got);
  // More data than the directory promises: the directory does not describe this archive.
  if (s.delivered > s.declared) {
    s.done = true;
    return ErrFormat;
  }
  return static_cast<size_t>(got);
}

}  // namespace tessaron::zipxml
