// The binding against a real loopback server: deadlines, cancellation of unary calls and
// streams, cancellation racing the end of a call, and the binding ending inside the very
// cancellation that would reach it.
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_interceptor.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "backend/grpccall/grpccall.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/probe.grpc.pb.h"

namespace tessaron::grpccall {
namespace {

namespace probe = ::tessaron::testing::v1;
using namespace std::chrono_literals;
using grpc::StatusCode;

// Ping "hold" and Watch keep the call open until the client's cancellation or deadline reaches
// the server; the bound makes a binding that fails to cancel show as an OK status instead of a
// hang. Every other Ping answers at once.
class HoldingProbe final : public probe::ProbeService::Service {
 public:
  grpc::Status Ping(grpc::ServerContext* sc, const probe::PingRequest* req,
                    probe::PingResponse* resp) override {
    if (req->text() == "fail") return grpc::Status(StatusCode::NOT_FOUND, "no such ping");
    if (req->text() == "hold") Hold(sc);
    resp->set_text(req->text());
    return grpc::Status::OK;
  }
  grpc::Status Watch(grpc::ServerContext* sc, const probe::WatchRequest* req,
                     grpc::ServerWriter<probe::WatchResponse>* writer) override {
    for (int i = 0; i < req->count(); ++i) {
      probe::WatchResponse r;
      r.set_seq(i);
      writer->Write(r);
    }
    Hold(sc);
    return grpc::Status::OK;
  }

  // Waits until n calls are being held.
  bool WaitHeld(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return held_ >= n; });
  }

 private:
  void Hold(grpc::ServerContext* sc) {
    std::unique_lock<std::mutex> lock(mu_);
    ++held_;
    cv_.notify_all();
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!sc->IsCancelled() && std::chrono::steady_clock::now() < until) {
      cv_.wait_for(lock, 2ms);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
};

class CallContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&service_);
    ASSERT_TRUE(backend_.Start().ok());
    stub_ = NewClient<probe::ProbeService>(backend_.Dial());
  }

  std::unique_ptr<grpc::ClientReaderInterface<probe::WatchResponse>> Watch(CallContext& call,
                                                                           int count) {
    probe::WatchRequest req;
    req.set_count(count);
    return stub_->Watch(call.get(), req);
  }

  grpc::Status Ping(grpc::ClientContext* cc, const std::string& text) {
    probe::PingRequest req;
    req.set_text(text);
    probe::PingResponse resp;
    return stub_->Ping(cc, req, &resp);
  }

  HoldingProbe service_;
  tessaron::testing::FakeBackend backend_;
  std::unique_ptr<Client<probe::ProbeService>> stub_;
};

double SecondsLeft(grpc::ClientContext* cc) {
  return std::chrono::duration<double>(cc->deadline() - std::chrono::system_clock::now()).count();
}

TEST(CallContextDeadline, IsTheEarlierOfContextAndTimeout) {
  {
    CallContext call(core::Context::Background(), 30s);
    EXPECT_NEAR(SecondsLeft(call.get()), 30, 1);
    ASSERT_TRUE(call.ctx().Deadline().has_value());  // the time-out is the call's context's too
  }
  {
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 5s);
    CallContext call(ctx, 30s);
    EXPECT_NEAR(SecondsLeft(call.get()), 5, 1);
    cancel();
  }
  {
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 300s);
    CallContext call(ctx, 30s);
    EXPECT_NEAR(SecondsLeft(call.get()), 30, 1);
    cancel();
  }
  {
    CallContext call(core::Context::Background());
    EXPECT_GT(SecondsLeft(call.get()), 1e9);  // no deadline
  }
}

TEST(CallContextDeadline, EndedContextGivesItsStatus) {
  EXPECT_TRUE(CallContext(core::Context::Background()).ContextStatus().ok());

  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  cancel();
  grpc::Status st = CallContext(ctx).ContextStatus();
  EXPECT_EQ(st.error_code(), StatusCode::CANCELLED);
  EXPECT_EQ(st.error_message(), "context canceled");

  auto [past, cancel2] = core::Context::WithTimeout(core::Context::Background(), 0s);
  past.Wait();
  EXPECT_EQ(CallContext(past).ContextStatus().error_code(), StatusCode::DEADLINE_EXCEEDED);
  cancel2();
}

TEST_F(CallContextTest, CancellingTheContextCancelsAUnaryCall) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  std::thread canceller([&, c = cancel] {
    if (service_.WaitHeld(1)) c();
  });
  CallContext call(ctx);
  grpc::Status st = Ping(call.get(), "hold");
  canceller.join();
  EXPECT_EQ(st.error_code(), StatusCode::CANCELLED) << st.error_message();
  EXPECT_TRUE(core::Is(call.Err(), core::ErrCanceled));
}

TEST_F(CallContextTest, ADeadlineEndsTheCallAsDeadlineExceeded) {
  struct Case {
    const char* name;
    std::optional<core::Context::Clock::duration> context_timeout;
    std::optional<core::Context::Clock::duration> call_timeout;
  };
  const Case cases[] = {
      {"context", 150ms, std::nullopt},
      {"time-out", std::nullopt, 150ms},
      {"time-out nearer than the context", 30s, 150ms},
      {"context nearer than the time-out", 150ms, 30s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::Context ctx;
    core::CancelFunc cancel = [] {};
    if (c.context_timeout)
      std::tie(ctx, cancel) = core::Context::WithTimeout(ctx, *c.context_timeout);
    CallContext call(ctx, c.call_timeout);
    grpc::Status st = Ping(call.get(), "hold");
    // Left to gRPC's own deadline, never reported as a cancellation.
    EXPECT_EQ(st.error_code(), StatusCode::DEADLINE_EXCEEDED) << st.error_message();
    // gRPC's timer and the context's fire at the same moment, in either order.
    ASSERT_TRUE(call.ctx().WaitFor(5s)) << "the call's context never reached its deadline";
    EXPECT_TRUE(core::Is(call.Err(), core::ErrDeadlineExceeded));
    cancel();
  }
}

TEST_F(CallContextTest, AnEndedContextEndsTheCallBeforeItStarts) {
  auto [cancelled, cancel] = core::Context::WithCancel(core::Context::Background());
  cancel();
  CallContext a(cancelled);
  EXPECT_EQ(Ping(a.get(), "echo").error_code(), StatusCode::CANCELLED);

  auto [expired, cancel2] = core::Context::WithTimeout(core::Context::Background(), 0s);
  expired.Wait();
  CallContext b(expired);
  EXPECT_EQ(Ping(b.get(), "echo").error_code(), StatusCode::DEADLINE_EXCEEDED);
  cancel2();
}

TEST_F(CallContextTest, CancellingTheContextEndsAStream) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  CallContext call(ctx);
  auto stream = Watch(call, 2);
  probe::WatchResponse r;
  ASSERT_TRUE(stream->Read(&r));
  ASSERT_TRUE(stream->Read(&r));
  EXPECT_EQ(r.seq(), 1);
  // The cancel comes from another thread while this one waits in Read.
  std::thread canceller([&, c = cancel] {
    if (service_.WaitHeld(1)) c();
  });
  EXPECT_FALSE(stream->Read(&r));
  canceller.join();
  EXPECT_EQ(stream->Finish().error_code(), StatusCode::CANCELLED);
}

TEST_F(CallContextTest, AStreamEndsAtItsDeadline) {
  CallContext call(core::Context::Background(), 150ms);
  auto stream = Watch(call, 1);
  probe::WatchResponse r;
  EXPECT_TRUE(stream->Read(&r));
  EXPECT_FALSE(stream->Read(&r));
  EXPECT_EQ(stream->Finish().error_code(), StatusCode::DEADLINE_EXCEEDED);
}

// Run under ASan: the context is cancelled on another thread at every moment of a call's life,
// before it starts, while it runs, as it completes and while its CallContext is destroyed.
TEST_F(CallContextTest, CancelRacingTheEndOfTheCall) {
  for (int round = 0; round < 300; ++round) {
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    std::atomic<bool> go{false};
    std::thread canceller([&go, c = cancel, spin = round % 50] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < spin * 20; ++i) std::this_thread::yield();
      c();
    });
    grpc::Status st;
    {
      CallContext call(ctx);
      go = true;
      st = Ping(call.get(), "echo");
    }
    canceller.join();
    EXPECT_TRUE(st.ok() || st.error_code() == StatusCode::CANCELLED)
        << round << ": " << st.error_message();
  }
}

// The cancelling thread runs an earlier callback that ends the call's binding; the binding's
// own callback, already taken by the cancellation, runs after it and must find nothing to touch
// (ASan sees it if it does).
TEST_F(CallContextTest, BindingEndedInsideTheCancellation) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  std::optional<CallContext> call;
  ctx.OnDone([&call] { call.reset(); });
  call.emplace(ctx);
  ASSERT_TRUE(Ping(call->get(), "echo").ok());
  cancel();
  EXPECT_FALSE(call.has_value());
}

TEST_F(CallContextTest, HookTiesAFurtherContextToTheCall) {
  // A fence's context ending cancels a call bound to another context.
  auto [fence, pause] = core::Context::WithCancel(core::Context::Background());
  CallContext call(core::Context::Background());
  CancelHook hook(fence, call.get());
  std::thread pauser([&, p = pause] {
    if (service_.WaitHeld(1)) p();
  });
  EXPECT_EQ(Ping(call.get(), "hold").error_code(), StatusCode::CANCELLED);
  pauser.join();

  // A grace period is a deadline the call does not carry: its end cancels the call.
  auto [grace, end_grace] = core::Context::WithTimeout(core::Context::Background(), 100ms);
  CallContext graced(core::Context::Background());
  CancelHook cut_off(grace, graced.get());
  EXPECT_EQ(Ping(graced.get(), "hold").error_code(), StatusCode::CANCELLED);
  end_grace();

  // Unhooked, the context's end leaves the call alone.
  auto [gone, end_gone] = core::Context::WithCancel(core::Context::Background());
  CallContext kept(core::Context::Background());
  CancelHook unhooked(gone, kept.get());
  unhooked.Unhook();
  end_gone();
  EXPECT_TRUE(Ping(kept.get(), "echo").ok());
}

const char kPinned = 0;

// Records what an interceptor finds through ContextOf when each call is created.
class SeeingFactory final : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  grpc::experimental::Interceptor* CreateClientInterceptor(
      grpc::experimental::ClientRpcInfo* info) override {
    core::Context ctx = ContextOf(info->client_context());
    const std::string* pinned = ctx.ValueAs<std::string>(&kPinned);
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(pinned ? *pinned : "-");
    had_deadline.push_back(ctx.Deadline().has_value());
    return nullptr;
  }
  std::mutex mu;
  std::vector<std::string> seen;
  std::vector<bool> had_deadline;
};

TEST_F(CallContextTest, InterceptorsFindTheCallsContext) {
  auto factory = std::make_unique<SeeingFactory>();
  SeeingFactory* seeing = factory.get();
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> chain;
  chain.push_back(std::move(factory));
  auto channel = grpc::experimental::CreateCustomChannelWithInterceptors(
      backend_.address(), grpc::InsecureChannelCredentials(), grpc::ChannelArguments(),
      std::move(chain));
  auto stub = NewClient<probe::ProbeService>(channel);
  probe::PingRequest req;
  probe::PingResponse resp;

  core::Context pinned = core::Context::Background().WithValue(&kPinned, std::string("token-a"));
  const grpc::ClientContext* address = nullptr;
  {
    CallContext call(pinned, 30s);
    address = call.get();
    EXPECT_TRUE(stub->Ping(call.get(), req, &resp).ok());
  }
  {
    grpc::ClientContext plain;  // not bound: the interceptor sees the background
    EXPECT_TRUE(stub->Ping(&plain, req, &resp).ok());
  }
  EXPECT_EQ(ContextOf(address).Value(&kPinned), nullptr);  // gone with its CallContext

  std::lock_guard<std::mutex> lock(seeing->mu);
  EXPECT_EQ(seeing->seen, (std::vector<std::string>{"token-a", "-"}));
  EXPECT_EQ(seeing->had_deadline, (std::vector<bool>{true, false}));
}

TEST_F(CallContextTest, UnaryGivesTheResponseOrTheStatusError) {
  probe::PingRequest req;
  req.set_text("echo");
  auto ok = Unary(*stub_, &Client<probe::ProbeService>::Ping, core::Context(), req, 30s);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->text(), "echo");

  req.set_text("fail");
  auto failed = Unary(*stub_, &Client<probe::ProbeService>::Ping, core::Context(), req);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "rpc error: code = NotFound desc = no such ping");
  EXPECT_EQ(StatusCodeOf(failed.error()), StatusCode::NOT_FOUND);

  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  cancel();
  backend_.ClearCalls();
  auto ended = Unary(*stub_, &Client<probe::ProbeService>::Ping, ctx, req);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(StatusCodeOf(ended.error()), StatusCode::CANCELLED);
  EXPECT_TRUE(backend_.calls().empty());  // nothing was sent
}

}  // namespace
}  // namespace tessaron::grpccall
