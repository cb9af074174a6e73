/*
 * Drives the call fence on two levels: FenceTest sends real gRPC calls to a fake backend through a
 * channel carrying the scope's interceptor, and RunInScope uses a scope with no channel at all.
 * The tests pause and resume the scope, then look at the status the caller gets, the calls the
 * backend recorded and whether contexts taken from current() are done. Calls that must be in
 * flight are parked in the service by its hold, so a test waits for their arrival before it
 * pauses.
 */
#include "frontend/desktop/connection/rpc_scope.h"

#include <gtest/gtest.h>

#include <future>

#include "frontend/desktop/connection/test_support.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::connection {
namespace {

using testing::ScriptedProbe;
namespace probe = ::tessaron::testing::v1;

// A channel to the fake backend whose only interceptor is the fence.
class FenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&service_);
    ASSERT_TRUE(backend_.Start().ok());
    std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> chain;
    // The interceptor comes from the same scope object the tests pause, which is what ties scope_
    // to this channel.
    chain.push_back(scope_->intercept());
    channel_ = grpc::experimental::CreateCustomChannelWithInterceptors(
        backend_.address(), grpc::InsecureChannelCredentials(), grpc::ChannelArguments(),
        std::move(chain));
    stub_ = probe::ProbeService::NewStub(channel_);
  }

  grpc::Status Ping() {
    grpc::ClientContext cc;
    // Bounds a hang: a call that nothing cancels ends after 20 s instead of blocking the test.
    cc.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    probe::PingRequest req;
    probe::PingResponse resp;
    return stub_->Ping(&cc, req, &resp);
  }

  // Members are destroyed from the last to the first, so the stub and channel go before the
  // backend, and the service outlives the server it was added to.
  ScriptedProbe service_;
  tessaron::testing::FakeBackend backend_;
  std::shared_ptr<RpcScope> scope_ = std::make_shared<RpcScope>();
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<probe::ProbeService::Stub> stub_;
};

TEST_F(FenceTest, PausedRefusesWithoutSendingAndResumeReopens) {
  ASSERT_TRUE(Ping().ok());
  // Drops the first ping from the record, so the empty list checked below speaks of the refused
  // call alone.
  backend_.ClearCalls();

  scope_->pause();
  scope_->pause();  // pausing twice changes nothing
  EXPECT_TRUE(scope_->current().paused);
  EXPECT_TRUE(scope_->current().ctx.Done());
  grpc::Status refused = Ping();
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(refused.error_message(), "organization switching in progress");
  EXPECT_TRUE(backend_.calls().empty());

  scope_->resume();
  EXPECT_FALSE(scope_->current().paused);
  EXPECT_FALSE(scope_->current().ctx.Done());
  EXPECT_TRUE(Ping().ok());
  // One call since ClearCalls, the one after resume; the refused ping left no trace.
  EXPECT_EQ(backend_.calls().size(), 1u);
}

TEST_F(FenceTest, PauseCancelsCallsInFlightAndDerivedWork) {
  auto [work, cancel_work] = core::Context::WithCancel(scope_->current().ctx);
  service_.hold.Enable();
  auto held = std::async(std::launch::async, [&] { return Ping(); });
  // Without this wait the pause could come first, and the ping would be refused with UNAVAILABLE
  // rather than cancelled.
  ASSERT_TRUE(service_.hold.WaitArrived(1));

  scope_->pause();
  // Five seconds is well below the ping's own 20 s deadline, so a ready future means the pause
  // ended the call.
  ASSERT_EQ(held.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(held.get().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(work.Done());

  // Work of the old fence context stays cancelled after resume; new work is not.
  scope_->resume();
  EXPECT_TRUE(work.Done());
  EXPECT_FALSE(scope_->current().ctx.Done());
  cancel_work();
  service_.hold.Release();
}

TEST_F(FenceTest, ResumeWithoutPauseKeepsTheContextAndStreamsPassUntouched) {
  auto [work, cancel_work] = core::Context::WithCancel(scope_->current().ctx);
  // Had resume put a new context in place of an open one, the derived work would be cancelled
  // here.
  scope_->resume();
  EXPECT_FALSE(work.Done());

  // A stream opened before the pause is not the fence's to cancel.
  service_.hold.Enable();
  grpc::ClientContext cc;
  cc.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  probe::WatchRequest req;
  // The handler writes this one message and then parks, so the first Read succeeds while the
  // stream is still open.
  req.set_count(1);
  auto reader = stub_->Watch(&cc, req);
  probe::WatchResponse msg;
  ASSERT_TRUE(reader->Read(&msg));
  ASSERT_TRUE(service_.hold.WaitArrived(1));
  scope_->pause();
  EXPECT_TRUE(work.Done());
  service_.hold.Release();
  EXPECT_FALSE(reader->Read(&msg));
  // The handler ends with its default OK status; a stream cancelled by the pause would finish with
  // an error.
  EXPECT_TRUE(reader->Finish().ok());
  cancel_work();
}

TEST(RunInScope, OnlyInTheCurrentOpenScopeAndAPauseWaitsForTheStep) {
  auto scope = std::make_shared<RpcScope>();
  core::Context began = scope->current().ctx;
  int ran = 0;
  EXPECT_TRUE(scope->runInScope(began, [&] { ++ran; }));
  // A child, or the root, is not the scope itself.
  auto [child, cancelChild] = core::Context::WithCancel(began);
  EXPECT_FALSE(scope->runInScope(child, [&] { ++ran; }));
  cancelChild();
  EXPECT_FALSE(scope->runInScope(core::Context::Background(), [&] { ++ran; }));
  EXPECT_EQ(ran, 1);

  // A pause requested during the step waits for it; afterwards the old scope is refused, and
  // so it stays after the fence reopens with a new one.
  std::promise<void> inStep;
  std::promise<void> release;
  std::future<bool> done = std::async(std::launch::async, [&] {
    return scope->runInScope(began, [&] {
      inStep.set_value();
      release.get_future().wait();
    });
  });
  inStep.get_future().wait();
  std::future<void> paused = std::async(std::launch::async, [&] { scope->pause(); });
  // A late start of the pausing thread also ends in a time-out, so a slow machine cannot fail this
  // check.
  EXPECT_EQ(paused.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(began.Done());
  release.set_value();
  EXPECT_TRUE(done.get());
  // Joins the pausing thread first, so the context is checked only after pause has returned.
  paused.get();
  EXPECT_TRUE(began.Done());
  EXPECT_FALSE(scope->runInScope(began, [&] { ++ran; }));
  scope->resume();
  // The fence is open again, but with a new context, so the old one no longer matches.
  EXPECT_FALSE(scope->runInScope(began, [&] { ++ran; }));
  EXPECT_TRUE(scope->runInScope(scope->current().ctx, [&] { ++ran; }));
  // Counts the first step and the last; the refused steps never ran, and the blocked one does not
  // increment.
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace tessaron::connection
