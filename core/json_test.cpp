#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "core/format.h"

namespace tessaron::core {
namespace {

TEST(JsonWriterTest, EscapesAsPeersExpect) {
  Json v = Json::object();
  v["html"] = "<a href=\"x\">&</a>";
  v["ctl"] = std::string("\x01\b\f\n\r\t", 6);
  v["sep"] = "\u2028\u2029";
  v["bad"] = std::string("ok\xff", 3);
  v["uni"] = "é€😀";
  EXPECT_EQ(
      WriteJsonOrNull(v),
      R"({"html":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","ctl":"\u0001\u0008\u000c\n\r\t",)"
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

// Every ASCII control character and the characters with a special form, in both HTML settings,
// as Go's encoding/json writes them: only LF, CR and tab (and the quote and backslash) have a
// two-byte form; backspace and form feed take \u0008 and \u000c like the rest; DEL is written
// as it is.
TEST(JsonWriterTest, ControlAndSpecialCharacters) {
  struct Case {
    std::string in;
    const char* html;   // escape_html = true
    const char* plain;  // escape_html = false
  };
  std::vector<Case> cases = {
      {std::string(1, '\0'), R"("\u0000")", R"("\u0000")"},
      {"\x01", R"("\u0001")", R"("\u0001")"},
      {"\x02", R"("\u0002")", R"("\u0002")"},
      {"\x03", R"("\u0003")", R"("\u0003")"},
      {"\x04", R"("\u0004")", R"("\u0004")"},
      {"\x05", R"("\u0005")", R"("\u0005")"},
      {"\x06", R"("\u0006")", R"("\u0006")"},
      {"\x07", R"("\u0007")", R"("\u0007")"},
      {"\x08", R"("\u0008")", R"("\u0008")"},
      {"\x09", R"("\t")", R"("\t")"},
      {"\x0a", R"("\n")", R"("\n")"},
      {"\x0b", R"("\u000b")", R"("\u000b")"},
      {"\x0c", R"("\u000c")", R"("\u000c")"},
      {"\x0d", R"("\r")", R"("\r")"},
      {"\x0e", R"("\u000e")", R"("\u000e")"},
      {"\x0f", R"("\u000f")", R"("\u000f")"},
      {"\x10", R"("\u0010")", R"("\u0010")"},
      {"\x11", R"("\u0011")", R"("\u0011")"},
      {"\x12", R"("\u0012")", R"("\u0012")"},
      {"\x13", R"("\u0013")", R"("\u0013")"},
      {"\x14", R"("\u0014")", R"("\u0014")"},
      {"\x15", R"("\u0015")", R"("\u0015")"},
      {"\x16", R"("\u0016")", R"("\u0016")"},
      {"\x17", R"("\u0017")", R"("\u0017")"},
      {"\x18", R"("\u0018")", R"("\u0018")"},
      {"\x19", R"("\u0019")", R"("\u0019")"},
      {"\x1a", R"("\u001a")", R"("\u001a")"},
      {"\x1b", R"("\u001b")", R"("\u001b")"},
      {"\x1c", R"("\u001c")", R"("\u001c")"},
      {"\x1d", R"("\u001d")", R"("\u001d")"},
      {"\x1e", R"("\u001e")", R"("\u001e")"},
      {"\x1f", R"("\u001f")", R"("\u001f")"},
      {"\x7f", "\"\x7f\"", "\"\x7f\""},
      {"\u2028", R"("\u2028")", R"("\u2028")"},
      {"\u2029", R"("\u2029")", R"("\u2029")"},
      {"\u2027\u202a", "\"\u2027\u202a\"", "\"\u2027\u202a\""},  // their neighbours stay
      {"<", R"("\u003c")", R"("<")"},
      {">", R"("\u003e")", R"(">")"},
      {"&", R"("\u0026")", R"("&")"},
      {"\"", R"("\"")", R"("\"")"},
      {"\\", R"("\\")", R"("\\")"},
      {"/", R"("/")", R"("/")"},
      {"\xff", R"("\ufffd")", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")", R"("a\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\"", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays
  };
  for (const Case& c : cases) {
    std::string html = WriteJsonOrNull(Json(c.in));
    std::string plain = WriteJsonOrNull(Json(c.in), {.escape_html = false});
    EXPECT_EQ(html, c.html) << Quote(c.in);
    EXPECT_EQ(plain, c.plain) << Quote(c.in);
    // The size measure counts exactly what the writer wrote, quotes aside.
    EXPECT_EQ(JsonStringLen(c.in), html.size() - 2) << Quote(c.in);
    EXPECT_EQ(JsonStringLen(c.in, /*escape_html=*/false), plain.size() - 2) << Quote(c.in);
    // Keys are written like values.
    Json obj = Json::object();
    obj[c.in] = 1;
    EXPECT_EQ(WriteJsonOrNull(obj), "{" + html + ":1}") << Quote(c.in);
  }
  // A mixed text: the measure runs over plain runs and escapes alike.
  std::string mixed = std::string("ab") + '\0' + "\b\f\t\"<é😀\u2029\xff";
  EXPECT_EQ(WriteJsonOrNull(Json(mixed)), R"("ab\u0000\u0008\u000c\t\"\u003cé😀\u2029\ufffd")");
  EXPECT_EQ(JsonStringLen(mixed), 2 + 6 + 6 + 6 + 2 + 2 + 6 + 2 + 4 + 6 + 6);
}

// Shortest form that reads back, in Go's layout (encoding/json's float64 encoding).
TEST(JsonWriterTest, ShortestFloatForms) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {9007199254740992.0, "9007199254740992"},        // 2^53
      {9007199254740994.0, "9007199254740994"},        // 2^53 + 2
      {9223372036854775808.0, "9223372036854776000"},  // 2^63
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {999999999999999999999.0, "1e+21"},  // rounds to 1e21
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {0.000001234, "0.000001234"},
      {1e-7, "1e-7"},
      {-0.0, "-0"},
      {4.9406564584124654e-324, "5e-324"},                   // smallest denormal
      {2.2250738585072014e-308, "2.2250738585072014e-308"},  // smallest normal
      {1.7976931348623157e308, "1.7976931348623157e+308"},   // largest
      {-1.5e300, "-1.5e+300"},
      {0.1, "0.1"},
      {1.0, "1"},
      {123456789.125, "123456789.125"},
      {2.5e-10, "2.5e-10"},
      {0.3333333333333333, "0.3333333333333333"},
      {-9223372036854775808.0, "-9223372036854776000"},
  };
  for (const auto& c : cases) EXPECT_EQ(WriteJsonOrNull(Json(c.v)), c.want) << c.want;
  EXPECT_FALSE(WriteJson(Json({{"x", std::nan("")}})).ok());
  EXPECT_FALSE(WriteJson(Json(INFINITY)).ok());
}

// One shared check for JSON text that is handed on as it came: nlohmann's reader alone would
// skip a byte-order mark and stop at a NUL byte.
TEST(JsonValueTest, ExactlyOneValue) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"{}", true},
      {" \t\r\n[1,\"a\"] \n", true},
      {"null", true},
      {"\"\u00e9\"", true},
      {"", false},
      {"  ", false},
      {std::string("{}\0junk", 7), false},
      {std::string("{}\0", 3), false},
      {std::string("\0{}", 3), false},
      {"\xEF\xBB\xBF{}", false},
      {"{}\xEF\xBB\xBF", false},
      {"{} {}", false},
      {"{}x", false},
      {"\"\xff\"", false},
      {"{\"a\":1,}", false},
      {"/* c */ {}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsJsonValue(c.text), c.want) << Quote(c.text);
    std::istringstream in(c.text);
    EXPECT_EQ(IsJsonValue(in), c.want) << Quote(c.text) << " as a stream";
  }
  // The strict reader refuses the mark too.
  auto r = ParseJson("\xEF\xBB\xBF{}");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrJsonSyntax));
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
