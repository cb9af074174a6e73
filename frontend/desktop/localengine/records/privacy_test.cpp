#include <gtest/gtest.h>

#include <string>

#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {
namespace {

TEST(PrivacyFilters, DeniedText) {
  EXPECT_TRUE(IsDeniedDiscoveryText("  My LastPass export.csv "));
  EXPECT_TRUE(IsDeniedDiscoveryText("Tessaron Lockbox notes"));
  EXPECT_TRUE(IsDeniedDiscoveryText("MyChart results"));
  EXPECT_TRUE(IsDeniedDiscoveryText("the patient portal"));
  EXPECT_FALSE(IsDeniedDiscoveryText("Q3 pipeline"));
  EXPECT_FALSE(IsDeniedDiscoveryText("   "));
}

TEST(PrivacyFilters, DeniedHosts) {
  struct Case {
    const char* url;
    bool denied;
  } cases[] = {
      {"https://secure.chase.com/web/auth", true},  // a subdomain
      {"https://chase.com", true},
      {"https://notchase.com", false},         // the text only, no dot before it
      {"https://www.chase.com:443/x", true},   // a port
      {"https://chase.com./x", true},          // one trailing dot
      {"  BLOB:https://chase.com/x  ", true},  // the marker and blanks
      {"secure.chase.com/login", true},        // bare host and path
      {"see chase.com now", false},            // not address-like
      {"https://amazon.com/dp/1", true},
      {"https://www.amazon.com/", true},
      {"https://smile.amazon.com/", true},
      {"https://sellercentral.amazon.com/", false},  // other retailer subdomains stay
      {"https://team-lockbox-store.example.org/", true},
      {"https://login.microsoftonline.com/common", true},
      {"https://acme.example/pipeline", false},
      {"https://[::1]:8080/x", false},
      {"", false},
      {"   ", false},
      {"https://bad host.com/", false},  // does not parse
  };
  for (const auto& c : cases) EXPECT_EQ(IsDeniedDiscoveryUrl(c.url), c.denied) << c.url;
}

TEST(PrivacyFilters, SanitizedAddresses) {
  std::string bearer = "Bearer%20" + std::string(12, 'a');
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"https://ann:pw@acme.example/a?x=1#frag", "https://acme.example/a?x=1"},
      {"  blob:HTTPS://acme.example/a  ", "https://acme.example/a"},
      {"https://acme.example/a?Access_Token=1&b=2&a=3", "https://acme.example/a?a=3&b=2"},
      {"https://acme.example/a?b=" + bearer + "&b=ok&c=1", "https://acme.example/a?c=1"},
      {"https://acme.example/a?x=hello+world&y=%C3%A9",
       "https://acme.example/a?x=hello+world&y=%C3%A9"},
      {"https://acme.example/a?token=1", "https://acme.example/a"},
      {"https://acme.example/a?bad=%zz&ok=1&semi=a;b", "https://acme.example/a?ok=1"},
      {"https://acme.example/p/ghp_" + std::string(10, 'Z'), ""},
      {"ftp://acme.example/x", ""},
      {"mailto:ann@acme.example", ""},
      {"file:///home/ann/x", ""},
      {"/relative/path", ""},
      {"https:///nohost", ""},
      {"https://acme.example:8443", "https://acme.example:8443"},
      {"https://b\u00fccher.example/", "https://b%C3%BCcher.example/"},
      {"\u00a0https://a\u00a0?", "https://a%C2%A0"},
      {"", ""},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeSignalURL(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tessaron::localengine
