// tessaron-extract: runs local search extraction over files and prints what the index would
// store, for checks by hand and for benchmarks.
//
//   tessaron-extract [--media-type TYPE] [--max-bytes N] FILE…
//                              one JSON record per line and file: the extracted record's fields
//                              and its chunks with their locators, as the extraction entry gives
//                              them to the folder indexer (base name as file name and title)
//   tessaron-extract --range SHEET START END FILE
//                              the rows of a sheet range of a .csv, .tsv, .xlsx or .xlsm file as
//                              one JSON object (SHEET may be "" for the first sheet)
//   tessaron-extract --mail FILE
//                              the parsed messages of an .eml or .mbox file as one JSON array
//
// The media type is inferred from each name unless --media-type gives one; files above
// --max-bytes (64 MiB by default) give a record with the status "too_large" without being read
// whole. A file that cannot be read or extracted is reported on standard error and makes the exit
// status 1; wrong arguments make it 2.
#include <charconv>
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
#include "frontend/desktop/extract/extract.h"

namespace {

namespace ex = tessaron::extract;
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

core::Json recordJson(const std::string& path, const ex::ExtractedFile& f) {
  core::Json j = core::Json::object();
  j["file"] = path;
  j["doc_kind"] = f.DocKind;
  j["media_type"] = f.MediaType;
  j["extract_status"] = f.ExtractStatus;
  j["extracted_chars"] = f.ExtractedChars;
  j["ocr_attempted"] = f.OCRAttempted;
  j["entity_tokens"] = f.EntityTokens;
  core::Json chunks = core::Json::array();
  for (const ex::ChunkRecord& c : f.Chunks) chunks.push_back(ex::ToJson(c));
  j["chunks"] = std::move(chunks);
  return j;
}

int usage() {
  std::cerr << "usage: tessaron-extract [--media-type TYPE] [--max-bytes N] FILE...\n"
               "       tessaron-extract --range SHEET START END FILE\n"
               "       tessaron-extract --mail FILE\n";
  return 2;
}

bool parseInt(std::string_view text, int64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

int mail(const std::string& path) {
  auto bytes = readFile(path, 0);
  if (!bytes.ok()) {
    std::cerr << "tessaron-extract: " << bytes.error().text() << "\n";
    return 1;
  }
  std::vector<ex::EmailInput> messages;
  int status = 0;
  if (core::ToLower(ex::fileExtension(path)) == ".mbox") {
    ex::MboxResult r = ex::ParseMboxBytes(*bytes);
    messages = std::move(r.messages);
    if (!r.err.ok()) {
      std::cerr << "tessaron-extract: " << path << ": " << r.err.text() << "\n";
      status = 1;
    }
  } else {
    auto r = ex::ParseEMLBytes(*bytes);
    if (!r.ok()) {
      std::cerr << "tessaron-extract: " << path << ": " << r.error().text() << "\n";
      return 1;
    }
    messages.push_back(std::move(*r));
  }
  core::Json list = core::Json::array();
  for (const auto& m : messages) list.push_back(ex::ToJson(m));
  std::cout << core::WriteJsonOrNull(list) << "\n";
  return status;
}

int range(const std::vector<std::string>& args) {
  int64_t start = 0, end = 0;
  if (args.size() != 4 || !parseInt(args[1], &start) || !parseInt(args[2], &end)) return usage();
  auto r = ex::OpenSpreadsheetRange(args[3], args[0], start, end);
  if (!r.ok()) {
    std::cerr << "tessaron-extract: " << args[3] << ": " << r.error().text() << "\n";
    return 1;
  }
  std::cout << core::WriteJsonOrNull(ex::ToJson(*r)) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  if (args[0] == "--mail") return args.size() == 2 ? mail(args[1]) : usage();
  if (args[0] == "--range") return range(std::vector<std::string>(args.begin() + 1, args.end()));

  ex::ExtractOptions options;
  std::string mediaType;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--media-type" && i + 1 < args.size()) {
      mediaType = args[++i];
    } else if (args[i] == "--max-bytes" && i + 1 < args.size()) {
      if (!parseInt(args[++i], &options.MaxBytes) || options.MaxBytes < 1) return usage();
    } else if (args[i] == "--") {
      ++i;
      break;
    } else if (args[i].rfind("--", 0) == 0) {
      return usage();
    } else {
      break;
    }
  }
  if (i >= args.size()) return usage();
  const size_t limit = static_cast<size_t>(options.withDefaults().MaxBytes);

  int status = 0;
  for (; i < args.size(); ++i) {
    const std::string& path = args[i];
    auto bytes = readFile(path, limit);
    if (!bytes.ok()) {
      std::cerr << "tessaron-extract: " << bytes.error().text() << "\n";
      status = 1;
      continue;
    }
    // As the folder indexer calls it: the base name as file name and as title.
    ex::ExtractOptions fileOptions = options;
    const std::string name(ex::baseName(path));
    fileOptions.Title = name;
    auto f = ex::ExtractBytes(core::Context::Background(), name, mediaType, *bytes, fileOptions);
    if (!f.ok()) {
      std::cerr << "tessaron-extract: " << path << ": " << f.error().text() << "\n";
      status = 1;
      continue;
    }
    std::cout << core::WriteJsonOrNull(recordJson(path, *f)) << "\n";
  }
  return status;
}
