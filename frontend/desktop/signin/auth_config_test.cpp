/*
 * Checks how the sign-in settings are read and what is derived from them. Tests of loadAuthConfig
 * run inside a ScopedSettings, which replaces the process environment for the length of a scope;
 * the others fill an AuthConfig by hand and need no environment. Expected defaults are computed
 * from the build constants, so the tests hold for a build with other values. As the environment
 * belongs to the whole process, these tests must not run in parallel threads.
 */
#include "frontend/desktop/signin/auth_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include "core/build_constants.h"
#include "core/strings.h"

namespace tessaron::signin {
namespace {

// Must list each variable that loadAuthConfig reads: one left out would keep its value from the
// developer's shell and could change the results.
constexpr const char* kSettings[] = {"TESSARON_OAUTH_REDIRECT_PORT", "CLERK_ORGANIZATIONS_ENABLED",
                                     "CLERK_FRONTEND_API_URL", "CLERK_OAUTH_CLIENT_ID",
                                     "TESSARON_OAUTH_REDIRECT_URI"};

// Clears the sign-in settings for the test, applies the given ones, restores all at the end.
class ScopedSettings {
 public:
  // Saves and clears every listed setting before applying the given values, so a setting absent
  // from the map is truly unset. A name outside kSettings would be set but not restored.
  explicit ScopedSettings(const std::map<std::string, std::string>& values) {
    for (const char* name : kSettings) {
      // HasEnv keeps a variable that was set to an empty text apart from one that was not set, so
      // the destructor can bring back either state.
      if (core::HasEnv(name)) saved_[name] = core::GetEnv(name);
      unsetenv(name);
    }
    for (const auto& [k, v] : values) setenv(k.c_str(), v.c_str(), 1);
  }
  ~ScopedSettings() {
    for (const char* name : kSettings) {
      auto it = saved_.find(name);
      // No saved entry means the variable was unset at the start, so a value set by the test is
      // removed.
      if (it == saved_.end()) {
        unsetenv(name);
      } else {
        setenv(name, it->second.c_str(), 1);
      }
    }
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST(AuthConfig, DefaultsComeFromTheBuild) {
  ScopedSettings env({});
  AuthConfig cfg = loadAuthConfig();
  EXPECT_TRUE(cfg.organizations);
  // The built address gets the same trimming as loadAuthConfig applies, so a build constant ending
  // in "/" still matches.
  std::string builtURL = TESSARON_BUILD_OAUTH_FRONTEND_API_URL;
  while (!builtURL.empty() && builtURL.back() == '/') builtURL.pop_back();
  EXPECT_EQ(cfg.frontendAPIURL, builtURL);
  EXPECT_EQ(cfg.clientID, TESSARON_BUILD_OAUTH_CLIENT_ID);
  std::string builtPort = TESSARON_BUILD_OAUTH_REDIRECT_PORT;
  // An empty build port leads to the last fallback, kDefaultRedirectPort, spelled out here so that
  // a change of the constant is noticed.
  EXPECT_EQ(cfg.redirectPort, builtPort.empty() ? "48123" : builtPort);
  EXPECT_EQ(cfg.redirectOverride, "");
  EXPECT_EQ(cfg.redirectURI(), "http://127.0.0.1:" + cfg.redirectPort + "/callback");
  EXPECT_EQ(cfg.callbackPath(), "/callback");
}

TEST(AuthConfig, EnvironmentOverridesTrimmedWithBlankAsUnset) {
  // The address loses its outer blanks first and then all three slashes; in the other order the
  // trailing blank would shield the slashes.
  ScopedSettings env({{"TESSARON_OAUTH_REDIRECT_PORT", " 49000 "},
                      {"CLERK_FRONTEND_API_URL", "  https://idp.example.test/// "},
                      {"CLERK_OAUTH_CLIENT_ID", "\tAbc123\n"},
                      {"TESSARON_OAUTH_REDIRECT_URI", "  http://127.0.0.1:7000/done  "}});
  AuthConfig cfg = loadAuthConfig();
  EXPECT_EQ(cfg.redirectPort, "49000");
  EXPECT_EQ(cfg.frontendAPIURL, "https://idp.example.test");
  EXPECT_EQ(cfg.clientID, "Abc123");
  EXPECT_EQ(cfg.redirectOverride, "http://127.0.0.1:7000/done");
  EXPECT_EQ(cfg.redirectURI(), "http://127.0.0.1:7000/done");

  // This scope saves the values set by env and is destroyed before it, so the restores unwind in
  // order and the original environment comes back last.
  ScopedSettings blank({{"TESSARON_OAUTH_REDIRECT_PORT", "  "}, {"CLERK_OAUTH_CLIENT_ID", " "}});
  AuthConfig fallback = loadAuthConfig();
  EXPECT_EQ(fallback.clientID, TESSARON_BUILD_OAUTH_CLIENT_ID);
  EXPECT_FALSE(fallback.redirectPort.empty());
}

TEST(AuthConfig, OrganisationsSetting) {
  // nullopt stands for an unset variable and "" for one set to nothing; both give the default of
  // true. Other texts must equal "true" after trimming, so "1" and "yes" turn organisations off.
  const std::map<std::optional<std::string>, bool> cases = {
      {std::nullopt, true}, {"", true},       {"   ", true},   {"true", true},
      {"TRUE", true},       {" true ", true}, {"True", true},  {"yes", false},
      {"1", false},         {"false", false}, {"truee", false}};
  for (const auto& [value, want] : cases) {
    std::map<std::string, std::string> settings;
    if (value) settings["CLERK_ORGANIZATIONS_ENABLED"] = *value;
    // Lives for one turn of the loop, so no case sees the value of the one before.
    ScopedSettings env(settings);
    EXPECT_EQ(loadAuthConfig().organizations, want) << (value ? "\"" + *value + "\"" : "unset");
  }
}

TEST(AuthConfig, EnabledNeedsAddressAndClient) {
  // The values follow the field order of AuthConfig: organisations, address, client, port,
  // override. A reordered struct would silently shift the strings.
  AuthConfig cfg{false, "https://idp", "client", "48123", ""};
  EXPECT_TRUE(cfg.enabled());
  cfg.clientID.clear();
  EXPECT_FALSE(cfg.enabled());
  cfg = AuthConfig{false, "", "client", "48123", ""};
  EXPECT_FALSE(cfg.enabled());
}

TEST(AuthConfig, CallbackPathFollowsTheOverride) {
  // The cases with an address but no path, an opaque form or a bad escape such as "%zz" all end at
  // "/callback", while a query or fragment is cut off before the path is taken.
  const std::map<std::string, std::string> cases = {
      {"", "/callback"},
      {"http://127.0.0.1:9000/auth/done", "/auth/done"},
      {"http://127.0.0.1:9000/auth/done?x=1#frag", "/auth/done"},
      {"http://127.0.0.1:9000", "/callback"},
      {"http://127.0.0.1:9000?x=1", "/callback"},
      {"http://127.0.0.1:9000/a%20b", "/a b"},
      {"http://127.0.0.1:9000/bad%zz", "/callback"},
      {"mailto:someone", "/callback"},
      {"/relative/path", "/relative/path"},
  };
  for (const auto& [override_uri, want] : cases) {
    AuthConfig cfg{false, "https://idp", "client", "48123", override_uri};
    EXPECT_EQ(cfg.callbackPath(), want) << override_uri;
  }
}

TEST(AuthConfig, CredentialAccount) {
  struct Case {
    bool organizations;
    std::string port;
    std::string channel;
    std::string want;
  };
  // The port suffix needs both the exact channel "local" and a non-empty port other than 48123;
  // the rows change one condition at a time.
  const Case cases[] = {
      {true, "49000", "local", "cid:organizations:local-loopback:49000"},
      {true, "48123", "local", "cid:organizations"},
      {false, "49000", "local", "cid:local-loopback:49000"},
      {true, "", "local", "cid:organizations"},
      {true, "49000", "production", "cid:organizations"},
      {true, "49000", "development", "cid:organizations"},
      {true, "49000", "", "cid:organizations"},
      {true, "49000", "Local", "cid:organizations"},
      {false, "48123", "stage", "cid"},
  };
  for (const Case& c : cases) {
    AuthConfig cfg{c.organizations, "https://idp", "cid", c.port, ""};
    EXPECT_EQ(credentialAccount(cfg, c.channel), c.want) << c.channel << " " << c.port;
  }
}

}  // namespace
}  // namespace tessaron::signin
