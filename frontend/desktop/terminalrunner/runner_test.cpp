// The runner's main road and its guards against running or reporting an operation twice.
#include "frontend/desktop/terminalrunner/internal.h"
#include "frontend/desktop/terminalrunner/runner_fixture.h"

namespace tessaron::terminalrunner {
namespace {

using testing::WaitUntil;
namespace v1 = terminal::v1;

std::string uuid() { return core::NewUuidV4().String(); }

TEST_F(RunnerFixture, MainRoadRunsCreateAndReadAndDeliversTheirResults) {
  auto runner = connect();
  ASSERT_TRUE(runner);
  std::string session = uuid();
  std::string created = terminal_.Dispatch(create(session, "echo hi"));
  ASSERT_FALSE(runner->step());  // takes and runs the create
  ASSERT_FALSE(runner->step());  // delivers it
  std::string readOp = terminal_.Dispatch(read(session));
  ASSERT_FALSE(runner->step());
  ASSERT_FALSE(runner->step());

  auto completes = terminal_.completes();
  ASSERT_EQ(completes.size(), 2u);
  EXPECT_EQ(completes[0].operation_id(), created);
  EXPECT_EQ(completes[1].operation_id(), readOp);
  auto first = core::Json::parse(completes[0].result_json());
  SCOPED_TRACE(completes[0].result_json());
  auto second = core::Json::parse(completes[1].result_json());
  EXPECT_EQ(first["untrusted"], true);
  EXPECT_EQ(first["session"]["id"], session);
  EXPECT_EQ(second["untrusted"], true);
  EXPECT_NE(second["text"].get<std::string>().find("hi"), std::string::npos)
      << completes[1].result_json();
  EXPECT_EQ(completes[0].source_id(), runner->source.id());
  EXPECT_FALSE(runner->hasPending());

  // The runner header goes with the runner's own calls only.
  const std::string header(terminalapi::kRunnerHeader);
  for (const char* m : {"Connect", "NextCommand", "Complete"}) {
    auto seen = calls(m);
    ASSERT_FALSE(seen.empty()) << m;
    for (auto& c : seen) EXPECT_EQ(c.Meta(header), runner->device.Capability) << m;
  }
  for (const char* m : {"ListSources", "GetReceipt"}) {
    auto seen = calls(m);
    ASSERT_FALSE(seen.empty()) << m;
    for (auto& c : seen) EXPECT_FALSE(c.HasMeta(header)) << m;
  }
}

TEST_F(RunnerFixture, AConfirmingReceiptThatDiffersRunsNothing) {
  auto runner = connect();
  ASSERT_TRUE(runner);
  terminal_.OnGetReceipt([](const v1::GetReceiptRequest& req, v1::GetReceiptResponse* resp) {
    resp->mutable_receipt()->set_operation_id(req.operation_id());
    resp->mutable_receipt()->set_source_id(req.source_id());
    resp->mutable_receipt()->set_state("completed");
    return grpc::Status::OK;
  });
  terminal_.Dispatch(create(uuid(), "echo hi"));
  core::Error err = runner->step();
  EXPECT_TRUE(core::Is(err, terminalapi::ErrReplay)) << err.text();
  EXPECT_FALSE(runner->hasPending());
  EXPECT_TRUE(terminal_.completes().empty());
  auto listed = runner->manager->List(core::Context::Background(), runner->scope());
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
}

TEST_F(RunnerFixture, AnOperationDispatchedTwiceRunsOnce) {
  auto runner = connect();
  ASSERT_TRUE(runner);
  std::string op = terminal_.Dispatch(create(uuid(), "echo once"));
  ASSERT_FALSE(runner->step());
  ASSERT_FALSE(runner->step());
  terminal_.Dispatch(create(uuid(), "echo twice"), op);
  EXPECT_TRUE(core::Is(runner->step(), terminalapi::ErrReplay));
  EXPECT_EQ(terminal_.completes().size(), 1u);
  auto listed = runner->manager->List(core::Context::Background(), runner->scope());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(RunnerFixture, AFailedCompletionIsResentAndNoCommandIsTakenMeanwhile) {
  auto runner = connect();
  ASSERT_TRUE(runner);
  terminal_.OnComplete([](const v1::CompleteRequest& req, v1::CompleteResponse* resp) {
    resp->mutable_receipt()->set_operation_id(req.operation_id());
    resp->mutable_receipt()->set_source_id(req.source_id());
    resp->mutable_receipt()->set_state("failed");
    return grpc::Status::OK;
  });
  std::string op = terminal_.Dispatch(create(uuid(), "echo hi"));
  ASSERT_FALSE(runner->step());
  int asked = terminal_.nextCommands();
  terminal_.Dispatch(create(uuid(), "echo later"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(core::Is(runner->step(), terminalapi::ErrReplay));
  auto completes = terminal_.completes();
  ASSERT_EQ(completes.size(), 3u);
  for (auto& c : completes) {
    EXPECT_EQ(c.operation_id(), op);
    EXPECT_EQ(c.SerializeAsString(), completes[0].SerializeAsString());
  }
  EXPECT_EQ(terminal_.nextCommands(), asked);
  EXPECT_TRUE(runner->hasPending());

  // The loop keeps a runner with a pending completion going through such errors.
  clock_.Advance(kRunTick);
  ASSERT_TRUE(clock_.WaitForSleeps(++sleeps_));
  EXPECT_FALSE(runner->isStopped());

  terminal_.OnComplete(nullptr);
  ASSERT_FALSE(runner->step());
  EXPECT_FALSE(runner->hasPending());
}

TEST_F(RunnerFixture, ResultsOverTheCapAreReplacedByTheInvalidRequestObject) {
  std::string exact(kMaxResultBytes, 'x');
  EXPECT_EQ(capResult(exact), exact);
  std::string over = capResult(std::string(kMaxResultBytes + 1, 'x'));
  auto j = core::Json::parse(over);
  EXPECT_EQ(j["error"]["code"], "InvalidArgument");
  EXPECT_EQ(j["error"]["message"], "The terminal request is invalid.");
}

TEST_F(RunnerFixture, AnArtifactWhoseStoredReceiptDiffersIsReportedUnknown) {
  auto runner = connect(false, true);
  ASSERT_TRUE(runner);
  std::string session = uuid();
  terminal_.Dispatch(create(session, "sleep 5"));
  ASSERT_FALSE(runner->step());
  ASSERT_FALSE(runner->step());
  std::string file = (home_.home() / "report.txt").string();
  ASSERT_FALSE(core::WriteFileAtomic(file, "the report"));
  terminal_.OnPutArtifact([](const v1::PutArtifactRequest& req, v1::PutArtifactResponse* resp) {
    resp->mutable_artifact()->set_source_id(req.source_id());
    resp->mutable_artifact()->set_operation_id(req.operation_id());
    resp->mutable_artifact()->set_size(static_cast<int64_t>(req.content().size()));
    resp->mutable_artifact()->set_sha256(std::string(64, '0'));
    return grpc::Status::OK;
  });
  v1::Command c;
  c.set_action(v1::ACTION_ARTIFACT);
  c.set_session_id(session);
  c.set_path(file);
  terminal_.Dispatch(c);
  ASSERT_FALSE(runner->step());
  ASSERT_FALSE(runner->step());
  auto completes = terminal_.completes();
  ASSERT_EQ(completes.size(), 2u);
  auto j = core::Json::parse(completes[1].result_json());
  EXPECT_EQ(j["error"]["code"], "Unknown") << completes[1].result_json();
  EXPECT_EQ(terminal_.artifacts().size(), 1u);
}

TEST(Supervise, BacksOffFromFiveSecondsDoublingToTwoMinutes) {
  core::ManualClock clock;
  std::atomic<int> attempts{0};
  std::atomic<bool> live{true};
  std::thread t([&] {
    superviseTerminal([] {}, [&] { return live.load(); },
                      [&](const core::Context&) {
                        ++attempts;
                        return core::Error::New("terminal access denied");
                      },
                      SuperviseSettings{.clock = &clock});
  });
  int i = 0;
  for (int64_t d : {5, 10, 20, 40, 80, 120, 120}) {
    ++i;
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(std::chrono::seconds(d - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(attempts.load(), i - 1) << "before " << d << " s";
    clock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(WaitUntil([&] { return attempts.load() == i; }, testing::kWaitBound, "attempt"));
  }
  live = false;
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(std::chrono::seconds(120));
  t.join();
  EXPECT_EQ(attempts.load(), 7);
}

TEST_F(RunnerFixture, AFencePauseEndsTheLoopAndTheSupervisor) {
  auto runner = connect(true);
  ASSERT_TRUE(runner);
  backend_->scope->pause();
  ASSERT_TRUE(
      WaitUntil([&] { return runner->isStopped(); }, testing::kWaitBound, "the loop's end"));
  clock_.Advance(std::chrono::seconds(300));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(terminal_.reconnects().empty());
  backend_->scope->resume();
}

TEST_F(RunnerFixture, AFreshConnectionSendsANewGrantAndAReconnectionTheStoredOne) {
  auto first = connect(true);
  ASSERT_TRUE(first);
  auto second = connect(true);
  ASSERT_TRUE(second);
  auto connects = terminal_.connects();
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_NE(connects[0].grant_id(), connects[1].grant_id());
  EXPECT_NE(connects[0].request_id(), connects[1].request_id());
  EXPECT_TRUE(first->isStopped());

  auto again = connectTerminal(*state_, host(), core::Context::Background(), true, {});
  ASSERT_TRUE(again.ok()) << again.error().text();
  auto reconnects = terminal_.reconnects();
  ASSERT_EQ(reconnects.size(), 1u);
  EXPECT_EQ(reconnects[0].grant_id(), connects[1].grant_id());
  EXPECT_EQ(reconnects[0].source_id(), second->source.id());
  EXPECT_NE(reconnects[0].instance_id(), second->instance);
}

TEST_F(RunnerFixture, AuthorisationRefusesObservationButKeepsTheRunner) {
  auto runner = connect();
  ASSERT_TRUE(runner);
  EXPECT_TRUE(
      core::Is(runner->authorize(core::Context::Background(), runner->scope(), "", "observe"),
               terminalapi::ErrAccessDenied));
  EXPECT_FALSE(runner->isStopped());
  EXPECT_FALSE(runner->authorize(core::Context::Background(), runner->scope(), "", "read"));
}

TEST_F(RunnerFixture, ASourceListedWithAnotherInstanceClosesTheRunnerAtItsNextStep) {
  auto runner = connect();
  ASSERT_TRUE(runner);
  terminal_.EditSource(runner->source.id(), [](v1::Source& s) { s.set_instance_id(uuid()); });
  EXPECT_TRUE(core::Is(runner->step(), terminalapi::ErrAccessDenied));
  EXPECT_TRUE(runner->isStopped());
}

TEST(TransientErrors, AreTheRetryableCodesAndDeadlines) {
  EXPECT_FALSE(transientTerminalError({}));
  EXPECT_TRUE(transientTerminalError(core::ErrDeadlineExceeded));
  EXPECT_FALSE(transientTerminalError(core::ErrCanceled));
  for (auto code : {grpc::StatusCode::DEADLINE_EXCEEDED, grpc::StatusCode::RESOURCE_EXHAUSTED,
                    grpc::StatusCode::ABORTED, grpc::StatusCode::UNAVAILABLE}) {
    EXPECT_TRUE(transientTerminalError(grpccall::StatusError(grpc::Status(code, "x"))));
  }
  EXPECT_FALSE(transientTerminalError(
      grpccall::StatusError(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "x"))));
  EXPECT_FALSE(transientTerminalError(terminalapi::ErrAccessDenied));
}

TEST(CompletedRing, ForgetsTheOldestAfter4096Confirmations) {
  DesktopTerminal r;
  {
    core::MutexLock lock(r.mu);
    for (int i = 0; i <= static_cast<int>(kCompletedRing); ++i) r.seen.insert(std::to_string(i));
  }
  for (int i = 0; i < static_cast<int>(kCompletedRing); ++i) r.rememberCompleted(std::to_string(i));
  {
    core::MutexLock lock(r.mu);
    EXPECT_TRUE(r.seen.count("0"));
  }
  r.rememberCompleted(std::to_string(kCompletedRing));
  core::MutexLock lock(r.mu);
  EXPECT_FALSE(r.seen.count("0"));
  EXPECT_TRUE(r.seen.count("1"));
  EXPECT_TRUE(r.seen.count(std::to_string(kCompletedRing)));
  EXPECT_EQ(r.seenNext, 1u);
}

}  // namespace
}  // namespace tessaron::terminalrunner
