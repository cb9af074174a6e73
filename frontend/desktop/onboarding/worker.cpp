#include "frontend/desktop/onboarding/worker.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "core/crypto.h"
#include "core/format.h"
#include "core/json.h"
#include "frontend/desktop/browserconnector/weburl.h"
#include "frontend/desktop/onboarding/extract.h"
#include "frontend/desktop/onboarding/rows.h"

namespace tessaron::onboarding {

using localengine::ChatSignal;
using localengine::EmailSignal;
using localengine::MeetingSignal;

namespace {

constexpr int kLastPage = 6;
constexpr size_t kGmailEmailCap = 160;

std::chrono::milliseconds orFallback(std::chrono::milliseconds v, std::chrono::milliseconds fb) {
  return v > std::chrono::milliseconds::zero() ? v : fb;
}

bool sameProvider(std::string_view provider, std::string_view want) {
  return browserconnector::lowerASCII(provider) == want;
}

// The signals collected so far, each kind in the order first seen with its de-duplication index.
struct Collected {
  std::vector<MeetingSignal> meetings;
  std::set<std::string> meetingKeys;
  std::vector<EmailSignal> emails;
  std::map<std::string, size_t> emailIndex;
  std::vector<ChatSignal> chats;
  std::set<std::string> chatKeys;

  int64_t total() const {
    return static_cast<int64_t>(meetings.size() + emails.size() + chats.size());
  }

  int addMeetings(std::vector<MeetingSignal> in) {
    int added = 0;
    for (MeetingSignal& m : in) {
      if (!meetingKeys.insert(siteSyncMeetingKey(m)).second) continue;
      meetings.push_back(std::move(m));
      ++added;
    }
    return added;
  }

  int addChats(std::vector<ChatSignal> in) {
    int added = 0;
    for (ChatSignal& c : in) {
      if (!chatKeys.insert(siteSyncChatKey(c)).second) continue;
      chats.push_back(std::move(c));
      ++added;
    }
    return added;
  }

  // The same message seen twice (an inbox row and its Sent copy) is kept once, with what the
  // second sighting knows that the first did not.
  int addEmails(std::vector<EmailSignal> in) {
    int added = 0;
    for (EmailSignal& e : in) {
      auto [primary, secondary] = siteSyncEmailKeys(e);
      auto found = emailIndex.find(primary);
      if (found == emailIndex.end() && !secondary.empty()) found = emailIndex.find(secondary);
      if (found != emailIndex.end()) {
        EmailSignal& have = emails[found->second];
        if (e.IsSent) {
          have.IsSent = true;
          have.IsUnreplied = false;
          if (have.SentBody.empty()) have.SentBody = e.SentBody;
        }
        if (have.Recipients.empty()) have.Recipients = e.Recipients;
        continue;
      }
      size_t at = emails.size();
      emails.push_back(std::move(e));
      emailIndex[primary] = at;
      if (!secondary.empty()) emailIndex[secondary] = at;
      ++added;
    }
    return added;
  }

  int add(std::vector<MeetingSignal> m, std::vector<EmailSignal> e, std::vector<ChatSignal> c) {
    return addMeetings(std::move(m)) + addEmails(std::move(e)) + addChats(std::move(c));
  }

  void replaceMeetings(std::vector<MeetingSignal> list) {
    meetings.clear();
    meetingKeys.clear();
    addMeetings(std::move(list));
  }
};

// The scrolled snapshot of page p, members in key order as the extension's tests expect.
std::string snapshotCommand(const std::string& origin, int page) {
  core::Json extract = core::Json::object();
  extract["from"] = page - 1;
  extract["mode"] = "snapshot";
  extract["offset"] = 0;
  extract["scroll"] = page;
  core::Json command = core::Json::object();
  command["extract"] = std::move(extract);
  command["op"] = "observe";
  command["origin"] = origin;
  command["url"] = origin + "/";
  return core::WriteJsonOrNull(command);
}

}  // namespace

std::chrono::milliseconds siteSyncLimit() {
  return orFallback(settings().siteSyncLimit, kSiteSyncLimitFallback);
}
std::chrono::milliseconds extensionCallLimit() {
  return orFallback(settings().extensionCallLimit, kExtensionCallLimit);
}
std::chrono::milliseconds discoveryWait() {
  return orFallback(settings().discoveryWait, kDiscoveryWaitFallback);
}

void runSiteSyncWorker(const core::Context& ctx, const SiteSyncDeps& deps,
                       const SiteSyncReport& report, const std::string& key,
                       const std::string& origin, const std::string& host,
                       const SiteSyncSite& site) {
  core::Clock& clock = deps.clock != nullptr ? *deps.clock : core::SystemClock();
  auto alive = [&] { return !ctx.Done(); };
  const std::string noun = siteSyncNoun(site.Kind);
  const std::string label = siteSyncLabel(site.DisplayName, site.SiteID);
  const std::chrono::milliseconds callLimit = extensionCallLimit();

  SiteSyncStatus record;
  record.Origin = origin;
  record.SiteID = site.SiteID;
  record.Provider = site.Provider;
  record.Stage = std::string(kStageDownloading);
  record.Detail = core::Format("Downloading recent %s from %s…", noun, label);
  auto send = [&](std::string_view stage, std::string detail) {
    record.Stage = std::string(stage);
    record.Detail = std::move(detail);
    if (report) report(key, record);
  };
  auto downloading = [&](int64_t pages, int64_t items, std::string detail) {
    record.PagesScanned = pages;
    record.ItemsDownloaded = items;
    send(kStageDownloading, std::move(detail));
  };
  auto markNeedsLogin = [&] {
    if (deps.setBrowserNeedsLogin) deps.setBrowserNeedsLogin(origin, true);
  };

  Collected got;
  std::string sourceID;
  std::string browserName = "Chrome";
  bool page1Done = false;
  bool page1AtEnd = false;
  if (site.Seed) {
    sourceID = site.Seed->SourceID;
    browserName = site.Seed->BrowserName.empty() ? "Chrome" : site.Seed->BrowserName;
    page1Done = site.Seed->Page1Done;
    page1AtEnd = site.Seed->Page1AtEnd;
    got.add(site.Seed->Meetings, site.Seed->Emails, site.Seed->Chats);
  }

  browserconnector::Broker* broker = site.Broker.get();
  if (broker != nullptr && !site.Owner.empty() && sourceID.empty()) {
    for (const browserconnector::ActiveSession& s : broker->Active(site.Owner)) {
      if (browserconnector::lowerASCII(s.grant.Origin) == browserconnector::lowerASCII(origin)) {
        sourceID = s.registration.SourceID;
        browserName = browserconnector::normalizeConnectedBrowserName(s.grant.BrowserName);
        break;
      }
    }
  }

  int64_t pages = 0;
  bool needsLogin = false;
  if (broker != nullptr && !site.Owner.empty() && !sourceID.empty() && !page1AtEnd) {
    int scrollFrom = 0;  // 0: nothing is scrolled
    bool gmailFollowUp = false;
    if (page1Done) {
      pages = 1;
      scrollFrom = 2;
    } else if (alive()) {
      browserconnector::SiteRecord target;
      target.Host = host;
      target.Kind = site.Kind;
      target.Provider = site.Provider;
      target.DisplayName = site.DisplayName;
      target.BrowserName = browserName;
      target.ObservationTimeout = callLimit;
      browserconnector::SiteObservation first;
      core::Error err = observeSiteStructuredFirst(ctx, *broker, sourceID, site.Owner, origin,
                                                   target, &first, clock);
      if (!err && first.State == "needs_login") {
        markNeedsLogin();
        needsLogin = true;
      } else if (!err && first.State == "ready") {
        got.add(std::move(first.Meetings), std::move(first.Emails), std::move(first.Chats));
        pages = 1;
        downloading(1, got.total(),
                    core::Format("Downloaded %d %s from %s…", got.total(), noun, label));
        if (!first.Structured && !first.AtEnd) scrollFrom = 2;
        gmailFollowUp = first.Structured && sameProvider(site.Provider, "gmail");
      }
    }

    if (gmailFollowUp && alive()) {
      for (std::string_view page :
           {"/mail/u/0/#inbox/p2", "/mail/u/0/#inbox/p3", "/mail/u/0/#inbox/p4"}) {
        if (!alive() || got.emails.size() >= kGmailEmailCap) break;
        GmailStructuredPage read =
            observeGmailStructuredPage(ctx, *broker, sourceID, site.Owner, origin,
                                       origin + std::string(page), false, callLimit, clock);
        if (read.State == "needs_login") {
          markNeedsLogin();
          needsLogin = true;
          break;
        }
        if (!read.ok || read.Emails.empty() || got.addEmails(std::move(read.Emails)) == 0) break;
        ++pages;
        downloading(pages, got.total(),
                    core::Format("Downloaded %d emails across %d Gmail pages…",
                                 static_cast<int64_t>(got.emails.size()), pages));
      }
      if (!needsLogin && alive() && got.emails.size() < kGmailEmailCap) {
        GmailStructuredPage read =
            observeGmailStructuredPage(ctx, *broker, sourceID, site.Owner, origin,
                                       origin + "/mail/u/0/#sent", true, callLimit, clock);
        if (read.ok && read.State == "ready" && got.addEmails(std::move(read.Emails)) > 0) {
          ++pages;
          downloading(pages, got.total(),
                      core::Format("Downloaded %d Gmail inbox + sent emails…",
                                   static_cast<int64_t>(got.emails.size())));
        }
      }
    }

    for (int p = scrollFrom; scrollFrom > 0 && p <= kLastPage && alive(); ++p) {
      auto [callCtx, cancel] = core::Context::WithTimeout(ctx, callLimit);
      auto answer = broker->Call(callCtx, sourceID, site.Owner, snapshotCommand(origin, p));
      cancel();
      if (!answer.ok()) break;
      auto page = decodeObserveResponse(*answer);
      if (!page.ok()) break;
      if (page->state == "needs_login") {
        markNeedsLogin();
        needsLogin = true;
        break;
      }
      if (page->state != "ready") break;
      SiteRowSignals signals =
          parseObservedSnapshotSignals(origin, host, site.Kind, site.Provider, site.DisplayName,
                                       browserName, page->title, page->rows, clock.Now());
      int added =
          got.add(std::move(signals.meetings), std::move(signals.emails), std::move(signals.chats));
      downloading(
          p, got.total(),
          core::Format("Downloaded %d %s across %d page(s) from %s…", got.total(), noun, p, label));
      pages = p;
      if (page->atEnd || added == 0) break;
    }
  }

  if (sameProvider(site.Provider, "fireflies") && !hasSubstantiveMeetings(got.meetings) &&
      alive() && deps.fetchFirefliesAPIMeetings) {
    auto pulled = deps.fetchFirefliesAPIMeetings(ctx, origin);
    if (pulled.ok() && !pulled->empty()) {
      // Rows that are no meeting (a loading list, the recorder's own pages) give way to the
      // API's meetings.
      std::vector<MeetingSignal> list;
      for (const MeetingSignal& m : got.meetings) {
        if (isSubstantiveMeeting(m)) list.push_back(m);
      }
      got.replaceMeetings(std::move(list));
      got.addMeetings(std::move(*pulled));
      pages = std::max<int64_t>(pages, 1);
      downloading(pages, static_cast<int64_t>(got.meetings.size()),
                  core::Format("Pulled %d meeting transcripts from Fireflies API…",
                               static_cast<int64_t>(got.meetings.size())));
    }
  }
  if (sameProvider(site.Provider, "gmail") && alive() && deps.fetchGmailAPIMessages) {
    if (got.addEmails(deps.fetchGmailAPIMessages(ctx)) > 0) {
      pages = std::max<int64_t>(pages, 1);
      downloading(pages, static_cast<int64_t>(got.emails.size()),
                  core::Format("Synced %d Gmail messages (Inbox + Sent)…",
                               static_cast<int64_t>(got.emails.size())));
    }
  }
  if ((sameProvider(site.Provider, "outlook") || sameProvider(site.Provider, "m365")) && alive() &&
      deps.fetchM365APISentMessages) {
    if (got.addEmails(deps.fetchM365APISentMessages(ctx)) > 0) {
      pages = std::max<int64_t>(pages, 1);
      downloading(pages, static_cast<int64_t>(got.emails.size()),
                  core::Format("Synced %d Outlook messages (Inbox + Sent)…",
                               static_cast<int64_t>(got.emails.size())));
    }
  }
  if (sameProvider(site.Provider, "slack") && alive() && deps.fetchSlackAPIMessages) {
    if (got.addChats(deps.fetchSlackAPIMessages(ctx)) > 0) {
      pages = std::max<int64_t>(pages, 1);
      downloading(pages, static_cast<int64_t>(got.chats.size()),
                  core::Format("Pulled %d Slack messages across workspace channels…",
                               static_cast<int64_t>(got.chats.size())));
    }
  }

  const int64_t total = got.total();
  if (!alive() && total == 0) return;
  if (needsLogin && total == 0) {
    record.Error = "needs_login";
    send(kStageError,
         core::Format("%s needs you to sign in before Tessaron can sync %s.", label, noun));
    return;
  }

  record.PagesScanned = pages;
  record.ItemsDownloaded = total;
  SiteSyncBatch batch;
  batch.SchemaVersion = std::string(kSiteSyncSchemaVersion);
  batch.BatchID = core::NewUuidV4().String();
  batch.SiteID = site.SiteID;
  batch.Provider = site.Provider;
  batch.Origin = origin;
  batch.DownloadedAt = clock.Now();
  batch.PagesScanned = pages;
  batch.Meetings = std::move(got.meetings);
  batch.Emails = std::move(got.emails);
  batch.Chats = std::move(got.chats);

  auto dir = onboardingSyncDir();
  if (!dir.ok()) {
    record.Error = dir.error().text();
    send(kStageError, "Could not locate private local cache directory.");
    return;
  }
  if (!alive()) return;
  auto saved = saveSiteSyncBatchAtomic(*dir, batch);
  if (!saved.ok()) {
    record.Error = saved.error().text();
    send(kStageError, "Could not save downloaded items locally.");
    return;
  }
  if (!alive()) {
    // A reset that came while the file was written has already emptied the folder.
    std::error_code ignored;
    std::filesystem::remove(*saved, ignored);
    return;
  }
  record.LocalFile = *saved;
  send(kStageSaved, core::Format("Saved %d %s %s locally.", total, label, noun));

  indexSiteSyncBatchIntoLocalSearch(ctx, deps.batch, batch);
  UploadResult uploaded =
      uploadSiteSyncBatch(ctx, deps.batch, key, &record, site.DisplayName, batch);
  record.Uploaded = uploaded.uploaded;
  record.UploadMode = uploaded.mode;

  send(kStageAnalyzing,
       site.Kind == browserconnector::kKindMeeting
           ? core::Format("Analyzing %d transcripts from %s with your files…", total, label)
           : core::Format("Analyzing %d %s %s with your local files…", total, label, noun));
  if (!alive()) return;

  int64_t proposals = 0;
  if (deps.ensureLocalFSEngine) deps.ensureLocalFSEngine();
  if (deps.LocalFSStartEngineDiscovery) {
    localengine::BrowserSignals signals;
    signals.Meetings = batch.Meetings;
    signals.Emails = batch.Emails;
    signals.Chats = batch.Chats;
    if (!site.DisplayName.empty()) signals.ConnectedTools.push_back(site.DisplayName);
    auto started = deps.LocalFSStartEngineDiscovery(ctx, signals);
    if (started.ok() && deps.waitEngineDiscovery) {
      auto [waitCtx, cancel] = core::Context::WithTimeout(ctx, discoveryWait());
      std::optional<localengine::DiscoveryBrief> brief = deps.waitEngineDiscovery(waitCtx);
      cancel();
      if (brief) proposals = static_cast<int64_t>(brief->Proposals.size());
    }
  }
  if (!alive()) return;

  record.AnalyzedCount = total;
  send(kStageReady, proposals == 0
                        ? core::Format("Ready — synced and analyzed %d %s %s.", total, label, noun)
                        : core::Format("Ready — analyzed %d %s %s (%d workflow proposals ready).",
                                       total, label, noun, proposals));
}

}  // namespace tessaron::onboarding
