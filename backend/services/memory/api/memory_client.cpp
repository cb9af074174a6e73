/*
 * Applies the desktop's rules to the memory service's answers and texts, as free functions that
 * share no changing state. For the attention count, a caller gives a failed status to
 * WaitingApprovalsFromStatus and a successful listing to CountWaitingApprovals. The write checks
 * wrap one common error, so callers can recognise it whatever detail was added.
 */
#include "backend/services/memory/api/memory_client.h"

#include "core/json.h"
#include "core/utf8.h"

namespace tessaron::memory {

const core::Error ErrInvalidWriteResult =
    core::Error::New("memory: the service answered without a result");

int64_t CountWaitingApprovals(const v1::ListMemoryProposalsResponse& response) {
  int64_t n = 0;
  for (const auto& p : response.memory_proposals()) {
    if (p.status() == v1::MEMORY_PROPOSAL_STATUS_PENDING ||
        p.status() == v1::MEMORY_PROPOSAL_STATUS_UNSPECIFIED)
      ++n;
  }
  return n;
}

core::Result<int64_t> WaitingApprovalsFromStatus(const grpc::Status& status) {
  switch (status.error_code()) {
    // An OK status carries no list, so this 0 is not a count; the count of a successful listing
    // comes from CountWaitingApprovals.
    case grpc::StatusCode::OK:
      return int64_t{0};
    case grpc::StatusCode::PERMISSION_DENIED:
    case grpc::StatusCode::FAILED_PRECONDITION:
    case grpc::StatusCode::UNIMPLEMENTED:
      return int64_t{0};
    default:
      // Only the message is kept; the status code is not passed on.
      return core::Error::New(status.error_message());
  }
}

namespace {

template <typename R>
core::Error ExactlyOne(const R& r, bool has_record) {
  // Equal flags mean both or neither is set, so one comparison finds both bad cases, and
  // has_record then tells which: true is both, false is neither.
  if (has_record == r.has_memory_proposal()) {
    return core::Wrap(ErrInvalidWriteResult, has_record ? "both a record and a proposal"
                                                        : "neither a record nor a proposal");
  }
  return core::Error();
}

}  // namespace

core::Error CheckWriteResult(const v1::PutBriefResponse& r) { return ExactlyOne(r, r.has_brief()); }
core::Error CheckWriteResult(const v1::RestoreBriefRevisionResponse& r) {
  return ExactlyOne(r, r.has_brief());
}
core::Error CheckWriteResult(const v1::PutDataNoteResponse& r) {
  return ExactlyOne(r, r.has_data_note());
}
core::Error CheckWriteResult(const v1::DeleteDataNoteResponse&) {
  // Empty: deleted at once; a proposal: the removal waits for approval. Both are valid.
  return core::Error();
}

bool IsWriteConflict(std::string_view error_text) {
  std::string lower = core::ToLower(error_text);
  return lower.find("version") != std::string::npos ||
         lower.find("memory changed") != std::string::npos;
}

std::string AppendedBriefText(std::string_view existing, std::string_view added) {
  std::string_view base = core::TrimSpace(existing);
  // Only the existing text is trimmed; the added text goes in as given, its own blanks included.
  if (base.empty()) return std::string(added);
  std::string out(base);
  out += "\n";
  out += added;
  return out;
}

// The cap depends on scope as well as key: "rules" gives 2000 for a company, 1500 for a team and 0
// for a user.
int BriefFieldCap(v1::BriefScope scope, std::string_view key) {
  switch (scope) {
    case v1::BRIEF_SCOPE_COMPANY:
      if (key == "what_we_do" || key == "customers" || key == "goals") return 1500;
      if (key == "rules") return 2000;
      return 0;
    case v1::BRIEF_SCOPE_TEAM:
      if (key == "rules" || key == "priorities") return 1500;
      return 0;
    case v1::BRIEF_SCOPE_USER:
      if (key == "job") return 500;
      if (key == "preferences") return 1500;
      return 0;
    default:
      return 0;
  }
}

bool ConcernsDataNote(const v1::MemoryProposal& p) {
  return !p.data_note_id().empty() || p.has_data_note_target() || !p.data_note_text().empty() ||
         p.data_note_delete();
}

std::string DataNoteColumnLabel(std::string_view column) {
  auto parsed = core::ParseJson(column);
  // Text that is not a non-empty JSON array is a plain column name and comes back unchanged.
  if (!parsed.ok() || !parsed->is_array() || parsed->empty()) return std::string(column);
  std::string out;
  for (const auto& name : *parsed) {
    // One element that is not a string rejects the whole path, even after earlier names were
    // joined: ["a",1] comes back as it was.
    if (!name.is_string()) return std::string(column);
    if (!out.empty()) out += " \u203A ";
    out += name.get<std::string>();
  }
  return out;
}

}  // namespace tessaron::memory
