/*
 * Builds a zip archive in memory: parts are queued by Add and AddGenerated, and Build hands each
 * to libzip as a source, then reads the finished bytes back. Content is pulled only inside
 * zip_close, so everything a source points to must live until then. Any libzip failure that is
 * checked ends the process through Die.
 */
#include "platform/zipxml/test_zip_writer.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>

namespace tessaron::zipxml::testing {

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "ZipWriter: %s failed\n", what);
  std::abort();
}

struct GenState {
  ZipWriter::Generator* gen;
};

// Serves a generated part as a forward-only libzip source: no seek command is offered, so the
// bytes are produced in order. A generator's 0 passes straight through as the end of the data.
zip_int64_t GenCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* st = static_cast<GenState*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_READ:
      return static_cast<zip_int64_t>((*st->gen)(static_cast<char*>(data), len));
    case ZIP_SOURCE_STAT: {
      auto* s = static_cast<zip_stat_t*>(data);
      // No field is marked valid, so the part's size stays unknown until it has been read.
      zip_stat_init(s);
      return sizeof(*s);
    }
    case ZIP_SOURCE_FREE:
      // libzip owns the state once the source is created and sends this command when it drops the
      // source.
      delete st;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

}  // namespace

ZipWriter& ZipWriter::Add(std::string name, std::string content, bool deflate) {
  parts_.push_back(Part{std::move(name), std::move(content), deflate, nullptr});
  return *this;
}

ZipWriter& ZipWriter::AddGenerated(std::string name, Generator gen) {
  parts_.push_back(Part{std::move(name), std::string(), true, std::move(gen)});
  return *this;
}

std::string ZipWriter::Build() const {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (out == nullptr) Die("zip_source_buffer_create");
  // Closing the archive releases one reference to the buffer source; this second one keeps it
  // readable afterwards and is dropped by the zip_source_free at the end.
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (z == nullptr) Die("zip_open_from_source");
  // libzip reads the sources when the archive is closed; the generators are copied so they
  // outlive this loop.
  std::vector<Generator> gens;
  // Each GenState points at an element of gens, so the vector must not reallocate while it is
  // filled.
  gens.reserve(parts_.size());
  for (const Part& p : parts_) {
    zip_source_t* src;
    if (p.gen) {
      gens.push_back(p.gen);
      src = zip_source_function(z, GenCallback, new GenState{&gens.back()});
    } else {
      // The final 0 leaves the bytes owned by parts_; libzip neither copies nor frees them.
      src = zip_source_buffer(z, p.content.data(), p.content.size(), 0);
    }
    if (src == nullptr) Die("zip_source");
    zip_int64_t idx = zip_file_add(z, p.name.c_str(), src, ZIP_FL_ENC_RAW);
    if (idx < 0) Die("zip_file_add");
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx),
                             p.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  if (zip_close(z) != 0) Die("zip_close");
  if (zip_source_open(out) != 0) Die("zip_source_open");
  zip_source_seek(out, 0, SEEK_END);
  zip_int64_t n = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<size_t>(n), '\0');
  if (zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(n)) != n) Die("read");
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

}  // namespace tessaron::zipxml::testing
