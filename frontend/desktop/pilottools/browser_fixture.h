// An in-process broker that answers as the browser extension would: live sessions that may
// appear some time after an open request, control channels, and scripted command answers, with
// every command recorded as sent.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/mutex.h"
#include "frontend/desktop/pilottools/browser_targets.h"

namespace tessaron::pilottools {

// Scripts a browser for tests: the setup methods fill tables that the BrowserBroker overrides
// read, and sent() and opened() hand back copies of what was recorded. One mutex guards the
// tables, so setup, calls and checks may come from different threads. No timer runs: openSite only
// stamps the time, and active works out from the clock which delayed sites are live by then. The
// owner filters active and controls, while openSite ignores it and call merely records it.
class FakeBroker final : public BrowserBroker {
 public:
  struct Sent {
    std::string sourceID;
    std::string owner;
    core::Json command;
    // What was left of the call's time limit when it arrived.
    std::chrono::milliseconds budget{0};
  };

  // A live session of the owner.
  void addSite(const std::string& origin, const std::string& sourceID,
               const std::string& owner = "owner-a", const std::string& browser = "Edge") {
    core::MutexLock lock(mu_);
    sites_.push_back(site(origin, sourceID, owner, browser));
  }
  // A site that goes live `after` the open request of its origin.
  void addSiteOnOpen(const std::string& origin, const std::string& sourceID,
                     std::chrono::milliseconds after, const std::string& owner = "owner-a") {
    core::MutexLock lock(mu_);
    // Keyed by the exact origin text, so the later openSite must spell it the same way. A second
    // entry for an origin replaces the first.
    onOpen_[origin] = {site(origin, sourceID, owner, "Chrome"), after};
  }
  void addControl(const std::string& owner = "owner-a") {
    core::MutexLock lock(mu_);
    controls_.push_back(owner);
  }
  void setOpenError(core::Error err) {
    core::MutexLock lock(mu_);
    // Stays in force for later openSite calls until it is set again.
    openError_ = std::move(err);
  }
  // The answer to each command of that op; an error answers the call with it.
  void answer(const std::string& op, core::Result<std::string> reply) {
    core::MutexLock lock(mu_);
    // Replaces an earlier answer for the op. Unlike operator[], insert_or_assign does not need a
    // default-constructible Result.
    answers_.insert_or_assign(op, std::move(reply));
  }
  std::vector<Sent> sent() {
    core::MutexLock lock(mu_);
    return sent_;
  }
  std::vector<std::string> opened() {
    core::MutexLock lock(mu_);
    return opened_;
  }

  std::vector<browserconnector::ActiveSession> active(const std::string& owner) override {
    core::MutexLock lock(mu_);
    std::vector<browserconnector::ActiveSession> out;
    for (const auto& s : sites_) {
      if (s.registration.OwnerScope == owner) out.push_back(s);
    }
    auto now = std::chrono::steady_clock::now();
    for (const auto& [origin, pending] : onOpen_) {
      auto at = openedAt_.find(origin);
      // A delayed site counts only once its origin was opened without error. With `after` at 50 ms
      // and the open at time 0, a look at 30 ms leaves it out and one at 50 ms includes it.
      if (at != openedAt_.end() && now >= at->second + pending.after &&
          pending.site.registration.OwnerScope == owner) {
        out.push_back(pending.site);
      }
    }
    return out;
  }
  std::vector<browserconnector::Control> controls(const std::string& owner) override {
    core::MutexLock lock(mu_);
    std::vector<browserconnector::Control> out;
    for (const std::string& o : controls_) {
      // One entry per addControl call, so an owner added twice shows two channels with the same
      // instance name, such as "instance-owner-a".
      if (o == owner) out.push_back({"instance-" + o, "Google Chrome"});
    }
    return out;
  }
  core::Error openSite(const core::Context&, const std::string&,
                       const std::string& origin) override {
    core::MutexLock lock(mu_);
    // Recorded before the error check, so opened() also lists attempts that were made to fail.
    opened_.push_back(origin);
    if (openError_) return openError_;
    // Reached only on success, so a failed open never starts the delay. Opening the same origin
    // again restarts it, and a delayed site that was already live disappears until the delay has
    // passed once more.
    openedAt_[origin] = std::chrono::steady_clock::now();
    return {};
  }
  core::Result<std::string> call(const core::Context& ctx, const std::string& sourceID,
                                 const std::string& owner, std::string_view command) override {
    core::Json parsed = core::ParseJson(command).value_or(core::Json());
    // Stays zero when the context has no deadline. Measured before taking the lock, so waiting for
    // the mutex does not shrink it; a deadline already passed gives a negative value.
    std::chrono::milliseconds budget{0};
    if (auto deadline = ctx.Deadline()) {
      budget = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                     core::Context::Clock::now());
    }
    core::MutexLock lock(mu_);
    sent_.push_back({sourceID, owner, parsed, budget});
    // Text that does not parse, or is not an object, is still recorded and gets the empty op,
    // which fails unless an answer was set for that op. The source ID is not checked against the
    // sites.
    std::string op = parsed.is_object() ? parsed.value("op", "") : "";
    auto it = answers_.find(op);
    if (it == answers_.end()) return core::Error::New("connected browser unavailable");
    return it->second;
  }

 private:
  struct Pending {
    browserconnector::ActiveSession site;
    std::chrono::milliseconds after{0};
  };
  static browserconnector::ActiveSession site(const std::string& origin,
                                              const std::string& sourceID, const std::string& owner,
                                              const std::string& browser) {
    browserconnector::ActiveSession s;
    s.grant.ID = "grant-" + sourceID;
    s.grant.Origin = origin;
    s.grant.BrowserName = browser;
    // The owner stored here is what active filters on.
    s.registration = {sourceID, owner};
    return s;
  }

  core::Mutex mu_;
  std::vector<browserconnector::ActiveSession> sites_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, Pending> onOpen_ TESSARON_GUARDED_BY(mu_);
  // Time of the latest successful open of each origin; no entry means the delay has not started.
  std::map<std::string, std::chrono::steady_clock::time_point> openedAt_ TESSARON_GUARDED_BY(mu_);
  std::vector<std::string> controls_ TESSARON_GUARDED_BY(mu_);
  std::vector<std::string> opened_ TESSARON_GUARDED_BY(mu_);
  core::Error openError_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, core::Result<std::string>> answers_ TESSARON_GUARDED_BY(mu_);
  std::vector<Sent> sent_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace tessaron::pilottools
