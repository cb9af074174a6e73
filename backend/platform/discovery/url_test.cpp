#include "backend/platform/discovery/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessaron::discovery {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(URLParserTest, PartsOfReferences) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
  } cases[] = {
      {"HTTPS://user:pw@Example.com:8443/a%20b/c?x=1#frag", "https", "Example.com:8443", "/a b/c",
       "x=1"},
      {"intranet/page", "", "", "intranet/page", ""},
      {"/abs/path?", "", "", "/abs/path", ""},
      {"//cdn.example/x", "", "cdn.example", "/x", ""},
      {"///x", "", "", "///x", ""},
      {"http://[fe80::1%25eth0]:80/x", "http", "[fe80::1%eth0]:80", "/x", ""},
      {"http://h%C3%A9.example/", "http", "h\xC3\xA9.example", "/", ""},
      {"https://example.com/a%2Fb", "https", "example.com", "/a/b", ""},
  };
  for (const Case& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u.has_value()) << c.in;
    EXPECT_EQ(u->Scheme, c.scheme) << c.in;
    EXPECT_EQ(u->Host, c.host) << c.in;
    EXPECT_EQ(u->Path, c.path) << c.in;
    EXPECT_EQ(u->RawQuery, c.query) << c.in;
  }
  auto opaque = ParseURL("mailto:ann@corp.example");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->Opaque, "ann@corp.example");
  EXPECT_EQ(opaque->Path, "");
}

TEST(URLParserTest, RefusesMalformedReferences) {
  for (const char* in : {
           "http://exa mple.com/",    // a blank in the host
           "http://example.com:8o/",  // a port that is not a number
           "http://[::1/x",           // an unclosed IPv6 literal
           "http://%41.example/",     // an escape of an ASCII byte in a host
           "http://a b@host/",        // a blank in the user part
           "/a/%zz",                  // a bad escape in the path
           "/a/%4",                   // a cut escape
           "/a#%zz",                  // a bad escape in the fragment
           ":nothing",                // an empty scheme
           "1a:b/c",                  // a colon in the first segment of a relative reference
           "/a\x7f",                  // a control character
       }) {
    EXPECT_FALSE(ParseURL(in).has_value()) << in;
  }
}

TEST(URLParserTest, QueryParameters) {
  ParsedURL u;
  u.RawQuery = "a=1+2&b=%zz&c&;d=1&e=x%20y&a=3&&=v";
  auto q = u.Query();
  EXPECT_THAT(q, ElementsAre(Pair("", ElementsAre("v")), Pair("a", ElementsAre("1 2", "3")),
                             Pair("c", ElementsAre("")), Pair("e", ElementsAre("x y"))));
}

}  // namespace
}  // namespace tessaron::discovery
