// Harvested e-mails, meetings and chat messages made searchable: each screened, written as private
// documents of the verified identity under identifiers derived from the signal alone (so the
// same signal indexed again updates its document), and fed to the tool radar.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localingest/localingest.h"
#include "frontend/desktop/searchtools/searchtools.h"

namespace tessaron::searchtools {

namespace {

namespace ls = localsearch;

constexpr size_t kBatchSize = 24;
constexpr int kWindowChars = 1400;
constexpr size_t kShortIDChars = 12;
constexpr const char* kSep = " \u00b7 ";

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

std::string joinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += parts[i];
  }
  return out;
}

// A signal's time and whether it had one of its own.
struct SignalTime {
  core::Time at;
  bool own = false;
  // The time's part of an identifier: empty for a signal without a time of its own, whose stored
  // time is only the moment it was indexed.
  std::string identityPart() const { return own ? core::FormatRFC3339(at) : std::string(); }
  std::string day() const { return core::FormatRFC3339(at).substr(0, 10); }
};

SignalTime signalTime(core::Time t, core::Time now) {
  if (t == core::Time{}) return {std::chrono::floor<std::chrono::seconds>(now), false};
  return {std::chrono::floor<std::chrono::seconds>(t), true};
}

std::string originOf(std::string_view own, std::string_view fallback) {
  std::string o = trimmed(own);
  return o.empty() ? trimmed(fallback) : o;
}

bool allowed(const localingest::IngestDocument& d) {
  return localingest::ScreenDocument(localingest::SensitivityPolicy{}, d).allowed;
}

struct ChatMessage {
  SignalTime time;
  std::string sender;  // trimmed
  std::string text;    // trimmed
  std::string origin;
};

struct ChatBucket {
  std::string provider;
  std::string sourceID;
  std::string channel;  // as first seen
  std::string day;
  std::string origin;
  std::vector<ChatMessage> messages;
};

}  // namespace

std::vector<std::string> splitSearchTextWindows(std::string_view text, int n) {
  const std::string t = core::ToValidUTF8(core::TrimSpace(text));
  if (t.empty()) return {};
  if (n <= 0) n = kWindowChars;
  // Byte offsets of each character, and the end.
  std::vector<size_t> at;
  at.reserve(t.size() + 1);
  for (size_t i = 0; i < t.size();) {
    at.push_back(i);
    size_t len = 0;
    core::DecodeRune(std::string_view(t).substr(i), &len);
    i += len == 0 ? 1 : len;
  }
  const size_t count = at.size();
  at.push_back(t.size());
  const size_t width = static_cast<size_t>(n);
  if (count <= width) return {t};

  std::vector<std::string> out;
  auto keep = [&](size_t from, size_t to) {
    std::string w = trimmed(std::string_view(t).substr(at[from], at[to] - at[from]));
    if (!w.empty()) out.push_back(std::move(w));
  };
  size_t pos = 0;
  while (pos < count) {
    if (count - pos <= width) {
      keep(pos, count);
      break;
    }
    size_t cut = width;
    for (size_t i = width; i > width / 2; --i) {
      const char before = t[at[pos + i - 1]];
      if (before == ' ' || before == '\n') {
        cut = i;
        break;
      }
    }
    keep(pos, pos + cut);
    pos += cut;
  }
  if (out.empty()) out.push_back(t);
  return out;
}

std::string deterministicSearchSignalHash(const std::vector<std::string>& parts) {
  const core::Sha256Digest d = core::Sha256(joinParts(parts));
  return core::HexEncode(d).substr(0, 24);
}

std::string deterministicSearchUUID(const std::vector<std::string>& parts) {
  return core::NewUuidV5(core::kNamespaceOID, joinParts(parts)).String();
}

std::string normalizeSearchSignalProvider(std::string_view provider,
                                          std::string_view defaultProvider, std::string_view kind) {
  for (std::string_view p : {provider, defaultProvider, kind}) {
    std::string t = core::ToLower(core::TrimSpace(p));
    if (!t.empty()) return t;
  }
  return "workspace";
}

int64_t indexSignalsIntoLocalSearchAndRadar(const core::Context& ctx, const SignalIndexDeps& deps,
                                            std::string_view defaultProvider,
                                            std::string_view defaultOrigin,
                                            const localengine::BrowserSignals& bundle) {
  if (bundle.Emails.empty() && bundle.Meetings.empty() && bundle.Chats.empty() &&
      bundle.ConnectedTools.empty()) {
    return 0;
  }
  if (ctx.Done() || !deps.ensureReady || !deps.openStore) return 0;
  auto id = deps.ensureReady(ctx);
  if (!id.ok()) return 0;
  auto opened = deps.openStore(ctx, *id);
  if (!opened.ok() || *opened == nullptr) return 0;
  const std::shared_ptr<ls::Store> store = *opened;
  const std::string& tenant = id->tenant;
  const std::string& subject = id->subject;

  const core::Time now = deps.now ? deps.now() : core::SystemClock().Now();
  localengine::BrowserSignals radar;
  radar.ConnectedTools = bundle.ConnectedTools;
  int64_t count = 0;

  std::set<std::string> registered;
  auto registerSource = [&](const std::string& sourceID, const char* kind,
                            const std::string& provider) {
    if (ctx.Done() || !registered.insert(sourceID).second) return;
    ls::SourceRecord s;
    s.ID = sourceID;
    s.SourceKind = kind;
    s.DisplayName = provider;
    s.LastSyncedAt = now;
    (void)store->UpsertSource(ctx, s);  // a source row is a label; the documents do not need it
  };
  auto privateDoc = [&](ls::DocumentRecord& d) {
    d.TenantID = tenant;
    d.OwnerSubjectID = subject;
    d.VisibilityScope = "private";
  };

  for (const localengine::EmailSignal& e : bundle.Emails) {
    if (ctx.Done()) break;
    const std::string subjectLine = trimmed(e.Subject);
    const std::string snippet = trimmed(e.Snippet);
    if (subjectLine.empty() && snippet.empty()) continue;
    const std::string provider =
        normalizeSearchSignalProvider(e.Provider, defaultProvider, "email");
    const std::string origin = originOf(e.OriginURL, defaultOrigin);
    const SignalTime when = signalTime(e.ReceivedAt, now);
    const std::string body = snippet.empty() ? subjectLine : snippet;
    const std::string sourceID = "mail:" + provider;

    localingest::IngestDocument screen;
    screen.SourceID = sourceID;
    screen.Provider = provider;
    screen.Kind = "email";
    screen.Title = subjectLine;
    screen.Body = body;
    screen.Sender = e.Sender;
    screen.Recipients = e.Recipients;
    screen.OriginURL = origin;
    screen.OccurredAt = when.at;
    if (!allowed(screen)) continue;
    radar.Emails.push_back(e);
    registerSource(sourceID, "email", provider);

    ls::EmailInput mail;
    mail.SourceID = sourceID;
    mail.MessageID = deterministicSearchSignalHash(
        {"email", provider, e.Sender, subjectLine, when.identityPart(), body});
    mail.From = trimmed(e.Sender);
    mail.To = e.Recipients;
    mail.Subject = subjectLine.empty() ? "(no subject)" : subjectLine;
    mail.Date = when.at;
    mail.Body = body;
    mail.ExternalURI =
        origin.empty() ? core::Format("%s://message/%s", provider, mail.MessageID) : origin;
    mail.VisibilityScope = "private";
    mail.Provenance = {{"provider", provider}, {"source_kind", "email"}, {"origin_url", origin}};
    if (deps.indexEmail) {
      if (deps.indexEmail(ctx, *id, std::move(mail)).ok()) ++count;
    }
  }

  std::vector<ls::UpsertItem> items;
  for (const localengine::MeetingSignal& m : bundle.Meetings) {
    if (ctx.Done()) break;
    const std::string title = trimmed(m.Title);
    const std::string transcript = trimmed(m.Transcript);
    if (title.empty() && transcript.empty() && m.ActionItems.empty()) continue;
    const std::string provider =
        normalizeSearchSignalProvider(m.Provider, defaultProvider, "meeting");
    const std::string origin = originOf(m.OriginURL, defaultOrigin);
    const SignalTime when = signalTime(m.RecordedAt, now);
    const std::string sourceID = "meeting:" + provider;

    localingest::IngestDocument screen;
    screen.SourceID = sourceID;
    screen.Provider = provider;
    screen.Kind = "meeting";
    screen.Title = title;
    screen.Body = transcript;
    screen.Recipients = m.Participants;
    screen.OriginURL = origin;
    screen.OccurredAt = when.at;
    if (!allowed(screen)) continue;
    radar.Meetings.push_back(m);
    registerSource(sourceID, "transcript", provider);

    const std::string t = title.empty() ? "Meeting Transcript" : title;
    std::vector<std::string> people;
    for (const std::string& p : m.Participants) {
      std::string each = trimmed(p);
      if (!each.empty()) people.push_back(std::move(each));
    }
    std::string text = transcript;
    if (!m.ActionItems.empty()) {
      if (!text.empty()) text += "\n\n";
      text += "Action Items:\n";
      for (const std::string& a : m.ActionItems) {
        std::string item = trimmed(a);
        if (!item.empty()) text += "- " + item + "\n";
      }
    }
    text = trimmed(text);
    if (text.empty()) text = t;

    ls::UpsertItem it;
    ls::DocumentRecord& d = it.Document;
    d.ID = deterministicSearchUUID({"meeting", tenant, subject, provider, t, when.identityPart()});
    d.SourceID = sourceID;
    d.DocKind = "transcript";
    d.Title = t;
    d.OccurredAt = when.at;
    d.ExternalURI = origin.empty()
                        ? core::Format("%s://meeting/%s", provider, d.ID.substr(0, kShortIDChars))
                        : origin;
    d.Participants = people;
    d.EntityTokens = ls::ExtractEntityTokens(t + "\n" + core::Join(people, " ") + "\n" + text);
    d.Provenance = {{"provider", provider}, {"source_kind", "transcript"}, {"origin_url", origin}};
    privateDoc(d);
    const std::string header = people.empty()
                                   ? core::Format("Meeting: %s%sDate: %s", t, kSep, when.day())
                                   : core::Format("Meeting: %s%sParticipants: %s%sDate: %s", t,
                                                  kSep, core::Join(people, ", "), kSep, when.day());
    const std::vector<std::string> windows = splitSearchTextWindows(text, kWindowChars);
    for (size_t i = 0; i < windows.size(); ++i) {
      ls::ChunkRecord c;
      c.ID = deterministicSearchUUID({"meeting-chunk", d.ID, std::to_string(i)});
      c.ChunkKind = "transcript_window";
      c.Ordinal = static_cast<int>(i);
      c.OccurredAt = when.at;
      c.Title = t;
      c.Body = windows[i];
      c.ContextHeader = header;
      const int64_t start = 60 * static_cast<int64_t>(i);
      c.Locator = {{"start_sec", start},
                   {"end_sec", start + 60},
                   {"timestamp", (i < 10 ? "0" : "") + std::to_string(i) + ":00"},
                   {"provider", provider}};
      it.Chunks.push_back(std::move(c));
    }
    items.push_back(std::move(it));
  }

  std::map<std::string, ChatBucket> buckets;  // byte order of the keys
  for (const localengine::ChatSignal& c : bundle.Chats) {
    if (ctx.Done()) break;
    const std::string text = trimmed(c.Text);
    if (text.empty()) continue;
    const std::string provider = normalizeSearchSignalProvider(c.Provider, defaultProvider, "chat");
    const std::string origin = originOf(c.OriginURL, defaultOrigin);
    const SignalTime when = signalTime(c.SentAt, now);
    const std::string sourceID = "chat:" + provider;
    std::string channel = trimmed(c.Channel);
    if (channel.empty()) channel = "Direct Message";

    localingest::IngestDocument screen;
    screen.SourceID = sourceID;
    screen.Provider = provider;
    screen.Kind = "chat";
    screen.Body = text;
    screen.Sender = c.Sender;
    screen.Channel = c.Channel;
    screen.OriginURL = origin;
    screen.OccurredAt = when.at;
    if (!allowed(screen)) continue;
    radar.Chats.push_back(c);

    std::string key = provider;
    key.push_back('\0');
    key += core::ToLower(channel);
    key.push_back('\0');
    key += when.day();
    auto [b, fresh] = buckets.try_emplace(std::move(key));
    if (fresh) {
      b->second.provider = provider;
      b->second.sourceID = sourceID;
      b->second.channel = channel;
      b->second.day = when.day();
      b->second.origin = origin;
    }
    b->second.messages.push_back({when, trimmed(c.Sender), text, origin});
  }

  for (auto& [key, b] : buckets) {
    if (ctx.Done()) break;
    std::stable_sort(
        b.messages.begin(), b.messages.end(),
        [](const ChatMessage& x, const ChatMessage& y) { return x.time.at < y.time.at; });
    registerSource(b.sourceID, "chat", b.provider);
    const ChatMessage& first = b.messages.front();
    const std::string lowerChannel = core::ToLower(b.channel);

    ls::UpsertItem it;
    ls::DocumentRecord& d = it.Document;
    d.ID = deterministicSearchUUID({"chat-window", tenant, subject, b.provider, lowerChannel, b.day,
                                    first.sender, first.time.identityPart(), first.text});
    d.SourceID = b.sourceID;
    d.DocKind = "chat";
    d.Title = core::Format("%s%s%s", b.channel, kSep, b.provider);
    d.OccurredAt = b.messages.back().time.at;
    d.ExternalURI = b.origin.empty()
                        ? core::Format("%s://chat/%s", b.provider, d.ID.substr(0, kShortIDChars))
                        : b.origin;
    std::vector<std::string> lines;
    for (const ChatMessage& m : b.messages) {
      if (m.sender.empty()) continue;
      const bool seen =
          std::any_of(d.Participants.begin(), d.Participants.end(),
                      [&](const std::string& p) { return core::EqualFold(p, m.sender); });
      if (!seen) d.Participants.push_back(m.sender);
    }
    for (const ChatMessage& m : b.messages) {
      lines.push_back(m.sender.empty() ? m.text : m.sender + ": " + m.text);
    }
    d.EntityTokens = ls::ExtractEntityTokens(b.channel + "\n" + core::Join(lines, "\n"));
    d.Provenance = {{"provider", b.provider},
                    {"channel", b.channel},
                    {"source_kind", "chat"},
                    {"origin_url", b.origin}};
    privateDoc(d);
    const std::string header = core::Format("Channel: %s%sProvider: %s%sDate: %s", b.channel, kSep,
                                            b.provider, kSep, b.day);
    for (size_t j = 0; j < b.messages.size(); ++j) {
      const ChatMessage& m = b.messages[j];
      ls::ChunkRecord c;
      c.ID = deterministicSearchUUID({"chat-chunk", d.ID, std::to_string(j)});
      c.ChunkKind = "body";
      c.Ordinal = static_cast<int>(j);
      c.OccurredAt = m.time.at;
      c.Title = d.Title;
      c.ContextHeader = header;
      c.Body = lines[j];
      c.Locator = {{"channel", b.channel},
                   {"sender", m.sender},
                   {"provider", b.provider},
                   {"timestamp", core::FormatRFC3339(m.time.at)}};
      it.Chunks.push_back(std::move(c));
    }
    items.push_back(std::move(it));
  }

  for (size_t from = 0; from < items.size(); from += kBatchSize) {
    if (ctx.Done()) break;
    const size_t to = std::min(items.size(), from + kBatchSize);
    std::vector<ls::UpsertItem> batch(std::make_move_iterator(items.begin() + from),
                                      std::make_move_iterator(items.begin() + to));
    const int64_t n = static_cast<int64_t>(batch.size());
    core::Error err = deps.writeBatch ? deps.writeBatch(ctx, *store, std::move(batch))
                                      : store->UpsertBatch(ctx, std::move(batch));
    if (err.ok()) count += n;  // a failed batch is skipped; the next may still go in
  }

  if (deps.radar && !ctx.Done() &&
      (!radar.Emails.empty() || !radar.Meetings.empty() || !radar.Chats.empty() ||
       !radar.ConnectedTools.empty())) {
    (void)deps.radar->IngestSignals({}, localengine::ToJson(radar), localfs::ScanResult{});
  }
  return count;
}

}  // namespace tessaron::searchtools
