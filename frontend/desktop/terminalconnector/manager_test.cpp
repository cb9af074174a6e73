#include "frontend/desktop/terminalconnector/manager_test_support.h"

namespace tessaron::terminalconnector {
namespace {

using namespace testing;

TEST_F(ManagerTest, NewChecksItsSettings) {
  struct Case {
    int64_t buffer, max;
    bool ok;
  } cases[] = {{0, 0, true},         {4095, 0, false}, {4096, 0, true}, {16777216, 0, true},
               {16777217, 0, false}, {0, 64, true},    {0, 65, false},  {0, -1, false}};
  for (const Case& c : cases) {
    Config cfg = MakeConfig();
    cfg.BufferBytes = c.buffer;
    cfg.MaxSessions = c.max;
    core::Result<std::unique_ptr<Manager>> m = Manager::New(cfg);
    EXPECT_EQ(m.ok(), c.ok) << c.buffer << " " << c.max;
    if (!c.ok) {
      EXPECT_TRUE(core::Is(m.error(), ErrInvalidRequest));
    }
  }
  Config relative = MakeConfig();
  relative.Directory = "relative/dir";
  EXPECT_TRUE(core::Is(Manager::New(relative).error(), ErrInvalidRequest));
  Config unchecked = MakeConfig();
  unchecked.Authorize = nullptr;
  EXPECT_TRUE(core::Is(Manager::New(unchecked).error(), ErrInvalidRequest));
}

TEST_F(ManagerTest, CreateChecksTheRequest) {
  auto m = Open(FakeConfig());
  std::string file = (dir_ / "file").string();
  std::ofstream(file) << "x";
  auto edit = [&](auto f) {
    CreateRequest r = Shell("true");
    f(r);
    return r;
  };
  std::string big(131072 - 2 - 2 - 4, 'a');  // "sh", "-c", "true" and this fill the budget
  struct Case {
    const char* name;
    CreateRequest request;
    bool ok;
  } cases[] = {
      {"bad operation id", edit([](CreateRequest& r) { r.OperationID = "x"; }), false},
      {"braced session id", edit([](CreateRequest& r) { r.SessionID = "{" + NewID() + "}"; }),
       true},
      {"no executable", edit([](CreateRequest& r) { r.Executable = ""; }), false},
      {"relative cwd", edit([](CreateRequest& r) { r.Cwd = "tmp"; }), false},
      {"cwd a file", edit([&](CreateRequest& r) { r.Cwd = file; }), false},
      {"default size", edit([](CreateRequest& r) { r.Columns = r.Rows = 0; }), true},
      {"1000 by 20", edit([](CreateRequest& r) { r.Columns = 1000, r.Rows = 20; }), true},
      {"1000 by 21", edit([](CreateRequest& r) { r.Columns = 1000, r.Rows = 21; }), false},
      {"entry without =", edit([](CreateRequest& r) { r.Environment = {"X"}; }), false},
      {"entry without a name", edit([](CreateRequest& r) { r.Environment = {"=x"}; }), false},
      {"empty value", edit([](CreateRequest& r) { r.Environment = {"X="}; }), true},
      {"NUL in an argument", edit([](CreateRequest& r) { r.Args.push_back(std::string(1, '\0')); }),
       false},
      {"131072 bytes", edit([&](CreateRequest& r) { r.Args.push_back(big); }), true},
      {"131073 bytes", edit([&](CreateRequest& r) { r.Args.push_back(big + "a"); }), false},
  };
  for (const Case& c : cases) {
    Session s;
    core::Error err = m->Create(core::Context::Background(), Owner(), c.request, &s);
    EXPECT_EQ(!err, c.ok) << c.name << ": " << err.text();
    if (!c.ok) {
      EXPECT_TRUE(core::Is(err, ErrInvalidRequest)) << c.name;
    }
    if (c.ok) {
      EXPECT_EQ(s.State, kStateRunning);
      EXPECT_FALSE(m->CloseSession(core::Context::Background(), s.ID, Owner())) << c.name;
    }
  }
}

TEST_F(ManagerTest, ASessionRunsItsProgramAndIsCollected) {
  auto m = Open();
  CreateRequest r = Shell("echo \"$TERM $COLORTERM [$X]\"; exit 3");
  r.Environment = {"X=given", "TERM=dumb-later"};
  Session s = Start(*m, r);
  EXPECT_EQ(s.State, kStateRunning);
  EXPECT_GT(s.PID, 0);
  // The request's entries come after the terminal's own, so they win.
  EXPECT_NE(ReadUntil(*m, s.ID, "[given]").find("dumb-later truecolor [given]"), std::string::npos);
  Session ended = Ended(*m, s.ID);
  EXPECT_EQ(ended.State, kStateExited);
  EXPECT_EQ(ended.ExitCode, 3);
  EXPECT_FALSE(ended.OutputIncomplete);
  std::vector<std::string> events = transcript_->events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), "started");
  EXPECT_EQ(events[1], "output");
  EXPECT_EQ(events.back(), "exited:exited");

  // A repeated create returns the session and starts nothing; another session under the same
  // operation, or the same operation from another owner, is refused.
  Session again;
  EXPECT_FALSE(m->Create(core::Context::Background(), Owner(), r, &again));
  EXPECT_EQ(again.ID, s.ID);
  EXPECT_EQ(again.State, kStateExited);
  CreateRequest other = r;
  other.SessionID = NewID();
  EXPECT_TRUE(
      core::Is(m->Create(core::Context::Background(), Owner(), other, &again), ErrInvalidRequest));
  EXPECT_TRUE(core::Is(m->Create(core::Context::Background(), Owner("other"), r, &again),
                       ErrSessionUnavailable));
  CreateRequest reused = Shell("true");
  reused.SessionID = s.ID;
  EXPECT_TRUE(
      core::Is(m->Create(core::Context::Background(), Owner(), reused, &again), ErrInvalidRequest));
  // Another owner cannot see the session at all.
  EXPECT_TRUE(core::Is(m->Status(core::Context::Background(), s.ID, Owner("other")).error(),
                       ErrSessionUnavailable));
}

TEST_F(ManagerTest, ARefusedAuthorisationIsDenied) {
  auto m = Open();
  authority_->rule = [](const Scope&, std::string_view, std::string_view) {
    return core::Error::New("runner says no");
  };
  Session s;
  core::Error err = m->Create(core::Context::Background(), Owner(), Shell("true"), &s);
  EXPECT_TRUE(core::Is(err, ErrAccessDenied));
  EXPECT_EQ(err.text(), "terminal access denied");
  authority_->rule = nullptr;

  authority_->rule = nullptr;
}

TEST_F(ManagerTest, ReadsWaitForOutputAndForTheEnd) {
  auto m = Open();
  Session late = Start(*m, Shell("sleep 0.3; echo late"));
  Session quiet = Start(*m, Shell("sleep 0.3"));
  auto read = [&](const Session& s, std::string format, std::chrono::nanoseconds wait) {
    return m->Read(core::Context::Background(), Owner(),
                   {.SessionID = s.ID, .Format = format, .Limit = 65536, .Wait = wait});
  };
  auto began = std::chrono::steady_clock::now();
  core::Result<Frame> f = read(late, "raw", 30s);
  ASSERT_TRUE(f.ok()) << f.error().text();
  EXPECT_NE(f->Data, "");
  EXPECT_EQ(f->Columns, 80);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);

  core::Result<Frame> ended = read(quiet, "text", 30s);
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended->Data, "");
  EXPECT_NE(ended->Session.State, kStateRunning);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);

  // Reads never consume: the same cursor reads the same bytes again.
  core::Result<Frame> again = read(late, "raw", 0s);
  EXPECT_EQ(again->Data.substr(0, f->Data.size()), f->Data);

  struct Case {
    std::string format;
    int64_t limit;
    std::chrono::nanoseconds wait;
  } bad[] = {
      {"html", 4, 0s}, {"raw", 3, 0s}, {"raw", 65537, 0s}, {"raw", 4, -1ns}, {"raw", 4, 31s}};
  for (const Case& c : bad) {
    EXPECT_TRUE(core::Is(
        m->Read(core::Context::Background(), Owner(),
                {.SessionID = late.ID, .Format = c.format, .Limit = c.limit, .Wait = c.wait})
            .error(),
        ErrInvalidRequest));
  }
  EXPECT_TRUE(
      core::Is(m->Read(core::Context::Background(), Owner(),
                       {.SessionID = late.ID, .Format = "raw", .Cursor = 1 << 20, .Limit = 4})
                   .error(),
               ErrInvalidRequest));
  // A refusal at the last check hides the frame.
  std::atomic<int> reads = 0;
  authority_->rule = [&](const Scope&, std::string_view, std::string_view action) {
    return action == kActionRead && ++reads == 2 ? core::Error::New("no") : core::Error();
  };
  EXPECT_TRUE(core::Is(read(late, "raw", 0s).error(), ErrSessionUnavailable));
  authority_->rule = nullptr;
}

// Closed without a collected exit, its ledger left as after a crash, then read by a new manager.
TEST_F(ManagerTest, ACloseThatHangsEndsInItsBudgetAndARestartFindsTheSessionLost) {
  auto m = Open(FakeConfig());
  CreateRequest r = Shell("true");
  Session s = Start(*m, r);
  Script(0)->Set([](FakeScript& f) { f.closeHangs = true; });
  auto began = std::chrono::steady_clock::now();
  core::Error err = m->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 6s);
  EXPECT_TRUE(core::Is(err, core::ErrDeadlineExceeded)) << err.text();
  EXPECT_FALSE(m->Close());
  EXPECT_TRUE(core::Is(m->Status(core::Context::Background(), s.ID, Owner()).error(),
                       ErrSessionUnavailable));

  // The ledger was closed, so a second manager opens the folder.
  auto second = Open(MakeConfig());
  ASSERT_TRUE(second);
  Session again;
  EXPECT_FALSE(second->Create(core::Context::Background(), Owner(), r, &again));
  EXPECT_EQ(again.ID, s.ID);
  EXPECT_EQ(again.State, kStateLost);
  EXPECT_TRUE(again.OutputIncomplete);
  core::Result<Frame> f = second->Read(core::Context::Background(), Owner(),
                                       {.SessionID = s.ID, .Format = "raw", .Limit = 4});
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->OutputUnavailable);
  EXPECT_TRUE(f->Truncated);
  EXPECT_EQ(f->Session.State, kStateLost);
  core::Result<ScreenSnapshot> screen =
      second->Screen(core::Context::Background(), s.ID, 0, Owner());
  ASSERT_TRUE(screen.ok());
  EXPECT_EQ(screen->Reason, kReasonNotRestored);
  EXPECT_TRUE(screen->OutputIncomplete);
  EXPECT_TRUE(core::Is(second->Screen(core::Context::Background(), s.ID, 1023, Owner()).error(),
                       ErrInvalidRequest));

  Script(0)->Set([](FakeScript& fake) { fake.releaseClose = true; });
}

TEST_F(ManagerTest, ANinthSessionIsBusyWhileAClosedOneIsNotCollected) {
  auto m = Open(FakeConfig());
  std::vector<Session> sessions;
  for (int i = 0; i < 8; ++i) sessions.push_back(Start(*m, Shell("true")));
  // The fake's close returns, but its exit is only collected once the test lets it.
  Script(0)->Set([](FakeScript& f) { f.closeHangs = true; });
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 100ms);
  std::thread closing([&, c = ctx] { (void)m->CloseSession(c, sessions[0].ID, Owner()); });
  ASSERT_TRUE(WaitUntil(
      [&] {
        return m->Status(core::Context::Background(), sessions[0].ID, Owner())->State ==
               kStateClosed;
      },
      10s, "the close"));
  Session ninth;
  EXPECT_TRUE(core::Is(m->Create(core::Context::Background(), Owner(), Shell("true"), &ninth),
                       ErrInputBusy));
  Script(0)->Set([](FakeScript& fake) { fake.releaseClose = true; });
  closing.join();
  Ended(*m, sessions[0].ID);
  // Its screen observer gives its place back once it has seen the end.
  EXPECT_TRUE(WaitUntil(
      [&] { return !m->Create(core::Context::Background(), Owner(), Shell("true"), &ninth); }, 10s,
      "room for a ninth session"));
}

TEST_F(ManagerTest, TheLeastRecentlyUsedIdleSessionGoesPastTheCacheLimit) {
  Config cfg = MakeConfig();
  cfg.Record = nullptr;
  auto m = Open(cfg);
  std::vector<Session> sessions;
  // One column: no screen observer, so the sessions end quickly.
  for (int i = 0; i < 128; ++i) {
    sessions.push_back(Start(*m, Shell("true", 1)));
    Ended(*m, sessions.back().ID);
  }
  EXPECT_EQ(m->heldSessions(), 128u);
  // The first one is used again, and another is pinned by a read that waits: the second goes.
  ASSERT_TRUE(m->Status(core::Context::Background(), sessions[0].ID, Owner()).ok());
  auto obs = m->BeginObservation(core::Context::Background(), sessions[1].ID, Owner());
  ASSERT_TRUE(obs.ok());
  sessions.push_back(Start(*m, Shell("true", 1)));
  Ended(*m, sessions.back().ID);
  // The trim runs as the new session's last task ends, a moment after its exit is recorded.
  EXPECT_TRUE(WaitUntil([&] { return m->heldSessions() == 128u; }, 10s, "the cache's trim"));
  auto unavailable = [&](const Session& s) {
    return m
        ->Read(core::Context::Background(), Owner(),
               {.SessionID = s.ID, .Format = "raw", .Limit = 4})
        ->OutputUnavailable;
  };
  EXPECT_FALSE(unavailable(sessions[0]));
  EXPECT_FALSE(unavailable(sessions[1]));
  EXPECT_TRUE(unavailable(sessions[2]));
  obs->finish();
  obs->finish();
  // Once unpinned, the pinned one is the next to go.
  EXPECT_EQ(m->heldSessions(), 128u);
}

TEST_F(ManagerTest, ExitedSessionsShareEightMebibytesOfOutput) {
  Config cfg = MakeConfig();
  cfg.BufferBytes = 4 << 20;
  cfg.Record = nullptr;
  auto m = Open(cfg);
  // Raw and text each hold half of the size: printable bytes pass the filter as they are.
  std::vector<Session> sessions;
  for (int half : {5 << 19, 4 << 19, 1 << 19}) {
    sessions.push_back(
        Start(*m, Shell("head -c " + std::to_string(half) + " /dev/zero | tr '\\0' a", 1)));
    Ended(*m, sessions.back().ID);
  }
  auto raw = [&](const Session& s) {
    return *m->Read(core::Context::Background(), Owner(),
                    {.SessionID = s.ID, .Format = "raw", .Limit = 65536});
  };
  Frame first = raw(sessions[0]);
  EXPECT_EQ(first.Data, "");
  EXPECT_TRUE(first.Truncated);
  EXPECT_TRUE(first.Session.OutputIncomplete);
  EXPECT_EQ(first.EarliestCursor, uint64_t{5} << 19);
  EXPECT_EQ(m->Screen(core::Context::Background(), sessions[0].ID, 0, Owner())->Reason,
            kReasonEvicted);
  for (int i : {1, 2}) {
    Frame kept = raw(sessions[i]);
    EXPECT_EQ(kept.EarliestCursor, 0u);
    EXPECT_FALSE(kept.Session.OutputIncomplete);
  }
}

TEST_F(ManagerTest, ListsShowLiveSessionsAndTheRest) {
  auto m = Open();
  Session running = Start(*m, Shell("sleep 30"));
  Session ended = Start(*m, Shell("true"));
  Ended(*m, ended.ID);
  Session third = Start(*m, Shell("sleep 30"));
  core::Result<SessionPage> page = m->ListPage(core::Context::Background(), "", 2, Owner());
  ASSERT_TRUE(page.ok()) << page.error().text();
  ASSERT_EQ(page->Sessions.size(), 2u);
  EXPECT_EQ(page->Sessions[0].ID, third.ID);
  EXPECT_EQ(page->Sessions[0].State, kStateRunning);
  EXPECT_FALSE(page->Sessions[0].OutputIncomplete);
  EXPECT_EQ(page->Sessions[1].State, kStateExited);
  core::Result<SessionPage> next =
      m->ListPage(core::Context::Background(), page->NextPageToken, 2, Owner());
  ASSERT_TRUE(next.ok());
  ASSERT_EQ(next->Sessions.size(), 1u);
  EXPECT_EQ(next->Sessions[0].ID, running.ID);
  EXPECT_TRUE(m->List(core::Context::Background(), Owner("other"))->empty());

  // The same folder after a restart: nothing is held, so every session is marked incomplete.
  ASSERT_FALSE(m->Close());
  auto second = Open();
  core::Result<std::vector<Session>> listed = second->List(core::Context::Background(), Owner());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 3u);
  for (const Session& s : *listed) {
    EXPECT_TRUE(s.OutputIncomplete);
    EXPECT_EQ(s.State, s.ID == ended.ID ? kStateExited : kStateClosed) << s.ID;
  }
  // Withdrawn while the page is read.
  std::atomic<int> lists = 0;
  authority_->rule = [&](const Scope&, std::string_view, std::string_view action) {
    return action == kActionList && ++lists == 2 ? core::Error::New("withdrawn") : core::Error();
  };
  EXPECT_TRUE(core::Is(second->ListPage(core::Context::Background(), "", 0, Owner()).error(),
                       ErrAccessDenied));
  authority_->rule = nullptr;
}

TEST_F(ManagerTest, ListPagesEndAtTheByteBudget) {
  Config cfg = MakeConfig();
  cfg.Record = nullptr;
  auto m = Open(cfg);
  // Owner fields of 500 bytes make each session's record about 2 KiB.
  Scope wide{std::string(500, 's'), std::string(500, 'c'), std::string(500, 'd'),
             std::string(500, 'g')};
  std::vector<std::string> ids;
  for (int i = 0; i < 32; ++i) {
    Session s = Start(*m, Shell("true", 1), wide);
    Ended(*m, s.ID, wide);
    ids.push_back(s.ID);
  }
  core::Result<SessionPage> first = m->ListPage(core::Context::Background(), "", 128, wide);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_TRUE(first->Truncated);
  ASSERT_LT(first->Sessions.size(), 32u);
  ASSERT_FALSE(first->NextPageToken.empty());
  core::Result<SessionPage> rest =
      m->ListPage(core::Context::Background(), first->NextPageToken, 128, wide);
  ASSERT_TRUE(rest.ok()) << rest.error().text();
  EXPECT_FALSE(rest->Truncated);
  std::vector<std::string> listed;
  for (const SessionPage* p : {&*first, &*rest}) {
    for (const Session& s : p->Sessions) listed.push_back(s.ID);
  }
  std::reverse(listed.begin(), listed.end());
  EXPECT_EQ(listed, ids);
}

}  // namespace
}  // namespace tessaron::terminalconnector
