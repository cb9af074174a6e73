#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "frontend/desktop/terminalconnector/manager_test_support.h"

namespace tessaron::terminalconnector {
namespace {

using namespace testing;

std::string Contents(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Input Text(const Session& s, std::string text, std::string op = NewID()) {
  return Input{.OperationID = std::move(op), .SessionID = s.ID, .Text = std::move(text)};
}

TEST_F(ManagerTest, AnInputIsWrittenOnceUnderItsOperation) {
  auto m = Open();
  std::filesystem::path lines = dir_ / "lines";
  Session s = Start(*m, Shell("while read l; do echo \"$l\" >> '" + lines.string() + "'; done"));
  Input first = Text(s, "one\n");
  Receipt a, b;
  ASSERT_FALSE(m->Send(core::Context::Background(), Owner(), first, &a));
  EXPECT_EQ(a.State, kOutcomeDelivered);
  EXPECT_EQ(a.Bytes, 4);
  ASSERT_FALSE(m->Send(core::Context::Background(), Owner(), first, &b));
  EXPECT_EQ(b.AcceptedAt, a.AcceptedAt);
  EXPECT_EQ(b.Bytes, a.Bytes);
  ASSERT_FALSE(m->Send(core::Context::Background(), Owner(), Text(s, "two\n"), &b));
  ASSERT_TRUE(WaitUntil([&] { return Contents(lines) == "one\ntwo\n"; }, 10s, "two lines"))
      << Contents(lines);

  // The same identifier for a control operation, or from another owner.
  Receipt c;
  EXPECT_TRUE(core::Is(m->Control(core::Context::Background(), Owner(),
                                  {.OperationID = first.OperationID,
                                   .SessionID = s.ID,
                                   .Action = std::string(kActionClose)},
                                  &c),
                       ErrInvalidRequest));
  EXPECT_TRUE(core::Is(m->Control(core::Context::Background(), Owner("other"),
                                  {.OperationID = first.OperationID,
                                   .SessionID = s.ID,
                                   .Action = std::string(kActionClose)},
                                  &c),
                       ErrSessionUnavailable));
  EXPECT_TRUE(core::Is(m->Send(core::Context::Background(), Owner("other"), first, &c),
                       ErrSessionUnavailable));
  std::vector<std::string> events = transcript_->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "input:one\n|"), 1);
}

TEST_F(ManagerTest, InputIsCheckedAndTurnedIntoWhatATerminalGets) {
  auto m = Open(FakeConfig());
  Session s = Start(*m, Shell("true"));
  Receipt r;
  struct Case {
    const char* name;
    Input input;
    bool ok;
  } cases[] = {
      {"text and key",
       {.OperationID = NewID(), .SessionID = s.ID, .Text = "a", .Key = "enter"},
       false},
      {"upper-case key", {.OperationID = NewID(), .SessionID = s.ID, .Key = "Enter"}, false},
      {"bad operation", {.OperationID = "op", .SessionID = s.ID, .Text = "a"}, false},
      {"empty", {.OperationID = NewID(), .SessionID = s.ID}, false},
      {"65,537 bytes", Text(s, std::string(65537, 'x')), false},
      {"65,536 bytes", Text(s, std::string(65536, 'x')), true},
      {"line breaks", Text(s, "a\r\nb\nc"), true},
      {"a key", {.OperationID = NewID(), .SessionID = s.ID, .Key = "delete"}, true},
      {"a key is not converted", {.OperationID = NewID(), .SessionID = s.ID, .Key = "enter"}, true},
  };
  for (const Case& c : cases) {
    core::Error err = m->Send(core::Context::Background(), Owner(), c.input, &r);
    EXPECT_EQ(!err, c.ok) << c.name << ": " << err.text();
    if (!c.ok) {
      EXPECT_TRUE(core::Is(err, ErrInvalidRequest)) << c.name;
    }
  }
  EXPECT_EQ(Script(0)->Written(), std::string(65536, 'x') + "a\rb\rc" + "\x1b[3~" + "\r");
}

// The write is cut off as when the child dies under it; the record stays "unknown".
TEST_F(ManagerTest, AWriteCutShortStaysUnknown) {
  auto m = Open(FakeConfig());
  Session s = Start(*m, Shell("true"));
  std::shared_ptr<FakeScript> proc = Script(0);
  proc->Set([](FakeScript& f) {
    f.blockWrites = true;
    f.partial = 3;
  });
  Input in = Text(s, "hello");
  Receipt r;
  core::Error err;
  std::thread sending([&] { err = m->Send(core::Context::Background(), Owner(), in, &r); });
  ASSERT_TRUE(WaitUntil([&] { return proc->Writing(); }, 10s, "the write"));
  // While it writes: another send and an interrupt are busy.
  Receipt busy;
  EXPECT_TRUE(
      core::Is(m->Send(core::Context::Background(), Owner(), Text(s, "x"), &busy), ErrInputBusy));
  EXPECT_TRUE(core::Is(
      m->Control(
          core::Context::Background(), Owner(),
          {.OperationID = NewID(), .SessionID = s.ID, .Action = std::string(kActionInterrupt)},
          &busy),
      ErrInputBusy));
  proc->Set([](FakeScript& f) { f.cut = true; });
  sending.join();
  EXPECT_TRUE(core::Is(err, ErrReplay)) << err.text();
  EXPECT_EQ(r.State, kOutcomeUnknown);
  EXPECT_EQ(r.Bytes, 3);
  Receipt retry;
  EXPECT_TRUE(core::Is(m->Send(core::Context::Background(), Owner(), in, &retry), ErrReplay));
  EXPECT_EQ(retry.AcceptedAt, r.AcceptedAt);
  EXPECT_EQ(proc->Written(), "hel");
}

TEST_F(ManagerTest, ControlClosesResizesAndInterrupts) {
  auto m = Open();
  Session s = Start(*m, Shell("trap 'echo caught' INT; while :; do sleep 0.05; done"));
  auto control = [&](std::string action, uint16_t c = 0, uint16_t r = 0, std::string op = NewID()) {
    Receipt receipt;
    core::Error err = m->Control(core::Context::Background(), Owner(),
                                 {.OperationID = op,
                                  .SessionID = s.ID,
                                  .Action = std::move(action),
                                  .Columns = c,
                                  .Rows = r},
                                 &receipt);
    return std::make_pair(receipt, err);
  };
  EXPECT_TRUE(core::Is(control("close", 80).second, ErrInvalidRequest));
  EXPECT_TRUE(core::Is(control("resize", 0, 24).second, ErrInvalidRequest));
  EXPECT_TRUE(core::Is(control("resize", 201, 100).second, ErrInvalidRequest));
  EXPECT_TRUE(core::Is(control("detach").second, ErrInvalidRequest));
  auto [resized, err] = control("resize", 100, 30);
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(resized.State, kOutcomeDelivered);
  EXPECT_EQ(m->Read(core::Context::Background(), Owner(),
                    {.SessionID = s.ID, .Format = "raw", .Limit = 4})
                ->Columns,
            100);
  auto interrupted = control("interrupt");
  EXPECT_FALSE(interrupted.second) << interrupted.second.text();
  EXPECT_NE(ReadUntil(*m, s.ID, "caught").find("caught"), std::string::npos);

  std::string closeOp = NewID();
  auto closed = control("close", 0, 0, closeOp);
  EXPECT_FALSE(closed.second) << closed.second.text();
  Session ended = Ended(*m, s.ID);
  EXPECT_EQ(ended.State, kStateClosed);
  EXPECT_TRUE(ended.OutputIncomplete);
  // A repeat is answered from the record; a new close of the ended session is delivered too.
  auto repeated = control("close", 0, 0, closeOp);
  EXPECT_FALSE(repeated.second);
  EXPECT_EQ(repeated.first.AcceptedAt, closed.first.AcceptedAt);
  EXPECT_FALSE(control("close").second);
  // A resize of the ended session records nothing: its identifier is still free.
  std::string resizeOp = NewID();
  EXPECT_TRUE(core::Is(control("resize", 80, 24, resizeOp).second, ErrNotRunning));
  EXPECT_FALSE(control("close", 0, 0, resizeOp).second);
  std::vector<std::string> events = transcript_->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "input:|interrupt"), events.end());
}

TEST_F(ManagerTest, SecretInputBlocksObservationUntilTheLocalReset) {
  auto m = Open();
  Session s = Start(*m, Shell("stty -echo; echo ready; read secret; echo \"got ${#secret}\""));
  ASSERT_NE(ReadUntil(*m, s.ID, "ready").find("ready"), std::string::npos);
  Receipt r;
  Input secret = Text(s, "hunter2\n");
  secret.Secret = true;
  ASSERT_FALSE(m->Send(core::Context::Background(), Owner(), secret, &r));
  EXPECT_EQ(r.State, kOutcomeDelivered);
  auto read = [&](std::string format) {
    return m->Read(core::Context::Background(), Owner(),
                   {.SessionID = s.ID, .Format = std::move(format), .Limit = 65536});
  };
  EXPECT_TRUE(core::Is(read("text").error(), ErrObservationReset));
  EXPECT_TRUE(core::Is(m->Screen(core::Context::Background(), s.ID, 0, Owner()).error(),
                       ErrObservationReset));
  EXPECT_TRUE(core::Is(m->BeginObservation(core::Context::Background(), s.ID, Owner()).error(),
                       ErrObservationReset));
  // Raw reads go on.
  EXPECT_NE(ReadUntil(*m, s.ID, "got 7", "raw").find("got 7"), std::string::npos);
  Session ended = Ended(*m, s.ID);
  EXPECT_TRUE(ended.ObservationBlocked);
  std::vector<std::string> events = transcript_->events();
  auto priv = std::find(events.begin(), events.end(), "private");
  ASSERT_NE(priv, events.end());
  EXPECT_EQ(std::find(priv, events.end(), "output"), events.end());
  EXPECT_EQ(transcript_->output().find("got"), std::string::npos);

  ASSERT_FALSE(m->ResumeObservation(core::Context::Background(), s.ID, Owner()));
  core::Result<Frame> raw = read("raw");
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->Data, "");
  EXPECT_TRUE(raw->Truncated);
  EXPECT_FALSE(raw->Session.ObservationBlocked);
  EXPECT_TRUE(read("text").ok());
}

TEST_F(ManagerTest, TheResetIsRefusedWhileTheProcessRuns) {
  auto m = Open();
  Session s = Start(*m, Shell("cat"));
  Receipt r;
  Input secret = Text(s, "pw");
  secret.Secret = true;
  ASSERT_FALSE(m->Send(core::Context::Background(), Owner(), secret, &r));
  EXPECT_TRUE(core::Is(m->ResumeObservation(core::Context::Background(), s.ID, Owner()),
                       ErrObservationReset));
  EXPECT_TRUE(core::Is(m->Read(core::Context::Background(), Owner(),
                               {.SessionID = s.ID, .Format = "text", .Limit = 4})
                           .error(),
                       ErrObservationReset));
}

TEST_F(ManagerTest, ARevokedScopeLosesEverythingWhileAnotherGoesOn) {
  auto m = Open();
  Session mine = Start(*m, Shell("cat"));
  Session theirs = Start(*m, Shell("cat"), Owner("other"));
  ASSERT_FALSE(m->Revoke(core::Context::Background(), Owner()));
  Receipt r;
  EXPECT_TRUE(core::Is(m->Send(core::Context::Background(), Owner(), Text(mine, "x"), &r),
                       ErrSessionUnavailable));
  EXPECT_TRUE(core::Is(m->Status(core::Context::Background(), mine.ID, Owner()).error(),
                       ErrSessionUnavailable));
  Session s;
  EXPECT_TRUE(core::Is(m->Create(core::Context::Background(), Owner(), Shell("true"), &s),
                       ErrAccessDenied));
  EXPECT_TRUE(core::Is(m->List(core::Context::Background(), Owner()).error(), ErrAccessDenied));
  EXPECT_FALSE(m->Send(core::Context::Background(), Owner("other"), Text(theirs, "x\n"), &r));
  EXPECT_EQ(m->Status(core::Context::Background(), theirs.ID, Owner("other"))->State,
            kStateRunning);
}

TEST_F(ManagerTest, TheScreenAnswersTheProgramsQueries) {
  auto m = Open();
  std::filesystem::path answer = dir_ / "answer";
  Session s = Start(*m, Shell("stty raw -echo; printf 'hi\\033[6n'; head -c 6 | od -An -c > '" +
                              answer.string() + "'"));
  ASSERT_TRUE(WaitUntil([&] { return Contents(answer).find("R") != std::string::npos; }, 10s,
                        "the cursor report"));
  EXPECT_NE(Contents(answer).find("033   [   1   ;   3   R"), std::string::npos)
      << Contents(answer);
  Ended(*m, s.ID);
}

TEST_F(ManagerTest, AReplyThatCannotGetInIsDroppedAndSaidSo) {
  auto m = Open(FakeConfig());
  Session s = Start(*m, Shell("true"));
  std::shared_ptr<FakeScript> proc = Script(0);
  proc->Set([](FakeScript& f) { f.blockWrites = true; });
  Receipt r;
  std::thread sending(
      [&] { (void)m->Send(core::Context::Background(), Owner(), Text(s, "x"), &r); });
  ASSERT_TRUE(WaitUntil([&] { return proc->Writing(); }, 10s, "the write"));
  proc->Emit("hi\x1b[6n");
  ASSERT_TRUE(WaitUntil(
      [&] {
        core::Result<ScreenSnapshot> snap =
            m->Screen(core::Context::Background(), s.ID, 0, Owner());
        return snap.ok() && snap->ProtocolIncomplete;
      },
      10s, "protocol_incomplete"));
  core::Result<ScreenSnapshot> snap = m->LocalScreen(core::Context::Background(), s.ID, 0, Owner());
  ASSERT_TRUE(snap.ok());
  ASSERT_FALSE(snap->Lines.empty());
  EXPECT_EQ(snap->Lines[0], "hi");
  proc->Set([](FakeScript& f) { f.cut = true; });
  sending.join();
}

// Under the sanitizers: busy sessions, waiting readers and senders, and a close in the middle.
TEST_F(ManagerTest, BusySessionsCloseWithoutDeadlock) {
  auto m = Open();
  std::vector<Session> sessions;
  for (int i = 0; i < 8; ++i) sessions.push_back(Start(*m, Shell("yes")));
  std::atomic<bool> stop = false;
  std::vector<std::thread> workers;
  for (const Session& s : sessions) {
    workers.emplace_back([&, s] {
      uint64_t cursor = 0;
      while (!stop) {
        core::Result<Frame> f = m->Read(
            core::Context::Background(), Owner(),
            {.SessionID = s.ID, .Format = "text", .Cursor = cursor, .Limit = 65536, .Wait = 1s});
        if (!f.ok()) return;
        cursor = f->NextCursor;
        Receipt r;
        (void)m->Send(core::Context::Background(), Owner(), Text(s, "x\n"), &r);
        (void)m->Screen(core::Context::Background(), s.ID, 0, Owner());
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  // Under this load the ledger's synchronous writes may use up the budget: Close then says so,
  // but it still ends, and so does everything waiting on the manager.
  auto began = std::chrono::steady_clock::now();
  core::Error err = m->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 6s);
  EXPECT_TRUE(!err || core::Is(err, core::ErrDeadlineExceeded)) << err.text();
  stop = true;
  for (std::thread& t : workers) t.join();
  Session s;
  EXPECT_TRUE(core::Is(m->Create(core::Context::Background(), Owner(), Shell("true"), &s),
                       ErrAccessDenied));
}

// An emulator that takes its time over each piece of output.
class SlowEngine final : public ObserverEngine {
 public:
  explicit SlowEngine(std::chrono::milliseconds delay) : delay_(delay) {}
  void Close() override {}
  core::Error Feed(const core::Context& ctx, std::string_view data,
                   terminalemulator::Replies*) override {
    ctx.WaitFor(delay_);
    text_ += data;
    return ctx.Err();
  }
  core::Error Finish(const core::Context&, terminalemulator::Replies*) override { return {}; }
  core::Error Resize(const core::Context&, int, int) override { return {}; }
  core::Result<terminalemulator::Frame> Snapshot(const core::Context&) override {
    return terminalemulator::Frame{.Columns = 80, .Rows = 24, .Lines = {text_}};
  }

 private:
  std::chrono::milliseconds delay_;
  std::string text_;
};

TEST_F(ManagerTest, AScreenReadWaitsForTheBatchForHalfASecond) {
  for (auto [delay, pending] : {std::pair{100ms, false}, std::pair{1500ms, true}}) {
    Config cfg = FakeConfig();
    cfg.Observers = [delay = delay](const core::Context&, int, int) {
      return core::Result<std::unique_ptr<ObserverEngine>>(std::make_unique<SlowEngine>(delay));
    };
    auto m = Open(cfg);
    Session s = Start(*m, Shell("true"));
    Script(scripts_.size() - 1)->Emit("out");
    ASSERT_NE(ReadUntil(*m, s.ID, "out", "raw"), "");
    auto began = std::chrono::steady_clock::now();
    core::Result<ScreenSnapshot> snap = m->Screen(core::Context::Background(), s.ID, 0, Owner());
    auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(snap.ok()) << snap.error().text();
    EXPECT_EQ(snap->Pending, pending) << delay.count();
    if (pending) {
      EXPECT_EQ(snap->Reason, kReasonPending);
      EXPECT_FALSE(snap->Available);
      EXPECT_GE(took, 450ms);
      EXPECT_LT(took, 1400ms);
    } else {
      ASSERT_FALSE(snap->Lines.empty());
      EXPECT_EQ(snap->Lines[0], "out");
    }
  }
}

}  // namespace
}  // namespace tessaron::terminalconnector
