#include "frontend/desktop/terminalrunner/execute.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "backend/services/terminal/api/exchange.h"
#include "core/crypto.h"
#include "core/json.h"
#include "frontend/desktop/terminaldevice/terminaldevice.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::terminalrunner {
namespace {

namespace fs = std::filesystem;
namespace tc = terminalconnector;
using namespace std::chrono_literals;

const tc::Scope kScope{"subject", "company", "device", "grant"};
constexpr std::string_view kSource = "4c3b2a19-0f8e-4d7c-9b6a-5f4e3d2c1b0a";

std::string NewID() { return core::NewUuidV4().String(); }

v1::Command createCommand(std::string session, std::vector<std::string> argv, uint32_t columns = 80,
                          uint32_t rows = 24) {
  v1::Command c;
  c.set_action(v1::ACTION_CREATE);
  c.set_session_id(std::move(session));
  if (!argv.empty()) {
    c.set_executable(argv.front());
    for (size_t i = 1; i < argv.size(); ++i) c.add_args(argv[i]);
  }
  c.set_columns(columns);
  c.set_rows(rows);
  return c;
}

v1::Command sessionCommand(v1::Action action, std::string session) {
  v1::Command c;
  c.set_action(action);
  c.set_session_id(std::move(session));
  return c;
}

std::vector<std::string> keysOf(const core::Json& j) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  return keys;
}

// A real session manager over a ledger in a temporary home; the backend's artifact store is a
// scripted function that records what it was sent.
class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = tc::Manager::New({.Directory = (home_.root() / "terminal" / "account").string(),
                                  .Authorize = [](const core::Context&, const tc::Scope& scope,
                                                  std::string_view, std::string_view) {
                                    return scope == kScope ? core::Error() : tc::ErrAccessDenied;
                                  }});
    ASSERT_TRUE(made.ok()) << made.error().text();
    manager_ = std::move(*made);
    deps_.Manager = manager_.get();
    deps_.Scope = kScope;
    deps_.SourceID = std::string(kSource);
    deps_.Authorize = [this](const core::Context&, const tc::Scope&, std::string_view,
                             std::string_view action) {
      std::lock_guard<std::mutex> lock(mu_);
      authorized_.push_back(std::string(action));
      return refuseObserve_ ? tc::ErrAccessDenied : core::Error();
    };
    deps_.PutArtifact =
        [this](const core::Context&,
               const v1::PutArtifactRequest& request) -> core::Result<v1::PutArtifactResponse> {
      std::lock_guard<std::mutex> lock(mu_);
      sent_.push_back(request);
      v1::PutArtifactResponse response;
      v1::Artifact* a = response.mutable_artifact();
      a->set_id("artifact-1");
      a->set_source_id(request.source_id());
      a->set_operation_id(request.operation_id());
      a->set_name(request.name());
      a->set_media_type(request.media_type());
      a->set_size(static_cast<int64_t>(request.content().size()));
      a->set_sha256(core::Sha256Hex(request.content()));
      if (alter_) alter_(a);
      return response;
    };
  }
  void TearDown() override {
    if (manager_) {
      EXPECT_TRUE(manager_->Close().ok());
    }
  }

  core::Result<core::Json> run(const v1::Command& command, std::string op = NewID()) {
    return execute(ctx_, deps_, op, command);
  }

  // Reads the session's text until it holds want; the last read's value.
  core::Json readUntil(const std::string& session, std::string_view want) {
    core::Json last;
    std::string text;
    EXPECT_TRUE(testing::WaitUntil(
        [&] {
          v1::Command read = sessionCommand(v1::ACTION_READ, session);
          read.set_wait_ms(200);
          auto value = run(read);
          if (!value.ok()) return false;
          last = *value;
          text = last["text"].get<std::string>();
          return text.find(want) != std::string::npos;
        },
        10s, "the session's output"))
        << text;
    return last;
  }

  testing::TempHome home_;
  core::Context ctx_;
  std::unique_ptr<tc::Manager> manager_;
  ExecuteDeps deps_;
  std::mutex mu_;
  std::vector<std::string> authorized_;
  std::vector<v1::PutArtifactRequest> sent_;
  bool refuseObserve_ = false;
  std::function<void(v1::Artifact*)> alter_;
};

TEST_F(ExecuteTest, CreateReadStatusAndListOfARealProcess) {
  std::string session = NewID();
  v1::Command create = createCommand(session, {"sh", "-c", "echo hi"});
  create.set_cwd(home_.work().string());
  auto created = run(create);
  ASSERT_TRUE(created.ok()) << created.error().text();
  EXPECT_EQ(keysOf(*created), (std::vector<std::string>{"session", "untrusted"}));
  EXPECT_EQ((*created)["untrusted"], true);
  const core::Json& s = (*created)["session"];
  EXPECT_EQ(keysOf(s), (std::vector<std::string>{"created_at", "exit_code", "exited_at", "id",
                                                 "observation_blocked", "operation_id",
                                                 "output_incomplete", "pid", "state"}));
  EXPECT_EQ(s["id"], session);
  EXPECT_GT(s["pid"].get<int64_t>(), 0);

  core::Json read = readUntil(session, "hi");
  EXPECT_EQ(keysOf(read), (std::vector<std::string>{"earliest_cursor", "more", "next_cursor",
                                                    "output_unavailable", "screen", "session",
                                                    "text", "truncated", "untrusted"}));
  EXPECT_EQ(read["untrusted"], true);
  EXPECT_EQ(read["output_unavailable"], false);
  EXPECT_EQ(read["screen"]["session_id"], session);
  auto text = terminalJSON(read);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(R"("untrusted":true)"), std::string::npos);
  EXPECT_NE(text->find("hi"), std::string::npos);

  auto status = run(sessionCommand(v1::ACTION_STATUS, session));
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ((*status)["session"]["id"], session);
  EXPECT_EQ((*status)["untrusted"], true);

  v1::Command list;
  list.set_action(v1::ACTION_LIST);
  auto listed = run(list);
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  EXPECT_EQ(keysOf(*listed),
            (std::vector<std::string>{"next_page_token", "sessions", "truncated", "untrusted"}));
  ASSERT_EQ((*listed)["sessions"].size(), 1u);
  EXPECT_EQ((*listed)["sessions"][0]["id"], session);
}

TEST_F(ExecuteTest, ReadOfASessionKnownOnlyFromTheLedgerHasNoCursors) {
  std::string session = NewID();
  ASSERT_TRUE(run(createCommand(session, {"sh", "-c", "echo hi"})).ok());
  readUntil(session, "hi");
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        auto status = run(sessionCommand(v1::ACTION_STATUS, session));
        return status.ok() && (*status)["session"]["state"] == "exited";
      },
      10s, "the session's exit"));
  // A manager of the next run finds the session in the ledger alone.
  ASSERT_TRUE(manager_->Close().ok());
  manager_.reset();
  auto reopened =
      tc::Manager::New({.Directory = (home_.root() / "terminal" / "account").string(),
                        .Authorize = [](const core::Context&, const tc::Scope&, std::string_view,
                                        std::string_view) { return core::Error(); }});
  ASSERT_TRUE(reopened.ok()) << reopened.error().text();
  manager_ = std::move(*reopened);
  deps_.Manager = manager_.get();
  auto read = run(sessionCommand(v1::ACTION_READ, session));
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ((*read)["output_unavailable"], true);
  EXPECT_FALSE(read->contains("earliest_cursor"));
  EXPECT_FALSE(read->contains("next_cursor"));
  EXPECT_EQ((*read)["session"]["id"], session);
  EXPECT_EQ((*read)["untrusted"], true);
}

TEST_F(ExecuteTest, ARepeatedCreateOperationRunsOnce) {
  std::string session = NewID();
  std::string op = NewID();
  fs::path marks = home_.work() / "marks";
  v1::Command create =
      createCommand(session, {"sh", "-c", "echo run >> '" + marks.string() + "'; echo done"});
  auto first = run(create, op);
  ASSERT_TRUE(first.ok()) << first.error().text();
  readUntil(session, "done");
  auto second = run(create, op);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ((*second)["session"]["pid"], (*first)["session"]["pid"]);
  std::ifstream in(marks);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "run\n");
}

TEST_F(ExecuteTest, CreateWithoutProgramOrFolderStartsTheShellAtHome) {
  fs::path shell = home_.work() / "login-shell";
  {
    std::ofstream out(shell);
    out << "#!/bin/sh\necho \"shell=$0 at=$(pwd)\"\n";
  }
  fs::permissions(shell, fs::perms::owner_all);
  testing::ScopedEnv useShell("SHELL", shell.string());
  std::string session = NewID();
  auto created = run(createCommand(session, {}));
  ASSERT_TRUE(created.ok()) << created.error().text();
  readUntil(session, "shell=" + shell.string() + " at=" + home_.home().string());
}

TEST_F(ExecuteTest, SizesOutsideTheLimitsStartNothing) {
  struct Case {
    uint32_t columns, rows;
    bool ok;
  } cases[] = {{1000, 20, true},  {1001, 2, false}, {80, 1, false},
               {200, 101, false}, {2, 2, true},     {0, 0, false}};
  for (const Case& c : cases) {
    std::string session = NewID();
    auto created = run(createCommand(session, {"sh", "-c", "true"}, c.columns, c.rows));
    EXPECT_EQ(created.ok(), c.ok) << c.columns << "x" << c.rows;
    if (!c.ok) {
      EXPECT_TRUE(core::Is(created.error(), tc::ErrInvalidRequest));
      EXPECT_TRUE(
          core::Is(manager_->Status(ctx_, session, kScope).error(), tc::ErrSessionUnavailable));
    }
  }
  for (int action : {0, 11}) {
    v1::Command unknown = createCommand(NewID(), {"sh", "-c", "true"});
    unknown.set_action(static_cast<v1::Action>(action));
    EXPECT_TRUE(core::Is(run(unknown).error(), tc::ErrInvalidRequest)) << action;
  }
}

TEST_F(ExecuteTest, InputAndControlGiveReceiptsAndOnlyInputIsUntrusted) {
  std::string session = NewID();
  ASSERT_TRUE(run(createCommand(session, {"cat"})).ok());

  v1::Command send = sessionCommand(v1::ACTION_SEND, session);
  send.set_text("ping\n");
  std::string op = NewID();
  auto sent = run(send, op);
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  EXPECT_EQ(keysOf(*sent), (std::vector<std::string>{"completion", "receipt", "untrusted"}));
  EXPECT_EQ((*sent)["completion"], "input_delivery_only");
  EXPECT_EQ((*sent)["receipt"]["id"], op);
  EXPECT_EQ((*sent)["receipt"]["state"], "delivered");
  readUntil(session, "ping");

  v1::Command key = sessionCommand(v1::ACTION_KEY, session);
  key.set_key("enter");
  auto keyed = run(key);
  ASSERT_TRUE(keyed.ok()) << keyed.error().text();
  EXPECT_EQ((*keyed)["untrusted"], true);

  v1::Command resize = sessionCommand(v1::ACTION_RESIZE, session);
  resize.set_columns(200);
  resize.set_rows(101);
  EXPECT_TRUE(core::Is(run(resize).error(), tc::ErrInvalidRequest));
  resize.set_rows(50);
  for (const v1::Command& command : {resize, sessionCommand(v1::ACTION_INTERRUPT, session),
                                     sessionCommand(v1::ACTION_CLOSE, session)}) {
    auto done = run(command);
    ASSERT_TRUE(done.ok()) << command.action() << ": " << done.error().text();
    EXPECT_EQ(keysOf(*done), (std::vector<std::string>{"completion", "receipt", "session_id"}));
    EXPECT_EQ((*done)["completion"], "control_delivery_only");
    EXPECT_EQ((*done)["session_id"], session);
  }
}

TEST_F(ExecuteTest, ArtifactIsCopiedWhileTheSessionIsObserved) {
  std::string session = NewID();
  ASSERT_TRUE(run(createCommand(session, {"cat"})).ok());
  fs::path file = home_.work() / "report.txt";
  {
    std::ofstream out(file);
    out << "numbers";
  }
  v1::Command artifact = sessionCommand(v1::ACTION_ARTIFACT, session);
  artifact.set_path(file.string());
  std::string op = NewID();
  auto copied = run(artifact, op);
  ASSERT_TRUE(copied.ok()) << copied.error().text();
  EXPECT_EQ(authorized_, (std::vector<std::string>{"observe"}));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].source_id(), kSource);
  EXPECT_EQ(sent_[0].operation_id(), op);
  EXPECT_EQ(sent_[0].name(), "report.txt");
  EXPECT_EQ(sent_[0].media_type(), "text/plain");
  EXPECT_EQ(sent_[0].content(), "numbers");
  EXPECT_EQ(core::WriteJsonOrNull(*copied),
            R"({"artifacts":[{"id":"artifact-1","media_type":"text/plain","name":"report.txt",)"
            R"("operation_id":")" +
                op + R"(","sha256":")" + core::Sha256Hex("numbers") +
                R"(","size":7,"source_id":")" + std::string(kSource) +
                R"(","title":"report.txt"}],"untrusted":true})");

  // The observation ended with the action: a second one can begin.
  auto again = manager_->BeginObservation(ctx_, session, kScope);
  ASSERT_TRUE(again.ok()) << again.error().text();
  again->finish();
}

TEST_F(ExecuteTest, ArtifactRefusalsSendNothing) {
  std::string session = NewID();
  ASSERT_TRUE(run(createCommand(session, {"cat"})).ok());
  fs::create_directory(home_.work() / "folder");
  for (std::string path : {std::string("report.txt"), (home_.work() / "folder").string(),
                           (home_.work() / "absent").string()}) {
    v1::Command artifact = sessionCommand(v1::ACTION_ARTIFACT, session);
    artifact.set_path(path);
    auto refused = run(artifact);
    EXPECT_TRUE(core::Is(refused.error(), tc::ErrInvalidRequest)) << path;
  }
  refuseObserve_ = true;
  v1::Command artifact = sessionCommand(v1::ACTION_ARTIFACT, session);
  artifact.set_path((home_.work() / "folder").string());
  EXPECT_TRUE(core::Is(run(artifact).error(), tc::ErrAccessDenied));
  EXPECT_TRUE(sent_.empty());
}

TEST_F(ExecuteTest, AStoredArtifactThatDiffersIsAMismatch) {
  fs::path file = home_.work() / "data.csv";
  {
    std::ofstream out(file);
    out << "a,b\n";
  }
  std::vector<std::function<void(v1::Artifact*)>> alterations = {
      [](v1::Artifact* a) { a->set_sha256(std::string(64, '0')); },
      [](v1::Artifact* a) { a->set_size(a->size() + 1); },
      [](v1::Artifact* a) { a->set_source_id("another-source"); },
      [](v1::Artifact* a) { a->set_operation_id(NewID()); },
      [](v1::Artifact* a) { a->Clear(); },
  };
  for (size_t i = 0; i < alterations.size(); ++i) {
    alter_ = alterations[i];
    auto captured = captureArtifact(ctx_, deps_, NewID(), file.string());
    ASSERT_FALSE(captured.ok()) << i;
    EXPECT_TRUE(core::Is(captured.error(), terminalapi::ErrArtifactReceiptMismatch)) << i;
    auto text = terminalJSON(core::Json(), captured.error());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              R"({"error":{"code":"Unknown","message":"Terminal is unavailable. No command was )"
              R"(automatically retried."}})");
  }
  alter_ = nullptr;
  deps_.PutArtifact = [](const core::Context&,
                         const v1::PutArtifactRequest&) -> core::Result<v1::PutArtifactResponse> {
    return grpccall::StatusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  };
  auto failed = captureArtifact(ctx_, deps_, NewID(), file.string());
  EXPECT_EQ(terminalErrorText(failed.error()).Code, "Unavailable");
}

TEST(TerminalJSON, EachErrorHasItsCodeAndSentence) {
  auto status = [](grpc::StatusCode code) {
    return grpccall::StatusError(grpc::Status(code, "from the backend"));
  };
  const std::string unavailable = "Terminal is unavailable. No command was automatically retried.";
  const std::string access = "Terminal access is unavailable for the current company and session.";
  struct Case {
    core::Error err;
    std::string code;
    std::string message;
  } cases[] = {
      {core::Wrap(terminaldevice::ErrConsentUnavailable, "rotate"), "FailedPrecondition",
       "Terminal consent could not be recorded durably. Terminal access remains disabled. Try "
       "again."},
      {tc::ErrMetadataUnavailable, "operation_unknown",
       "Terminal history is unavailable. Do not repeat prior operations; restore access to the "
       "original history."},
      {tc::ErrMetadataFull, "ResourceExhausted",
       "Terminal history storage is full. New operations are disabled until capacity is "
       "restored."},
      {tc::ErrInputBusy, "ResourceExhausted",
       "Terminal is busy. Wait for progress before retrying this operation."},
      {tc::ErrObservationReset, "FailedPrecondition",
       "This session is private until its process exits. Start a new session after local "
       "sign-in."},
      {core::Wrap(tc::ErrReplay, "input"), "operation_unknown",
       "The operation outcome is unknown. Inspect it before starting a replacement."},
      {tc::ErrAccessDenied, "PermissionDenied", access},
      {tc::ErrSessionUnavailable, "PermissionDenied", access},
      {status(grpc::StatusCode::PERMISSION_DENIED), "PermissionDenied", access},
      {status(grpc::StatusCode::UNAUTHENTICATED), "PermissionDenied", access},
      {tc::ErrInvalidRequest, "InvalidArgument", "The terminal request is invalid."},
      {status(grpc::StatusCode::INVALID_ARGUMENT), "InvalidArgument",
       "The terminal request is invalid."},
      {tc::ErrNotRunning, "FailedPrecondition", "This terminal process has exited."},
      {terminalapi::ErrArtifactReceiptMismatch, "Unknown", unavailable},
      {core::Error::New("terminal screen unavailable"), "Unknown", unavailable},
      {status(grpc::StatusCode::UNAVAILABLE), "Unavailable", unavailable},
      {status(grpc::StatusCode::DEADLINE_EXCEEDED), "DeadlineExceeded", unavailable},
      {status(static_cast<grpc::StatusCode>(20)), "Code(20)", unavailable},
  };
  for (const Case& c : cases) {
    auto text = terminalJSON(core::Json{{"ignored", true}}, c.err);
    ASSERT_TRUE(text.ok());
    core::Json want{{"error", {{"code", c.code}, {"message", c.message}}}};
    EXPECT_EQ(*text, core::WriteJsonOrNull(want)) << c.err.text();
  }
}

TEST(TerminalJSON, ValuesAndMessagesByTheirEncodings) {
  auto plain = terminalJSON(core::Json{{"a", "<b>&"}, {"n", 1}});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, R"({"a":"\u003cb\u003e\u0026","n":1})");

  v1::ListSourcesResponse listing;
  v1::Source* source = listing.add_sources();
  source->set_id("source-1");
  source->set_device_id("device-1");
  source->set_revision(5);
  source->set_allow_observation(true);
  auto message = terminalJSON(listing);
  ASSERT_TRUE(message.ok()) << message.error().text();
  EXPECT_EQ(*message,
            R"({"sources":[{"id":"source-1","device_id":"device-1","allow_observation":true,)"
            R"("revision":"5"}]})");
  EXPECT_EQ(core::WriteJsonOrNull(messageFieldsJSON(*source)),
            R"({"id":"source-1","device_id":"device-1","allow_observation":true,"revision":5})");
  EXPECT_TRUE(terminalJSON(listing, tc::ErrAccessDenied)->find(R"("code":"PermissionDenied")") !=
              std::string::npos);
}

}  // namespace
}  // namespace tessaron::terminalrunner
