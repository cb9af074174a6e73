// The sign-in manager: the user's session with the OAuth 2.0 identity provider.
//
// It runs the interactive sign-in in the system browser (authorisation code with PKCE S256 and
// a loopback redirect to 127.0.0.1; never inside the program's web view), keeps the access token
// in memory only and the refresh token in the credential store, refreshes the access token,
// signs out and fetches the provider's user information. One instance per process, owned by
// App for the life of the process; it must outlive every call into it.
//
// Thread-safety: every public member may be called from any thread at any time.
//   SignedIn  never fails and never touches the network (it may ask the local credential store);
//             the session-lost check uses it.
//   Token     answers from memory while more than 60 s of validity remain, otherwise refreshes;
//             concurrent callers share one refresh (one token request).
//   signIn    blocks until the browser comes back to the loopback callback, 10 minutes pass or
//             the context ends; only one runs at a time. SignOut may run meanwhile.
// Tokens, codes and verifiers never reach a log line or an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "frontend/desktop/signin/auth_config.h"
#include "platform/credstore/credstore.h"

namespace tessaron::signin {

// No usable session: nothing fresh in memory and no stored refresh token (or it was rejected).
extern const core::Error ErrSignedOut;  // "signed out"
// The token endpoint answered 400 or 401; wrapped as "%w: status %d".
extern const core::Error ErrTokenEndpointRejected;  // "token endpoint rejected the request"

// The credential-store service under which the refresh token is kept.
inline constexpr std::string_view kCredentialService = "com.tessaron.desktop";

// Opens a URL in the user's browser; returns nothing, whatever happens.
using URLOpener = std::function<void(const std::string& url)>;

struct AuthManagerOptions {
  // Where the refresh token lives; the Secret Service when null.
  std::shared_ptr<credstore::Store> store;
  // Time for token expiry and the 10-minute browser wait; the system clock when null.
  core::Clock* clock = nullptr;
  // Overall limit of one request to the provider.
  std::chrono::milliseconds httpTimeout{15000};
};

class AuthManager {
 public:
  AuthManager(AuthConfig cfg, URLOpener openURL, AuthManagerOptions options = {});
  ~AuthManager();
  AuthManager(const AuthManager&) = delete;
  AuthManager& operator=(const AuthManager&) = delete;

  // True while an unexpired access token is held or the credential store yields a refresh token.
  bool SignedIn();
  // The access token, refreshed when 60 s or less remain. ErrSignedOut without a session.
  core::Result<std::string> Token(const core::Context& ctx);
  // The interactive sign-in without a login hint.
  core::Error SignIn(const core::Context& ctx);
  // The interactive sign-in; loginHint (may be empty) pre-fills the provider's form.
  core::Error signIn(const core::Context& ctx, std::string_view loginHint);
  // Forgets the access token and deletes the stored refresh token. Never fails; waits for a
  // refresh or code exchange under way.
  void SignOut();
  // The provider's user information object ("name", "email", …).
  core::Result<core::Json> UserInfo(const core::Context& ctx);

  const AuthConfig& config() const { return cfg_; }

  struct TokenResponse {
    std::string access_token;
    std::string refresh_token;
    int64_t expires_in = 0;
    std::string token_type;
  };

 private:
  core::Result<std::string> refresh(const core::Context& ctx);
  core::Result<TokenResponse> exchange(const core::Context& ctx,
                                       const std::map<std::string, std::vector<std::string>>& form);
  void store(const std::string& accessToken, int64_t expiresIn);
  // The access token when it is valid beyond `margin` from now, else empty. Takes mu_.
  std::string freshToken(std::chrono::seconds margin) TESSARON_EXCLUDES(mu_);

  const AuthConfig cfg_;
  const std::string account_;
  std::shared_ptr<credstore::Store> store_;
  URLOpener openURL_;
  core::Clock& clock_;
  std::chrono::milliseconds httpTimeout_;

  // Serialises every change of the stored session: refresh, the code exchange, sign-out.
  // Taken before mu_.
  core::Mutex refreshMu_ TESSARON_ACQUIRED_BEFORE(mu_);

  core::Mutex mu_;  // never held across a call out
  std::string accessToken_ TESSARON_GUARDED_BY(mu_);
  core::Time expiresAt_ TESSARON_GUARDED_BY(mu_){};
  bool signingIn_ TESSARON_GUARDED_BY(mu_) = false;
};

// The PKCE pair of a sign-in: a verifier of 48 secure random bytes (64 characters) and its S256
// challenge (43 characters). Exposed for tests.
struct PkcePair {
  std::string verifier;
  std::string challenge;
};
PkcePair newPkcePair();
// n secure random bytes in base64url without padding.
std::string randomToken(size_t n);

}  // namespace tessaron::signin
