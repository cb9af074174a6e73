/*
 * Checks the guard and the report path end to end, against a fake backend whose scripted ops
 * service records what arrives. Each GuardTest case gets its own backend, service and client, so
 * report counts start at zero. Reports are sent synchronously, which lets a test read
 * ops_.Reports() right after the call without waiting. The JSON reader is tested separately and
 * needs no backend.
 */
#include "frontend/desktop/reports/guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "frontend/desktop/connection/test_support.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::reports {
namespace {

using connection::testing::FakeTokens;
using connection::testing::ScriptedOps;

// Fixed settings keep the results independent of the test binary's own channel; under a
// development channel ReportError would drop the reports that the tests count.
ErrorReportSettings Production() {
  return ErrorReportSettings{"production", "0.1.830", std::chrono::seconds(10)};
}

class GuardTest : public ::testing::Test {
 protected:
  // The service is registered before the server starts, and the client is dialled last because it
  // needs the address of the running server.
  void SetUp() override {
    backend_.AddService(&ops_);
    ASSERT_TRUE(backend_.Start().ok());
    client_ = Dial(backend_.address());
  }

  std::unique_ptr<connection::BackendClient> Dial(const std::string& address) {
    connection::BackendClientOptions options;
    options.address = address;
    auto made =
        connection::newBackendClient(std::make_shared<FakeTokens>(), nullptr, nullptr, options);
    // EXPECT, not ASSERT: a fatal assertion returns void, which does not compile in a function
    // with a return value.
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
  }

  // Declaration order matters: members are destroyed in reverse, so the client goes before the
  // backend, and the backend before the service it was given by pointer.
  ScriptedOps ops_;
  tessaron::testing::FakeBackend backend_;
  std::unique_ptr<connection::BackendClient> client_;
};

TEST_F(GuardTest, PanicSendsOneRedactedReportAndReturnsTheSentence) {
  core::Error err = guard(
      client_.get(), "LocalFSOpenFile",
      []() -> core::Error { throw std::runtime_error("open failed for jane@example.com"); },
      Production());
  EXPECT_EQ(err.text(), "LocalFSOpenFile failed unexpectedly. The problem was reported.");
  auto reports = ops_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message(), "panic in LocalFSOpenFile: open failed for [email]");
  // The first stack line is the demangled type; the frames after it vary by build, so only the
  // prefix is compared.
  EXPECT_THAT(reports[0].stack(), ::testing::StartsWith("panic: std::runtime_error\n"));
  EXPECT_EQ(reports[0].page(), "LocalFSOpenFile");
  EXPECT_EQ(reports[0].version(), "0.1.830");
  EXPECT_EQ(reports[0].channel(), "production");
  // This value ties the test to 64-bit x86 Linux.
  EXPECT_EQ(reports[0].os(), "linux/amd64");
  EXPECT_EQ(backend_.methods().back(), "/tessaron.ops.v1.OpsService/ReportClientError");

  // Anything thrown counts, not only standard exceptions.
  err = guard(
      client_.get(), "LocalFSReset", []() -> core::Error { throw 42; }, Production());
  EXPECT_EQ(err.text(), "LocalFSReset failed unexpectedly. The problem was reported.");
  ASSERT_EQ(ops_.Reports().size(), 2u);
  EXPECT_EQ(ops_.Reports()[1].message(), "panic in LocalFSReset: exception of type int");
}

TEST_F(GuardTest, UndeliverableReportStillAnswersWithinTheBound) {
  const std::string sentence = "LocalFSOpenFile failed unexpectedly. The problem was reported.";
  auto panic = []() -> core::Error { throw std::logic_error("boom"); };
  // No backend at all, an address where nothing listens, a backend that never answers.
  EXPECT_EQ(guard(nullptr, "LocalFSOpenFile", panic, Production()).text(), sentence);
  // The port is read while the server runs; after Stop the same address has no listener of this
  // fixture. Dial must still succeed there, so the failure shows up in the report call and not in
  // the setup.
  int port = backend_.port();
  backend_.Stop();
  auto gone = Dial("127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(guard(gone.get(), "LocalFSOpenFile", panic, Production()).text(), sentence);

  ScriptedOps silent;
  silent.hold.Enable();
  tessaron::testing::FakeBackend slow;
  slow.AddService(&silent);
  ASSERT_TRUE(slow.Start().ok());
  auto client = Dial(slow.address());
  ErrorReportSettings bounded = Production();
  // 200 ms against a 5 s bound leaves room for a slow machine, yet stays below the default 10 s,
  // so a guard that ignored settings.timeout would fail here.
  bounded.timeout = std::chrono::milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(guard(client.get(), "LocalFSOpenFile", panic, bounded).text(), sentence);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Lets the held call finish before the locals are destroyed, the client first, then the server,
  // then the service.
  silent.hold.Release();
}

// An error or value that the body returns must come back unchanged and cause no report; only the
// last body throws.
TEST_F(GuardTest, BodiesThatReturnPassThrough) {
  core::Error own = core::Error::New("not found");
  EXPECT_TRUE(core::Is(guard(
                           client_.get(), "X", [&] { return own; }, Production()),
                       own));
  EXPECT_TRUE(guard(
                  client_.get(), "X", [] { return core::Error(); }, Production())
                  .ok());

  auto value = guardResult<std::vector<std::string>>(
      client_.get(), "LocalFSListWatched",
      [&]() -> core::Result<std::vector<std::string>> { return std::vector<std::string>{"a"}; },
      Production());
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, std::vector<std::string>{"a"});
  auto failed = guardResult<std::vector<std::string>>(
      client_.get(), "LocalFSListWatched",
      [&]() -> core::Result<std::vector<std::string>> { return own; }, Production());
  EXPECT_TRUE(core::Is(failed.error(), own));

  auto panicked = guardResult<std::vector<std::string>>(
      client_.get(), "LocalFSListWatched",
      []() -> core::Result<std::vector<std::string>> {
        // v has one element, so v.at(3) throws std::out_of_range before the Error is built, and
        // the body never returns.
        std::vector<std::string> v{"x"};
        return core::Error::New(std::string(1, v.at(3)[0]));
      },
      Production());
  EXPECT_EQ(panicked.error().text(),
            "LocalFSListWatched failed unexpectedly. The problem was reported.");
  // Four bodies returned and one threw, hence exactly one report.
  EXPECT_TRUE(ops_.Reports().size() == 1u);
}

TEST_F(GuardTest, ReportErrorRules) {
  // The spaces around the version and page are there to show that both are trimmed before sending.
  auto report = [](std::string message, std::string channel = "production") {
    return ClientErrorReport{std::move(message), "", " 1.2.3 ", std::move(channel), " Settings "};
  };
  // The build's own development channel, and a page report from development, are dropped.
  ErrorReportSettings dev = Production();
  dev.build_channel = "development";
  EXPECT_TRUE(ReportError(client_.get(), report("x"), dev).ok());
  // In a development build guard still catches the exception and answers with the sentence; only
  // the report is dropped.
  EXPECT_EQ(guard(
                client_.get(), "Op", []() -> core::Error { throw 1; }, dev)
                .text(),
            "Op failed unexpectedly. The problem was reported.");
  EXPECT_TRUE(ReportError(client_.get(), report("x", "  development "), Production()).ok());
  EXPECT_TRUE(ops_.Reports().empty());

  EXPECT_TRUE(
      core::Is(ReportError(client_.get(), report("   "), Production()), ErrErrorMessageRequired));
  // The byte 0xff cannot occur in UTF-8, so the message is refused, not repaired.
  EXPECT_TRUE(core::Is(ReportError(client_.get(), report("bad \xff"), Production()),
                       ErrErrorMessageRequired));
  // The message is valid here, so the check reaches the missing backend.
  EXPECT_TRUE(
      core::Is(ReportError(nullptr, report("x"), Production()), ErrErrorReportingUnavailable));
  EXPECT_TRUE(ops_.Reports().empty());

  // A channel differing in case is kept, and the build's channel is what is sent.
  ClientErrorReport r = report(std::string(301, 'm'), "Development");
  // Replaces the 301 "m" text. "password=[redacted]" is 19 characters and the 100 " ab" add 300,
  // so 319 are cut to 300; all are ASCII, so size() in bytes equals the rune count.
  r.Message = "password=hunter2";
  for (int i = 0; i < 100; ++i) r.Message += " ab";
  // 500 runes, or 1000 bytes, are under the stack limit and must arrive unchanged.
  for (int i = 0; i < 500; ++i) r.Stack += "é";
  ASSERT_TRUE(ReportError(client_.get(), r, Production()).ok());
  auto sent = ops_.Reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message().size(), 300u);
  EXPECT_THAT(sent[0].message(), ::testing::StartsWith("password=[redacted] ab ab"));
  EXPECT_EQ(sent[0].stack(), r.Stack);
  EXPECT_EQ(sent[0].channel(), "production");
  EXPECT_EQ(sent[0].version(), "1.2.3");
  EXPECT_EQ(sent[0].page(), "Settings");

  // A secret alone is sent as its placeholder; a paused fence refuses the call.
  ASSERT_TRUE(ReportError(client_.get(), report("Bearer abc"), Production()).ok());
  EXPECT_EQ(ops_.Reports().back().message(), "Bearer [redacted]");
  // Pausing the scope makes the call itself fail, so the error carries a gRPC status, unlike
  // ErrErrorReportingUnavailable. The count stays at the two reports sent before.
  client_->scope->pause();
  core::Error refused = ReportError(client_.get(), report("x"), Production());
  EXPECT_EQ(grpccall::StatusCodeOf(refused), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(ops_.Reports().size(), 2u);
}

TEST(ClientErrorReportJson, ReadsTheFiveStrings) {
  ClientErrorReport r;
  // FromJson returns an Error that tests true on failure, so ASSERT_FALSE means the object was
  // read.
  ASSERT_FALSE(FromJson(
      core::Json{
          {"message", "m"}, {"stack", "s"}, {"version", "v"}, {"channel", "c"}, {"page", "p"}},
      &r));
  EXPECT_EQ(r.Message, "m");
  EXPECT_EQ(r.Page, "p");
  // A number is not accepted for a string field, and an array is refused before any field is read.
  EXPECT_TRUE(FromJson(core::Json{{"message", 1}}, &r));
  EXPECT_TRUE(FromJson(core::Json::array(), &r));
}

}  // namespace
}  // namespace tessaron::reports
