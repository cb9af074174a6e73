// The backend's notifications, views and realtime services as the notification centre's tests
// script them: unread notifications the test sets, the banners waiting for this device until it
// acknowledges them, the mark-read calls it can read back or make fail, and a Watch stream that
// sends the frames the test pushes until the call is cancelled.
// Used only by *_test.cpp files.
#pragma once

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "backend/services/dashboards/api/v2/views.grpc.pb.h"
#include "backend/services/notifications/api/notifications.grpc.pb.h"
#include "backend/services/realtime/api/v2/realtime.grpc.pb.h"

namespace tessaron::desktop::testing {

// The server runs these methods on its own threads while the test thread sets and reads the same
// fields, so each method holds mu_ for its whole body and the getters return copies. RPCs without
// an override here answer with the generated base class's unimplemented status.
class FakeNotifications final : public notifications::v1::NotificationsService::Service {
 public:
  // n unread notifications "n1" … "n<n>", the newest last.
  void SetUnread(int n) {
    std::lock_guard lock(mu_);
    // Replaces the list instead of adding to it: SetUnread(4) after SetUnread(3) leaves n1 to n4,
    // and 0 empties it.
    unread_.clear();
    for (int i = 1; i <= n; i++) {
      notifications::v1::Notification x;
      x.set_id("n" + std::to_string(i));
      x.set_title("Notification " + std::to_string(i));
      x.set_service("quends");
      x.set_delivery("inbox");
      // Times rise with the index, so the order of the list is also the order of creation.
      x.mutable_created_at()->set_seconds(1'700'000'000 + i);
      unread_.push_back(x);
    }
  }
  // A banner waiting for the device; it stays pending until acknowledged.
  void AddPending(notifications::v1::Notification n) {
    std::lock_guard lock(mu_);
    pending_.push_back(std::move(n));
  }
  // The ids of each Acknowledge, in order.
  std::vector<std::vector<std::string>> acknowledged() const {
    std::lock_guard lock(mu_);
    return acknowledged_;
  }
  // The code stays in force for every later MarkRead until it is set back to OK.
  void FailMarkRead(grpc::StatusCode code) {
    std::lock_guard lock(mu_);
    markReadFails_ = code;
  }
  // One inner list for each MarkRead that succeeded; refused calls are left out.
  std::vector<std::vector<std::string>> markedRead() const {
    std::lock_guard lock(mu_);
    return markedRead_;
  }
  // Lets a test see that a refresh took place even when the count it reads has not changed.
  int unreadCalls() const {
    std::lock_guard lock(mu_);
    return unreadCalls_;
  }
  // A default request until the first ListNotifications.
  notifications::v1::ListNotificationsRequest lastList() const {
    std::lock_guard lock(mu_);
    return lastList_;
  }
  // Names the calls to MarkRead, MarkAllRead, ListNotifications, PatchUserConfig and
  // SetNotificationSettings, in order. GetUnread is not recorded, so the live updates reading in
  // the background don't disturb a check that nothing was called.
  std::vector<std::string> methods() const {
    std::lock_guard lock(mu_);
    return methods_;
  }

  grpc::Status GetUnread(grpc::ServerContext*, const notifications::v1::GetUnreadRequest*,
                         notifications::v1::GetUnreadResponse* r) override {
    std::lock_guard lock(mu_);
    unreadCalls_++;
    r->set_unread_count(static_cast<int64_t>(unread_.size()));
    // Walks the list backwards to answer newest first, as the state's items are expected.
    for (auto it = unread_.rbegin(); it != unread_.rend(); ++it) *r->add_notifications() = *it;
    return grpc::Status::OK;
  }
  grpc::Status MarkRead(grpc::ServerContext*, const notifications::v1::MarkReadRequest* q,
                        notifications::v1::MarkReadResponse*) override {
    std::lock_guard lock(mu_);
    // Recorded before the failure check, so a refused call appears in methods() but not in
    // markedRead().
    methods_.push_back("MarkRead");
    if (markReadFails_ != grpc::StatusCode::OK) return {markReadFails_, "refused"};
    std::vector<std::string> ids(q->notification_ids().begin(), q->notification_ids().end());
    markedRead_.push_back(ids);
    // Removing the ids makes the next GetUnread report fewer: marking n1 of three leaves 2. Ids
    // not in the list are ignored.
    std::erase_if(unread_, [&](const notifications::v1::Notification& n) {
      return std::find(ids.begin(), ids.end(), n.id()) != ids.end();
    });
    return grpc::Status::OK;
  }
  grpc::Status MarkAllRead(grpc::ServerContext*, const notifications::v1::MarkAllReadRequest*,
                           notifications::v1::MarkAllReadResponse* r) override {
    std::lock_guard lock(mu_);
    methods_.push_back("MarkAllRead");
    // Taken before the list is cleared, or the answer would always be 0.
    r->set_marked_count(static_cast<int64_t>(unread_.size()));
    unread_.clear();
    return grpc::Status::OK;
  }
  grpc::Status ListNotifications(grpc::ServerContext*,
                                 const notifications::v1::ListNotificationsRequest* q,
                                 notifications::v1::ListNotificationsResponse* r) override {
    std::lock_guard lock(mu_);
    methods_.push_back("ListNotifications");
    // The request is only kept for lastList(). Its filters and limit have no effect on the answer,
    // which is the whole unread list, oldest first.
    lastList_ = *q;
    for (const auto& n : unread_) *r->add_notifications() = n;
    r->set_next_page_token("p2");
    return grpc::Status::OK;
  }
  grpc::Status GetUserConfig(grpc::ServerContext*, const notifications::v1::GetUserConfigRequest*,
                             notifications::v1::GetUserConfigResponse* r) override {
    std::lock_guard lock(mu_);
    // A fixed answer: PatchUserConfig stores nothing, so a later read still gives revision 7.
    auto* d = r->add_configs();
    d->set_domain("badges");
    d->set_revision(7);
    d->set_doc_json(R"({"dock_enabled":true})");
    return grpc::Status::OK;
  }
  grpc::Status PatchUserConfig(grpc::ServerContext*,
                               const notifications::v1::PatchUserConfigRequest* q,
                               notifications::v1::PatchUserConfigResponse* r) override {
    std::lock_guard lock(mu_);
    methods_.push_back("PatchUserConfig");
    auto* d = r->mutable_config();
    d->set_domain(q->domain());
    // Echoes the request with the revision raised by one, so an expected revision of 7 comes back
    // as 8. The expected revision is not compared with anything.
    d->set_revision(q->expected_revision() + 1);
    d->set_doc_json(q->doc_json());
    return grpc::Status::OK;
  }
  grpc::Status SetNotificationSettings(
      grpc::ServerContext*, const notifications::v1::SetNotificationSettingsRequest*,
      notifications::v1::SetNotificationSettingsResponse*) override {
    std::lock_guard lock(mu_);
    methods_.push_back("SetNotificationSettings");
    return grpc::Status::OK;
  }
  grpc::Status ListPending(grpc::ServerContext*, const notifications::v1::ListPendingRequest*,
                           notifications::v1::ListPendingResponse* r) override {
    std::lock_guard lock(mu_);
    // Listing removes nothing, so repeated calls return the same banners until Acknowledge takes
    // them out.
    for (const auto& n : pending_) *r->add_notifications() = n;
    return grpc::Status::OK;
  }
  grpc::Status Acknowledge(grpc::ServerContext*, const notifications::v1::AcknowledgeRequest* q,
                           notifications::v1::AcknowledgeResponse*) override {
    std::lock_guard lock(mu_);
    std::vector<std::string> ids(q->notification_ids().begin(), q->notification_ids().end());
    // The ids are recorded even when none of them is pending.
    acknowledged_.push_back(ids);
    std::erase_if(pending_, [&](const notifications::v1::Notification& n) {
      return std::find(ids.begin(), ids.end(), n.id()) != ids.end();
    });
    return grpc::Status::OK;
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mu_;
  std::vector<notifications::v1::Notification> unread_;
  std::vector<notifications::v1::Notification> pending_;
  std::vector<std::vector<std::string>> acknowledged_;
  // OK stands for no scripted failure.
  grpc::StatusCode markReadFails_ = grpc::StatusCode::OK;
  std::vector<std::vector<std::string>> markedRead_;
  notifications::v1::ListNotificationsRequest lastList_;
  std::vector<std::string> methods_;
  int unreadCalls_ = 0;
};

// The access inbox of shared views: no notices, and the ids marked read.
class FakeAccessInbox final : public dashboards::v2::ViewsService::Service {
 public:
  // The unread access notices the inbox reports (it lists none).
  void SetUnread(int64_t n) {
    std::lock_guard lock(mu_);
    unread_ = n;
  }
  std::vector<std::vector<std::string>> markedRead() const {
    std::lock_guard lock(mu_);
    return marked_;
  }
  int inboxCalls() const {
    std::lock_guard lock(mu_);
    return inboxCalls_;
  }
  grpc::Status GetAccessInbox(grpc::ServerContext*, const dashboards::v2::GetAccessInboxRequest*,
                              dashboards::v2::GetAccessInboxResponse* r) override {
    std::lock_guard lock(mu_);
    inboxCalls_++;
    // Only the count is filled in, so an inbox can report unread notices while listing none.
    r->set_unread_count(unread_);
    return grpc::Status::OK;
  }
  grpc::Status MarkAccessRead(grpc::ServerContext*, const dashboards::v2::MarkAccessReadRequest* q,
                              dashboards::v2::MarkAccessReadResponse*) override {
    std::lock_guard lock(mu_);
    // Only records the ids. The unread count stays as SetUnread left it, so marking a notice does
    // not lower it.
    marked_.emplace_back(q->ids().begin(), q->ids().end());
    return grpc::Status::OK;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> marked_;
  int inboxCalls_ = 0;
  int64_t unread_ = 0;
};

// A Watch that sends each pushed frame, and heartbeats in between, until the call ends.
class FakeWatch final : public realtime::v2::RealtimeService::Service {
 public:
  // Frames queue up, so one pushed before a Watch is open is sent once a stream runs. Each frame
  // goes to a single Watch, the one that pops it.
  void Push(realtime::v2::WatchResponse frame) {
    {
      std::lock_guard lock(mu_);
      frames_.push_back(std::move(frame));
    }
    // Notified after the lock is released, so a woken Watch can take the mutex at once.
    cv_.notify_all();
  }
  // A domain frame, as the backend sends when those domains changed.
  void PushDomains(std::vector<std::string> domains) {
    realtime::v2::WatchResponse f;
    for (auto& d : domains) f.add_domains(d);
    Push(std::move(f));
  }
  // Counts the Watch calls begun, including those that have ended.
  int watches() const {
    std::lock_guard lock(mu_);
    return watches_;
  }

  // Sends one opening frame and then drains the queue, occupying its server thread until the
  // client cancels or a write fails.
  grpc::Status Watch(grpc::ServerContext* ctx, const realtime::v2::WatchRequest*,
                     grpc::ServerWriter<realtime::v2::WatchResponse>* writer) override {
    {
      std::lock_guard lock(mu_);
      watches_++;
    }
    // The first frame makes the stream live.
    realtime::v2::WatchResponse first;
    first.set_sync_all(true);
    // Write returns false once the stream is closed, and then there is nobody left to serve.
    if (!writer->Write(first)) return grpc::Status::OK;
    std::unique_lock lock(mu_);
    while (!ctx->IsCancelled()) {
      if (frames_.empty()) {
        // Cancelling the call does not signal cv_, so the wait is limited to 100 ms to let the
        // loop check IsCancelled again. A wake without a frame only goes round once more.
        cv_.wait_for(lock, std::chrono::milliseconds(100));
        continue;
      }
      realtime::v2::WatchResponse f = frames_.front();
      frames_.pop_front();
      // The frame is copied and popped under the lock but written without it, so a slow client
      // can't block Push or watches(). The lock is taken again before frames_ is next read.
      lock.unlock();
      bool ok = writer->Write(f);
      lock.lock();
      if (!ok) break;
    }
    return grpc::Status::OK;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<realtime::v2::WatchResponse> frames_;
  int watches_ = 0;
};

}  // namespace tessaron::desktop::testing
