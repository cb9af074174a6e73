// The sign-in settings: which identity provider the desktop signs in with, under which public
// client identifier, where the browser sends the user back, and under which credential-store
// account the refresh token is kept. Read once at start by loadAuthConfig and never changed, so
// an AuthConfig is a plain value that any thread may read.
#pragma once

#include <string>
#include <string_view>

namespace tessaron::signin {

// The port of the loopback sign-in callback when neither the environment nor the build names one.
inline constexpr std::string_view kDefaultRedirectPort = "48123";

struct AuthConfig {
  bool organizations = false;    // organisations are enabled
  std::string frontendAPIURL;    // provider frontend API base, no trailing "/"
  std::string clientID;          // OAuth public client identifier
  std::string redirectPort;      // decimal loopback port of the callback
  std::string redirectOverride;  // a complete redirect URI replacing the loopback one, or empty

  // Sign-in is possible: both the provider address and the client identifier are set.
  bool enabled() const;
  // redirectOverride when set, else "http://127.0.0.1:" + redirectPort + "/callback".
  std::string redirectURI() const;
  // The path of redirectOverride when it is a URL with a non-empty path, else "/callback".
  std::string callbackPath() const;
  // The credential-store account of the refresh token for this build's channel.
  std::string credentialAccount() const;
};

// The settings from the environment (trimmed; blank counts as unset) over the build's defaults:
// TESSARON_OAUTH_REDIRECT_PORT, CLERK_ORGANIZATIONS_ENABLED ("true" in any case, default on),
// CLERK_FRONTEND_API_URL, CLERK_OAUTH_CLIENT_ID and TESSARON_OAUTH_REDIRECT_URI.
AuthConfig loadAuthConfig();

// The account name under which the refresh token is stored: the client id, ":organizations"
// when organisations are on, and in the "local" channel with a port other than the default
// ":local-loopback:" and the port, so parallel local set-ups keep separate sessions.
std::string credentialAccount(const AuthConfig& cfg, std::string_view channel);

}  // namespace tessaron::signin
