// Stream assembly over in-memory streams (fed in small pieces, so every line crosses reads), and
// the streamed exchange against the loopback gateway: media types, statuses, silence, a
// callback that fails, a stream that breaks.
#include "backend/platform/modelcall/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backend/platform/modelcall/stream_chunk.h"
#include "core/format.h"
#include "core/json.h"
#include "testing/fake_backend/test_tls.h"
#include "testing/fake_inference/fake_inference.h"

namespace tessaron::modelcall {
namespace {

using testing::GatewayAnswer;

// Hands out the text a few bytes per read.
class PieceReader : public Reader {
 public:
  // The default step of 7 is shorter than the 13 bytes of the end line "data: [DONE]" with its LF,
  // so even that line arrives over more than one read and the assembler has to join it.
  explicit PieceReader(std::string text, size_t step = 7) : text_(std::move(text)), step_(step) {}
  ReadResult Read(char* buf, size_t n) override {
    // The end comes as a read of its own with 0 bytes, after the last bytes were handed out. It
    // repeats on further calls, since off_ stays at the end.
    if (off_ >= text_.size()) return {0, ErrEOF};
    // Bounded by the caller's buffer, the step and the rest of the text: 16 bytes at step 7 go out
    // as 7, 7 and 2, then ErrEOF.
    size_t take = std::min({n, step_, text_.size() - off_});
    std::memcpy(buf, text_.data() + off_, take);
    off_ += take;
    return {take, core::Error()};
  }

 private:
  std::string text_;
  size_t step_;
  size_t off_ = 0;
};

// One data line with a single LF and no blank line after it, so the tests built on it also show
// that a chunk is taken at its line end. Some cases cut the payload out with substr(6), which
// relies on the prefix "data: " being exactly 6 bytes.
std::string Data(const core::Json& chunk) { return "data: " + core::WriteJsonOrNull(chunk) + "\n"; }
std::string Content(const std::string& text, int index = 0) {
  return Data(
      {{"choices", core::Json::array({{{"index", index}, {"delta", {{"content", text}}}}})}});
}
// Leaves an empty id or name out of the JSON but sends the arguments even when empty, so Tool(0,
// "", "", "") is a chunk that names call 0 and adds nothing to it.
std::string Tool(int index, const std::string& id, const std::string& name,
                 const std::string& args) {
  core::Json fn = core::Json::object();
  if (!name.empty()) fn["name"] = name;
  fn["arguments"] = args;
  core::Json call = {{"index", index}, {"function", fn}};
  if (!id.empty()) call["id"] = id;
  return Data(
      {{"choices", core::Json::array(
                       {{{"index", 0}, {"delta", {{"tool_calls", core::Json::array({call})}}}}})}});
}
const std::string kDone = "data: [DONE]\n";

// The outcome of one assembly in comparable form. The parsed body serves lookups by key, while raw
// keeps the exact bytes for comparisons where escapes and key order count.
struct Assembled {
  core::Json body;
  std::string raw;
  std::string err;
  std::vector<std::string> deltas;
};

Assembled Assemble(const std::string& stream, size_t step = 7) {
  PieceReader in(stream, step);
  Assembled out;
  DeltaFunc cb = [&](const Delta& d) {
    // A piece becomes "kind:text", and a tool call adds its index, id and name: arguments {} for
    // call 1 without a new id or name read "tool_call:{}:1::". Comparing these lists checks order,
    // text and the absence of extra pieces at once.
    std::string s = d.Kind + ":" + d.Text;
    if (d.Kind == "tool_call") s += core::Format(":%d:%s:%s", d.ToolIndex, d.ToolID, d.ToolName);
    out.deltas.push_back(s);
  };
  AssembledStream a = assembleChatStream(in, cb);
  out.raw = a.body;
  out.err = a.err.text();
  auto parsed = core::ParseJson(a.body);
  // A body that does not parse leaves out.body null, so the checks on it fail while raw still
  // holds the text to print.
  if (parsed.ok()) out.body = *parsed;
  return out;
}

// Needs a body with at least one choice. The assembler writes choice 0 even when the stream failed
// before any text, so the error cases can use this too.
const core::Json& Message(const Assembled& a) { return a.body["choices"][0]["message"]; }

TEST(Assembly, ReadsTheEventStreamFormsAsTheGatewaySendsThem) {
  struct Case {
    std::string name, stream, err, content;
    std::vector<std::string> deltas;
  };
  // A line counts when it starts with exactly "data:", with or without a space after the colon. A
  // byte-order mark is dropped on the first line alone; on a later one it hides the prefix, so
  // that case loses "b". "Data:" in capitals, other fields, comments and empty data lines are
  // passed over, and a CR before the LF is cut. After an error the expected content is what came
  // before it.
  const std::vector<Case> cases = {
      {"byte-order mark on the first line",
       "\xEF\xBB\xBF" + Content("a") + kDone,
       "",
       "a",
       {"text:a"}},
      {"byte-order mark on a later line",
       Content("a") + "\xEF\xBB\xBF" + Content("b") + kDone,
       "",
       "a",
       {"text:a"}},
      {"data forms",
       "data:" + core::WriteJsonOrNull(core::Json::parse(Content("a").substr(6))) + "\n" +
           Content("b") + "Data: " + Content("x").substr(6) + "event: message\n: comment\n" +
           "id: 7\nretry: 10\n\ndata:\ndata:   \r\n" +
           Content("c").substr(0, Content("c").size() - 1) + "\r\n" + kDone,
       "",
       "abc",
       {"text:a", "text:b", "text:c"}},
      {"no [DONE]",
       Content("a") + Content("b"),
       "inference stream ended before completion: unexpected EOF",
       "ab",
       {"text:a", "text:b"}},
      {"the last line needs no line end", Content("a") + "data: [DONE]", "", "a", {"text:a"}},
      {"lines after [DONE] are not read",
       Content("a") + kDone + "data: {broken\n",
       "",
       "a",
       {"text:a"}},
      {"choices of index 1", Content("a") + Content("zzz", 1) + kDone, "", "a", {"text:a"}},
      {"an invalid chunk",
       Content("a") + "data: {\"choices\":\"x\"}\n" + kDone,
       "inference stream carried an invalid chunk",
       "a",
       {"text:a"}},
      {"not JSON",
       Content("a") + "data: {oops\n" + kDone,
       "inference stream carried an invalid chunk",
       "a",
       {"text:a"}},
      {"an error of null", Data({{"error", nullptr}}) + Content("a") + kDone, "", "a", {"text:a"}},
      {"an error with a numeric code",
       Content("a") + Data({{"error", {{"code", 429}, {"message", "slow"}}}}) + Content("b"),
       "inference stream failed: 429",
       "a",
       {"text:a"}},
      {"an error with a text code",
       Data({{"error", {{"code", "overloaded"}}}}),
       "inference stream failed: overloaded",
       "",
       {}},
      {"an error that is a string", Data({{"error", "boom"}}), "inference stream failed", "", {}},
      {"invalid UTF-8 in content",
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"a\xff\xfe"
       "b\"}}]}\n" +
           kDone,
       "",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b",
       {"text:a\xEF\xBF\xBD\xEF\xBF\xBD"
        "b"}},
  };
  for (const Case& c : cases) {
    // With 3 bytes per read even the "data: " prefix is split, and a byte-order mark is a read by
    // itself; with 4096 a whole stream here fits in one read, so many lines wait in the buffer
    // together. The result must not depend on which it was.
    for (size_t step : {size_t{3}, size_t{4096}}) {
      Assembled a = Assemble(c.stream, step);
      EXPECT_EQ(a.err, c.err) << c.name;
      // The content is an empty string, not null or missing, when no text came: the "overloaded"
      // case expects "" here.
      EXPECT_EQ(Message(a)["content"], c.content) << c.name << "\n" << a.raw;
      EXPECT_EQ(a.deltas, c.deltas) << c.name;
      // A chunk for choice 1 must not add a second choice to the body, so the count stays at one
      // in that case as in the others.
      EXPECT_EQ(a.body["choices"].size(), 1u) << c.name;
    }
  }
}

// The fast reader may leave any payload to the parser, but what it takes it must read as the
// parser does; the common shapes it must take itself.
TEST(ChunkReaders, TheFastReaderReadsWhatItTakesAsTheParserDoes) {
  struct Case {
    std::string payload;
    bool fast;  // the fast reader takes it
  };
  // A chunk with members nothing reads, such as "created" and "logprobs". The fast reader must
  // step over them by syntax alone; if it gave up on them, ordinary chunks would go through the
  // tree.
  const std::string served =
      R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,)"
      R"("model":"m","system_fingerprint":null,"choices":[{"index":0,"delta":{"content":"Hi"},)"
      R"("logprobs":null,"finish_reason":null}]})";
  // The false cases sit on the fast reader's own bounds, and some are valid JSON all the same. An
  // index of 19 digits is over its 18, a skipped number of 24 digits is over its 20 characters,
  // and an escaped key is not decoded. Arrays nested 20 deep pass its depth of 16 but not the
  // parser's 64, so the parser takes them, while 70 are too deep for both. Moving a bound in the
  // reader means moving its case here.
  const std::vector<Case> cases = {
      {served, true},
      {R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})", true},
      {R"({"choices":[{"index":0,"delta":{"reasoning_content":"a","reasoning":"b"}}]})", true},
      {R"({"choices":[{"index":0,"delta":{"reasoning_content":"","reasoning":"b"}}]})", true},
      {R"({"choices":[{"index":0,"delta":{"reasoning":"b","reasoning_content":null}}]})", true},
      {R"({"choices":[{"index":0,"delta":{"refusal":"no"},"finish_reason":"stop"}]})", true},
      {R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"id":"c1","type":"function",)"
       R"("function":{"name":"get","arguments":"{\"a\":"}}]}}]})",
       true},
      {R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":null}]}}]})", true},
      {R"({"choices":[{"index":2,"delta":null},{"index":0,"delta":{"content":"x"}}]})", true},
      {R"({"choices":null,"usage":null,"error":null,"tessaron_upstream":{"provider":"p"}})", true},
      {R"({"tessaron_upstream":{"provider":null,"region":"eu"}})", true},
      {R"({"tessaron_upstream":null})", true},
      {R"( { "choices" : [ { "index" : 0 , "delta" : { "content" : "x" } } ] } )", true},
      {R"({"x":[1,-2,3.5,0,-0.25,true,false,null,"s",{"a":{"b":[[]]}},{}],"choices":[]})", true},
      {R"({"choices":[{"index":0,"delta":{"content":"\n\t\"\\\/\b\f\r\u00e9\u2028\u0000"}}]})",
       true},
      {R"({"choices":[{"index":-7,"delta":{"content":"x"}}]})", true},
      {"{\"choices\":[{\"index\":0,\"delta\":{\"content\":\"\xC3\xA9\xE2\x80\x94\"}}]}", true},
      // Left to the parser: it decides, and the fast reader must not have taken them.
      {R"({"choices":[{"index":0,"delta":{"content":"\ud83d\ude00"}}]})", false},
      {R"({"choices":[{"index":0,"delta":{"content":"\ud83d"}}]})", false},
      {R"({"id":"a","id":"b"})", false},
      {R"({"choices":[{"index":0,"index":1,"delta":{"content":"x"}}]})", false},
      {R"({"choices":[{"index":0,"delta":{"content":"a","content":"b"}}]})", false},
      {R"({"usage":{"total_tokens":5,"note":"a<b"}})", false},
      {R"({"error":{"code":429}})", false},
      {R"({"error":"boom"})", false},
      {R"({"choices":[null]})", false},
      {R"({"choices":[{"index":0,"delta":{"tool_calls":[null]}}]})", false},
      {R"({"choices":[{"index":1.0,"delta":{"content":"x"}}]})", false},
      {R"({"choices":[{"index":1e0,"delta":{"content":"x"}}]})", false},
      {R"({"choices":[{"index":-0,"delta":{"content":"x"}}]})", false},
      {R"({"choices":[{"index":9223372036854775808,"delta":{"content":"x"}}]})", false},
      {R"({"choices":[{"index":18446744073709551616,"delta":{"content":"x"}}]})", false},
      {R"({"choices":[{"index":01,"delta":{"content":"x"}}]})", false},
      {R"({"x":1e400})", false},
      {R"({"x":123456789012345678901234})", false},
      {R"({"con\u0074ent":1})", false},
      {"null", false},
      {"[]", false},
      {"", false},
      {R"({"id":5})", false},
      {R"({"choices":{}})", false},
      {R"({"choices":[{"index":0,"delta":[]}]})", false},
      {R"({"choices":[{"index":0,"delta":{"content":7}}]})", false},
      {R"({"tessaron_upstream":"p"})", false},
      {R"({"choices":[],})", false},
      {R"({"choices":[] x})", false},
      {R"({"choices" []})", false},
      {R"({"choices":[)", false},
      {R"({"x":"a)", false},
      {R"({"x":tru})", false},
      {R"({"x":01})", false},
      {R"({"x":-})", false},
      {R"({"x":1.})", false},
      {R"({"x":"\x"})", false},
      {R"({"x":"\u12G4"})", false},
      {"{\"x\":\"a\tb\"}", false},
      {std::string("{\"x\":\"a\0b\"}", 12), false},
      {"\xEF\xBB\xBF{}", false},
      {std::string(70, '[') + std::string(70, ']'), false},
      {"{\"x\":" + std::string(20, '[') + std::string(20, ']') + "}", false},
      {"{\"x\":" + std::string(70, '[') + std::string(70, ']') + "}", false},
  };
  for (const Case& c : cases) {
    Chunk full, fast, either, read;
    bool full_ok = parseChunkFull(c.payload, &full);
    bool fast_ok = readChunkFast(c.payload, &fast);
    EXPECT_EQ(fast_ok, c.fast) << c.payload;
    // What the fast reader leaves in its chunk after false is unspecified, so the chunks are
    // compared after true alone. A payload it takes must also be one the parser takes, or
    // malformed JSON would get through.
    if (fast_ok) {
      EXPECT_TRUE(full_ok) << c.payload;
      EXPECT_EQ(fast, full) << c.payload;
    }
    // The verdict must be the parser's whichever reader answered. This also shows that parseChunk
    // clears what a refused fast read left behind: a repeated "id" has already stored "a" when the
    // reader gives up.
    EXPECT_EQ(parseChunk(c.payload, &either), full_ok) << c.payload;
    if (full_ok) {
      EXPECT_EQ(either, full) << c.payload;
    }
    // A new reader has no earlier payload to compare with, so this covers its first read. Repeats
    // are the subject of the next test.
    ChunkReader reader;
    const Chunk* got = reader.Read(c.payload);
    EXPECT_EQ(got != nullptr, full_ok) << c.payload;
    if (got != nullptr && full_ok) {
      EXPECT_EQ(*got, full) << c.payload;
    }
  }
}

// The reader of a stream reads a chunk that repeats the last one around its last text by
// decoding that text alone; every chunk must still read as the parser reads it alone.
TEST(ChunkReaders, AStreamsChunksReadAsEachAlone) {
  // The text is put in as raw JSON, quotes included, so a case can also pass null, a bad escape or
  // an unclosed string.
  auto content = [](const std::string& text, const std::string& finish = "null") {
    return R"({"id":"c","model":"m","choices":[{"index":0,"delta":{"content":)" + text +
           R"(},"finish_reason":)" + finish + "}]}";
  };
  // Puts "reasoning_content" before "reasoning", so when both are strings the second is the last
  // text read and is the one the reader remembers.
  auto reasoning = [](const std::string& rc, const std::string& r) {
    return R"({"choices":[{"index":0,"delta":{"reasoning_content":)" + rc + R"(,"reasoning":)" + r +
           "}}]}";
  };
  auto args = [](const std::string& a) {
    return R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":)" +
           a + "}}]}}]}";
  };
  // A change outside the remembered string forces a fresh read, as does null in its place; after
  // null no text is remembered, so the chunk that follows is read afresh too. In the reasoning
  // stream, going from "c","" to "c","t" changes a text that does not count, and the reasoning
  // must stay "c". Going from "d",null to "",null matches around the string but is read afresh,
  // because an empty "reasoning_content" hands over to "reasoning".
  const std::vector<std::vector<std::string>> streams = {
      {content(R"("a")"), content(R"("bcd")"), content(R"("")"), content(R"("e\n\u00e9")"),
       content(R"("x")", R"("stop")"), content(R"("y")"), content("null"), content(R"("z")")},
      // A text that the fast reader leaves to the parser, or that is not valid UTF-8.
      {content(R"("a")"), content(R"("\ud83d\ude00")"), content(R"("b")"), content("\"\xFF\xFE\""),
       content("\"c\xC3\""), content(R"("d")"), content(R"("\q")"), content(R"("e)"),
       content(R"("f")")},
      // The reasoning texts: "reasoning" counts only while "reasoning_content" is empty.
      {reasoning(R"("a")", R"("r")"), reasoning(R"("b")", R"("r")"), reasoning(R"("")", R"("r")"),
       reasoning(R"("")", R"("s")"), reasoning(R"("")", R"("")"), reasoning(R"("c")", R"("")"),
       reasoning(R"("c")", R"("t")"), reasoning("null", R"("u")"), reasoning("null", R"("v")"),
       reasoning(R"("d")", "null"), reasoning(R"("")", "null")},
      {args(R"("{")"), args(R"("\"a\"")"), args(R"(":1}")"), args(R"("")"), args("null"),
       args(R"("x")")},
      // Other bytes changing around the text.
      {content(R"("a")"), content(R"("a")") + " ", " " + content(R"("a")"), content(R"("b")"),
       content(R"("b")").substr(1), content(R"("c")"), content(R"("c")") + "x"},
  };
  for (const auto& stream : streams) {
    // One reader serves the whole stream, so whatever a payload leaves behind, a refused one
    // included, is in place when the next is read.
    ChunkReader reader;
    Chunk last;
    for (const std::string& payload : stream) {
      Chunk alone;
      // The reference keeps nothing between payloads, so any difference from it comes from the
      // reader's memory of the stream.
      bool ok = parseChunk(payload, &alone);
      const Chunk* got = reader.Read(payload);
      // Fatal, since the comparison below reads through got when ok is true.
      ASSERT_EQ(got != nullptr, ok) << payload;
      if (ok) {
        EXPECT_EQ(*got, alone) << payload;
      }
      // A repeat of the content is the last chunk but for that one text.
      if (reader.RepeatsContent()) {
        ASSERT_NE(got, nullptr);
        // Copies, because got points at the reader's own chunk, which must not be altered and is
        // overwritten by the next read.
        Chunk a = *got, b = last;
        ASSERT_FALSE(a.choices.empty());
        ASSERT_FALSE(b.choices.empty());
        a.choices[0].content = b.choices[0].content = "";
        EXPECT_EQ(a, b) << payload;
      }
      // After a refused payload this keeps an older chunk. That does no harm: a refused read
      // clears the reader's memory, so the next read cannot be a repeat and last is not consulted
      // for it.
      if (got != nullptr) last = *got;
    }
  }
  // Which reads are repeats of the content.
  ChunkReader reader;
  std::vector<bool> repeats;
  // Texts "b" and "é" repeat the chunk before them. "c" does not, as its finish_reason changed
  // too, but "d" repeats "c". The second reasoning and the second arguments chunk are read by
  // their text alone as well, yet they report false because the text that changed is not
  // "content". The last chunk follows one of another shape.
  for (const std::string& payload :
       {content(R"("a")"), content(R"("b")"), content(R"("é")"), content(R"("c")", R"("x")"),
        content(R"("d")", R"("x")"), reasoning(R"("a")", "null"), reasoning(R"("b")", "null"),
        args(R"("a")"), args(R"("b")"), content(R"("e")")}) {
    ASSERT_NE(reader.Read(payload), nullptr);
    repeats.push_back(reader.RepeatsContent());
  }
  EXPECT_EQ(repeats,
            (std::vector<bool>{false, true, true, false, true, false, false, false, false, false}));
}

TEST(Assembly, AStreamErrorCarriesItsFields) {
  PieceReader in(Data({{"error", {{"code", 429}, {"type", "rate"}, {"message", "slow"}}}}));
  // An empty callback is allowed: the stream is assembled without handing pieces out.
  AssembledStream a = assembleChatStream(in, nullptr);
  // Points into the error held by a, so a has to outlive its use.
  const StreamError* se = core::As<StreamError>(a.err);
  ASSERT_NE(se, nullptr);
  // The number 429 from the JSON arrives as the text "429", the same form a textual code has.
  EXPECT_EQ(se->Code, "429");
  EXPECT_EQ(se->Type, "rate");
  EXPECT_EQ(se->Message, "slow");
  PieceReader in2(Data({{"error", "boom"}}));
  AssembledStream b = assembleChatStream(in2, nullptr);
  se = core::As<StreamError>(b.err);
  ASSERT_NE(se, nullptr);
  // An error that is a plain string fills Message. Code stays empty, which is why such an error
  // reads "inference stream failed" with no code after it.
  EXPECT_EQ(se->Message, "boom");
  EXPECT_EQ(se->Code, "");
}

TEST(Assembly, WritesTheWholeBodyInItsKeyOrder) {
  std::string stream =
      Data(
          {{"id", "c-1"},
           {"model", "m-1"},
           {"choices", core::Json::array(
                           {{{"index", 0},
                             {"delta", {{"reasoning_content", "think"}, {"content", "<b>"}}}}})}}) +
      Data({{"id", "c-2"},
            {"model", "m-2"},
            {"choices",
             core::Json::array(
                 {{{"index", 0},
                   {"delta",
                    {{"reasoning", "ignored"}, {"reasoning_content", ""}, {"refusal", "no"}}},
                   {"finish_reason", "stop"}}})}}) +
      Data({{"choices",
             core::Json::array(
                 {{{"index", 0}, {"delta", core::Json::object()}, {"finish_reason", nullptr}}})},
            {"usage", {{"total_tokens", 5}, {"note", "a<b"}}},
            {"tessaron_upstream", {{"provider", "up-1"}}}}) +
      kDone;
  // The three chunks disagree on purpose. The first id stays (c-1) but the last model wins (m-2).
  // The text "ignored" does count, since "reasoning_content" is empty beside it, and gives
  // "thinkignored". The null finish_reason of the third chunk does not undo "stop".
  PieceReader in(stream);
  std::string provider;
  AssembledStream a = assembleChatStream(in, nullptr, &provider);
  ASSERT_FALSE(a.err) << a.err.text();
  EXPECT_EQ(provider, "up-1");
  EXPECT_EQ(a.body,
            R"({"id":"c-1","model":"m-2","choices":[{"index":0,"finish_reason":"stop","message":)"
            R"({"role":"assistant","content":"\u003cb\u003e","reasoning_content":"thinkignored",)"
            R"("refusal":"no"}}],"usage":{"total_tokens":5,"note":"a\u003cb"}})");
}

TEST(Assembly, MergesToolCallsByIndexAndId) {
  std::string stream = Tool(0, "call_1", "get_", "{\"a\"") + Tool(0, "", "weather", ":1}") +
                       Tool(1, "call_2", "search", "") + Tool(1, "", "search", "{}") +
                       Tool(1, "call_2", "search", "") + Tool(1, "call_3", "open", "{\"x\":2}") +
                       Tool(0, "", "", "") + kDone;
  // Follows three calls through seven chunks. At index 0 the name grows from "get_" to
  // "get_weather". At index 1 the name "search" sent again is not appended a second time, and the
  // new id call_3 at that same index opens a third call.
  Assembled a = Assemble(stream);
  ASSERT_EQ(a.err, "");
  const core::Json& calls = Message(a)["tool_calls"];
  ASSERT_EQ(calls.size(), 3u) << a.raw;
  EXPECT_EQ(calls[0]["id"], "call_1");
  EXPECT_EQ(calls[0]["type"], "function");
  EXPECT_EQ(calls[0]["function"]["name"], "get_weather");
  EXPECT_EQ(calls[0]["function"]["arguments"], "{\"a\":1}");
  EXPECT_EQ(calls[1]["function"]["name"], "search");
  EXPECT_EQ(calls[1]["function"]["arguments"], "{}");
  EXPECT_EQ(calls[2]["id"], "call_3");
  EXPECT_EQ(calls[2]["function"]["name"], "open");
  // Five pieces for seven chunks: the repeat of call_2 and the empty chunk for call 0 bring
  // nothing new and give none. The index in a piece is the place in the assembled list, so call_3
  // is 2 although the gateway sent it with index 1.
  EXPECT_EQ(a.deltas,
            (std::vector<std::string>{"tool_call:{\"a\":0:call_1:get_", "tool_call::1}:0::weather",
                                      "tool_call::1:call_2:search",
                                      "tool_call:{}:1::", "tool_call:{\"x\":2}:2:call_3:open"}));
}

TEST(Assembly, TakesSixtyFourToolCallsAndRefusesTheNext) {
  std::string stream;
  // Calls 0 to 63, each with its own index and id so that none merges into another.
  for (int i = 0; i < 64; ++i) stream += Tool(i, core::Format("c%d", i), "f", "{}");
  Assembled a = Assemble(stream + kDone, 4096);
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(Message(a)["tool_calls"].size(), 64u);
  // The 65th call ends the stream with an error, and the 64 already assembled stay in the body.
  a = Assemble(stream + Tool(64, "c64", "f", "{}") + kDone, 4096);
  EXPECT_EQ(a.err, "inference stream exceeds 64 tool calls");
  EXPECT_EQ(Message(a)["tool_calls"].size(), 64u);
}

// A chunk takes one of several roads: a repeat of the last read by its text alone, the fast
// reader or the parser, and in the assembly the short road of a chunk of answer text alone or
// the general one. The same stream with every chunk made unlike the last, left to the parser,
// or given a second choice that nothing reads must assemble to the same body and pieces.
TEST(Assembly, EveryRoadOfAChunkAssemblesAlike) {
  auto content = [](const std::string& text) {
    return core::Json{
        {"id", "c1"},
        {"model", "m"},
        {"choices",
         core::Json::array(
             {{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}})}};
  };
  auto delta = [](core::Json d, core::Json finish = nullptr) {
    return core::Json{
        {"id", "c1"},
        {"model", "m"},
        {"choices",
         core::Json::array(
             {{{"index", 0}, {"delta", std::move(d)}, {"finish_reason", std::move(finish)}}})}};
  };
  auto call = [](int index, const std::string& id, const std::string& args) {
    core::Json c = {{"index", index}, {"function", {{"arguments", args}}}};
    if (!id.empty()) c["id"] = id;
    return core::Json{{"tool_calls", core::Json::array({c})}};
  };
  // Chunks of text alone are mixed with ones that are not, so the assembly has to change between
  // its roads in mid-stream without losing or reordering text. The list also has an empty text, a
  // chunk without an index (which counts as choice 0), a model that changes and changes back, and
  // text after the finish reason and after the usage.
  std::vector<core::Json> common = {
      {{"choices", core::Json::array({{{"index", 0}, {"delta", {{"role", "assistant"}}}}})}},
      content("Hel"),
      content("lo"),
      content(" <b>&"),
      content("\xC3\xA9\xE2\x80\x94"),
      content("\xE2\x80\xA8"),
      content("a\"b\\c\n"),
      content(""),
      content("!"),
      {{"model", "m2"}, {"choices", core::Json::array({{{"delta", {{"content", "x"}}}}})}},
      content("y"),
      delta({{"reasoning_content", "think"}}),
      delta({{"reasoning_content", "ing"}}),
      delta({{"reasoning_content", ""}, {"reasoning", "r"}}),
      content("z"),
      {{"tessaron_upstream", {{"provider", "p1"}}},
       {"choices", core::Json::array({{{"index", 0}, {"delta", {{"content", "q"}}}}})}},
      content("w"),
      delta(call(0, "t1", "{\"a\"")),
      delta(call(0, "", ":1}")),
      delta(call(0, "", "")),
      delta({{"content", "v"}, {"refusal", "no"}}),
      content("u"),
      delta({{"content", "end"}}, "stop"),
      content("after"),
      {{"choices", core::Json::array()}, {"usage", {{"total_tokens", 7}}}},
      content("last"),
  };
  std::vector<core::Json> oversize;
  // Five texts make 1,000,000 bytes and fit in the 1,048,576 of the body; the sixth would make
  // 1,200,000 and is refused, so the "never" chunk is not reached.
  for (int i = 0; i < 6; ++i) oversize.push_back(content(std::string(200000, 'y')));
  oversize.push_back(content("never"));

  enum Road { kPlain, kUnlike, kParser, kSecondChoice };
  auto stream = [](const std::vector<core::Json>& chunks, Road road) {
    std::string out;
    for (size_t i = 0; i < chunks.size(); ++i) {
      core::Json c = chunks[i];
      // A number that differs from chunk to chunk outside the text. The fast reader still takes
      // the payload, but the bytes around the text no longer match the last ones, so none is read
      // as a repeat.
      if (road == kUnlike) c["pad"] = static_cast<int64_t>(i);
      if (road == kSecondChoice) {
        if (!c.contains("choices")) c["choices"] = core::Json::array();
        // The last text in the payload is now "unread", and that is the place the reader
        // remembers. A change in the first choice's text lies before it, so the payload is read
        // afresh.
        c["choices"].push_back({{"index", 1}, {"delta", {{"content", "unread"}}}});
      }
      std::string payload = core::WriteJsonOrNull(c);
      // The key spells "pad" with an escape, which the fast reader does not decode, so the parser
      // gets the payload. It goes in right after the opening brace, and its trailing comma is
      // valid because each chunk here has at least one member.
      if (road == kParser) payload.insert(1, R"("p\u0061d":1,)");
      out += "data: " + payload + "\n\n";
    }
    return out + kDone;
  };
  for (const auto* chunks : {&common, &oversize}) {
    Assembled plain = Assemble(stream(*chunks, kPlain), 4096);
    for (Road road : {kUnlike, kParser, kSecondChoice}) {
      Assembled other = Assemble(stream(*chunks, road), 4096);
      // The raw bytes are compared, so a road that escaped a character differently would show even
      // where the parsed text is equal.
      EXPECT_EQ(other.raw, plain.raw) << road;
      EXPECT_EQ(other.err, plain.err) << road;
      EXPECT_EQ(other.deltas, plain.deltas) << road;
    }
    if (chunks == &oversize) {
      EXPECT_EQ(plain.err, "inference stream exceeds its limit");
      EXPECT_EQ(plain.deltas.size(), 5u);
    } else {
      EXPECT_EQ(plain.err, "");
      // The literal is split after \xA8 because the "a" that follows is a hex digit and would
      // otherwise be read as part of the escape.
      EXPECT_EQ(Message(plain)["content"],
                "Hello <b>&\xC3\xA9\xE2\x80\x94\xE2\x80\xA8"
                "a\"b\\c\n!xyzqwvuendafterlast");
    }
  }
}

TEST(Assembly, KeepsItsLimits) {
  // A line of 262,143 bytes and its LF fits; one byte more does not.
  std::string pad = ": " + std::string(262143 - 2, 'x') + "\n";
  // 2 bytes of ": " and 262,141 of filler make 262,143, and the LF brings the line to the full 256
  // KiB. Comment lines are held to the limit like data lines.
  EXPECT_EQ(Assemble(pad + Content("a") + kDone, 65536).err, "");
  Assembled a = Assemble(Content("a") + ": " + std::string(262143 - 1, 'x') + "\n" + kDone, 65536);
  EXPECT_EQ(a.err, "inference stream line exceeds its limit");
  EXPECT_EQ(Message(a)["content"], "a");

  // 4 MiB of comments before the end.
  std::string comments;
  while (comments.size() < (4u << 20)) comments += ": " + std::string(1000, 'c') + "\n";
  a = Assemble(Content("a") + comments + kDone, 65536);
  EXPECT_EQ(a.err, "inference stream exceeds its raw byte limit");
  EXPECT_EQ(Message(a)["content"], "a");

  // The texts may not grow the body past 1 MiB: the chunk that would is not applied.
  std::string big(200000, 'y');
  std::string stream;
  // Each line stays under 256 KiB and the six together under 4 MiB of raw stream, which leaves the
  // body limit as the only one that can end this stream.
  for (int i = 0; i < 5; ++i) stream += Content(big);
  a = Assemble(stream + Content(big) + kDone, 65536);
  EXPECT_EQ(a.err, "inference stream exceeds its limit");
  EXPECT_EQ(Message(a)["content"].get<std::string>().size(), 5 * big.size());
  EXPECT_EQ(a.deltas.size(), 5u);
}

TEST(Assembly, TheTruncationMarkerNamesTheOversizeBodysDigest) {
  // 7 bytes before the filler, 1,048,586 of it and 2 after make 1,048,595, which is 19 over the
  // limit.
  std::string oversize = R"({"id":")" + std::string((1 << 20) + 10, 'z') + R"("})";
  auto marker = core::ParseJson(truncatedBody(oversize));
  ASSERT_TRUE(marker.ok());
  EXPECT_EQ((*marker)["tessaron_truncated"], true);
  EXPECT_EQ((*marker)["limit"], 1048576);
  EXPECT_EQ((*marker)["size"], oversize.size());
  // The process id keeps test processes that run at the same time from writing each other's file.
  auto path = std::filesystem::temp_directory_path() /
              core::Format("oversize-%d.json", static_cast<int64_t>(getpid()));
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the command below reads it.
  std::ofstream(path, std::ios::binary) << oversize;
  // The digest comes from a separate program, so a fault in the project's own hashing cannot agree
  // with itself. The test needs sha256sum on the machine.
  FILE* p = popen(("sha256sum " + path.string()).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {0};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  pclose(p);
  std::filesystem::remove(path);
  // The tool prints 64 hex digits and then the file name, so the first 64 characters are the
  // digest even if a long path was cut at the buffer's end.
  EXPECT_EQ((*marker)["sha256"], std::string(line, 64));
}

TEST(Assembly, ACallbackThatThrowsStopsTheStreamWithItsPieceKept) {
  PieceReader in(Content("first") + Content("second") + kDone);
  int calls = 0;
  AssembledStream a = assembleChatStream(in, [&](const Delta&) {
    ++calls;
    throw std::runtime_error("boom");
  });
  // The exception does not leave assembleChatStream: it becomes the stream's error, with the
  // exception's text at its end.
  EXPECT_EQ(a.err.text(), "inference stream callback panicked: boom");
  EXPECT_EQ(calls, 1);
  // The piece is in the body although its callback threw, because it is added to the assembly
  // before the callback runs. The second piece was not read.
  EXPECT_EQ((*core::ParseJson(a.body))["choices"][0]["message"]["content"], "first");
}

// ---- The streamed exchange against the loopback gateway ----

class StreamedGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tls = testing::MakeTestTls({"gateway.test"}, {"127.0.0.1"});
    ASSERT_TRUE(tls.ok());
    // Kept for Call, which gives it to the client as its root; without it the handshake with this
    // test certificate would be refused.
    ca_ = tls->ca_pem;
    ASSERT_FALSE(server_.StartTls(tls->server_cert_pem, tls->server_key_pem));
  }

  // Makes one exchange with an engine of its own. An idle of zero is the default that
  // NewInferenceStreamTransport declares for itself; tests of silence pass a short one.
  ExchangeResult Call(std::chrono::milliseconds idle, std::vector<std::string>* deltas = nullptr,
                      const core::Context& ctx = core::Context::Background()) {
    InferenceConfig c;
    c.URL = core::Format("https://127.0.0.1:%d", server_.port());
    c.Token = "tok";
    c.Model = "m";
    c.RootCAs = ca_;
    auto exchange = NewInferenceStreamTransport(c, idle);
    // A client that could not be built shows up as the result's error, so the tests' checks on
    // r.error report it too.
    if (!exchange.ok()) return {"", 0, exchange.error()};
    return (*exchange)(ctx, R"({"model":"m","stream":true})", [&](const Delta& d) {
      if (deltas) deltas->push_back(d.Kind + ":" + d.Text);
    });
  }

  std::string ca_;
  testing::FakeInference server_;
};

TEST_F(StreamedGateway, AssemblesAnEventStreamAndPassesOtherAnswersOn) {
  server_.Push(GatewayAnswer::Events(testing::CompletionChunks({"Hel", "lo"}, "hmm")));
  std::vector<std::string> deltas;
  ExchangeResult r = Call(std::chrono::milliseconds(0), &deltas);
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ((*core::ParseJson(r.body))["choices"][0]["message"]["content"], "Hello");
  EXPECT_EQ(deltas, (std::vector<std::string>{"thinking:hmm", "text:Hel", "text:lo"}));

  GatewayAnswer json = GatewayAnswer::Json(R"({"plain":true})");
  // The charset parameter must not stop the type from being recognised as JSON, which hands the
  // body on unread instead of treating it as a stream.
  json.content_type = "application/json; charset=utf-8";
  server_.Push(json);
  r = Call(std::chrono::milliseconds(0));
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"plain":true})");

  server_.Push(GatewayAnswer::Json(R"({"error":{"code":429}})", 429));
  r = Call(std::chrono::milliseconds(0));
  // Another status than 200 is an answer, not a failed call: the caller gets the gateway's status
  // and body and judges them itself.
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, R"({"error":{"code":429}})");
}

TEST_F(StreamedGateway, SilenceEndsTheStreamButATrickleDoesNot) {
  GatewayAnswer stalled = GatewayAnswer::Events(testing::CompletionChunks({"a"}, "", false));
  // The gateway would stay silent for 5 s, while the idle limit below is 300 ms. The bound of 3 s
  // in the check lies between the two, so passing it means the limit ended the wait and not the
  // gateway.
  stalled.stall = std::chrono::seconds(5);
  server_.Push(stalled);
  std::vector<std::string> deltas;
  auto start = std::chrono::steady_clock::now();
  ExchangeResult r = Call(std::chrono::milliseconds(300), &deltas);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(r.error.text(),
            "inference stream interrupted: provider inference: inference stream idle timeout");
  // The idle error lies inside a TransportError, which gives the "provider inference: " part of
  // the text. Callers can find either one by type or identity without reading the message.
  const TransportError* te = core::As<TransportError>(r.error);
  ASSERT_NE(te, nullptr);
  EXPECT_TRUE(core::Is(te->Err, ErrStreamIdle));
  // Zero although the stream had begun: a status of 200 is kept for a stream that was assembled to
  // its end.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ((*core::ParseJson(r.body))["choices"][0]["message"]["content"], "a");
  EXPECT_EQ(deltas, std::vector<std::string>{"text:a"});

  // One byte at a time, each well inside the limit, for several limits in all.
  std::string whole;
  for (const auto& c : testing::CompletionChunks({"slow"})) whole += c;
  std::vector<std::string> bytes;
  // Twelve single bytes at 100 ms apart take about 1.2 s, three times the 400 ms limit used below.
  // The stream survives only if the limit counts from the last bytes received and not from the
  // start.
  for (char ch : whole.substr(0, 12)) bytes.emplace_back(1, ch);
  bytes.push_back(whole.substr(12));
  GatewayAnswer trickle = GatewayAnswer::Events(bytes);
  trickle.delay = std::chrono::milliseconds(100);
  server_.Push(trickle);
  r = Call(std::chrono::milliseconds(400));
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ((*core::ParseJson(r.body))["choices"][0]["message"]["content"], "slow");
}

TEST_F(StreamedGateway, ABrokenStreamGivesThePartialBodyWithStatusZero) {
  server_.Push(GatewayAnswer::Events(testing::CompletionChunks({"par", "tial"}, "", false),
                                     /*break_off=*/true));
  std::vector<std::string> deltas;
  ExchangeResult r = Call(std::chrono::milliseconds(0), &deltas);
  // The start alone is compared, as the rest of the text is the transport's own account of how the
  // connection ended.
  EXPECT_TRUE(r.error.text().starts_with("inference stream interrupted: provider inference: "))
      << r.error.text();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ((*core::ParseJson(r.body))["choices"][0]["message"]["content"], "partial");
  EXPECT_EQ(deltas, (std::vector<std::string>{"text:par", "text:tial"}));
}

// A caller that buffers what it makes of the pieces flushes in the wait hook: it runs before
// every wait for the network, and never between pieces whose bytes came together.
TEST_F(StreamedGateway, TheWaitHookRunsBeforeEachWaitForTheNetwork) {
  // The hook and the callback write to the same list, so it shows their order relative to each
  // other. Both run on the calling thread, so no lock is needed.
  std::vector<std::string> seen;
  core::Context ctx =
      WithStreamWaitHook(core::Context::Background(), [&] { seen.push_back("wait"); });
  GatewayAnswer slow = GatewayAnswer::Events(testing::CompletionChunks({"a", "b", "c"}));
  // The gap lets the pieces arrive separately, so the exchange has to go back to the network after
  // each.
  slow.delay = std::chrono::milliseconds(150);
  server_.Push(slow);
  ExchangeResult r = Call(std::chrono::milliseconds(0), &seen, ctx);
  ASSERT_FALSE(r.error) << r.error.text();
  std::vector<std::string> pieces;
  for (const std::string& s : seen) {
    if (s != "wait") pieces.push_back(s);
  }
  EXPECT_EQ(pieces, (std::vector<std::string>{"text:a", "text:b", "text:c"}));
  for (const std::string& piece : pieces) {
    auto at = std::find(seen.begin(), seen.end(), piece);
    // Checked before the dereference below: a piece that is last in the list has no entry after it
    // to read.
    ASSERT_NE(at + 1, seen.end()) << piece;
    EXPECT_EQ(*(at + 1), "wait") << piece;
  }

  seen.clear();
  std::string whole;
  for (const std::string& c : testing::CompletionChunks({"a", "b", "c"})) whole += c;
  // Sends the three chunks as one body. The media type has to be changed, because a 200 with
  // "application/json" would be passed on without being assembled.
  GatewayAnswer at_once = GatewayAnswer::Json(whole);
  at_once.content_type = "text/event-stream";
  server_.Push(at_once);
  r = Call(std::chrono::milliseconds(0), &seen, ctx);
  ASSERT_FALSE(r.error) << r.error.text();
  auto first = std::find(seen.begin(), seen.end(), "text:a");
  auto last = std::find(seen.begin(), seen.end(), "text:c");
  ASSERT_NE(last, seen.end());
  // Waits before the first piece and after the last are allowed; between them there must be none,
  // since the bytes were already there.
  EXPECT_EQ(std::count(first, last, "wait"), 0);
}

TEST_F(StreamedGateway, TheCallersEndReplacesTheStreamError) {
  GatewayAnswer stalled = GatewayAnswer::Events(testing::CompletionChunks({"a"}, "", false));
  stalled.stall = std::chrono::seconds(5);
  server_.Push(stalled);
  // The caller's 300 ms end before the 5 s of silence do, and the idle limit is left at its
  // default, so the deadline is what stops the exchange.
  auto [ctx, cancel] =
      core::Context::WithTimeout(core::Context::Background(), std::chrono::milliseconds(300));
  ExchangeResult r = Call(std::chrono::milliseconds(0), nullptr, ctx);
  // The caller can tell its own deadline from a failure of the gateway, because the context's
  // error comes back and not the one of the interrupted read.
  EXPECT_TRUE(core::Is(r.error, core::ErrDeadlineExceeded)) << r.error.text();
  // Called after the check, so the end the exchange saw was the deadline and not this
  // cancellation.
  cancel();
}

}  // namespace
}  // namespace tessaron::modelcall
