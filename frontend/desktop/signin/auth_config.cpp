/*
 * Builds the sign-in settings from the environment and the build constants, then derives the
 * redirect URI, the callback path and the credential-store account from them. loadAuthConfig fills
 * a plain AuthConfig; its methods compute from those fields and, for the account, the build's
 * channel. redirectURI and callbackPath both look at redirectOverride first, so an override that
 * parses and has a path moves both together.
 */
#include "frontend/desktop/signin/auth_config.h"

#include <cctype>

#include "core/build_constants.h"
#include "core/buildinfo.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::signin {

namespace {

// The decoded path of a URI reference, as a URL parser would give it; false when the text does
// not parse as a URL. Opaque forms ("mailto:x") have no path.
bool UrlPath(std::string_view uri, std::string* path) {
  // One control byte or DEL makes the whole reference unparsable, and callbackPath then falls back
  // to "/callback".
  for (char c : uri) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  std::string_view rest = uri.substr(0, uri.find('#'));
  size_t colon = rest.find(':');
  bool has_scheme = false;
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(rest[0]))) {
    has_scheme = true;
    for (size_t i = 1; i < colon; ++i) {
      char c = rest[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
        has_scheme = false;
        break;
      }
    }
  }
  rest = rest.substr(0, rest.find('?'));
  if (has_scheme) {
    rest.remove_prefix(colon + 1);
    if (!core::HasPrefix(rest, "/")) {  // opaque
      path->clear();
      return true;
    }
    if (core::HasPrefix(rest, "//")) {
      rest.remove_prefix(2);
      size_t slash = rest.find('/');
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
  } else {
    size_t slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos) return false;
  }
  return core::PercentDecode(rest, path);
}

std::string TrimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

bool AuthConfig::enabled() const { return !frontendAPIURL.empty() && !clientID.empty(); }

std::string AuthConfig::redirectURI() const {
  if (!redirectOverride.empty()) return redirectOverride;
  return "http://127.0.0.1:" + redirectPort + "/callback";
}

std::string AuthConfig::callbackPath() const {
  std::string path;
  if (!redirectOverride.empty() && UrlPath(redirectOverride, &path) && !path.empty()) return path;
  return "/callback";
}

std::string AuthConfig::credentialAccount() const {
  return signin::credentialAccount(*this, core::build::Channel());
}

std::string credentialAccount(const AuthConfig& cfg, std::string_view channel) {
  std::string account = cfg.clientID;
  if (cfg.organizations) account += ":organizations";
  // The channel must match exactly, so "Local" adds nothing. Changing the format of this name
  // would leave refresh tokens stored under the old name unfound.
  if (channel == "local" && !cfg.redirectPort.empty() && cfg.redirectPort != kDefaultRedirectPort) {
    account += ":local-loopback:" + cfg.redirectPort;
  }
  return account;
}

AuthConfig loadAuthConfig() {
  AuthConfig cfg;
  cfg.redirectPort =
      core::deploymentSetting("TESSARON_OAUTH_REDIRECT_PORT", TESSARON_BUILD_OAUTH_REDIRECT_PORT);
  if (cfg.redirectPort.empty()) cfg.redirectPort = std::string(kDefaultRedirectPort);
  cfg.organizations =
      core::EqualFold(core::deploymentSetting("CLERK_ORGANIZATIONS_ENABLED", "true"), "true");
  cfg.frontendAPIURL = TrimTrailingSlashes(
      core::deploymentSetting("CLERK_FRONTEND_API_URL", TESSARON_BUILD_OAUTH_FRONTEND_API_URL));
  cfg.clientID = core::deploymentSetting("CLERK_OAUTH_CLIENT_ID", TESSARON_BUILD_OAUTH_CLIENT_ID);
  cfg.redirectOverride = std::string(core::TrimSpace(core::GetEnv("TESSARON_OAUTH_REDIRECT_URI")));
  return cfg;
}

}  // namespace tessaron::signin
