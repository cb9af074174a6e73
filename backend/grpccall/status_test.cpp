#include <google/rpc/error_details.pb.h>
#include <google/rpc/status.pb.h>
#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"

namespace tessaron::grpccall {
namespace {

using grpc::StatusCode;

TEST(StatusError, EveryCodeReadsAsGoWritesItAndStaysTestable) {
  struct Case {
    StatusCode code;
    const char* name;
  };
  const Case cases[] = {
      {StatusCode::CANCELLED, "Canceled"},
      {StatusCode::UNKNOWN, "Unknown"},
      {StatusCode::INVALID_ARGUMENT, "InvalidArgument"},
      {StatusCode::DEADLINE_EXCEEDED, "DeadlineExceeded"},
      {StatusCode::NOT_FOUND, "NotFound"},
      {StatusCode::ALREADY_EXISTS, "AlreadyExists"},
      {StatusCode::PERMISSION_DENIED, "PermissionDenied"},
      {StatusCode::RESOURCE_EXHAUSTED, "ResourceExhausted"},
      {StatusCode::FAILED_PRECONDITION, "FailedPrecondition"},
      {StatusCode::ABORTED, "Aborted"},
      {StatusCode::OUT_OF_RANGE, "OutOfRange"},
      {StatusCode::UNIMPLEMENTED, "Unimplemented"},
      {StatusCode::INTERNAL, "Internal"},
      {StatusCode::UNAVAILABLE, "Unavailable"},
      {StatusCode::DATA_LOSS, "DataLoss"},
      {StatusCode::UNAUTHENTICATED, "Unauthenticated"},
      {static_cast<StatusCode>(20), "Unknown"},  // a code from a newer peer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grpc::Status status(c.code, "upload not found");
    std::string want = std::string("rpc error: code = ") + c.name + " desc = upload not found";
    EXPECT_STREQ(CodeName(c.code), c.name);
    EXPECT_EQ(StatusText(status), want);

    core::Error err = StatusError(status);
    EXPECT_EQ(err.text(), want);
    core::Error wrapped = core::Annotate("list meetings", core::Annotate("page 2", err));
    for (const core::Error* e : {&err, &wrapped}) {
      EXPECT_TRUE(core::Is(*e, CodeError(c.code)));
      auto back = StatusOf(*e);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(back->error_code(), c.code);
      EXPECT_EQ(back->error_message(), "upload not found");
    }
    if (static_cast<int>(c.code) <= 16) {
      EXPECT_EQ(StatusCodeOf(wrapped), c.code);
      EXPECT_FALSE(core::Is(err, CodeError(c.code == StatusCode::INTERNAL ? StatusCode::UNKNOWN
                                                                          : StatusCode::INTERNAL)));
    }
  }
  EXPECT_EQ(StatusText(grpc::Status(StatusCode::CANCELLED, "")),
            "rpc error: code = Canceled desc = ");
}

TEST(StatusError, OkAndErrorsWithoutAStatus) {
  EXPECT_TRUE(StatusError(grpc::Status::OK).ok());
  core::Error plain = core::Error::New("rpc error: code = NotFound desc = looks like one");
  EXPECT_EQ(StatusCodeOf(plain), StatusCode::OK);
  EXPECT_FALSE(StatusOf(plain).has_value());
  // Text shaped like the carrier, but not made by StatusError, carries no status.
  google::rpc::Status forged;
  forged.set_code(static_cast<int>(StatusCode::PERMISSION_DENIED));
  core::Error fake = core::Error::WithCause(
      "grpc status: " + core::Base64Encode(forged.SerializeAsString()), core::Error::New("x"));
  EXPECT_FALSE(StatusOf(fake).has_value());
  EXPECT_EQ(StatusCodeOf(fake), StatusCode::OK);
}

TEST(StatusError, DetailsSurvive) {
  google::rpc::ErrorInfo info;
  info.set_reason("DESKTOP_UPDATE_REQUIRED");
  google::rpc::Status rich;
  rich.set_code(static_cast<int>(StatusCode::FAILED_PRECONDITION));
  rich.set_message("update");
  rich.add_details()->PackFrom(info);
  auto back = StatusOf(
      core::Annotate("call", StatusError(grpc::Status(StatusCode::FAILED_PRECONDITION, "update",
                                                      rich.SerializeAsString()))));
  ASSERT_TRUE(back.has_value());
  google::rpc::Status decoded;
  ASSERT_TRUE(decoded.ParseFromString(back->error_details()));
  ASSERT_EQ(decoded.details_size(), 1);
  google::rpc::ErrorInfo got;
  ASSERT_TRUE(decoded.details(0).UnpackTo(&got));
  EXPECT_EQ(got.reason(), "DESKTOP_UPDATE_REQUIRED");
}

TEST(ContextStatus, FollowsTheContextsError) {
  struct Case {
    core::Error err;
    StatusCode code;
    const char* message;
  };
  const Case cases[] = {
      {core::Error(), StatusCode::OK, ""},
      {core::ErrCanceled, StatusCode::CANCELLED, "context canceled"},
      {core::ErrDeadlineExceeded, StatusCode::DEADLINE_EXCEEDED, "context deadline exceeded"},
      {core::Wrap(core::ErrDeadlineExceeded, "sign-in"), StatusCode::DEADLINE_EXCEEDED,
       "context deadline exceeded: sign-in"},
  };
  for (const auto& c : cases) {
    grpc::Status st = ContextStatus(c.err);
    EXPECT_EQ(st.error_code(), c.code) << c.message;
    EXPECT_EQ(st.error_message(), c.message);
  }
}

}  // namespace
}  // namespace tessaron::grpccall
