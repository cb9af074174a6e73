#include "backend/platform/clientversion/clientversion.h"

#include <google/rpc/error_details.pb.h>
#include <google/rpc/status.pb.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "core/buildinfo.h"
#include "core/format.h"

namespace tessaron::clientversion {
namespace {

using grpccall::CodeError;
using grpccall::StatusCodeOf;
using grpccall::StatusError;
using grpccall::StatusOf;

struct Detail {
  std::string reason = std::string(kUpdateRequiredReason);
  std::string domain = std::string(core::build::ProductDomain());
  std::map<std::string, std::string> metadata;
};

google::protobuf::Any Pack(const Detail& d) {
  google::rpc::ErrorInfo info;
  info.set_reason(d.reason);
  info.set_domain(d.domain);
  for (const auto& [k, v] : d.metadata) (*info.mutable_metadata())[k] = v;
  google::protobuf::Any any;
  any.PackFrom(info);
  return any;
}

grpc::Status WithDetails(grpc::StatusCode code, const std::vector<google::protobuf::Any>& details,
                         const std::string& message = "please update") {
  google::rpc::Status s;
  s.set_code(static_cast<int>(code));
  s.set_message(message);
  for (const auto& d : details) *s.add_details() = d;
  return grpc::Status(code, message, s.SerializeAsString());
}

Detail Build(const std::string& value) { return Detail{.metadata = {{"minimum_build", value}}}; }

TEST(Required, RecognisesTheSignal) {
  google::protobuf::Any other;
  google::rpc::RetryInfo retry;
  other.PackFrom(retry);
  google::protobuf::Any garbled;
  garbled.set_type_url("type.googleapis.com/google.rpc.ErrorInfo");
  garbled.set_value("\xff\xff\xff");
  Detail wrong_domain = Build("900");
  wrong_domain.domain = "example.com";
  Detail wrong_case = Build("900");
  wrong_case.reason = "desktop_update_required";
  Detail missing;

  struct Case {
    const char* name;
    grpc::Status status;
    UpdateSignal want;
  } cases[] = {
      {"ok", grpc::Status::OK, {}},
      {"plain message that reads like the signal",
       grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "DESKTOP_UPDATE_REQUIRED"),
       {}},
      {"other details only",
       WithDetails(grpc::StatusCode::FAILED_PRECONDITION, {other, garbled}),
       {}},
      {"other code", WithDetails(grpc::StatusCode::UNAVAILABLE, {Pack(Build("900"))}), {}},
      {"valid",
       WithDetails(grpc::StatusCode::FAILED_PRECONDITION, {Pack(Build("900"))}),
       {900, true}},
      {"after other details",
       WithDetails(grpc::StatusCode::FAILED_PRECONDITION, {other, garbled, Pack(Build("901"))}),
       {901, true}},
      {"reason case and domain are passed over",
       WithDetails(grpc::StatusCode::FAILED_PRECONDITION,
                   {Pack(wrong_case), Pack(wrong_domain), Pack(Build("902"))}),
       {902, true}},
      {"first matching detail decides",
       WithDetails(grpc::StatusCode::FAILED_PRECONDITION, {Pack(Build("903")), Pack(Build("904"))}),
       {903, true}},
      {"plus sign and zeros",
       WithDetails(grpc::StatusCode::FAILED_PRECONDITION, {Pack(Build("+00905"))}),
       {905, true}},
      {"largest",
       WithDetails(grpc::StatusCode::FAILED_PRECONDITION, {Pack(Build("9223372036854775807"))}),
       {9223372036854775807, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Required(c.status), c.want) << c.name;
  }

  // A bad value in the first matching detail ends the search, even with a good one after it.
  for (const char* bad :
       {"0", "-5", "", "abc", " 900", "900 ", "12a", "9223372036854775808", "+"}) {
    EXPECT_EQ(Required(WithDetails(grpc::StatusCode::FAILED_PRECONDITION,
                                   {Pack(Build(bad)), Pack(Build("906"))})),
              UpdateSignal{})
        << "\"" << bad << "\"";
  }
  EXPECT_EQ(Required(WithDetails(grpc::StatusCode::FAILED_PRECONDITION,
                                 {Pack(missing), Pack(Build("906"))})),
            UpdateSignal{});
}

TEST(Required, SeesThroughWrappedErrors) {
  grpc::Status signal = WithDetails(grpc::StatusCode::FAILED_PRECONDITION, {Pack(Build("910"))});
  core::Error err = StatusError(signal);
  EXPECT_EQ(err.text(), "rpc error: code = FailedPrecondition desc = please update");
  core::Error wrapped = core::Errorf("whoami: %w", core::Annotate("probe", err));
  EXPECT_EQ(Required(wrapped), (UpdateSignal{910, true}));
  EXPECT_EQ(StatusCodeOf(wrapped), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_TRUE(core::Is(wrapped, CodeError(grpc::StatusCode::FAILED_PRECONDITION)));
  auto back = StatusOf(wrapped);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->error_message(), "please update");

  // However it reads, an error without a status is not the signal.
  EXPECT_EQ(Required(core::Error::New(err.text())), UpdateSignal{});
  EXPECT_EQ(Required(core::Error()), UpdateSignal{});
  EXPECT_TRUE(StatusError(grpc::Status::OK).ok());
  EXPECT_EQ(
      StatusCodeOf(StatusError(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "signed out"))),
      grpc::StatusCode::UNAUTHENTICATED);
}

}  // namespace
}  // namespace tessaron::clientversion
