// The sharing bridge against a sharing service on 127.0.0.1: the words both ways, the prompt
// rules, timestamps at the edges of their range, and the sentences of failures.
#include "frontend/desktop/views/sharing.h"

#include <gtest/gtest.h>

#include <mutex>

#include "backend/grpccall/grpccall.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::views {
namespace {

namespace sv1 = sharing::v1;

// Stands in for the backend: the handlers keep the request they were sent, where a test looks at
// it, and answer with fixed values chosen to sit on the edges of the conversion. An operation
// without an override here falls to the generated base class, which answers UNIMPLEMENTED.
class Sharing final : public sv1::SharingService::Service {
 public:
  // Handlers run on the gRPC server's threads. The tests read the recorded requests without this
  // lock, which holds only because each unary call has returned before its fields are looked at.
  std::mutex mu;
  sv1::CreateShareRequest lastCreate;
  sv1::CreatePullRequestLinkRequest lastPull;
  sv1::ListSharesRequest lastList;
  int calls = 0;
  // Consulted by CreateShare alone, so a test that wants a failing call has to go through
  // CreateExternalShare.
  grpc::Status fail = grpc::Status::OK;

  grpc::Status CreateShare(grpc::ServerContext*, const sv1::CreateShareRequest* q,
                           sv1::CreateShareResponse* r) override {
    std::lock_guard<std::mutex> lock(mu);
    ++calls;
    if (!fail.ok()) return fail;
    lastCreate = *q;
    // The spec, the prompt and the warnings stay unset, so the test can see the bridge fill in
    // empty lists for parts that were absent from the answer.
    r->mutable_share()->set_id("s-1");
    r->mutable_share()->set_kind(q->kind());
    r->set_share_url("https://share.example/s-1");
    return grpc::Status::OK;
  }
  grpc::Status ListShares(grpc::ServerContext*, const sv1::ListSharesRequest* q,
                          sv1::ListSharesResponse* r) override {
    std::lock_guard<std::mutex> lock(mu);
    ++calls;
    lastList = *q;
    auto* s = r->add_shares();
    s->set_id("s-1");
    // A number outside the enumeration. Proto3 enumerations are open, so 42 survives the wire and
    // reaches the bridge, which must give an empty word for it.
    s->set_mode(static_cast<sv1::ShareMode>(42));
    s->set_status(sv1::SHARE_STATUS_REVOKED);
    // The first second of year 1, the lowest a timestamp may hold; the next line is one second
    // earlier and so just out of range.
    s->mutable_created_at()->set_seconds(-62'135'596'800);
    s->mutable_updated_at()->set_seconds(-62'135'596'801);
    s->mutable_expires_at()->set_seconds(1'700'000'000);
    // The largest valid nanosecond count, one short of the next second: it shows that the text is
    // cut to whole seconds and not rounded up to 22:13:21.
    s->mutable_expires_at()->set_nanos(999'999'999);
    // 1,099,511,627,776 does not fit in 32 bits, so a narrowing anywhere on the way to the record
    // would show.
    s->set_view_count(int64_t{1} << 40);
    r->set_has_more(true);
    r->set_next_offset(20);
    return grpc::Status::OK;
  }
  grpc::Status CreatePullRequestLink(grpc::ServerContext*,
                                     const sv1::CreatePullRequestLinkRequest* q,
                                     sv1::CreatePullRequestLinkResponse* r) override {
    std::lock_guard<std::mutex> lock(mu);
    ++calls;
    lastPull = *q;
    r->set_capability_token("cap");
    return grpc::Status::OK;
  }
  grpc::Status RevokeShare(grpc::ServerContext*, const sv1::RevokeShareRequest* q,
                           sv1::RevokeShareResponse* r) override {
    r->mutable_share()->set_id(q->id());
    r->mutable_share()->set_status(sv1::SHARE_STATUS_REVOKED);
    return grpc::Status::OK;
  }
  grpc::Status MountLiveDatapoint(grpc::ServerContext*, const sv1::MountLiveDatapointRequest*,
                                  sv1::MountLiveDatapointResponse* r) override {
    r->mutable_mount()->set_mount_id("m-1");
    r->mutable_mount()->set_status(sv1::MOUNT_STATUS_EXPIRED);
    return grpc::Status::OK;
  }
};

// Members are destroyed in reverse order, so the client goes before the backend and the backend
// before the service it calls into; keep the declarations in this order. deps_ only borrows the
// client that client_ owns.
class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&service_);
    // Start returns an error object that tests true on failure, hence ASSERT_FALSE for success.
    ASSERT_FALSE(backend_.Start());
    client_ = sv1::NewSharingServiceClient(backend_.Dial());
    deps_.client = client_.get();
    // windowContext is left empty, so the calls of these tests run as they would before a window
    // exists, from a background context.
    deps_.sessionLost = [this] { ++lost_; };
  }
  Sharing service_;
  tessaron::testing::FakeBackend backend_;
  std::unique_ptr<sv1::SharingServiceClient> client_;
  SharingDeps deps_;
  int lost_ = 0;
};

TEST_F(SharingTest, WordsGoOutTrimmedInAnyCaseAndComeBack) {
  auto out = CreateExternalShare(deps_, core::Json::parse(R"({
      "kind": "  PACKET ", "scope": "Both", "mode": "live", "title": "Q3",
      "spec": {"runs_scope": "future_only", "excluded_fields": ["margin"],
               "rules": [{"id": "r1", "kind": "hide", "label": "L", "target": "t"}]},
      "pull_prompt": {"instructions": ""}, "double_check_confirmed": true})"));
  ASSERT_TRUE(out.ok()) << out.error().text();
  // "  PACKET " has to lose its spaces and its case to match, while "Both" tests case alone.
  EXPECT_EQ(service_.lastCreate.kind(), sv1::SHARE_KIND_PACKET);
  EXPECT_EQ(service_.lastCreate.scope(), sv1::SHARE_SCOPE_BOTH);
  EXPECT_EQ(service_.lastCreate.spec().runs_scope(), sv1::RUNS_SCOPE_FUTURE_ONLY);
  EXPECT_EQ(service_.lastCreate.spec().rules(0).target(), "t");
  EXPECT_TRUE(service_.lastCreate.double_check_confirmed());
  // An empty prompt is not sent with a share.
  EXPECT_FALSE(service_.lastCreate.has_pull_prompt());
  EXPECT_EQ((*out)["share"]["kind"], "packet");
  // The service sent no spec at all, yet the nested list can be read: an absent part becomes a
  // full empty record and not null.
  EXPECT_EQ((*out)["share"]["spec"]["excluded_fields"], core::Json::array());
  EXPECT_EQ((*out)["warnings"], core::Json::array());
  EXPECT_EQ((*out)["share_url"], "https://share.example/s-1");

  // A refused word fails before any call, quoting the caller's text.
  int before = service_.calls;
  // Each record holds one bad word. In the second, both scope and mode are bad and the error names
  // the scope, which fixes the order of checking; its leading space in the quoted text shows that
  // trimming is for matching only.
  struct Case {
    const char* record;
    const char* error;
  } refused[] = {
      {R"({"kind": "folder"})", "invalid share kind \"folder\""},
      {R"({"kind": "packet", "scope": " x", "mode": "nope"})", "invalid share scope \" x\""},
      {R"({"mode": "Live!"})", "invalid share mode \"Live!\""},
      {R"({"spec": {"runs_scope": "some"}})", "invalid runs scope \"some\""},
  };
  for (const auto& c : refused) {
    auto r = CreateExternalShare(deps_, core::Json::parse(c.record));
    ASSERT_FALSE(r.ok()) << c.record;
    EXPECT_EQ(r.error().text(), c.error);
  }
  auto r = ListExternalShares(deps_, core::Json::parse(R"({"status": "gone"})"));
  EXPECT_EQ(r.error().text(), "invalid share status \"gone\"");
  // An unchanged count proves that the refusals came from the conversion and not from the service.
  EXPECT_EQ(service_.calls, before);
}

TEST_F(SharingTest, ListedSharesAndTimestamps) {
  // An empty word is no error: the kind goes out as the UNSPECIFIED value, unlike an unknown word,
  // which is refused.
  auto out = ListExternalShares(deps_, core::Json::parse(R"({"kind": "", "status": "ACTIVE",
      "limit": 20, "offset": 40})"));
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(service_.lastList.status(), sv1::SHARE_STATUS_ACTIVE);
  EXPECT_EQ(service_.lastList.kind(), sv1::SHARE_KIND_UNSPECIFIED);
  EXPECT_EQ(service_.lastList.offset(), 40);
  const auto& s = (*out)["shares"][0];
  EXPECT_EQ(s["mode"], "");
  EXPECT_EQ(s["status"], "revoked");
  EXPECT_EQ(s["created_at"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(s["updated_at"], "");
  EXPECT_EQ(s["expires_at"], "2023-11-14T22:13:20Z");
  // The service left this one unset, so an absent timestamp and one out of range, as in
  // updated_at, read the same.
  EXPECT_EQ(s["revoked_at"], "");
  EXPECT_EQ(s["view_count"], int64_t{1} << 40);
  EXPECT_EQ(s["spec"]["rules"], core::Json::array());
  EXPECT_EQ(s["pull_prompt"]["fields"], core::Json::array());
  EXPECT_EQ((*out)["has_more"], true);
  EXPECT_EQ((*out)["next_offset"], 20);

  google::protobuf::Timestamp t;
  // The last second of year 9999; adding one second gives year 10000, which has no four-digit form
  // and comes back empty.
  t.set_seconds(253'402'300'799);
  EXPECT_EQ(formatTimestampRFC3339(&t), "9999-12-31T23:59:59Z");
  t.set_seconds(253'402'300'800);
  EXPECT_EQ(formatTimestampRFC3339(&t), "");
  t.set_seconds(0);
  // Zero seconds is a valid time, 1970-01-01, so only the negative nanoseconds can be the cause of
  // the empty text.
  t.set_nanos(-1);
  EXPECT_EQ(formatTimestampRFC3339(&t), "");
  EXPECT_EQ(formatTimestampRFC3339(nullptr), "");
}

TEST_F(SharingTest, PullLinksRevokesAndMounts) {
  auto pull = CreatePullRequestLink(deps_, core::Json::parse(R"({"title": "Docs"})"));
  ASSERT_TRUE(pull.ok()) << pull.error().text();
  // A pull-request link always carries its prompt, empty or not.
  EXPECT_TRUE(service_.lastPull.has_pull_prompt());
  EXPECT_EQ((*pull)["capability_token"], "cap");
  EXPECT_EQ((*pull)["warnings"], core::Json::array());
  auto revoked = RevokeExternalShare(deps_, core::Json::parse(R"({"id": "s-9", "reason": "r"})"));
  ASSERT_TRUE(revoked.ok());
  EXPECT_EQ((*revoked)["share"]["id"], "s-9");
  EXPECT_EQ((*revoked)["share"]["status"], "revoked");
  // The service set no URL, and the key is still there as an empty text, so the interface need not
  // test for it.
  EXPECT_EQ((*revoked)["share_url"], "");
  auto mount = MountSharedDatapoint(deps_, core::Json::parse(R"({"capability_token": "c"})"));
  ASSERT_TRUE(mount.ok());
  // The mount's fields are expected at the top of the record and not under a "mount" key, unlike
  // the share in the answers above.
  EXPECT_EQ((*mount)["mount_id"], "m-1");
  EXPECT_EQ((*mount)["status"], "expired");
  EXPECT_EQ((*mount)["mounted_at"], "");
  // Unimplemented on this service.
  auto fork = ForkSharedPipeline(deps_, core::Json::object());
  EXPECT_EQ(fork.error().text(), "The sharing service could not complete this request. Try again.");
  // Default dependencies have a null client, so the sentence has to come back before any call is
  // tried.
  EXPECT_EQ(AttachLiveView(SharingDeps{}, core::Json::object()).error().text(),
            kSharingUnavailable);
}

TEST_F(SharingTest, FailuresReadAsSentences) {
  using C = grpc::StatusCode;
  // For INVALID_ARGUMENT and NOT_FOUND the backend's own message is shown once trimmed, and a
  // blank one falls back to the fixed sentence. For CANCELLED, DEADLINE_EXCEEDED, UNAVAILABLE and
  // INTERNAL the message is dropped, so texts such as "boom" do not reach the user.
  struct Case {
    C code;
    std::string message;
    std::string want;
  } cases[] = {
      {C::CANCELLED, "x", "The sharing request was canceled."},
      {C::INVALID_ARGUMENT, "  bad title \n", "bad title"},
      {C::INVALID_ARGUMENT, "", "The sharing request is invalid."},
      {C::DEADLINE_EXCEEDED, "x", "The sharing request timed out. Try again."},
      {C::NOT_FOUND, "   ", "The requested share was not found."},
      {C::NOT_FOUND, " no share s-1 ", "no share s-1"},
      {C::ALREADY_EXISTS, "", "This share already exists."},
      {C::PERMISSION_DENIED, "", "You do not have permission to access this share."},
      {C::RESOURCE_EXHAUSTED, "", "Sharing rate limit reached. Try again shortly."},
      {C::FAILED_PRECONDITION, "", "This share cannot be updated in its current state."},
      {C::ABORTED, "", "The share changed concurrently. Retry your request."},
      {C::UNAVAILABLE, "organization switching in progress",
       "Sharing service is temporarily unavailable. Try again."},
      {C::INTERNAL, "boom", "The sharing service could not complete this request. Try again."},
      {C::UNIMPLEMENTED, "", "The sharing service could not complete this request. Try again."},
  };
  for (const auto& c : cases) {
    // No session-lost handler is passed. UNAUTHENTICATED, the code that runs it, is left out of
    // the table and tested through a real call below.
    auto err = mapSharingError(grpccall::StatusError(grpc::Status(c.code, c.message)), nullptr);
    EXPECT_EQ(err.text(), c.want) << static_cast<int>(c.code) << " " << c.message;
  }
  // An error that carries no gRPC status gets the same general sentence as an unexpected code.
  EXPECT_EQ(mapSharingError(core::Error::New("plain"), nullptr).text(),
            "The sharing service could not complete this request. Try again.");
  // Through a call: the session-lost handling runs before the sentence.
  service_.fail = grpc::Status(C::UNAUTHENTICATED, "expired");
  // An empty record passes the conversion, since absent words are not refused, and so reaches the
  // service that fails it.
  auto r = CreateExternalShare(deps_, core::Json::object());
  EXPECT_EQ(r.error().text(), "Sign in again to manage sharing.");
  EXPECT_EQ(lost_, 1);
}

}  // namespace
}  // namespace tessaron::views
