#include <gtest/gtest.h>

#include <map>
#include <string>

#include "backend/services/sharing/api/sharing_client.h"

namespace tessaron::sharing::v1 {
namespace {

struct RouteCase {
  const char* verb;
  const char* path;
  const char* method;  // empty: no route takes it
  std::map<std::string, std::string> bound;
};

TEST(SharingRoutes, ResolvesRequests) {
  const RouteCase kCases[] = {
      {"POST", "/v1/sharing/shares", "CreateShare", {}},
      {"GET", "/v1/sharing/shares", "ListShares", {}},
      {"GET", "/v1/sharing/shares?kind=1&limit=50", "ListShares", {}},
      {"GET", "/v1/sharing/shares/sh_1", "GetShare", {{"id", "sh_1"}}},
      {"GET", "/v1/sharing/shares/a/b", "", {}},
      {"POST", "/v1/sharing/shares/sh_1:revoke", "RevokeShare", {{"id", "sh_1"}}},
      {"POST", "/v1/sharing/shares/sh_1:refresh", "RefreshProjection", {{"id", "sh_1"}}},
      {"POST", "/v1/sharing/shares/sh_1:delete", "", {}},
      {"GET", "/v1/sharing/shares/sh_1:revoke", "", {}},
      {"POST", "/v1/sharing/spec:compile", "CompileShareSpec", {}},
      {"POST", "/v1/sharing/spec", "", {}},
      {"POST", "/v1/sharing/mounts", "MountLiveDatapoint", {}},
      {"GET", "/v1/sharing/mounts", "ListMountedDatapoints", {}},
      {"POST", "/v1/sharing/mounts/m_7:sync", "SyncMountedDatapoint", {{"mount_id", "m_7"}}},
      {"POST", "/v1/sharing/mounts/m_7", "", {}},
      {"POST", "/v1/sharing/fork-pipeline", "ForkPipeline", {}},
      {"GET", "/v1/public/shares/tok_9", "GetPublicShare", {{"token", "tok_9"}}},
      {"GET", "/v1/public/shares/telemetry", "GetPublicShare", {{"token", "telemetry"}}},
      {"POST", "/v1/public/shares/telemetry", "RecordShareTelemetry", {}},
      {"POST", "/v1/public/shares/tok_9/otp:request", "RequestShareOTP", {{"token", "tok_9"}}},
      {"POST", "/v1/public/shares/tok_9/otp:verify", "VerifyShareOTP", {{"token", "tok_9"}}},
      {"POST", "/v1/public/shares/tok_9/replies", "SubmitShareReply", {{"token", "tok_9"}}},
      {"POST",
       "/v1/public/shares/tok_9/pull-submissions",
       "SubmitPullResponse",
       {{"token", "tok_9"}}},
      {"DELETE", "/v1/sharing/shares/sh_1", "", {}},
      {"GET", "/v1/sharing/shares/", "", {}},
  };
  for (const RouteCase& c : kCases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.path);
    auto m = ResolveSharingRoute(c.verb, c.path);
    if (std::string(c.method).empty()) {
      EXPECT_FALSE(m.has_value()) << m->route->method;
      continue;
    }
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->route->method, c.method);
    EXPECT_EQ(m->bound, c.bound);
  }
}

TEST(SharingRoutes, NoRouteReachesInboxDelivery) {
  for (const Route& r : SharingRoutes()) EXPECT_NE(r.method, "DeliverPendingInboxItems");
  EXPECT_EQ(SharingRoutes().size(), 18u);
}

}  // namespace
}  // namespace tessaron::sharing::v1
