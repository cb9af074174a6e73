// Normalisation of raw activity events.
#include "backend/platform/discovery/events.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "backend/platform/discovery/internal.h"
#include "backend/platform/discovery/text.h"
#include "core/format.h"
#include "core/strings.h"

namespace tessaron::discovery {

size_t FactHash::operator()(const Fact& f) const noexcept {
  size_t h = std::hash<std::string>{}(f.Type);
  return h ^ (std::hash<std::string>{}(f.Value) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::vector<Fact> dedupeFacts(std::vector<Fact> facts) {
  if (facts.size() < 2) return facts;
  std::vector<Fact> out;
  out.reserve(facts.size());
  // Lists are short, so a scan of what is kept beats hashing; a long list gets a set of
  // positions in out, which never moves because it was reserved in full.
  constexpr size_t kScan = 24;
  auto hash = [&](size_t i) { return FactHash{}(out[i]); };
  auto same = [&](size_t a, size_t b) { return out[a] == out[b]; };
  std::unordered_set<size_t, decltype(hash), decltype(same)> seen(0, hash, same);
  for (Fact& f : facts) {
    if (f.Type.empty() || f.Value.empty()) continue;
    if (facts.size() <= kScan) {
      if (std::find(out.begin(), out.end(), f) != out.end()) continue;
      out.push_back(std::move(f));
      continue;
    }
    out.push_back(std::move(f));
    if (!seen.insert(out.size() - 1).second) out.pop_back();
  }
  return out;
}

namespace {

void Append(std::vector<Fact>& to, std::vector<Fact> from) {
  for (Fact& f : from) to.push_back(std::move(f));
}

std::string Audience(bool external) { return external ? "external" : "internal"; }

std::string TitleOrSubject(const RawEvent& e) {
  std::string t = internal::Trim(e.Title);
  return t.empty() ? internal::Trim(e.Subject) : t;
}

// The "file" fact of a base name and the ids in it; nothing for an empty base name.
void FileFacts(std::string_view base, std::vector<Fact>& facts) {
  if (base.empty()) return;
  std::string lower = internal::TrimLower(base);
  if (!lower.empty()) facts.push_back(Fact{"file", lower});
  Append(facts, extractIDsFromText(base));
}

void ThreadFact(const RawEvent& e, std::vector<Fact>& facts) {
  std::string t = internal::Trim(e.ThreadID);
  if (!t.empty()) facts.push_back(Fact{"thread", std::move(t)});
}

void SeriesFact(const RawEvent& e, std::vector<Fact>& facts) {
  std::string s = internal::Trim(e.SeriesID);
  if (!s.empty()) facts.push_back(Fact{"cal_series", std::move(s)});
}

struct User {
  std::string addr;
  std::string domain;
};

void NormalizeMessage(const User& user, const RawEvent& e, bool input, NormalizedEvent& n) {
  std::vector<std::string> audience;
  audience.reserve(1 + e.Recipients.size());
  audience.push_back(e.Sender);
  audience.insert(audience.end(), e.Recipients.begin(), e.Recipients.end());
  n.IsExternal = isExternalAudience(audience, user.domain);
  if (input) n.IsAutomated = isAutomatedSender(e.Sender);
  n.HasAttachment = !e.Attachments.empty();
  n.AttachmentExts = attachmentExts(e.Attachments);
  std::string exts = n.AttachmentExts.empty() ? "plain" : core::Join(n.AttachmentExts, "+");
  n.Template = core::Format("%s:%s+%s", e.Kind, Audience(n.IsExternal), exts);

  ThreadFact(e, n.Facts);
  Append(n.Facts, extractIDsFromText(e.Subject + " " + e.Snippet));
  for (const std::string& a : e.Attachments) FileFacts(baseFilename(a), n.Facts);
  Append(n.Facts, extractParticipantFacts(audience, user.addr, user.domain));

  n.SubjectTokens = tokenizeText(e.Subject);
  n.TextTokens = tokenizeText(e.Subject + " " + e.Snippet + " " + attachmentsAsText(e.Attachments));
  if (!e.Channel.empty()) n.Meta["chat_channel"] = e.Channel;
}

void NormalizeMeeting(const User& user, const RawEvent& e, NormalizedEvent& n) {
  std::vector<std::string> audience;
  audience.push_back(e.Sender);
  audience.push_back(e.Organizer);
  audience.insert(audience.end(), e.Recipients.begin(), e.Recipients.end());
  audience.insert(audience.end(), e.Attendees.begin(), e.Attendees.end());
  n.IsExternal = isExternalAudience(audience, user.domain);
  n.Template = "meeting:" + Audience(n.IsExternal);
  std::string title = TitleOrSubject(e);
  ThreadFact(e, n.Facts);
  SeriesFact(e, n.Facts);
  Append(n.Facts, extractIDsFromText(title + " " + e.Snippet));
  Append(n.Facts, extractParticipantFacts(audience, user.addr, user.domain));
  n.SubjectTokens = tokenizeText(title);
  n.TextTokens = tokenizeText(title + " " + e.Snippet);
}

void NormalizeCalendar(const User& user, const RawEvent& e, NormalizedEvent& n) {
  std::vector<std::string> audience;
  audience.push_back(e.Organizer);
  audience.insert(audience.end(), e.Attendees.begin(), e.Attendees.end());
  n.IsExternal = isExternalAudience(audience, user.domain);
  std::string rule = normalizeRRule(e.RRule);
  n.Template = core::Format("calendar:%s:%s", Audience(n.IsExternal), rule.empty() ? "none" : rule);
  std::string title = TitleOrSubject(e);
  SeriesFact(e, n.Facts);
  Append(n.Facts, extractIDsFromText(title));
  Append(n.Facts, extractParticipantFacts(audience, user.addr, user.domain));
  n.SubjectTokens = tokenizeText(title);
  n.TextTokens = n.SubjectTokens;
  n.Meta["rrule"] = rule;
  n.Meta["series_id"] = e.SeriesID;
  n.Meta["title"] = title;
  n.Meta["audience"] = Audience(n.IsExternal);
}

// A fact a browser write already carries, in the form the engine links on; nothing for a
// sensitive type or a blank value.
void ExtractedFact(const Fact& f, std::vector<Fact>& facts) {
  if (isSecretKey(f.Type) || internal::IsBlank(f.Value)) return;
  std::string type = internal::TrimLower(f.Type);
  if (type == "id") {
    auto id = canonicalWorkID(f.Value);
    facts.push_back(Fact{"id", id ? *id : internal::Upper(internal::Trim(f.Value))});
    return;
  }
  static const std::set<std::string, std::less<>> kKnown = {"org",    "file",   "repo",
                                                            "person", "thread", "cal_series"};
  if (kKnown.count(type)) {
    facts.push_back(Fact{type, internal::TrimLower(f.Value)});
    return;
  }
  std::vector<Fact> ids = extractIDsFromText(f.Value);
  if (ids.empty()) {
    if (auto id = canonicalWorkID(f.Value)) facts.push_back(Fact{"id", std::move(*id)});
    return;
  }
  Append(facts, std::move(ids));
}

void NormalizeBrowserWrite(const RawEvent& e, NormalizedEvent& n) {
  if (!e.TrustedClick) {
    n.Drop = true;
    n.Channel = "browser_write";
    return;
  }
  n.Role = "OUT";
  n.IsWriteIntent = true;
  std::string method = internal::Upper(internal::Trim(e.Method));
  if (method.empty()) method = "POST";
  std::set<std::string> fields;
  for (const std::string& k : e.FieldKeys) {
    std::string f = internal::TrimLower(k);
    if (f.empty() || isSecretKey(f)) continue;
    fields.insert(std::move(f));
  }
  auto [urlTmpl, urlFacts] = NormalizeURLTemplate(e.URL);
  n.Template = core::Format("web_write:%s %s [%s]", method, urlTmpl,
                            core::Join({fields.begin(), fields.end()}, ","));
  n.Meta["url_template"] = urlTmpl;
  n.Meta["method"] = method;
  n.Facts = std::move(urlFacts);
  for (const Fact& f : e.ExtractedFacts) ExtractedFact(f, n.Facts);
}

void NormalizeGitPush(const User& user, const RawEvent& e, NormalizedEvent& n) {
  std::string repo = internal::TrimLower(e.Repo);
  if (repo.empty()) repo = "unknown";
  n.Template = core::Format("git_push:%s:%s", repo, normalizeBranchTemplate(e.Branch));
  n.Facts.push_back(Fact{"repo", repo});
  Append(n.Facts, extractIDsFromText(e.Branch + " " + e.Subject + " " + e.Snippet));
  if (!e.Sender.empty())
    Append(n.Facts, extractParticipantFacts({e.Sender}, user.addr, user.domain));
  n.SubjectTokens = tokenizeText(e.Subject);
  n.TextTokens = tokenizeText(e.Subject + " " + e.Snippet);
}

}  // namespace

NormalizedEvent NormalizeEvent(std::string_view userEmail, const RawEvent& raw) {
  return NormalizeEvent(userEmail, RawEvent(raw));
}

NormalizedEvent NormalizeEvent(std::string_view userEmail, RawEvent&& raw) {
  User user;
  user.addr = parseEmailAddr(userEmail);
  user.domain = emailDomain(user.addr);

  NormalizedEvent n;
  n.Raw = std::move(raw);
  const RawEvent& e = n.Raw;
  const std::string& kind = e.Kind;

  if (kind == "email_in" || kind == "chat_in" || kind == "email_out" || kind == "chat_out") {
    bool input = kind == "email_in" || kind == "chat_in";
    n.Role = input ? "IN" : "OUT";
    n.Channel = (kind == "email_in" || kind == "email_out") ? "email" : "chat";
    NormalizeMessage(user, e, input, n);
  } else if (kind == "meeting") {
    n.Role = "IN";
    n.Channel = "meeting";
    NormalizeMeeting(user, e, n);
  } else if (kind == "calendar") {
    n.Role = "CALENDAR";
    n.Channel = "calendar";
    NormalizeCalendar(user, e, n);
  } else if (kind == "file_read" || kind == "file_save") {
    n.Role = kind == "file_read" ? "STEP" : "OUT";
    n.Channel = kind;
    n.Template = kind + ":" + normalizePathTemplate(e.Path);
    FileFacts(baseFilename(e.Path), n.Facts);
  } else if (kind == "chrome_visit") {
    n.Channel = "chrome_visit";
    auto [urlTmpl, urlFacts] = NormalizeURLTemplate(e.URL);
    n.Template = "visit:" + urlTmpl;
    n.Facts = std::move(urlFacts);
    Append(n.Facts, extractIDsFromText(e.Title));
    bool hasID =
        std::any_of(n.Facts.begin(), n.Facts.end(), [](const Fact& f) { return f.Type == "id"; });
    if (hasID && urlEndsWithWriteVerb(urlTmpl)) {
      n.Role = "OUT";
      n.IsWriteIntent = true;
    } else {
      n.Role = "STEP";
    }
    n.SubjectTokens = tokenizeText(e.Title);
    n.TextTokens = n.SubjectTokens;
    n.Meta["url_template"] = urlTmpl;
  } else if (kind == "chrome_download") {
    n.Role = "OUT";
    n.Channel = "chrome_download";
    n.Template = "download:" + normalizeFilenameTemplate(e.Filename, true);
    FileFacts(baseFilename(e.Filename), n.Facts);
    if (!e.SourceURL.empty()) {
      auto [srcTmpl, srcFacts] = NormalizeURLTemplate(e.SourceURL);
      Append(n.Facts, std::move(srcFacts));
      std::string host = urlHost(e.SourceURL);
      if (!host.empty() && host != user.domain) n.Facts.push_back(Fact{"org", host});
      n.Meta["source_url_template"] = srcTmpl;
    }
    n.TextTokens = tokenizeText(attachmentsAsText({e.Filename}));
  } else if (kind == "browser_write") {
    NormalizeBrowserWrite(e, n);
  } else if (kind == "git_push") {
    n.Role = "OUT";
    n.Channel = "git_push";
    NormalizeGitPush(user, e, n);
  } else {
    n.Role = "STEP";
    n.Channel = kind;
    n.Template = "other:" + kind;
  }
  n.Facts = dedupeFacts(std::move(n.Facts));
  return n;
}

}  // namespace tessaron::discovery
