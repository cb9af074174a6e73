// The pilot's action helpers the work bridge shares with the in-chat actions: the protected
// branch test, the meeting ticket's cleaned fields and body, the approved reply's draft file,
// and the edited drafts and approval marks the Inbox leaves for the approved-task poll.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/workbridge.h"
#include "frontend/desktop/pilotchat/workbridge_internal.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::pilotchat {
namespace {

std::string arrows(std::string s) {
  const std::string from = " -> ";
  const std::string to = " \u2192 ";
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::string cleanTicketText(std::string_view text) {
  return arrows(synctext::stripSyncMarkdown(text));
}

// The folder as core::MkdirPrivate makes it, with every missing parent made owner-only as well
// (the per-user cache folder may not exist yet), so no folder on the way to a draft is made
// readable by others.
core::Error makePrivateFolderAndParents(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path p = dir.parent_path(); !p.empty() && p != p.parent_path();
       p = p.parent_path()) {
    if (std::filesystem::exists(p, ec) || ec) break;
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return core::PathError("mkdir", it->string(), errno);
    }
  }
  return core::MkdirPrivate(dir);
}

}  // namespace

bool isProtectedMainBranchName(std::string_view name) {
  std::string s = core::ToLower(core::TrimSpace(name));
  std::string_view v = s;
  if (core::HasPrefix(v, "origin/")) v.remove_prefix(7);
  if (core::HasPrefix(v, "refs/heads/")) v.remove_prefix(11);
  return v == "main" || v == "master";
}

std::tuple<std::string, std::string, std::vector<std::string>> sanitizeMeetingTicketFields(
    std::string_view quote, std::string_view scope, const std::vector<std::string>& criteria) {
  std::string q = cleanTicketText(quote);
  std::string s = cleanTicketText(scope);
  std::vector<std::string> cleaned;
  std::vector<std::string> seen;
  for (const std::string& c : criteria) {
    std::string t = cleanTicketText(c);
    if (t.empty()) continue;
    std::string lower = core::ToLower(t);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
    seen.push_back(lower);
    cleaned.push_back(std::move(t));
  }
  size_t from = 0;
  if (s.empty() && !cleaned.empty()) {
    s = cleaned[0];
    from = 1;
  }
  std::vector<std::string> taken;
  for (size_t i = from; i < cleaned.size() && taken.size() < 4; ++i) {
    if (!s.empty() && isRedundantTicketText(cleaned[i], s)) continue;
    taken.push_back(cleaned[i]);
  }
  if (!s.empty() && isRedundantTicketText(q, s)) q.clear();
  return {q, s, taken};
}

std::string formatMeetingTicketBody(std::string_view meetingTitle, std::string_view source,
                                    std::string_view repo, std::string_view branch,
                                    std::string_view scope) {
  std::string m = synctext::stripSyncMarkdown(meetingTitle);
  std::string s = cleanTicketText(scope);
  std::string label = core::Quote(m);
  std::string_view src = core::TrimSpace(source);
  if (!src.empty()) label = core::Format("%s (%s)", label, src);
  if (!s.empty()) return core::Format("Scoped from %s for %s (%s): %s", label, repo, branch, s);
  return core::Format("Scoped from %s for %s (%s).", label, repo, branch);
}

std::string PilotChat::writeApprovedReplyDraftFile(std::string_view taskID,
                                                   std::string_view recipient,
                                                   std::string_view subject,
                                                   std::string_view body) const {
  auto dir = prodCacheSubdir("approved-drafts");
  if (!dir.ok() || dir->empty()) return "";
  if (core::Error err = makePrivateFolderAndParents(*dir)) return "";
  // A header value is one line, so that a line break in a payload cannot write header lines of
  // its own above the status line.
  const std::string to = core::OneLine(recipient);
  const std::string about = core::OneLine(subject);
  std::string text;
  if (!to.empty()) text += "To: " + to + "\n";
  if (!about.empty()) text += "Subject: " + about + "\n";
  text += "Status: Approved draft \u2014 review and send manually (Tessaron never auto-sends)\n";
  text += "\n";
  text += std::string(body) + "\n";
  std::filesystem::path target = *dir / ("approved-draft-" + taskFileToken(taskID) + ".txt");
  if (workbridge_internal::writePrivateFileViaTemp(*dir, ".draft-", target, text)) return "";
  return target.string();
}

void PilotChat::putProdEditedDraft(std::string_view taskID, EditedDraft draft) {
  std::string id(core::TrimSpace(taskID));
  if (id.empty()) return;
  core::MutexLock lock(editedDraftsMu_);
  editedDrafts_.put(id, std::move(draft));
}

void PilotChat::deleteProdEditedDraft(std::string_view taskID) {
  std::string id(core::TrimSpace(taskID));
  if (id.empty()) return;
  core::MutexLock lock(editedDraftsMu_);
  (void)editedDrafts_.take(id);
}

std::optional<EditedDraft> PilotChat::takeProdEditedDraft(std::string_view taskID) {
  std::string id(core::TrimSpace(taskID));
  if (id.empty()) return std::nullopt;
  core::MutexLock lock(editedDraftsMu_);
  return editedDrafts_.take(id);
}

void PilotChat::markProdApprovalRecorded(std::string_view taskID) {
  std::string id(core::TrimSpace(taskID));
  if (id.empty()) return;
  core::MutexLock lock(editedDraftsMu_);
  approvalMarks_.put(id, ApprovalMark{});
}

bool PilotChat::consumeProdApprovalRecorded(std::string_view taskID) {
  std::string id(core::TrimSpace(taskID));
  if (id.empty()) return false;
  core::MutexLock lock(editedDraftsMu_);
  return approvalMarks_.take(id).has_value();
}

void PilotChat::clearProdEditedDrafts() {
  core::MutexLock lock(editedDraftsMu_);
  editedDrafts_.clear();
  approvalMarks_.clear();
}

}  // namespace tessaron::pilotchat
