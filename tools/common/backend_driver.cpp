#include "tools/common/backend_driver.h"

#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::tools {
namespace {

constexpr size_t kMaxTokenFileBytes = 64u << 10;

class NoSession : public connection::TokenSource {
 public:
  core::Result<std::string> Token(const core::Context&) override {
    return core::Error::New("signed out");
  }
  bool SignedIn() override { return true; }
};

}  // namespace

const char kNoTokenArgument[] =
    "a token is never taken on the command line, where every user of this computer can read "
    "it; set TESSARON_BACKEND_TOKEN or use --token-file";

core::Result<std::string> backendToken(const std::string& tokenFile) {
  std::string token;
  if (!tokenFile.empty()) {
    auto text = core::ReadFileBounded(tokenFile, kMaxTokenFileBytes);
    if (!text.ok()) {
      return core::Error::New(
          "the token file could not be read; put the backend's bearer token on its first line, "
          "or set TESSARON_BACKEND_TOKEN");
    }
    token = std::string(core::TrimSpace(std::string_view(*text).substr(0, text->find('\n'))));
  } else {
    token = std::string(core::TrimSpace(core::GetEnv("TESSARON_BACKEND_TOKEN")));
  }
  if (token.empty()) {
    return core::Error::New(
        "set TESSARON_BACKEND_TOKEN (or --token-file) to the backend's bearer token");
  }
  return token;
}

core::Result<std::shared_ptr<connection::BackendClient>> driverBackend(const std::string& address) {
  connection::BackendClientOptions options;
  options.address = address;
  auto backend =
      connection::newBackendClient(std::make_shared<NoSession>(), nullptr, nullptr, options);
  if (!backend.ok()) return backend.error();
  return std::shared_ptr<connection::BackendClient>(std::move(*backend));
}

}  // namespace tessaron::tools
