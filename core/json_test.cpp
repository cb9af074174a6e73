#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaron::core {
namespace {

TEST(JsonWriterTest, EscapesAsPeersExpect) {
  Json v = Json::object();
  v["html"] = "<a href=\"x\">&</a>";
  v["ctl"] = std::string("\x01\b\f\n\r\t", 6);
  v["sep"] = "\u2028\u2029";
  v["bad"] = std::string("ok\xff", 3);
  v["uni"] = "é€😀";
  EXPECT_EQ(WriteJsonOrNull(v),
            R"({"html":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","ctl":"\u0001\b\f\n\r\t",)"
            R"("sep":"\u2028\u2029","bad":"ok\ufffd","uni":"é€😀"})");
  EXPECT_EQ(WriteJsonOrNull(Json("<&>"), {.escape_html = false}), R"("<&>")");
}

TEST(JsonWriterTest, KeysKeepInsertionOrder) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = 2;
  v["mid"] = Json::array({3, "x", nullptr, true});
  EXPECT_EQ(WriteJsonOrNull(v), R"({"zeta":1,"alpha":2,"mid":[3,"x",null,true]})");
}

TEST(JsonWriterTest, ShortestFloatForms) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0.1, "0.1"},         {1.0, "1"},
      {-0.0, "-0"},         {1e20, "100000000000000000000"},
      {1e21, "1e+21"},      {1e-6, "0.000001"},
      {1e-7, "1e-7"},       {123456789.125, "123456789.125"},
      {2.5e-10, "2.5e-10"}, {0.3333333333333333, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(WriteJsonOrNull(Json(c.v)), c.want) << c.v;
  EXPECT_FALSE(WriteJson(Json({{"x", std::nan("")}})).ok());
  EXPECT_FALSE(WriteJson(Json(INFINITY)).ok());
}

TEST(JsonReaderTest, Refusals) {
  struct Case {
    const char* text;
    const Error& want;
  } cases[] = {
      {R"({"a":1,"a":2})", ErrJsonDuplicateKey},
      {R"({"o":{"k":1,"k":1}})", ErrJsonDuplicateKey},
      {R"({"a":1} {"b":2})", ErrJsonTrailingData},
      {R"([1,2]x)", ErrJsonTrailingData},
      {R"({"a":)", ErrJsonSyntax},
      {"", ErrJsonSyntax},
      {R"({"a":1,})", ErrJsonSyntax},
      {"\"\xff\"", ErrJsonSyntax},
  };
  for (const auto& c : cases) {
    auto r = ParseJson(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_TRUE(Is(r.error(), c.want)) << c.text << " → " << r.error().text();
  }
  EXPECT_TRUE(ParseJson("  {\"a\":[1,{\"b\":null}]}\n ").ok());
  // Duplicate keys can be allowed explicitly: the last one wins.
  auto lenient = ParseJson(R"({"a":1,"a":2})", {.refuse_duplicate_keys = false});
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ((*lenient)["a"], 2);
}

TEST(JsonReaderTest, DepthIsBounded) {
  std::string deep(10000, '[');
  auto r = ParseJson(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrJsonTooDeep));
}

TEST(JsonRecordTest, UnknownKeysAndTypes) {
  Json obj = *ParseJson(R"({"name":"x","count":3,"extra":true})");
  Error err = CheckKnownKeys(obj, {"name", "count"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, ErrJsonUnknownField));
  EXPECT_EQ(err.text(), R"(json: unknown field "extra")");
  std::string name;
  int64_t count = 0;
  EXPECT_FALSE(ReadString(obj, "name", &name));
  EXPECT_FALSE(ReadInt(obj, "count", &count));
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(Is(ReadString(obj, "count", &name), ErrJsonType));
  EXPECT_EQ(name, "x");  // unchanged after the refused read
}

TEST(JsonRecordTest, OmitEmpty) {
  Json obj = Json::object();
  PutOmitEmpty(obj, "a", "");
  PutOmitEmpty(obj, "b", 0);
  PutOmitEmpty(obj, "c", Json::array());
  PutOmitEmpty(obj, "d", false);
  PutOmitEmpty(obj, "e", "kept");
  EXPECT_EQ(WriteJsonOrNull(obj), R"({"e":"kept"})");
}

}  // namespace
}  // namespace tessaron::core
