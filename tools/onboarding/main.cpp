// tessaron-onboarding: onboarding ingest by hand.
//
//   tessaron-onboarding upload BATCH.json --base URL --token-file F
//
// upload offers one batch file to the backend at URL, as a finished site sync does, and prints
// the upload mode ("backend", "queued_local" or "local_only"). The bearer token is read from F,
// never taken as an argument, where every user of the machine could read it.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "core/strings.h"
#include "frontend/desktop/onboarding/batch.h"

namespace core = tessaron::core;
namespace ob = tessaron::onboarding;

namespace {

constexpr size_t kMaxBatchBytes = 256u << 20;
constexpr size_t kMaxTokenBytes = 64u << 10;

int usage() {
  std::fputs("usage: tessaron-onboarding upload BATCH.json --base URL --token-file F\n", stderr);
  return 2;
}

int upload(const std::vector<std::string>& args) {
  std::string batchPath, base, tokenFile;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--base" && i + 1 < args.size()) {
      base = args[++i];
    } else if (args[i] == "--token-file" && i + 1 < args.size()) {
      tokenFile = args[++i];
    } else if (!args[i].empty() && args[i][0] != '-' && batchPath.empty()) {
      batchPath = args[i];
    } else {
      return usage();
    }
  }
  if (batchPath.empty() || base.empty() || tokenFile.empty()) return usage();

  auto text = core::ReadFileBounded(batchPath, kMaxBatchBytes);
  if (!text.ok()) {
    std::fprintf(stderr, "tessaron-onboarding: %s\n", text.error().text().c_str());
    return 1;
  }
  auto batch = ob::decodeSiteSyncBatch(*text);
  if (!batch.ok()) {
    std::fprintf(stderr, "tessaron-onboarding: %s: %s\n", batchPath.c_str(),
                 batch.error().text().c_str());
    return 1;
  }
  auto token = core::ReadFileBounded(tokenFile, kMaxTokenBytes);
  if (!token.ok()) {
    std::fprintf(stderr, "tessaron-onboarding: %s\n", token.error().text().c_str());
    return 1;
  }
  std::string bearer(core::Trim(*token, " \t\r\n"));

  ob::Settings s;
  s.httpBase = base;
  s.token = [bearer](const core::Context&) -> core::Result<std::string> { return bearer; };
  ob::setSettings(s);
  tessaron::browserconnector::SiteSyncStatus record;
  ob::UploadResult got = ob::uploadSiteSyncBatch(core::Context::Background(), ob::BatchDeps{},
                                                 batch->Origin, &record, "", *batch);
  std::printf("%s\n", got.mode.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "upload") return upload(args);
  return usage();
}
