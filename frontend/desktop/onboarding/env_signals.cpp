#include "frontend/desktop/onboarding/env_signals.h"

#include <functional>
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
  std::vector<Wanted> wanted;
  if (!hasSubstantiveMeetings(held.Meetings) && (meetingOverride || envSet("FIREFLIES_API_KEY"))) {
    wanted.push_back({"Fireflies", [&](const core::Context& c, localengine::BrowserSignals* out) {
                        if (!pulls.meetings) return false;
                        auto got = pulls.meetings(c, kFirefliesWebOrigin);
                        if (!got.ok() || got->empty()) return false;
                        for (auto& m : *got) out->Meetings.push_back(std::move(m));
                        return true;
                      }});
  }
  if (held.Emails.size() < kThinBelow &&
      (gmailOverride || envSet("GMAIL_ACCESS_TOKEN_A") || envSet("GMAIL_ACCESS_TOKEN_B"))) {
    wanted.push_back({"Gmail", [&](const core::Context& c, localengine::BrowserSignals* out) {
                        if (!pulls.gmail) return false;
                        auto got = pulls.gmail(c);
                        if (got.empty()) return false;
                        for (auto& e : got) out->Emails.push_back(std::move(e));
                        return true;
                      }});
  }
  if (!testBuild && held.Emails.size() < kThinBelow &&
      !synctext::firstNonEmptySync(
           {core::GetEnv("M365_ACCESS_TOKEN"), core::GetEnv("OUTLOOK_ACCESS_TOKEN")})
           .empty()) {
    wanted.push_back({"Outlook", [&](const core::Context& c, localengine::BrowserSignals* out) {
                        if (!pulls.graph) return false;
                        auto got = pulls.graph(c);
                        if (got.empty()) return false;
                        for (auto& e : got) out->Emails.push_back(std::move(e));
                        return true;
                      }});
  }
  if (held.Chats.size() < kThinBelow && (slackOverride || envSet("SLACK_BOT_TOKEN"))) {
    wanted.push_back({"Slack", [&](const core::Context& c, localengine::BrowserSignals* out) {
                        if (!pulls.slack) return false;
                        auto got = pulls.slack(c);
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
  } shared;
  std::vector<core::Task> tasks(wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    tasks[i].Start(pullCtx, std::string("env-pull-") + wanted[i].service,
                   [&, i](const core::Context& c) {
                     // Each pull fills its own record, so one hold of the lock adds its whole
                     // list and its name.
                     localengine::BrowserSignals mine;
                     bool gave = wanted[i].pull(c, &mine);
                     core::MutexLock lock(shared.mu);
                     localengine::BrowserSignals& r = shared.result;
                     if (gave) {
                       for (auto& m : mine.Meetings) r.Meetings.push_back(std::move(m));
                       for (auto& e : mine.Emails) r.Emails.push_back(std::move(e));
                       for (auto& m : mine.Chats) r.Chats.push_back(std::move(m));
                       r.ConnectedTools.push_back(wanted[i].service);
                     }
                     ++shared.finished;
                     shared.done.NotifyAll();
                   });
  }
  {
    core::MutexLock lock(shared.mu);
    while (shared.finished < wanted.size()) shared.done.Wait(shared.mu);
  }
  for (core::Task& t : tasks) t.Stop();
  cancel();
  core::MutexLock lock(shared.mu);
  return std::move(shared.result);
}

}  // namespace tessaron::onboarding
