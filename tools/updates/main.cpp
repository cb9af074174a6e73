// tessaron-update-check: what the updater would do with a feed, for checks by hand and scripts.
//
//   tessaron-update-check [--ca FILE] URL KEY BUILD
//   tessaron-update-check --config CHANNEL URL KEY BUILD
//
// The first form fetches the feed at URL (https; FILE a trust root in PEM in place of the
// system's), picks the newest item for this system above BUILD and prints it as one JSON line
// ({"build", "version", "url", "length", "notes"}, or null when there is none), then downloads
// its archive into a temporary file, checks the signature with KEY (Base64 of an Ed25519 public
// key) and prints "verified" or "not verified: <why>". The second form prints "valid" or
// "invalid": whether the program would start its updater with that channel, feed address, key
// and build number. Exit status 0 when the item verifies (or the configuration is valid, or there
// is no newer item), 1 otherwise, 2 for a usage error.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "frontend/desktop/updates/updates.h"
#include "platform/updater/appcast.h"
#include "platform/updater/fetch.h"
#include "platform/updater/verify.h"

namespace {

using namespace tessaron;
namespace fs = std::filesystem;

int Usage() {
  std::fprintf(stderr,
               "usage: tessaron-update-check [--ca FILE] URL KEY BUILD\n"
               "       tessaron-update-check --config CHANNEL URL KEY BUILD\n");
  return 2;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "tessaron-update-check: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--config") {
    if (args.size() != 5) return Usage();
    updates::UpdateConfig built = updates::buildUpdateConfig();
    bool ok = updates::validUpdateConfig(args[1], args[2], args[3], args[4], built.downloadBase);
    std::printf("%s\n", ok ? "valid" : "invalid");
    return ok ? 0 : 1;
  }
  updater::FetchOptions options;
  if (args.size() >= 2 && args[0] == "--ca") {
    options.ca_file = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 3) return Usage();
  std::optional<uint32_t> build = updater::parseBuildNumber(args[2]);
  if (!build) return Fail("the build number must be a decimal number from 1 to 4294967295");
  core::Context ctx;
  auto xml = updater::fetchText(ctx, args[0], updater::kMaxAppcastBytes, options);
  if (!xml.ok()) return Fail(xml.error().text());
  auto chosen = updater::chooseUpdate(*xml, *build);
  if (!chosen.ok()) return Fail(chosen.error().text());
  if (!chosen->has_value()) {
    std::printf("null\n");
    return 0;
  }
  const updater::AppcastItem& it = **chosen;
  core::Json j = {{"build", it.build},
                  {"version", it.version},
                  {"url", it.url},
                  {"length", it.length},
                  {"notes", it.notes}};
  std::printf("%s\n", j.dump().c_str());
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  fs::path file = dir / ("tessaron-update-" + core::HexEncode(core::RandomBytes(8)) + ".tar.gz");
  core::Error err = updater::downloadTo(ctx, it.url, it.length, file, {}, options);
  if (!err) err = updater::verifyFile(file, args[1], it.signature);
  fs::remove(file, ec);
  if (err) {
    std::printf("not verified: %s\n", err.text().c_str());
    return 1;
  }
  std::printf("verified\n");
  return 0;
}
