// The radar's records as JSON, and the state file of one identity.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localingest/localingest.h"
#include "frontend/desktop/toolradar/internal.h"
#include "frontend/desktop/toolradar/toolradar.h"

namespace tessaron::toolradar {

namespace fs = std::filesystem;

namespace {

// A missing or empty value is not an error and leaves *out as it was. Text that is present but
// does not parse as RFC 3339 is an error, and through FromJson it fails the whole load.
core::Error readTime(const core::Json& j, std::string_view key, core::Time* out) {
  std::string text;
  if (core::Error err = core::ReadString(j, key, &text)) return err;
  if (text.empty()) return {};
  auto t = core::ParseRFC3339(text);
  if (!t.ok()) return t.error();
  *out = *t;
  return {};
}

}  // namespace

// Flags, counters and domains at their default are left out to keep the file small, while id,
// status and both seen times are written every time. A key added here needs its reader in
// FromJson, or the value is lost at the next load.
core::Json ToJson(const PersistedToolRecord& r) {
  core::Json j = core::Json::object();
  j["tool_id"] = r.ToolID;
  j["status"] = r.Status;
  if (r.NeverAsk) j["never_ask"] = true;
  if (r.SnoozedUntil) j["snoozed_until"] = core::FormatRFC3339Nano(*r.SnoozedUntil);
  if (r.Installed) j["installed"] = true;
  core::PutOmitEmpty(j, "open_count", r.OpenCount);
  core::PutOmitEmpty(j, "meeting_mentions", r.MeetingMentions);
  core::PutOmitEmpty(j, "email_mentions", r.EmailMentions);
  core::PutOmitEmpty(j, "sender_domain_hits", r.SenderDomainHits);
  core::PutOmitEmpty(j, "chat_mentions", r.ChatMentions);
  core::PutOmitEmpty(j, "file_pattern_hits", r.FilePatternHits);
  core::PutOmitEmpty(j, "domain_visit_count", r.DomainVisitCount);
  if (!r.BareDomains.empty()) j["bare_domains"] = r.BareDomains;
  j["first_seen_at"] = core::FormatRFC3339Nano(r.FirstSeenAt);
  j["last_seen_at"] = core::FormatRFC3339Nano(r.LastSeenAt);
  return j;
}

// Decodes into a local record and moves it to *out only at the end, so a failure leaves the
// caller's record unchanged.
core::Error FromJson(const core::Json& j, PersistedToolRecord* out) {
  if (!j.is_object()) return core::Errorf("%w: tool record", core::ErrJsonType);
  PersistedToolRecord r;
  // A new record starts as "candidate". Clearing that first means a file entry without a status
  // comes back with an empty one instead of a status it did not state.
  r.Status.clear();
  std::string snoozed;
  // The initialisers run in the order written and all of them run, even after a failure. The loop
  // below then reports the first error in that order.
  core::Error errs[] = {
      core::ReadString(j, "tool_id", &r.ToolID),
      core::ReadString(j, "status", &r.Status),
      core::ReadBool(j, "never_ask", &r.NeverAsk),
      core::ReadString(j, "snoozed_until", &snoozed),
      core::ReadBool(j, "installed", &r.Installed),
      core::ReadInt(j, "open_count", &r.OpenCount),
      core::ReadInt(j, "meeting_mentions", &r.MeetingMentions),
      core::ReadInt(j, "email_mentions", &r.EmailMentions),
      core::ReadInt(j, "sender_domain_hits", &r.SenderDomainHits),
      core::ReadInt(j, "chat_mentions", &r.ChatMentions),
      core::ReadInt(j, "file_pattern_hits", &r.FilePatternHits),
      core::ReadInt(j, "domain_visit_count", &r.DomainVisitCount),
      core::ReadStringList(j, "bare_domains", &r.BareDomains),
      readTime(j, "first_seen_at", &r.FirstSeenAt),
      readTime(j, "last_seen_at", &r.LastSeenAt),
  };
  for (auto& e : errs) {
    if (e) return e;
  }
  // Read as text first because SnoozedUntil is optional: no text must leave it unset, which
  // readTime into a plain time could not express.
  if (!snoozed.empty()) {
    auto t = core::ParseRFC3339(snoozed);
    if (!t.ok()) return t.error();
    r.SnoozedUntil = *t;
  }
  *out = std::move(r);
  return {};
}

core::Json ToJson(const ToolCandidate& c) {
  core::Json j = core::Json::object();
  j["tool_id"] = c.ToolID;
  j["display_name"] = c.DisplayName;
  j["category"] = c.Category;
  j["confidence"] = c.Confidence;
  j["evidence_summary"] = c.EvidenceSummary;
  // The array is written even when empty, as for a tool that is connected but has no other
  // evidence, so a reader can rely on the key.
  core::Json signals = core::Json::array();
  for (const auto& s : c.Signals) {
    signals.push_back(core::Json{{"kind", s.Kind}, {"count", s.Count}, {"detail", s.Detail}});
  }
  j["signals"] = std::move(signals);
  j["already_connected"] = c.AlreadyConnected;
  j["status"] = c.Status;
  if (c.NeverAsk) j["never_ask"] = true;
  if (c.SnoozedUntil) j["snoozed_until"] = core::FormatRFC3339Nano(*c.SnoozedUntil);
  core::PutOmitEmpty(j, "open_count", c.OpenCount);
  core::PutOmitEmpty(j, "mention_count", c.MentionCount);
  core::PutOmitEmpty(j, "domain_visit_count", c.DomainVisitCount);
  j["first_seen_at"] = core::FormatRFC3339Nano(c.FirstSeenAt);
  j["last_seen_at"] = core::FormatRFC3339Nano(c.LastSeenAt);
  return j;
}

// The same identity hash as the ingest watermarks', so one identity's files share one name.
std::string TenantSubjectHash(std::string_view tenant, std::string_view subject) {
  return localingest::TenantSubjectHash(tenant, subject);
}

bool isDeniedRecord(std::string_view key, const PersistedToolRecord& record) {
  if (IsHardDenied(key).denied || IsHardDenied(record.ToolID).denied) return true;
  for (const auto& d : record.BareDomains) {
    if (IsHardDeniedDomain(d).denied) return true;
  }
  return false;
}

// Only works out the path and touches no file; the directory appears with the first Save. Blank
// ids are refused, even those made of spaces, since such identities would otherwise share a file.
// A blank root falls back to the user's cache directory.
core::Result<std::shared_ptr<StateStore>> NewStateStore(std::string_view root,
                                                        std::string_view tenantID,
                                                        std::string_view subjectID) {
  if (core::TrimSpace(tenantID).empty() || core::TrimSpace(subjectID).empty()) {
    return core::Error::New("toolradar: tenantID and subjectID are required");
  }
  fs::path base(std::string(core::TrimSpace(root)));
  if (base.empty()) {
    auto cache = core::UserCacheDir();
    if (!cache.ok()) return core::Errorf("resolve user cache dir: %w", cache.error());
    base = *cache;
  }
  fs::path path =
      base / "Tessaron" / "tool-radar" / (TenantSubjectHash(tenantID, subjectID) + ".json");
  std::shared_ptr<StateStore> s(new StateStore());
  s->path_ = path.string();
  s->dir_ = path.parent_path().string();
  return s;
}

namespace {

// A state file is a few kilobytes per tool; anything far larger is not one of ours.
constexpr size_t kMaxStateBytes = 16 << 20;

}  // namespace

// Decoding is all or nothing: one malformed record fails the load, and no partial state is
// returned. A missing or empty file is a normal first start and gives the default state.
core::Result<PersistedState> StateStore::Load() {
  core::MutexLock lock(mu_);
  PersistedState state;
  auto bytes = core::ReadFile(path_, kMaxStateBytes);
  if (!bytes.ok()) {
    // Only absence counts as a first start. Any other read failure is reported, so that an
    // unreadable file is not taken for an empty state.
    if (core::ErrnoOf(bytes.error()) == ENOENT) return state;
    return core::Errorf("read toolradar state: %w", bytes.error());
  }
  if (bytes->empty()) return state;
  auto j = core::ParseJson(*bytes);
  if (!j.ok()) return core::Errorf("decode toolradar state: %w", j.error());
  PersistedState decoded;
  // The default version is 1; zero here lets a file that names no version be told from one that
  // does.
  decoded.Version = 0;
  auto decode = [&]() -> core::Error {
    if (!j->is_object()) return core::Errorf("%w: state", core::ErrJsonType);
    if (core::Error e = core::ReadInt(*j, "version", &decoded.Version)) return e;
    if (core::Error e =
            core::ReadBool(*j, "allow_browser_domain_radar", &decoded.AllowBrowserDomainRadar)) {
      return e;
    }
    if (core::Error e = readTime(*j, "updated_at", &decoded.UpdatedAt)) return e;
    auto tools = j->find("tools");
    if (tools == j->end() || tools->is_null()) return {};
    if (!tools->is_object()) return core::Errorf("%w: tools", core::ErrJsonType);
    for (auto it = tools->begin(); it != tools->end(); ++it) {
      if (it.value().is_null()) continue;
      PersistedToolRecord r;
      if (core::Error e = FromJson(it.value(), &r)) return e;
      // Skips the record in memory only. The file keeps it until the next Save writes the state
      // without it.
      if (isDeniedRecord(it.key(), r)) continue;
      decoded.Tools[it.key()] = std::move(r);
    }
    return {};
  };
  if (core::Error e = decode()) return core::Errorf("decode toolradar state: %w", e);
  return decoded;
}

// Writes a complete temporary file and renames it over the old one, so a process killed midway
// leaves the previous state readable. The steps must keep their order: permissions, data, sync,
// close, rename.
core::Error StateStore::Save(const PersistedState& state) {
  core::MutexLock lock(mu_);
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) {
    return core::Errorf("create toolradar dir: %w", core::PathError("mkdir", dir_, ec.value()));
  }
  (void)::chmod(dir_.c_str(), 0700);
  core::Json j = core::Json::object();
  j["version"] = 1;
  j["allow_browser_domain_radar"] = state.AllowBrowserDomainRadar;
  // A default time means the caller set none, so the save is stamped with the system clock. This
  // is not the clock a Radar may have been given.
  core::Time updated =
      state.UpdatedAt == core::Time{} ? core::SystemClock().Now() : state.UpdatedAt;
  j["updated_at"] = core::FormatRFC3339Nano(updated);
  core::Json tools = core::Json::object();
  for (const auto& [key, r] : state.Tools) {
    if (isDeniedRecord(key, r)) continue;
    tools[key] = ToJson(r);
  }
  j["tools"] = std::move(tools);
  auto text = core::WriteJson(j, {.escape_html = true, .indent = 2});
  if (!text.ok()) return core::Errorf("encode toolradar state: %w", text.error());
  std::string data = *text + "\n";

  // The temporary file sits in the target directory because rename replaces a file in one step
  // only within one filesystem. mkstemps fills in the X's in place, and its 4 is the length of
  // ".tmp".
  std::string tmpl = dir_ + "/.radar-XXXXXX.tmp";
  int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) {
    return core::Errorf("create toolradar temp file: %w", core::PathError("open", tmpl, errno));
  }
  // Callers build the error, errno included, as the argument, so it is captured before close and
  // unlink can overwrite errno.
  auto fail = [&](core::Error err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    return err;
  };
  if (::fchmod(fd, 0600) != 0) return fail(core::PathError("chmod", tmpl, errno));
  size_t off = 0;
  // write may take fewer bytes than asked: if 4096 of 10000 go out, off becomes 4096 and the next
  // call sends the remaining 5904. An interrupted call is simply repeated.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(core::PathError("write", tmpl, errno));
    }
    off += static_cast<size_t>(n);
  }
  // Must come before the rename, or after a power loss the final name could point at data that had
  // not reached the disk.
  if (::fsync(fd) != 0) return fail(core::PathError("sync", tmpl, errno));
  // fd is cleared before closing so that fail does not close the same number again; by then it
  // could belong to a file opened by another thread.
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return fail(core::PathError("close", tmpl, errno));
  if (::rename(tmpl.c_str(), path_.c_str()) != 0) {
    return fail(core::PathError("rename", tmpl, errno));
  }
  (void)::chmod(path_.c_str(), 0600);
  return {};
}

// Removes the state file and leaves its directory. A file already gone counts as success, so the
// call can be repeated. The lock keeps it from running in the middle of a Save on this store, but
// a later Save creates the file again.
core::Error StateStore::WipeOnSignOut() {
  core::MutexLock lock(mu_);
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return core::Errorf("remove toolradar state: %w", core::PathError("remove", path_, errno));
  }
  return {};
}

}  // namespace tessaron::toolradar
