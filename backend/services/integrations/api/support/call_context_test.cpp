/*
 * Checks how a context and a time-out combine into one call deadline, which status an ended
 * context yields, and the exact text of failed calls. No call is made; the tests read only the
 * client context and the returned status.
 */
#include "backend/services/integrations/api/support/call_context.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tessaron::apisupport {
namespace {

using std::chrono::seconds;

double SecondsLeft(grpc::ClientContext* cc) {
  return std::chrono::duration<double>(cc->deadline() - std::chrono::system_clock::now()).count();
}

TEST(CallContext, DeadlineIsTheEarlierOfContextAndTimeout) {
  {
    CallContext call(core::Context::Background(), seconds(30));
    // The tolerance of one second absorbs the time that passes between setting and reading the
    // deadline.
    EXPECT_NEAR(SecondsLeft(call.get()), 30, 1);
  }
  {
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), seconds(5));
    CallContext call(ctx, seconds(30));
    EXPECT_NEAR(SecondsLeft(call.get()), 5, 1);
    cancel();
  }
  {
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), seconds(300));
    CallContext call(ctx, seconds(30));
    EXPECT_NEAR(SecondsLeft(call.get()), 30, 1);
    cancel();
  }
  {
    CallContext call(core::Context::Background());
    // An unset deadline reads as a time in the far future; 1e9 seconds is about 31 years.
    EXPECT_GT(SecondsLeft(call.get()), 1e9);  // no deadline
  }
}

TEST(CallContext, EndedContextGivesItsStatus) {
  EXPECT_TRUE(CallContext(core::Context::Background()).ContextStatus().ok());

  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  cancel();
  grpc::Status st = CallContext(ctx).ContextStatus();
  EXPECT_EQ(st.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(st.error_message(), "context canceled");

  auto [past, cancel2] = core::Context::WithTimeout(core::Context::Background(), seconds(0));
  // Waits until the zero time-out has taken effect, so the status read next can't still be OK.
  past.Wait();
  EXPECT_EQ(CallContext(past).ContextStatus().error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  cancel2();
}

TEST(CallContext, StatusTextIsGoShaped) {
  EXPECT_EQ(StatusText(grpc::Status(grpc::StatusCode::NOT_FOUND, "upload not found")),
            "rpc error: code = NotFound desc = upload not found");
  // An empty message leaves the trailing space after "desc =".
  EXPECT_EQ(StatusText(grpc::Status(grpc::StatusCode::CANCELLED, "")),
            "rpc error: code = Canceled desc = ");
}

}  // namespace
}  // namespace tessaron::apisupport
