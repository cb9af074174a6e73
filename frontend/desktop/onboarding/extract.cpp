#include "frontend/desktop/onboarding/extract.h"

#include <algorithm>
#include <utility>

#include "core/utf8.h"
#include "frontend/desktop/onboarding/rows.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::onboarding {
namespace {

using browserconnector::SiteObservation;
using browserconnector::SiteRecord;

constexpr int kMaxRows = 40;
constexpr int kTitleRunes = 140;
constexpr std::string_view kGmailHost = "mail.google.com";

struct SelectorRow {
  std::string_view rows;
  // Empty: the whole row's text as "text".
  std::vector<std::pair<std::string_view, std::string_view>> fields;
};

const SelectorRow* selectorsFor(std::string_view key) {
  static const auto* table = new std::vector<std::pair<std::vector<std::string_view>, SelectorRow>>{
      {{"gmail"},
       {"tr.zA",
        {{"sender", ".yW"},
         {"subject", ".bog, .bqe"},
         {"snippet", ".y2"},
         {"time", ".xW"},
         {"unread", ".zF"}}}},
      {{"outlook"}, {R"([role="option"], [data-convid])", {}}},
      {{"slack"}, {R"([role="listitem"], .c-virtual_list__item)", {}}},
      {{"teams"}, {R"([data-tid="chat-pane-item"], [role="listitem"])", {}}},
      {{"fireflies"},
       {R"([data-testid*="meeting"], [class*="meeting"], tr, [role="listitem"], a[href*="/view/"])",
        {}}},
      {{"fathom"},
       {R"([data-testid*="call"], [class*="call"], [role="listitem"], article, tr)", {}}},
      {{"gong"}, {R"(tr, [role="row"], [role="listitem"], [class*="call"])", {}}},
      {{"zoom"}, {R"(tr, [role="row"], [role="listitem"], [class*="recording"])", {}}},
      {{"otter"},
       {R"([data-testid*="conversation"], [role="listitem"], article, [class*="conversation"])",
        {}}},
      {{"notion"}, {R"([data-block-id], [role="listitem"], [role="row"], .notion-selectable)", {}}},
      {{"loom", "gmeet", "grain", "readai"},
       {R"(article, [role="listitem"], [role="row"], tr, [class*="recording"], [class*="meeting"])",
        {}}},
  };
  for (const auto& [keys, row] : *table) {
    for (std::string_view k : keys) {
      if (k == key) return &row;
    }
  }
  return nullptr;
}

// Members of a wrong type make the whole answer unreadable; null reads as absent.
bool readString(const core::Json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

}  // namespace

core::Result<ObserveResponse> decodeObserveResponse(std::string_view body) {
  const core::Error bad = core::Error::New("unreadable observation");
  ObserveResponse out;
  if (core::TrimSpace(body).empty()) return out;
  auto parsed = core::ParseJson(body);
  if (!parsed.ok()) return bad;
  if (parsed->is_null()) return out;
  if (!parsed->is_object()) return bad;
  const core::Json& v = *parsed;
  if (!readString(v, "state", &out.state) || !readString(v, "title", &out.title)) return bad;
  if (auto it = v.find("at_end"); it != v.end() && !it->is_null()) {
    if (!it->is_boolean()) return bad;
    out.atEnd = it->get<bool>();
  }
  if (auto it = v.find("rows"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return bad;
    // Both requests ask for at most kMaxRows rows; more is not a page this reads.
    out.rows.reserve(std::min<size_t>(it->size(), kMaxRows));
    for (const core::Json& r : *it) {
      if (out.rows.size() == size_t(kMaxRows)) break;
      ObservedSnapshotRow row;
      if (!r.is_null()) {
        if (!r.is_object()) return bad;
        if (!readString(r, "text", &row.Text) || !readString(r, "href", &row.Href) ||
            !readString(r, "sender", &row.Sender) || !readString(r, "subject", &row.Subject) ||
            !readString(r, "snippet", &row.Snippet) || !readString(r, "time", &row.Time) ||
            !readString(r, "unread", &row.Unread)) {
          return bad;
        }
      }
      out.rows.push_back(std::move(row));
    }
  }
  return out;
}

namespace {

// One observe command within timeout. An empty answer decodes to an empty state.
core::Result<ObserveResponse> observeOnce(const core::Context& ctx,
                                          browserconnector::Broker& broker,
                                          const std::string& sourceID,
                                          const std::string& ownerScope, const std::string& origin,
                                          const std::string& url, core::Json extract,
                                          std::chrono::milliseconds timeout) {
  core::Json command = core::Json::object();
  command["op"] = "observe";
  command["origin"] = origin;
  command["url"] = url;
  command["extract"] = std::move(extract);
  auto text = core::WriteJson(command);
  if (!text.ok()) return text.error();
  auto [callCtx, cancel] = core::Context::WithTimeout(ctx, observeCallTimeout(timeout));
  auto answer = broker.Call(callCtx, sourceID, ownerScope, *text);
  cancel();
  if (!answer.ok()) return answer.error();
  return decodeObserveResponse(*answer);
}

// The declarative read goes as the selectors' request itself: the extension refuses one that
// names a mode.
core::Json structuredRequest(core::Json spec) { return spec; }

core::Json snapshotRequest() {
  core::Json spec = core::Json::object();
  spec["mode"] = "snapshot";
  spec["offset"] = 0;
  return spec;
}

void fillReady(SiteObservation* result, const ObserveResponse& response, SiteRowSignals signals,
               bool structured) {
  result->State = "ready";
  result->Title = synctext::scrubSyncText(response.title, kTitleRunes);
  result->AtEnd = structured || response.atEnd;
  result->Structured = structured;
  result->Meetings = std::move(signals.meetings);
  result->Emails = std::move(signals.emails);
  result->Chats = std::move(signals.chats);
}

}  // namespace

std::optional<core::Json> structuredExtractSpecForSite(std::string_view provider) {
  const SelectorRow* row = selectorsFor(core::ToLower(core::TrimSpace(provider)));
  if (!row) return std::nullopt;
  core::Json fields = core::Json::object();
  auto field = [](std::string_view selector) {
    core::Json f = core::Json::object();
    f["selector"] = selector;
    f["value"] = "text";
    return f;
  };
  if (row->fields.empty()) {
    fields["text"] = field("");
  } else {
    for (const auto& [name, selector] : row->fields) fields[std::string(name)] = field(selector);
  }
  core::Json spec = core::Json::object();
  spec["rows"] = row->rows;
  spec["limit"] = kMaxRows;
  spec["fields"] = std::move(fields);
  return spec;
}

std::chrono::milliseconds observeCallTimeout(std::chrono::milliseconds timeout) {
  return timeout > std::chrono::milliseconds::zero() ? timeout : kDefaultObserveCallTimeout;
}

core::Error observeSiteStructuredFirst(const core::Context& ctx, browserconnector::Broker& broker,
                                       const std::string& sourceID, const std::string& ownerScope,
                                       const std::string& origin, const SiteRecord& target,
                                       SiteObservation* result, core::Clock& clock) {
  *result = SiteObservation();
  const core::Time now = clock.Now();
  const std::string url = origin + "/";

  if (auto spec = structuredExtractSpecForSite(target.Provider)) {
    const bool meeting = target.Kind == browserconnector::kKindMeeting;
    const int tries = meeting ? 3 : 2;
    const auto pause = meeting ? kStructuredMeetingRetryPause : kStructuredRetryPause;
    for (int i = 0; i < tries; ++i) {
      auto answer = observeOnce(ctx, broker, sourceID, ownerScope, origin, url,
                                structuredRequest(*spec), target.ObservationTimeout);
      if (!answer.ok()) break;
      if (answer->state == "needs_login") {
        result->State = "needs_login";
        return {};
      }
      if (answer->state != "ready") break;
      if (!answer->rows.empty()) {
        StructuredSiteRows parsed = parseStructuredSiteRows(
            origin, target.Host, target.Kind, target.Provider, target.DisplayName,
            target.BrowserName, answer->title, answer->rows, now);
        if (parsed.ok) {
          fillReady(result, *answer, std::move(parsed.signals), true);
          return {};
        }
        // Anything but a recorder's list that is still filling in is better read as text.
        if (!meeting) break;
      }
      if (i + 1 < tries && pause > std::chrono::milliseconds::zero()) {
        if (core::Error err = clock.Sleep(ctx, pause)) return err;
      }
    }
  }

  auto answer = observeOnce(ctx, broker, sourceID, ownerScope, origin, url, snapshotRequest(),
                            target.ObservationTimeout);
  if (!answer.ok()) return answer.error();
  if (answer->state == "ready") {
    SiteRowSignals signals = parseObservedSnapshotSignals(
        origin, target.Host, target.Kind, target.Provider, target.DisplayName, target.BrowserName,
        answer->title, answer->rows, now);
    fillReady(result, *answer, std::move(signals), false);
    return {};
  }
  result->State = answer->state;
  return {};
}

GmailStructuredPage observeGmailStructuredPage(
    const core::Context& ctx, browserconnector::Broker& broker, const std::string& sourceID,
    const std::string& ownerScope, const std::string& origin, const std::string& pageURL,
    bool sentFolder, std::chrono::milliseconds timeout, core::Clock& clock) {
  GmailStructuredPage page;
  auto answer = observeOnce(ctx, broker, sourceID, ownerScope, origin, pageURL,
                            structuredRequest(*structuredExtractSpecForSite("gmail")), timeout);
  // An empty answer says nothing of the page: no state, as for a failed call.
  if (!answer.ok() || answer->state.empty()) return page;
  page.State = answer->state;
  if (answer->state != "ready") return page;
  if (answer->rows.empty()) {
    page.ok = true;
    return page;
  }
  StructuredSiteRows parsed =
      parseStructuredSiteRows(origin, kGmailHost, browserconnector::kKindEmail, "gmail", "Gmail",
                              "Chrome", answer->title, answer->rows, clock.Now());
  if (!parsed.ok) return page;
  page.Emails = std::move(parsed.signals.emails);
  if (sentFolder) {
    for (auto& email : page.Emails) {
      email.IsUnreplied = false;
      email.IsSent = true;
    }
  }
  page.ok = true;
  return page;
}

}  // namespace tessaron::onboarding
