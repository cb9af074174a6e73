#include "frontend/desktop/onboarding/env_signals.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/buildinfo.h"
#include "core/mutex.h"
#include "core/strings.h"
#include "core/task.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/batch.h"
#include "frontend/desktop/onboarding/pull_fireflies.h"
#include "frontend/desktop/onboarding/pull_gmail.h"
#include "frontend/desktop/onboarding/pull_graph.h"
#include "frontend/desktop/onboarding/pull_slack.h"
#include "frontend/desktop/onboarding/rows.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::onboarding {
namespace {

constexpr size_t kThinBelow = 10;
// How long past the limit the collection waits for a pull that has not yet returned.
constexpr std::chrono::seconds kEnvStragglerGrace{2};

bool isSet(std::string_view v) { return !core::TrimSpace(v).empty(); }
bool envSet(const char* name) { return isSet(core::GetEnv(name)); }

// What one pull gives: its items of one kind, already placed in the shared result.
using Pull = std::function<bool(const core::Context&, localengine::BrowserSignals*)>;

}  // namespace

EnvPulls defaultEnvPulls() {
  EnvPulls p;
  p.meetings = [](const core::Context& ctx, std::string_view origin) {
    return fetchFirefliesAPIMeetings(ctx, origin);
  };
  p.gmail = [](const core::Context& ctx) { return fetchGmailAPIMessages(ctx); };
  p.graph = [](const core::Context& ctx) { return fetchM365APISentMessages(ctx); };
  p.slack = [](const core::Context& ctx) { return fetchSlackAPIMessages(ctx); };
  return p;
}

localengine::BrowserSignals collectEnvAPISignals(const core::Context& ctx,
                                                 const localengine::BrowserSignals& held) {
  return collectEnvAPISignals(ctx, held, defaultEnvPulls(), core::build::TestFlag() == "1");
}

localengine::BrowserSignals collectEnvAPISignals(const core::Context& ctx,
                                                 const localengine::BrowserSignals& held,
                                                 const EnvPulls& pulls, bool testBuild) {
  const Settings s = settings();
  const bool meetingOverride = isSet(s.firefliesAPIURL);
  const bool gmailOverride = isSet(s.gmailAPIURL);
  const bool slackOverride = isSet(s.slackAPIURL);
  if (testBuild && !meetingOverride && !gmailOverride && !slackOverride) return {};

  struct Wanted {
    const char* service;
    Pull pull;
  };
  // The tasks hold what they use: a pull that outlives the wait below must find it still there.
  auto own = std::make_shared<const EnvPulls>(pulls);
  std::vector<Wanted> wanted;
  if (!hasSubstantiveMeetings(held.Meetings) && (meetingOverride || envSet("FIREFLIES_API_KEY"))) {
    wanted.push_back({"Fireflies", [own](const core::Context& c, localengine::BrowserSignals* out) {
                        const EnvPulls& p = *own;
                        if (!p.meetings) return false;
                        auto got = p.meetings(c, kFirefliesWebOrigin);
                        if (!got.ok() || got->empty()) return false;
                        for (auto& m : *got) out->Meetings.push_back(std::move(m));
                        return true;
                      }});
  }
  if (held.Emails.size() < kThinBelow &&
      (gmailOverride || envSet("GMAIL_ACCESS_TOKEN_A") || envSet("GMAIL_ACCESS_TOKEN_B"))) {
    wanted.push_back({"Gmail", [own](const core::Context& c, localengine::BrowserSignals* out) {
                        const EnvPulls& p = *own;
                        if (!p.gmail) return false;
                        auto got = p.gmail(c);
                        if (got.empty()) return false;
                        for (auto& e : got) out->Emails.push_back(std::move(e));
                        return true;
                      }});
  }
  if (!testBuild && held.Emails.size() < kThinBelow &&
      !synctext::firstNonEmptySync(
           {core::GetEnv("M365_ACCESS_TOKEN"), core::GetEnv("OUTLOOK_ACCESS_TOKEN")})
           .empty()) {
    wanted.push_back({"Outlook", [own](const core::Context& c, localengine::BrowserSignals* out) {
                        const EnvPulls& p = *own;
                        if (!p.graph) return false;
                        auto got = p.graph(c);
                        if (got.empty()) return false;
                        for (auto& e : got) out->Emails.push_back(std::move(e));
                        return true;
                      }});
  }
  if (held.Chats.size() < kThinBelow && (slackOverride || envSet("SLACK_BOT_TOKEN"))) {
    wanted.push_back({"Slack", [own](const core::Context& c, localengine::BrowserSignals* out) {
                        const EnvPulls& p = *own;
                        if (!p.slack) return false;
                        auto got = p.slack(c);
                        if (got.empty()) return false;
                        for (auto& m : got) out->Chats.push_back(std::move(m));
                        return true;
                      }});
  }
  if (wanted.empty()) return {};

  auto [pullCtx, cancel] = core::Context::WithTimeout(ctx, kEnvCollectionLimit);
  struct Shared {
    core::Mutex mu;
    localengine::BrowserSignals result TESSARON_GUARDED_BY(mu);
    size_t finished TESSARON_GUARDED_BY(mu) = 0;
    core::CondVar done;
  };
  auto shared = std::make_shared<Shared>();
  std::vector<core::Task> tasks(wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    tasks[i].Start(pullCtx, std::string("env-pull-") + wanted[i].service,
                   [shared, pull = wanted[i].pull,
                    service = std::string(wanted[i].service)](const core::Context& c) {
                     // Each pull fills its own record, so one hold of the lock adds its whole
                     // list and its name.
                     localengine::BrowserSignals mine;
                     bool gave = pull(c, &mine);
                     core::MutexLock lock(shared->mu);
                     localengine::BrowserSignals& r = shared->result;
                     if (gave) {
                       for (auto& m : mine.Meetings) r.Meetings.push_back(std::move(m));
                       for (auto& e : mine.Emails) r.Emails.push_back(std::move(e));
                       for (auto& m : mine.Chats) r.Chats.push_back(std::move(m));
                       r.ConnectedTools.push_back(service);
                     }
                     ++shared->finished;
                     shared->done.NotifyAll();
                   });
  }
  {
    // Every pull heeds the limit; one that still runs a moment after it is left to its task's
    // bounded stop, and what it gives then is not waited for.
    core::MutexLock lock(shared->mu);
    std::optional<std::chrono::steady_clock::time_point> ended;
    while (shared->finished < wanted.size()) {
      if (pullCtx.Done()) {
        auto now = std::chrono::steady_clock::now();
        if (!ended) ended = now;
        if (now - *ended > kEnvStragglerGrace) break;
      }
      shared->done.WaitFor(shared->mu, std::chrono::milliseconds(100));
    }
  }
  cancel();
  for (core::Task& t : tasks) t.Stop();
  core::MutexLock lock(shared->mu);
  return shared->result;
}

}  // namespace tessaron::onboarding
