/*
 * Checks that the keeper of share secrets returns and drops them as asked, and that none of them
 * shows up in log lines. The first test feeds the keeper hand-built responses; the second obtains
 * its response through a gRPC call to a fake backend, then logs a range of sharing messages while
 * a replaced log sink collects the lines. Both use the same constants, so a leaked secret can be
 * found by its exact text.
 */
#include "backend/services/sharing/api/share_capabilities.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "backend/services/sharing/api/sharing_client.h"
#include "core/log.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::sharing::v1 {
namespace {

constexpr char kToken[] = "cap_tok_4f9a2b";
constexpr char kUrl[] = "https://share.example/s/4f9a2b";
constexpr char kSession[] = "otp_sess_77c1";

CreateShareResponse Created(const std::string& id) {
  CreateShareResponse r;
  r.mutable_share()->set_id(id);
  // The masked link starts like kUrl but ends differently, so a log line may show it without
  // matching the later search for kUrl.
  r.mutable_share()->set_share_url_masked("https://share.example/s/••••");
  r.set_share_url(kUrl);
  r.set_capability_token(kToken);
  return r;
}

TEST(ShareCapabilities, RememberLookupForget) {
  ShareCapabilities caps;
  ASSERT_TRUE(caps.Remember(Created("sh_1")).ok());
  auto c = caps.Lookup("sh_1");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->share_url, kUrl);
  EXPECT_EQ(c->capability_token, kToken);

  EXPECT_EQ(caps.TokenFor("sh_1", ""), kToken);
  // sh_1 still has kToken remembered at this point, so this shows that a supplied token takes
  // precedence, not just that it fills a gap.
  EXPECT_EQ(caps.TokenFor("sh_1", "given"), "given");
  EXPECT_EQ(caps.TokenFor("sh_2", ""), "");

  caps.Forget("sh_1");
  EXPECT_FALSE(caps.Lookup("sh_1").has_value());
  EXPECT_EQ(caps.TokenFor("sh_1", ""), "");

  // A creation whose share lacks an id is a failure, and nothing is kept.
  CreatePullRequestLinkResponse no_id;
  // With no share set, share() reads as a default message whose id is empty; the token being
  // present does not save the creation.
  no_id.set_capability_token(kToken);
  EXPECT_TRUE(core::Is(caps.Remember(no_id), ErrCreatedShareWithoutId));
  AttachLiveViewResponse attached;
  attached.mutable_share()->set_id("sh_3");
  // Differs from kToken, so the lookup below proves that this response's own token was stored. No
  // link is set, and Remember still has to succeed.
  attached.set_capability_token("second");
  ASSERT_TRUE(caps.Remember(attached).ok());
  EXPECT_EQ(caps.Lookup("sh_3")->capability_token, "second");
}

// Hands out the sample secrets under the id sh_9 and refuses mounting, which gives the test a
// failed call to log together with its request.
class TokenBackend final : public SharingService::Service {
 public:
  grpc::Status CreateShare(grpc::ServerContext*, const CreateShareRequest*,
                           CreateShareResponse* resp) override {
    *resp = Created("sh_9");
    return grpc::Status::OK;
  }
  grpc::Status MountLiveDatapoint(grpc::ServerContext*, const MountLiveDatapointRequest*,
                                  MountLiveDatapointResponse*) override {
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "mounting is not allowed");
  }
};

// The secrets pass through a real call, the keeper, and log lines about every message that
// carries one; none of them reaches a log line, while the rest of each message does.
TEST(ShareCapabilities, NoSecretReachesALogLine) {
  // Guards lines, because the sink may be called from a thread other than the test's, such as one
  // serving gRPC calls.
  std::mutex mu;
  std::vector<std::string> lines;
  core::LogSink previous = core::SetLogSink([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  });

  // Declared before backend and therefore destroyed after it, since the backend is given a pointer
  // to it.
  TokenBackend service;
  testing::FakeBackend backend;
  backend.AddService(&service);
  ASSERT_TRUE(backend.Start().ok());
  auto client = NewSharingServiceClient(backend.Dial());
  ShareCapabilities caps;

  CreateShareResponse created;
  grpc::ClientContext ctx;
  ASSERT_TRUE(client->CreateShare(&ctx, CreateShareRequest(), &created).ok());
  ASSERT_TRUE(caps.Remember(created).ok());
  core::Logf("sharing: created %s", DescribeForLog(created));

  MountLiveDatapointRequest mount;
  // The supplied token is empty, so the request carries the one that Remember stored for sh_9 and
  // the logged message holds a real secret.
  mount.set_capability_token(caps.TokenFor("sh_9", ""));
  mount.set_otp_session_token(kSession);
  mount.set_target_workspace_label("Finance");
  MountLiveDatapointResponse mounted;
  // A grpc::ClientContext serves a single call, so the second call needs its own.
  grpc::ClientContext ctx2;
  grpc::Status st = client->MountLiveDatapoint(&ctx2, mount, &mounted);
  core::Logf("sharing: mount %s failed: %s", DescribeForLog(mount), st.error_message());

  ForkPipelineRequest fork;
  fork.set_source_share_id("sh_9");
  fork.set_capability_token(kToken);
  AttachLiveViewResponse attached;
  attached.set_share_url(kUrl);
  attached.set_capability_token(kToken);
  VerifyShareOTPRequest verify;
  verify.set_token(kToken);
  verify.set_code("493817");
  VerifyShareOTPResponse verified;
  verified.set_otp_session_token(kSession);
  SubmitPullResponseRequest pull;
  pull.set_token(kToken);
  // The content sits in a repeated sub-message, so blanking top-level fields alone would let it
  // through.
  pull.add_attachments()->set_content("payroll-secret-bytes");
  CompileShareSpecResponse compiled;
  // A warning's code has the same field name as the one-time code in verify but is no secret. The
  // last line must still show margin_visible, so redaction by field name alone would fail here.
  compiled.add_warnings()->set_code("margin_visible");
  for (const google::protobuf::Message* m : std::initializer_list<const google::protobuf::Message*>{
           &fork, &attached, &verify, &verified, &pull, &compiled}) {
    core::Logf("sharing: %s %s", m->GetDescriptor()->name(), DescribeForLog(*m));
  }
  // The lambda refers to the locals mu and lines, so the former sink goes back before they go out
  // of scope.
  core::SetLogSink(previous);

  std::lock_guard<std::mutex> lock(mu);
  // One line for the creation, one for the mount and six from the loop. The exact count fixes the
  // indices used below: 0 is the creation, 1 the mount and 7 the compiled specification.
  ASSERT_EQ(lines.size(), 8u);
  for (const std::string& line : lines) {
    for (const char* secret : {kToken, kUrl, kSession, "493817", "payroll-secret-bytes"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  EXPECT_NE(lines[0].find("sh_9"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("[redacted]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Finance"), std::string::npos) << lines[1];
  EXPECT_NE(lines[7].find("margin_visible"), std::string::npos) << lines[7];
  // The message handed to DescribeForLog is left as it was.
  EXPECT_EQ(created.capability_token(), kToken);
}

}  // namespace
}  // namespace tessaron::sharing::v1
