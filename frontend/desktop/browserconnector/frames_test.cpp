/*
 * Checks the frame codec and the transport configuration through their public functions, using
 * in-memory streams for frames and a temporary folder for the file checks. Raw frames are built by
 * a local helper, so reading and writing are each compared with bytes that the code under test did
 * not produce. Failure tables mostly change one thing in otherwise good input, which ties each
 * refusal to a single rule.
 */
#include "frontend/desktop/browserconnector/frames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "core/files.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::browserconnector {
namespace {

// Builds the wire bytes without encodeFrame, so a wrong byte order there would show. It has no
// size limit, which lets the tests make frames that are too long.
std::string frame(std::string_view text) {
  std::string out;
  uint32_t n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out + std::string(text);
}

// Uses the stream overload, which in turn runs the callback overload.
core::Result<Envelope> readOne(const std::string& bytes) {
  std::istringstream in(bytes);
  return readFrame(in);
}

// A frame of exactly n bytes: a "poll" whose id pads it out.
std::string sized(size_t n) {
  // The fixed parts take 23 bytes, so n must be at least 23; below that the unsigned subtraction
  // would wrap.
  std::string head = "{\"type\":\"poll\",\"id\":\"";
  std::string tail = "\"}";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

TEST(FramesTest, ReadFrame) {
  // The space and newline after the closing brace are part of the frame: trailing whitespace is
  // accepted, unlike a second value.
  auto e = readOne(frame(R"({"type":"hello","id":"1","grant":{"id":"g","instance":"i",
      "origin":"https://a.example","tabID":7,"owner_scope":"","observation_version":2},
      "body":{"k":[1]}} )"
                         "\n"));
  ASSERT_TRUE(e.ok()) << e.error().text();
  EXPECT_EQ(e->Type, "hello");
  ASSERT_TRUE(e->grant);
  EXPECT_EQ(e->grant->TabID, 7);
  EXPECT_EQ(e->grant->ObservationVersion, 2u);
  EXPECT_EQ(e->Body, core::Json::parse(R"({"k":[1]})"));

  // Exactly kMaxFrame bytes still passes; the table below holds the case one byte longer.
  EXPECT_TRUE(readOne(frame(sized(kMaxFrame))).ok());
  EXPECT_TRUE(core::Is(readOne("").error(), ErrEndOfInput));
  // A complete length of 5 with no text reads as the end of input. The explicit count 4 is needed
  // because the literal contains NUL bytes.
  EXPECT_TRUE(core::Is(readOne(std::string("\x05\0\0\0", 4)).error(), ErrEndOfInput));

  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // the text, or a part of it
  } cases[] = {
      {"length 0", std::string(4, '\0'), "invalid native frame size"},
      {"length over", frame(sized(kMaxFrame + 1)), "invalid native frame size"},
      {"partial length", std::string("\x05\0", 2), "unexpected end"},
      {"short text", frame("{\"type\":\"poll\"}").substr(0, 8), "unexpected end"},
      {"two values", frame(R"({"type":"poll"} {"type":"poll"})"), "invalid native frame"},
      {"unknown key", frame(R"({"type":"poll","extra":1})"), "unknown field"},
      {"unknown grant key", frame(R"({"type":"poll","grant":{"id":"g","tab":1}})"),
       "unknown field"},
      {"grant version too large", frame(R"({"type":"poll","grant":{"observation_version":-1}})"),
       "wrong type"},
      {"not an object", frame("[1]"), "wrong type"},
      {"not json", frame("{"), "syntax"},
  };
  // Errors are matched by substring. In "short text", 8 bytes leave the 4-byte length and 4 of the
  // 15 text bytes, so the read stops partway.
  for (const Case& c : cases) {
    auto r = readOne(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos)
        << c.name << ": " << r.error().text();
  }
}

TEST(FramesTest, WriteFrameRoundTripsAndRefusesLargeReplies) {
  Envelope e;
  e.Type = "connected";
  e.Body = core::Json::parse(R"({"owner_scope":"o"})");
  std::ostringstream out;
  // A core::Error is true when it holds a failure, so ASSERT_FALSE here means the write succeeded.
  ASSERT_FALSE(writeFrame(out, e));
  EXPECT_EQ(out.str(), frame(R"({"type":"connected","body":{"owner_scope":"o"}})"));
  auto back = readOne(out.str());
  ASSERT_TRUE(back.ok());
  // Encodings are compared because the decoded envelope also carries its source text, which is
  // empty in the one built here.
  EXPECT_EQ(back->Encode(), e.Encode());

  Envelope big;
  big.Type = "result";
  // The body's characters alone fill the limit, so the quotes and the other keys push the frame
  // over it.
  big.Body = std::string(kMaxFrame, 'x');
  std::ostringstream none;
  core::Error err = writeFrame(none, big);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "native response too large");
  // The size is refused before any byte goes out, so not even a length is left in the stream.
  EXPECT_EQ(none.str(), "");
}

TEST(FramesTest, ParseConfiguration) {
  const std::string token(64, 'a');
  auto conf = [&](const std::string& url, const std::string& tok) {
    return "{\"url\":\"" + url + "\",\"token\":\"" + tok + "\"}";
  };
  auto ok = parseConfiguration(conf("http://127.0.0.1:4567", token));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->URL, "http://127.0.0.1:4567");
  // Port 0 and 65536 sit just outside the range. The bad tokens are one with 63 digits and one
  // with 64 characters ending in a non-hex "g".
  for (const std::string& bad : {
           conf("http://127.0.0.1:0", token),
           conf("http://127.0.0.1:4567/", token),
           conf("http://127.0.0.1", token),
           conf("http://127.0.0.1:", token),
           conf("http://127.0.0.1:65536", token),
           conf("https://127.0.0.1:4567", token),
           conf("http://localhost:4567", token),
           conf("http://u@127.0.0.1:4567", token),
           conf("http://127.0.0.1:4567?q", token),
           conf("http://127.0.0.1:4567", token.substr(1)),
           conf("http://127.0.0.1:4567", std::string(63, 'a') + "g"),
           std::string("{\"url\":1}"),
           std::string("nope"),
       }) {
    auto r = parseConfiguration(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(core::Is(r.error(), ErrUnavailable)) << bad;
  }
}

TEST(FramesTest, ReadConfigurationChecksTheFile) {
  testing::TempHome home;
  std::filesystem::path dir = home.work();
  std::filesystem::path file = dir / "transport.json";
  std::string good =
      "{\"url\":\"http://127.0.0.1:4567\",\"token\":\"" + std::string(64, 'b') + "\"}";
  ASSERT_FALSE(core::WriteFileAtomic(file, good, 0600));
  EXPECT_TRUE(readConfiguration(dir).ok());
  ::chmod(file.c_str(), 0640);
  EXPECT_TRUE(core::Is(readConfiguration(dir).error(), ErrUnavailable));
  ::chmod(file.c_str(), 0600);
  // The padding is whitespace, so the JSON stays valid and only the size can cause the refusal.
  ASSERT_FALSE(core::WriteFileAtomic(file, good + std::string(4096, ' '), 0600));
  EXPECT_FALSE(readConfiguration(dir).ok());
  // The old file must go first, since create_symlink fails on an existing path. The link's target
  // has good content and mode 0600, so the refusal comes from the link itself.
  std::filesystem::remove(file);
  ASSERT_FALSE(core::WriteFileAtomic(dir / "real.json", good, 0600));
  std::filesystem::create_symlink(dir / "real.json", file);
  EXPECT_FALSE(readConfiguration(dir).ok());
  EXPECT_FALSE(readConfiguration(dir / "missing").ok());
}

TEST(FramesTest, NativeOriginTakesOnlyAnAllowedFirstArgument) {
  Distribution d = DevelopmentDistribution();
  std::string origin = d.origins()[0];
  EXPECT_EQ(NativeOrigin({origin, "--parent-window=0"}, d), origin);
  EXPECT_FALSE(NativeOrigin({"x", origin}, d));
  // An origin missing its last character is refused, so a prefix of an allowed one does not match.
  EXPECT_FALSE(NativeOrigin({origin.substr(0, origin.size() - 1)}, d));
  EXPECT_FALSE(NativeOrigin({}, d));
}

}  // namespace
}  // namespace tessaron::browserconnector
