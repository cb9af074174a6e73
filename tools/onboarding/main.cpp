// tessaron-onboarding: onboarding ingest by hand.
//
//   tessaron-onboarding upload BATCH.json --base URL --token-file F
//   tessaron-onboarding sync ORIGIN [--upload URL] [--token-file F]
//
// upload offers one batch file to the backend at URL, as a finished site sync does, and prints
// the upload mode ("backend", "queued_local" or "local_only"). The bearer token is read from F,
// never taken as an argument, where every user of the machine could read it.
//
// sync runs one site sync of ORIGIN to its end without a window, a browser or a local engine,
// uploading to URL when given (with F's token as the sign-in), and prints every status record
// as a JSON line. The batch file stays in the private cache folder. It exits 0 when the last
// record is "ready".
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/onboarding/batch.h"
#include "frontend/desktop/onboarding/manager.h"

namespace core = tessaron::core;
namespace ob = tessaron::onboarding;

namespace {

constexpr size_t kMaxBatchBytes = 256u << 20;
constexpr size_t kMaxTokenBytes = 64u << 10;

int usage() {
  std::fputs(
      "usage: tessaron-onboarding upload BATCH.json --base URL --token-file F\n"
      "       tessaron-onboarding sync ORIGIN [--upload URL] [--token-file F]\n",
      stderr);
  return 2;
}

core::Result<std::string> readToken(const std::string& file) {
  auto token = core::ReadFileBounded(file, kMaxTokenBytes);
  if (!token.ok()) return token.error();
  return std::string(core::Trim(*token, " \t\r\n"));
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
  auto token = readToken(tokenFile);
  if (!token.ok()) {
    std::fprintf(stderr, "tessaron-onboarding: %s\n", token.error().text().c_str());
    return 1;
  }
  std::string bearer = *token;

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

int sync(const std::vector<std::string>& args) {
  std::string origin, base, tokenFile;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--upload" && i + 1 < args.size()) {
      base = args[++i];
    } else if (args[i] == "--token-file" && i + 1 < args.size()) {
      tokenFile = args[++i];
    } else if (!args[i].empty() && args[i][0] != '-' && origin.empty()) {
      origin = args[i];
    } else {
      return usage();
    }
  }
  if (origin.empty()) return usage();

  ob::Settings s;
  s.httpBase = base;
  if (!tokenFile.empty()) {
    auto token = readToken(tokenFile);
    if (!token.ok()) {
      std::fprintf(stderr, "tessaron-onboarding: %s\n", token.error().text().c_str());
      return 1;
    }
    s.token = [bearer = *token](const core::Context&) -> core::Result<std::string> {
      return bearer;
    };
  }
  ob::setSettings(s);

  std::mutex printMu;
  ob::SiteSyncDeps deps;
  deps.emitSiteSync = [&printMu](const core::Json& status) {
    std::lock_guard<std::mutex> lock(printMu);
    std::printf("%s\n", core::WriteJsonOrNull(status).c_str());
    std::fflush(stdout);
  };
  ob::OnboardingSyncManager manager(deps);
  auto last = manager.runSiteSyncToEnd(origin, ob::siteSyncLimit() + std::chrono::seconds(5));
  if (!last.ok()) {
    std::fprintf(stderr, "tessaron-onboarding: %s\n", last.error().text().c_str());
    return 1;
  }
  return last->Stage == ob::kStageReady ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "upload") return upload(args);
  if (command == "sync") return sync(args);
  return usage();
}
