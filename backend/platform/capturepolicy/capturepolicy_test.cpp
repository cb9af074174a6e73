#include "backend/platform/capturepolicy/capturepolicy.h"

#include <gtest/gtest.h>

#include <string>

#include "core/time.h"

namespace tessaron::capturepolicy {
namespace {

core::Json raw(std::string_view text) { return ParseJsonKeepingNumbers(text).value(); }

TEST(KeepingNumbersTest, NumbersComeBackAsWritten) {
  const std::string text = R"({"a":1.10,"b":[12345678901234567890123,1e2,-0.0],"c":7,"d":"x"})";
  auto parsed = ParseJsonKeepingNumbers(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(IsKeptNumber(parsed.value()["a"]));
  EXPECT_TRUE(parsed.value()["c"].is_number_integer());
  EXPECT_EQ(WriteJsonKeepingNumbers(parsed.value()).value(), text);
  for (const char* bad : {"{} {}", R"({"a":1,"a":2})", "\xEF\xBB\xBF{}", "[1,"}) {
    EXPECT_FALSE(ParseJsonKeepingNumbers(bad).ok()) << bad;
  }
  EXPECT_FALSE(ParseJsonKeepingNumbers(std::string("[1]\0", 4)).ok());
}

TEST(ParsePolicyTest, NormalisesEntries) {
  auto p = ParsePolicy(R"({"enabled":true,"include":["  Example.COM. ","*.Api.example.com"],
                           "exclude":["10.0.0.1"]})");
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p.value().Enabled);
  EXPECT_EQ(p.value().Include, (std::vector<std::string>{"example.com", "*.api.example.com"}));
  EXPECT_EQ(p.value().Exclude, (std::vector<std::string>{"10.0.0.1"}));
}

TEST(ParsePolicyTest, RefusesBadInput) {
  std::string many = R"({"include":[)";
  for (int i = 0; i < 201; ++i)
    many += std::string(i ? "," : "") + "\"a" + std::to_string(i) + "\"";
  many += "]}";
  std::string long_entry = R"({"include":[")" + std::string(63, 'a') + "." + std::string(63, 'b') +
                           "." + std::string(63, 'c') + "." + std::string(62, 'd') + R"("]})";
  ASSERT_EQ(long_entry.size() - std::string(R"({"include":[""]})").size(), 254u);
  std::string huge = R"({"include":[")" + std::string(16385, 'a');
  huge.resize(16385);
  for (const std::string& text :
       {std::string(R"({"include":["example.com:443"]})"), std::string(R"({"include":["*"]})"),
        std::string(R"({"include":["*."]})"), std::string(R"({"include":["a.*.com"]})"),
        std::string(R"({"include":["-a.com"]})"), std::string(R"({"include":["a-.com"]})"),
        R"({"include":[")" + std::string(64, 'a') + R"(.com"]})", long_entry,
        std::string(R"({"include":["::1"]})"), std::string(R"({"include":["bücher.de"]})"),
        std::string(R"({"enabled":true,"other":1})"), std::string(R"({"enabled":true} {})"),
        std::string(R"({"include":["a b"]})"), many, huge}) {
    EXPECT_TRUE(core::Is(ParsePolicy(text).error(), ErrInvalidData)) << text.substr(0, 80);
  }
}

TEST(PolicyTest, Allows) {
  Policy below{true, false, {"*.example.com"}, {}};
  EXPECT_TRUE(below.Allows("api.example.com"));
  EXPECT_TRUE(below.Allows("a.b.example.com"));
  EXPECT_FALSE(below.Allows("example.com"));
  EXPECT_FALSE(below.Allows("badexample.com"));
  Policy all{true, true, {}, {"secret.example.com"}};
  EXPECT_TRUE(all.Allows("other.example.com"));
  EXPECT_FALSE(all.Allows("Secret.Example.COM."));
  Policy off{false, true, {"example.com"}, {}};
  EXPECT_FALSE(off.Allows("example.com"));
  Policy upper{true, false, {"Example.com"}, {}};
  EXPECT_FALSE(upper.Allows("example.com"));
}

TEST(SensitiveTest, Names) {
  for (const char* name : {"x-api-key", "api_key", "client_secret", "access_token", "Set-Cookie",
                           "Proxy-Authorization", "PASSWD", "user.credentials"}) {
    EXPECT_TRUE(sensitive(name)) << name;
  }
  for (const char* name : {"Author", "session", "content-type", "key"}) {
    EXPECT_FALSE(sensitive(name)) << name;
  }
}

TEST(RedactTest, ObjectsTextsAndDepth) {
  core::Json body = raw(R"({"user":{"password":"hunter2","name":"ann","n":1.50}})");
  EXPECT_EQ(WriteJsonKeepingNumbers(redact(body, 0)).value(),
            R"({"user":{"password":"[redacted]","name":"ann","n":1.50}})");
  core::Json text = R"( {"token":"abc","keep":[1.0e3]} )";
  EXPECT_EQ(redact(text, 0), core::Json(R"({"token":"[redacted]","keep":[1.0e3]})"));
  core::Json bad = " [not json";
  EXPECT_EQ(redact(bad, 0), bad);
  core::Json two = "[1] [2]";
  EXPECT_EQ(redact(two, 0), two);

  // Level 0 is the body; the value at level 33 is cut.
  std::string deep;
  for (int i = 0; i < 33; ++i) deep += R"({"a":)";
  deep += R"({"leaf":1})";
  for (int i = 0; i < 33; ++i) deep += "}";
  core::Json cut = redact(raw(deep), 0);
  const core::Json* at = &cut;
  for (int i = 0; i < 33; ++i) at = &(*at)["a"];
  EXPECT_EQ(*at, core::Json("[depth limit]"));
}

Exchange sample() {
  Exchange e;
  e.ID = "ex-1";
  e.Revision = 0;
  e.PolicyVersion = 3;
  e.StartedAt = core::FromUnixSeconds(1'700'000'000);
  e.Method = "POST";
  e.URL = "https://user:pw@API.Example.com:8443/v1/items?z=1&token=abc&a=2#frag";
  e.Protocol = "HTTP/1.1";
  e.Status = 200;
  e.DurationMS = 12;
  return e;
}

const Policy kAll{true, true, {}, {}};
const core::Time kNow = core::FromUnixSeconds(1'700'000'000);

TEST(NormalizeTest, RewritesAddressAndHost) {
  Exchange e = sample();
  e.RequestHeaders = {{"Authorization", "Bearer x"}, {"Accept", "*/*"}};
  e.ResponseHeaders = {{"Set-Cookie", "s=1"}};
  e.Failure = "connection reset by peer";
  ASSERT_FALSE(e.Normalize(kAll, kNow));
  EXPECT_EQ(e.URL, "https://API.Example.com:8443/v1/items?a=2&token=%5Bredacted%5D&z=1");
  EXPECT_EQ(e.Host, "api.example.com");
  EXPECT_EQ(e.RequestHeaders, (HeaderMap{{"Accept", "*/*"}}));
  EXPECT_TRUE(e.ResponseHeaders.empty());
  EXPECT_EQ(e.Failure, "transport_error");

  Exchange v6 = sample();
  v6.URL = "http://[::1]:8080/";
  ASSERT_FALSE(v6.Normalize(kAll, kNow));
  EXPECT_EQ(v6.Host, "::1");
}

TEST(NormalizeTest, RedactsFormBodiesLikeTheQuery) {
  Exchange e = sample();
  e.RequestHeaders = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  e.RequestBody = core::Json("user=ann&password=hunter2");
  e.ResponseBody = core::Json("password=visible");  // no form content type on the response
  ASSERT_FALSE(e.Normalize(kAll, kNow));
  EXPECT_EQ(*e.RequestBody, core::Json("password=%5Bredacted%5D&user=ann"));
  EXPECT_EQ(*e.ResponseBody, core::Json("password=visible"));
}

TEST(NormalizeTest, Refusals) {
  std::vector<std::pair<std::string, std::function<void(Exchange&)>>> cases = {
      {"status 600", [](Exchange& e) { e.Status = 600; }},
      {"negative duration", [](Exchange& e) { e.DurationMS = -1; }},
      {"long method", [](Exchange& e) { e.Method = std::string(33, 'G'); }},
      {"id with line feed", [](Exchange& e) { e.ID = "a\nb"; }},
      {"empty id", [](Exchange& e) { e.ID = ""; }},
      {"future start", [](Exchange& e) { e.StartedAt = kNow + std::chrono::minutes(6); }},
      {"zero start", [](Exchange& e) { e.StartedAt.reset(); }},
      {"policy version 0", [](Exchange& e) { e.PolicyVersion = 0; }},
      {"ftp", [](Exchange& e) { e.URL = "ftp://example.com/x"; }},
      {"no host", [](Exchange& e) { e.URL = "http://:8080/x"; }},
      {"invalid UTF-8", [](Exchange& e) { e.URL = "https://example.com/\xff"; }},
      {"long URL", [](Exchange& e) { e.URL = "https://example.com/" + std::string(8200, 'a'); }},
      {"201 headers",
       [](Exchange& e) {
         for (int i = 0; i < 201; ++i) e.RequestHeaders["cookie-" + std::to_string(i)] = "x";
       }},
      {"large body", [](Exchange& e) { e.ResponseBody = core::Json(std::string(70000, 'a')); }},
  };
  for (auto& [name, change] : cases) {
    Exchange e = sample();
    change(e);
    EXPECT_TRUE(core::Is(e.Normalize(kAll, kNow), ErrInvalidData)) << name;
  }
  Exchange excluded = sample();
  EXPECT_TRUE(core::Is(excluded.Normalize(Policy{true, true, {}, {"*.example.com"}}, kNow),
                       ErrInvalidData));
}

TEST(ExchangeJsonTest, StrictRoundTrip) {
  auto e = ExchangeFromJson(raw(R"({"id":"x","revision":2,"policy_version":1,
      "started_at":"2023-11-14T22:13:20.5Z","url":"http://a.com/","status":204,
      "request_headers":{"A":"b"},"request_body":{"n":12.50},"complete":true})"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(WriteJsonKeepingNumbers(*e.value().RequestBody).value(), R"({"n":12.50})");
  auto back = ExchangeFromJson(ExchangeJson(e.value()));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(ExchangeJson(back.value()), ExchangeJson(e.value()));
  EXPECT_FALSE(e.value().ResponseBody.has_value());
  EXPECT_FALSE(ExchangeJson(e.value()).contains("failure"));

  for (const char* bad :
       {R"({"id":"x","extra":1})", R"({"revision":1.5})", R"({"request_headers":{"a":1}})",
        R"({"started_at":"yesterday"})", "[]"}) {
    EXPECT_TRUE(core::Is(ExchangeFromJson(raw(bad)).error(), ErrInvalidData)) << bad;
  }
}

}  // namespace
}  // namespace tessaron::capturepolicy
