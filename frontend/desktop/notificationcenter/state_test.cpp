/*
 * Drives a NotificationStore against a gRPC backend run inside the test and checks what it keeps,
 * counts, draws and publishes. The handlers of the fake services answer from Answer objects, which
 * a test rewrites between refreshes to script a success or a status code. SetUp starts the
 * backend, builds the clients, resets the store to kEpoch and scripts a full set of good answers,
 * so a test states only what differs from that. The store reports back through sinks that record
 * badge numbers and published states. The tests at the end need no backend: they check the JSON
 * form of a state and the workflow id read from a task.
 */
#include "frontend/desktop/notificationcenter/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "core/log.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/wait.h"

namespace tessaron::notificationcenter {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace nv1 = notifications::v1;
namespace dv2 = dashboards::v2;
namespace qv1 = quends::v1;
namespace wv1 = work::v1;
namespace mv1 = memory::v1;

constexpr char kEpoch[] = "0f6c1c0e-7c1b-4b7e-9f51-3d2a1b0c9e8d";

grpc::Status code(grpc::StatusCode c) { return grpc::Status(c, "scripted"); }

// One scripted answer per method: a status, and the response when it is OK.
template <typename Response>
struct Answer {
  // Guards every field below, because handlers run on gRPC server threads while the test thread
  // calls Set, Before or Calls.
  core::Mutex mu;
  grpc::Status status TESSARON_GUARDED_BY(mu);
  Response response TESSARON_GUARDED_BY(mu);
  int calls TESSARON_GUARDED_BY(mu) = 0;
  std::function<void()> before TESSARON_GUARDED_BY(mu);  // runs in the handler, unlocked

  // Replaces status and response under one lock, so a handler never pairs a new status with an old
  // response. Passing a status alone empties the response. The call count is not reset, so Calls()
  // adds up over the whole test.
  void Set(grpc::Status st, Response r = {}) {
    core::MutexLock lock(mu);
    status = std::move(st);
    response = std::move(r);
  }
  void Before(std::function<void()> fn) {
    core::MutexLock lock(mu);
    before = std::move(fn);
  }
  int Calls() {
    core::MutexLock lock(mu);
    return calls;
  }
  grpc::Status Serve(Response* out) {
    std::function<void()> fn;
    {
      core::MutexLock lock(mu);
      calls++;
      // The hook is copied out and run with mu free. It can then block for as long as a test needs
      // while Set and Calls still work from other threads.
      fn = before;
    }
    if (fn) fn();
    core::MutexLock lock(mu);
    // Status and response are read after the hook has returned, so a Set made while the hook
    // blocks decides this same call. With a failing status the output message is left untouched.
    if (status.ok()) *out = response;
    return status;
  }
};

struct Notifications final : nv1::NotificationsService::Service {
  Answer<nv1::GetUserConfigResponse> config;
  Answer<nv1::GetUnreadResponse> unread;
  grpc::Status GetUserConfig(grpc::ServerContext*, const nv1::GetUserConfigRequest*,
                             nv1::GetUserConfigResponse* r) override {
    return config.Serve(r);
  }
  grpc::Status GetUnread(grpc::ServerContext*, const nv1::GetUnreadRequest*,
                         nv1::GetUnreadResponse* r) override {
    return unread.Serve(r);
  }
};
struct Quends final : qv1::QuendsService::Service {
  Answer<qv1::ListConversationsResponse> conversations;
  Answer<qv1::ListSupportCasesResponse> cases;
  // The handlers write these without a lock, so read them only once the refresh that caused the
  // call has returned.
  int conversationLimit = 0, caseLimit = 0;
  grpc::Status ListConversations(grpc::ServerContext*, const qv1::ListConversationsRequest* q,
                                 qv1::ListConversationsResponse* r) override {
    conversationLimit = q->limit();
    return conversations.Serve(r);
  }
  grpc::Status ListSupportCases(grpc::ServerContext*, const qv1::ListSupportCasesRequest* q,
                                qv1::ListSupportCasesResponse* r) override {
    caseLimit = q->limit();
    return cases.Serve(r);
  }
};
struct Work final : wv1::WorkService::Service {
  Answer<wv1::FindTasksResponse> tasks;
  // A copy of the last request, since q belongs to gRPC and is gone after the handler returns.
  // Read it only after the refresh has ended.
  wv1::FindTasksRequest seen;
  grpc::Status FindTasks(grpc::ServerContext*, const wv1::FindTasksRequest* q,
                         wv1::FindTasksResponse* r) override {
    seen = *q;
    return tasks.Serve(r);
  }
};
struct Views final : dv2::ViewsService::Service {
  Answer<dv2::GetAccessInboxResponse> inbox;
  grpc::Status GetAccessInbox(grpc::ServerContext*, const dv2::GetAccessInboxRequest*,
                              dv2::GetAccessInboxResponse* r) override {
    return inbox.Serve(r);
  }
};
struct Memory final : mv1::MemoryService::Service {
  Answer<mv1::ListMemoryProposalsResponse> proposals;
  // Starts as UNSPECIFIED, so a PENDING value seen by a test must have come from a request.
  mv1::MemoryProposalStatus asked = mv1::MEMORY_PROPOSAL_STATUS_UNSPECIFIED;
  grpc::Status ListMemoryProposals(grpc::ServerContext*, const mv1::ListMemoryProposalsRequest* q,
                                   mv1::ListMemoryProposalsResponse* r) override {
    asked = q->status();
    return proposals.Serve(r);
  }
};

nv1::Notification note(std::string id) {
  nv1::Notification n;
  n.set_id(std::move(id));
  n.set_title("Title");
  return n;
}
dv2::AccessNotice notice(std::string id) {
  dv2::AccessNotice a;
  a.set_id(std::move(id));
  // Reads the id back from the message, because the parameter was moved from on the line above.
  // For "a1" this gives "doc-a1".
  a.set_document_id("doc-" + a.id());
  return a;
}

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A gRPC server takes its services before it is started, so all five are added ahead of Start.
    for (grpc::Service* s : std::initializer_list<grpc::Service*>{&notifications_, &quends_, &work_,
                                                                  &views_, &memory_}) {
      backend_.AddService(s);
    }
    // A fatal failure here also keeps the test body from running, so no test goes on with null
    // clients.
    ASSERT_FALSE(backend_.Start());
    auto ch = backend_.Dial();
    nc_ = nv1::NewNotificationsServiceClient(ch);
    qc_ = qv1::NewQuendsServiceClient(ch);
    wc_ = workv1::NewWorkServiceClient(ch);
    vc_ = dv2::NewViewsServiceClient(ch);
    mc_ = memory::NewMemoryServiceClient(ch);
    // These are raw pointers. The unique_ptr members stay the owners and must live as long as any
    // refresh that uses clients_.
    clients_ = AttentionClients{nc_.get(), qc_.get(), wc_.get(), vc_.get(), mc_.get()};
    // The epoch must be the one refresh() passes, since results for another epoch are dropped. The
    // reset draws a badge of its own, and clearing the record afterwards lets badges_ start with
    // the first refresh.
    store_.resetNotificationState(kEpoch);
    badges_.Clear();

    // A full, successful backend.
    nv1::GetUserConfigResponse cfg;
    auto* doc = cfg.add_configs();
    doc->set_domain("badges");
    doc->set_doc_json(R"({"include":{"quends_channels":true}})");
    auto* prefs = cfg.add_configs();
    prefs->set_domain("notifications");
    prefs->set_doc_json(R"({"suppress_when_focused":false})");
    notifications_.config.Set(grpc::Status::OK, cfg);
    nv1::GetUnreadResponse unread;
    // Three unread against one listed notification: the expected counts hold only if the store
    // uses this field and not the length of the list.
    unread.set_unread_count(3);
    *unread.add_notifications() = note("n1");
    notifications_.unread.Set(grpc::Status::OK, unread);
    qv1::ListConversationsResponse convs;
    auto* c = convs.add_conversations();
    c->set_id("c1");
    c->set_kind(qv1::CONVERSATION_KIND_CHANNEL);
    c->set_unread_count(2);
    c->add_unread_sender_ids("u1");
    quends_.conversations.Set(grpc::Status::OK, convs);
    qv1::ListSupportCasesResponse cases;
    // Needed for the case below to be kept. An answer that lists cases without this flag is
    // expected to store none.
    cases.set_enabled(true);
    auto* sc = cases.add_cases();
    sc->set_id("case-1");
    sc->set_unread_count(1);
    quends_.cases.Set(grpc::Status::OK, cases);
    wv1::FindTasksResponse tasks;
    auto* t1 = tasks.add_tasks();
    t1->set_id("t1");
    t1->set_kind(wv1::TASK_KIND_REVIEW);
    // The padding around wf-1 is deliberate: the stored WorkflowID is expected without it.
    t1->set_review_payload_json(R"({"workflow_id":"  wf-1 "})");
    auto* t2 = tasks.add_tasks();
    t2->set_id("t2");
    t2->set_kind(wv1::TASK_KIND_WORK);
    t2->set_step_id("__failure__step-3");
    auto* t3 = tasks.add_tasks();
    t3->set_id("t3");
    t3->set_kind(wv1::TASK_KIND_WORK);
    t3->set_notification_reason("failed");
    work_.tasks.Set(grpc::Status::OK, tasks);
    dv2::GetAccessInboxResponse inbox;
    // Two unread against three listed notices, so that a count taken from the list size would show
    // up as 3.
    inbox.set_unread_count(2);
    *inbox.add_notices() = notice("a1");
    *inbox.add_notices() = notice("a2");
    *inbox.add_notices() = notice("a3-read");
    views_.inbox.Set(grpc::Status::OK, inbox);
    mv1::ListMemoryProposalsResponse props;
    // The answer holds an approved proposal although pending ones were asked for. The expected
    // count of 2 out of 3 therefore shows that the store filters the answer as well as the
    // request, and that a proposal without a status counts as pending.
    props.add_memory_proposals()->set_status(mv1::MEMORY_PROPOSAL_STATUS_PENDING);
    props.add_memory_proposals()->set_status(mv1::MEMORY_PROPOSAL_STATUS_UNSPECIFIED);
    props.add_memory_proposals()->set_status(mv1::MEMORY_PROPOSAL_STATUS_APPROVED);
    memory_.proposals.Set(grpc::Status::OK, props);
  }

  // Runs one pass for the fixture's epoch over the domains whose bits are set in mask. The default
  // context is never cancelled.
  DomainRefresh refresh(RefreshMask mask, const core::Context& ctx = core::Context::Background()) {
    return store_.refreshAttentionDomains(ctx, kEpoch, mask, clients_);
  }

  // The order of these members matters, as they are destroyed from last to first. The store goes
  // before the records and the flag its sinks use, and the backend goes before the services whose
  // handlers it calls.
  Notifications notifications_;
  Quends quends_;
  Work work_;
  Views views_;
  Memory memory_;
  testing::FakeBackend backend_;
  std::unique_ptr<nv1::NotificationsServiceClient> nc_;
  std::unique_ptr<qv1::QuendsServiceClient> qc_;
  std::unique_ptr<workv1::WorkServiceClient> wc_;
  std::unique_ptr<dv2::ViewsServiceClient> vc_;
  std::unique_ptr<memory::MemoryServiceClient> mc_;
  AttentionClients clients_;
  testing::Record<int64_t> badges_;
  testing::Record<NotificationState> published_;
  // Atomic because the sink reads it on whichever thread runs the store's code, and one test runs
  // a refresh on a second thread.
  std::atomic<bool> window_{true};
  NotificationStore store_{StateSinks{[this] { return window_.load(); },
                                      [this](int64_t n) {
                                        badges_.Add(n);
                                        return core::Error();
                                      },
                                      [this](const NotificationState& s) { published_.Add(s); }}};
};

TEST_F(StateTest, AFullRefreshStoresEveryDomainCountsTheBadgeAndPublishes) {
  DomainRefresh r = refresh(kMaskAll);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_FALSE(r.err) << r.err.text();

  AttentionSnapshot a = store_.attention();
  ASSERT_EQ(a.Conversations.size(), 1u);
  EXPECT_FALSE(a.Conversations[0].IsDM);
  EXPECT_THAT(a.Conversations[0].UnreadSenderIDs, ElementsAre("u1"));
  ASSERT_EQ(a.SupportCases.size(), 1u);
  ASSERT_EQ(a.WorkTasks.size(), 3u);
  EXPECT_EQ(a.WorkTasks[0].Kind, "review");
  EXPECT_EQ(a.WorkTasks[0].WorkflowID, "wf-1");
  EXPECT_FALSE(a.WorkTasks[0].Failed);
  EXPECT_TRUE(a.WorkTasks[1].Failed);  // the step id begins "__failure__"
  EXPECT_TRUE(a.WorkTasks[2].Failed);  // the reason is "failed"
  EXPECT_EQ(a.AccessUnreadCount, 2);
  EXPECT_EQ(a.MemoryPendingCount, 2);
  EXPECT_EQ(quends_.conversationLimit, 200);
  EXPECT_EQ(quends_.caseLimit, 100);
  EXPECT_EQ(work_.seen.state(), wv1::TASK_STATE_OPEN);
  EXPECT_EQ(work_.seen.limit(), 200);
  EXPECT_EQ(memory_.asked, mv1::MEMORY_PROPOSAL_STATUS_PENDING);

  // The user's documents took effect: channels count.
  EXPECT_TRUE(store_.badgesConfig().Include.QuendsChannels);
  EXPECT_FALSE(store_.suppressWhenFocused());
  // Quends 2 + 1, work 3, access 2, memory 2.
  EXPECT_EQ(store_.badgeSummary(), (BadgeSummary{10, 3, 3, 2, 2}));
  EXPECT_TRUE(store_.hasAuthoritativeBadge());

  NotificationState s = store_.state();
  EXPECT_EQ(s.Count, 5);  // 3 unread + 2 unread access notices
  ASSERT_TRUE(s.Items);
  EXPECT_EQ(s.Items->size(), 1u);
  EXPECT_EQ(s.Access.size(), 3u);
  // One publication for the whole pass, not one for each domain.
  ASSERT_EQ(published_.Size(), 1u);
  // The badge: cleared by the reset, the computed total, then the total again on publishing.
  EXPECT_THAT(badges_.All(), ElementsAre(10, 10));
}

TEST_F(StateTest, BestEffortCodesClearADomainAndAreNotRetried) {
  // Fills every domain first, so the empty values checked below can only come from clearing.
  ASSERT_FALSE(refresh(kMaskAll).err);
  // The support case answer stays OK. The empty SupportCases below thus shows that a refused
  // conversation listing clears both halves of the domain.
  quends_.conversations.Set(code(grpc::StatusCode::PERMISSION_DENIED));
  work_.tasks.Set(code(grpc::StatusCode::FAILED_PRECONDITION));
  views_.inbox.Set(code(grpc::StatusCode::UNIMPLEMENTED));
  memory_.proposals.Set(code(grpc::StatusCode::PERMISSION_DENIED));
  notifications_.config.Set(code(grpc::StatusCode::UNIMPLEMENTED));
  DomainRefresh r = refresh(kMaskAll);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_FALSE(r.err);
  AttentionSnapshot a = store_.attention();
  EXPECT_THAT(a.Conversations, IsEmpty());
  EXPECT_THAT(a.SupportCases, IsEmpty());
  EXPECT_THAT(a.WorkTasks, IsEmpty());
  EXPECT_EQ(a.AccessUnreadCount, 0);
  EXPECT_EQ(a.MemoryPendingCount, 0);
  EXPECT_EQ(store_.badgesConfig(), DefaultBadgesConfig());
  EXPECT_TRUE(store_.suppressWhenFocused());
  // The summary adds up the attention domains only. The 3 unread notifications appear in the
  // state's count and not here.
  EXPECT_EQ(store_.badgeSummary(), BadgeSummary{});
  // Access fetched with no data: the count is the unread notifications alone.
  EXPECT_EQ(store_.state().Count, 3);
  EXPECT_THAT(store_.state().Access, IsEmpty());
}

TEST_F(StateTest, OtherErrorsKeepTheDataAndMarkTheDomainFailed) {
  ASSERT_FALSE(refresh(kMaskAll).err);
  quends_.conversations.Set(code(grpc::StatusCode::UNAVAILABLE));
  memory_.proposals.Set(code(grpc::StatusCode::INTERNAL));
  // Work is included as the healthy domain: its bit must stay out of r.failed while two others
  // fail beside it.
  DomainRefresh r = refresh(kMaskQuends | kMaskMemory | kMaskWork);
  EXPECT_EQ(r.failed, kMaskQuends | kMaskMemory);
  // Two domains failed with different codes but r.err carries one error, here that of the
  // conversations and not the INTERNAL of memory.
  EXPECT_EQ(grpccall::StatusCodeOf(r.err), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(store_.attention().Conversations.size(), 1u);
  EXPECT_EQ(store_.attention().MemoryPendingCount, 2);
  // Support cases are asked only after a good listing.
  EXPECT_EQ(quends_.cases.Calls(), 1);
}

TEST_F(StateTest, FailingSupportCasesKeepTheEarlierOnes) {
  ASSERT_FALSE(refresh(kMaskQuends).err);
  std::vector<std::string> lines;
  core::Mutex linesMu;
  // The sink refers to local variables, so it must be taken out again before this test can return.
  // The lock covers lines logged from another thread.
  auto old = core::SetLogSink([&](std::string_view line) {
    core::MutexLock lock(linesMu);
    lines.emplace_back(line);
  });
  quends_.cases.Set(code(grpc::StatusCode::UNAVAILABLE));
  qv1::ListConversationsResponse none;
  // An empty but good listing, so the test can tell the two halves apart: the conversations are
  // replaced while the older support case stays.
  quends_.conversations.Set(grpc::Status::OK, none);
  DomainRefresh r = refresh(kMaskQuends);
  // Restored before the ASSERT lines, because a failing ASSERT returns at once and would leave a
  // sink pointing at dead locals.
  core::SetLogSink(old);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_FALSE(r.err);
  EXPECT_THAT(store_.attention().Conversations, IsEmpty());
  ASSERT_EQ(store_.attention().SupportCases.size(), 1u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("WARN quends support cases badge refresh failed"));

  // Switched off support: none.
  qv1::ListSupportCasesResponse off;
  *off.add_cases() = qv1::SupportCase();
  // This answer lists a case but leaves enabled unset, and the flag wins over the list.
  quends_.cases.Set(grpc::Status::OK, off);
  EXPECT_FALSE(refresh(kMaskQuends).err);
  EXPECT_THAT(store_.attention().SupportCases, IsEmpty());
}

TEST_F(StateTest, UnauthorisedAlertsPublishAnEmptyState) {
  ASSERT_FALSE(refresh(kMaskAll).err);
  notifications_.unread.Set(code(grpc::StatusCode::PERMISSION_DENIED));
  // The same code that merely clears a best-effort domain is a failure for alerts: the bit is set,
  // the error is returned, and the data of the other domains is wiped too, though they were not in
  // the mask.
  DomainRefresh r = refresh(kMaskAlerts);
  EXPECT_EQ(r.failed, kMaskAlerts);
  EXPECT_EQ(grpccall::StatusCodeOf(r.err), grpc::StatusCode::PERMISSION_DENIED);
  NotificationState s = store_.state();
  EXPECT_EQ(s.Epoch, kEpoch);
  EXPECT_EQ(s.Count, 0);
  ASSERT_TRUE(s.Items);
  EXPECT_THAT(*s.Items, IsEmpty());
  EXPECT_THAT(s.Access, IsEmpty());
  EXPECT_THAT(store_.attention().Conversations, IsEmpty());
  EXPECT_EQ(store_.badgeSummary(), BadgeSummary{});
  // The summary stays authoritative: the badge shows 0.
  EXPECT_EQ(badges_.All().back(), 0);
  auto json = NotificationStateJSON(s);
  ASSERT_TRUE(json.ok());
  // An empty Items list is written as [] while an empty Access list is left out altogether.
  EXPECT_EQ(json->dump(), std::string(R"({"epoch":")") + kEpoch + R"(","count":0,"items":[]})");
}

TEST_F(StateTest, AViewsRefreshWithoutAlertsSwapsOnlyTheAccessPartOfTheCount) {
  ASSERT_FALSE(refresh(kMaskAll).err);
  ASSERT_EQ(store_.state().Count, 5);  // 3 unread + 2 of the 3 access notices
  // The fresh answer has 1 unread among 2 notices. The count must go from 5 to 5 - 2 + 1 = 4,
  // which needs the earlier unread number to be remembered.
  dv2::GetAccessInboxResponse inbox;
  inbox.set_unread_count(1);
  *inbox.add_notices() = notice("a1");
  *inbox.add_notices() = notice("a3-read");
  views_.inbox.Set(grpc::Status::OK, inbox);
  EXPECT_FALSE(refresh(kMaskViews).err);
  NotificationState s = store_.state();
  // 3 unread notifications + the 1 fresh unread access notice. Subtracting the number of notices
  // listed (3) would have dropped an unread notification from the count.
  EXPECT_EQ(s.Count, 4);
  ASSERT_EQ(s.Access.size(), 2u);
  ASSERT_TRUE(s.Items);
  EXPECT_EQ(s.Items->size(), 1u);
  // One publication for each of the two refreshes so far.
  EXPECT_EQ(published_.Size(), 2u);
  // Once more, and the count stays put.
  EXPECT_FALSE(refresh(kMaskViews).err);
  // The second swap takes out the 1 stored by the first: 4 - 1 + 1 = 4. Taking out the original 2
  // again would give 3.
  EXPECT_EQ(store_.state().Count, 4);
}

TEST_F(StateTest, AlertsAfterAFailedViewsRefreshUseTheStoredAccessData) {
  ASSERT_FALSE(refresh(kMaskAll).err);
  views_.inbox.Set(code(grpc::StatusCode::UNAVAILABLE));
  nv1::GetUnreadResponse none;
  none.set_unread_count(1);
  notifications_.unread.Set(grpc::Status::OK, none);
  // Both domains run in one pass, so the failure of views must not stop the alerts from being
  // stored.
  DomainRefresh r = refresh(kMaskViews | kMaskAlerts);
  EXPECT_EQ(r.failed, kMaskViews);
  NotificationState s = store_.state();
  EXPECT_EQ(s.Count, 3);  // 1 unread + the stored 2
  EXPECT_EQ(s.Access.size(), 3u);
  EXPECT_FALSE(s.Items);  // the backend sent no notifications: null
  // Items without a value becomes null, unlike the [] of an empty list, so readers of the JSON can
  // tell the two apart.
  auto json = NotificationStateJSON(s);
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE((*json)["items"].is_null());
  EXPECT_EQ((*json)["access"][0].dump(), R"({"id":"a1","document_id":"doc-a1"})");
}

TEST_F(StateTest, AResultAfterTheEpochWasResetIsDropped) {
  std::promise<void> entered;
  std::promise<void> release;
  // Shared because the hook is held in a std::function, which needs a copyable callable, and Serve
  // copies it again for each call.
  auto released = release.get_future().share();
  notifications_.unread.Before([&, released] {
    // A promise can be fulfilled only once, so this hook allows for a single GetUnread call in the
    // test.
    entered.set_value();
    released.wait();
  });
  auto pass = std::async(std::launch::async, [&] { return refresh(kMaskAlerts | kMaskMemory); });
  // Waits until the request is inside the handler. The reset then surely falls between the
  // question and its answer, which is the case under test.
  entered.get_future().wait();
  store_.resetNotificationState("");  // as RealtimeStop does
  // Must be reached on every path after the pass has started. Leaving the test earlier would
  // destroy pass first, whose destructor waits for a refresh that is itself waiting for this
  // promise. For that reason no ASSERT stands between the two.
  release.set_value();
  DomainRefresh r = pass.get();
  // The late result counts as a failure of alerts with a cancelled error. Memory finished under
  // its own epoch and is not marked.
  EXPECT_EQ(r.failed, kMaskAlerts);
  EXPECT_TRUE(core::Is(r.err, core::ErrCanceled));
  NotificationState s = store_.state();
  EXPECT_EQ(s.Epoch, "");
  EXPECT_EQ(s.Count, 0);
  EXPECT_EQ(published_.Size(), 0u);
  // The memory count of the old epoch was written before the reset; the reset cleared it.
  EXPECT_EQ(store_.attention().MemoryPendingCount, 0);
  EXPECT_TRUE(core::Is(store_.getNotificationState("").error(), ErrAccountChanged));
}

TEST_F(StateTest, AnEndedContextStoresNothing) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  // Cancelled before the pass starts. The result is ignored on purpose, as this test fixes only
  // that nothing is stored or published.
  cancel();
  (void)refresh(kMaskAll, ctx);
  EXPECT_THAT(store_.attention().WorkTasks, IsEmpty());
  EXPECT_EQ(published_.Size(), 0u);
}

TEST_F(StateTest, WithoutABackendNothingIsAsked) {
  DomainRefresh r =
      store_.refreshAttentionDomains(core::Context::Background(), kEpoch, kMaskAll, std::nullopt);
  EXPECT_EQ(r.failed, 0u);
  // Having no connection at all gives an error but no failed bits, so a caller that looks only at
  // r.failed would miss it.
  EXPECT_EQ(r.err.text(), "notifications backend unavailable");
  // Services the connection lacks are skipped without failing.
  r = store_.refreshAttentionDomains(core::Context::Background(), kEpoch, kMaskAll,
                                     AttentionClients{});
  EXPECT_EQ(r.failed, 0u);
  EXPECT_FALSE(r.err);
}

TEST_F(StateTest, UserConfigDocumentsReplaceThePreferences) {
  nv1::UserConfigDocument doc;
  doc.set_domain("badges");
  doc.set_doc_json(R"({"dock_enabled":false})");
  store_.applyUserConfigDocument(&doc);
  EXPECT_FALSE(store_.badgesConfig().DockEnabled);
  EXPECT_TRUE(store_.hasAuthoritativeBadge());  // recomputed for the state's epoch
  // A JSON null document puts the preferences back to their defaults, which also undoes the
  // dock_enabled set just before.
  doc.set_doc_json("null");
  store_.applyUserConfigDocument(&doc);
  EXPECT_EQ(store_.badgesConfig(), DefaultBadgesConfig());
  doc.set_domain("notifications");
  doc.set_doc_json(R"({"suppress_when_focused":false})");
  store_.applyUserConfigDocument(&doc);
  EXPECT_FALSE(store_.suppressWhenFocused());
  // A document of another domain must be ignored even when it holds a known key. Had it been
  // applied, suppressWhenFocused would turn true below. The null document after it must change
  // nothing either.
  doc.set_domain("comms");
  doc.set_doc_json(R"({"suppress_when_focused":true})");
  store_.applyUserConfigDocument(&doc);
  store_.applyUserConfigDocument(nullptr);
  EXPECT_FALSE(store_.suppressWhenFocused());
}

TEST_F(StateTest, ResetStartsTheEpochClean) {
  ASSERT_FALSE(refresh(kMaskAll).err);
  // Set ahead of the reset, since the store asks for the window when it is about to draw. The two
  // badges expected at the end are those of the first refresh.
  window_ = false;
  store_.resetNotificationState("b1c2d3e4-0000-4000-8000-000000000001");
  NotificationState s = store_.state();
  EXPECT_EQ(s.Count, 0);
  ASSERT_TRUE(s.Items);
  EXPECT_THAT(*s.Items, IsEmpty());
  EXPECT_FALSE(store_.hasAuthoritativeBadge());
  EXPECT_EQ(store_.badgesConfig(), DefaultBadgesConfig());
  EXPECT_TRUE(store_.suppressWhenFocused());
  EXPECT_THAT(store_.attention().Conversations, IsEmpty());
  // Asking for the old epoch is refused instead of answered with the new state, so a caller cannot
  // mix up two epochs.
  EXPECT_TRUE(core::Is(store_.getNotificationState(kEpoch).error(), ErrAccountChanged));
  EXPECT_TRUE(store_.getNotificationState("b1c2d3e4-0000-4000-8000-000000000001").ok());
  // Without the window the badge is left alone.
  EXPECT_EQ(badges_.Size(), 2u);
}

TEST_F(StateTest, TheWholeStateRefresh) {
  EXPECT_FALSE(store_.refreshNotificationState(core::Context::Background(), kEpoch, clients_));
  EXPECT_EQ(store_.state().Count, 5);
  views_.inbox.Set(code(grpc::StatusCode::UNIMPLEMENTED));
  EXPECT_FALSE(store_.refreshNotificationState(core::Context::Background(), kEpoch, clients_));
  // An unimplemented inbox counts as having no access data, which leaves the 3 unread
  // notifications.
  EXPECT_EQ(store_.state().Count, 3);
  EXPECT_THAT(store_.state().Access, IsEmpty());
  views_.inbox.Set(code(grpc::StatusCode::INTERNAL));
  // Any failure outside the best-effort codes ends this refresh with an error and without
  // publishing, so the number of published states stays at 2. A pass through
  // refreshAttentionDomains would instead go on with the stored access data.
  EXPECT_TRUE(store_.refreshNotificationState(core::Context::Background(), kEpoch, clients_));
  EXPECT_EQ(published_.Size(), 2u);
  notifications_.unread.Set(code(grpc::StatusCode::UNAUTHENTICATED));
  // The inbox is still scripted to fail with INTERNAL here, yet the error of the unread call is
  // the one returned. Being unauthenticated also publishes an emptied state, hence the third
  // publication.
  core::Error err = store_.refreshNotificationState(core::Context::Background(), kEpoch, clients_);
  EXPECT_EQ(grpccall::StatusCodeOf(err), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(published_.Size(), 3u);
  EXPECT_EQ(store_.state().Count, 0);
}

TEST(NotificationStateJSON, RecordsWithFieldNamesAndTimesAsObjects) {
  NotificationState s;
  s.Epoch = kEpoch;
  s.Count = 7;
  nv1::Notification n = note("n1");
  // Only seconds is set here and only nanos on the next line. The text expected below shows that
  // the unset part of a time is left out and not written as 0.
  n.mutable_created_at()->set_seconds(1700000000);
  n.mutable_read_at()->set_nanos(5);
  n.set_matched_rule_id("r1");
  s.Items = std::vector<nv1::Notification>{n};
  auto json = NotificationStateJSON(s);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(
      json->dump(),
      std::string(R"({"epoch":")") + kEpoch +
          R"(","count":7,"items":[{"id":"n1","title":"Title","created_at":{"seconds":1700000000},)"
          R"("read_at":{"nanos":5},"matched_rule_id":"r1"}]})");
}

TEST(ExtractWorkflowIDFromTask, FromTheReviewPayload) {
  // Only a string workflow_id inside a JSON object is accepted, with its padding trimmed. The
  // number 7, the array and the text that is not JSON share one expected result and must not
  // throw.
  struct Case {
    const char* payload;
    const char* want;
  } cases[] = {
      {R"({"workflow_id":" wf-7 "})", "wf-7"},
      {R"({"workflow_id":7})", ""},
      {R"(["wf-7"])", ""},
      {"not json", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    wv1::HumanTask t;
    t.set_review_payload_json(c.payload);
    // Printing the payload names the row that failed, as all rows share this one check.
    EXPECT_EQ(extractWorkflowIDFromTask(&t), c.want) << c.payload;
  }
  EXPECT_EQ(extractWorkflowIDFromTask(nullptr), "");
}

}  // namespace
}  // namespace tessaron::notificationcenter
