// tessaron-extract: runs local search extraction over files and prints what the index would
// store, for checks by hand and for benchmarks.
//
//   tessaron-extract FILE…     one JSON record per line and file: the extracted record's fields
//                              and its chunks with their locators
//   tessaron-extract --mail FILE
//                              the parsed messages of an .eml or .mbox file as one JSON array
//
// Text, markdown, transcripts, PDF and single .eml files are extracted; any other file gives a
// record with the status "unsupported", and a file above 64 MiB one with "too_large". A file that
// cannot be read is reported on standard error and makes the exit status 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/format.h"
#include "core/json.h"
#include "core/result.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace {

namespace ls = tessaron::localsearch;
namespace core = tessaron::core;

// Reads at most limit + 1 bytes, so a file over the limit is known without reading it whole;
// a limit of 0 reads everything.
core::Result<std::string> readFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Error::New(core::Format("open %s: cannot read the file", path));
  std::string data;
  if (limit == 0) {
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    data.resize(limit + 1);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return core::Error::New(core::Format("read %s: read error", path));
  return data;
}

// The extractors get the base name, as the folder indexer hands it to them.
ls::ExtractedFile extract(const std::string& fullPath, const std::string& bytes, size_t limit) {
  ls::ExtractOptions options = ls::ExtractOptions{}.withDefaults();
  const std::string path(ls::baseName(fullPath));
  std::string ext = core::ToLower(ls::fileExtension(path));
  std::string media = ls::InferMediaType(path);
  if (bytes.size() > limit) {
    ls::ExtractedFile f;
    f.DocKind = ls::inferDocKind(path, media);
    f.MediaType = media;
    f.ExtractStatus = "too_large";
    return f;
  }
  if (ext == ".pdf") return ls::extractPDFBytes(core::Context::Background(), path, bytes, options);
  if (ext == ".vtt" || ext == ".srt") return ls::extractTranscriptBytes(path, bytes, options);
  if (ext == ".txt" || ext == ".md" || ext == ".markdown") {
    return ls::extractTextBytes(path, bytes, options);
  }
  if (ext == ".eml") {
    auto r = ls::extractEMLAsSingleExtractedFile(core::Context::Background(), path, bytes, options);
    if (r.ok()) return std::move(*r);
  }
  ls::ExtractedFile f;
  f.DocKind = ls::inferDocKind(path, media);
  f.MediaType = media;
  f.ExtractStatus = "unsupported";
  return f;
}

core::Json recordJson(const std::string& path, const ls::ExtractedFile& f) {
  core::Json j = core::Json::object();
  j["file"] = path;
  j["doc_kind"] = f.DocKind;
  j["media_type"] = f.MediaType;
  j["extract_status"] = f.ExtractStatus;
  j["extracted_chars"] = f.ExtractedChars;
  j["ocr_attempted"] = f.OCRAttempted;
  j["entity_tokens"] = f.EntityTokens;
  core::Json chunks = core::Json::array();
  for (size_t i = 0; i < f.Chunks.size(); ++i) {
    ls::ChunkRecord c = f.Chunks[i];
    c.Ordinal = static_cast<int>(i);
    chunks.push_back(ls::ToJson(c));
  }
  j["chunks"] = std::move(chunks);
  return j;
}

int usage() {
  std::cerr << "usage: tessaron-extract FILE...\n       tessaron-extract --mail FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const size_t limit = static_cast<size_t>(ls::kDefaultMaxBytes);
  if (args[0] == "--mail") {
    if (args.size() != 2) return usage();
    auto bytes = readFile(args[1], 0);
    if (!bytes.ok()) {
      std::cerr << "tessaron-extract: " << bytes.error().text() << "\n";
      return 1;
    }
    std::vector<ls::EmailInput> messages;
    int status = 0;
    if (core::ToLower(ls::fileExtension(args[1])) == ".mbox") {
      ls::MboxResult r = ls::ParseMboxBytes(*bytes);
      messages = std::move(r.messages);
      if (!r.err.ok()) {
        std::cerr << "tessaron-extract: " << args[1] << ": " << r.err.text() << "\n";
        status = 1;
      }
    } else {
      auto r = ls::ParseEMLBytes(*bytes);
      if (!r.ok()) {
        std::cerr << "tessaron-extract: " << args[1] << ": " << r.error().text() << "\n";
        return 1;
      }
      messages.push_back(std::move(*r));
    }
    core::Json list = core::Json::array();
    for (const auto& m : messages) list.push_back(ls::ToJson(m));
    std::cout << core::WriteJsonOrNull(list) << "\n";
    return status;
  }

  int status = 0;
  for (const std::string& path : args) {
    auto bytes = readFile(path, limit);
    if (!bytes.ok()) {
      std::cerr << "tessaron-extract: " << bytes.error().text() << "\n";
      status = 1;
      continue;
    }
    std::cout << core::WriteJsonOrNull(recordJson(path, extract(path, *bytes, limit))) << "\n";
  }
  return status;
}
