// The desktop's side of the memory service: the client on the shared backend connection and the
// few rules the desktop applies to what it sends and reads (attention count, write results,
// conflicts, appends, data-note labels). Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "backend/grpccall/grpccall.h"
#include "backend/services/memory/api/memory.grpc.pb.h"
#include "core/result.h"

namespace tessaron::memory {

using MemoryServiceClient = grpccall::Client<v1::MemoryService>;
inline constexpr auto& NewMemoryServiceClient = grpccall::NewClient<v1::MemoryService>;

// The number of memory approvals waiting, from a pending-proposals listing: entries whose
// status is pending or unspecified.
int64_t CountWaitingApprovals(const v1::ListMemoryProposalsResponse& response);

// How a failed listing feeds the attention count: the statuses that mean "this user has no
// memory approvals to see" give 0; any other failure stays a failure of the memory domain.
core::Result<int64_t> WaitingApprovalsFromStatus(const grpc::Status& status);

extern const core::Error ErrInvalidWriteResult;  // "memory: the service answered without a result"

// A write answer must carry exactly one of the applied record and the new proposal; an applied
// delete carries neither.
core::Error CheckWriteResult(const v1::PutBriefResponse& r);
core::Error CheckWriteResult(const v1::RestoreBriefRevisionResponse& r);
core::Error CheckWriteResult(const v1::PutDataNoteResponse& r);
core::Error CheckWriteResult(const v1::DeleteDataNoteResponse& r);

// A stale expected_version: the error text mentions "version" or "memory changed", in any case.
bool IsWriteConflict(std::string_view error_text);

// The text an append leaves in a brief field: the trimmed existing text, a line break, and the
// added text; the added text alone when the field is empty.
std::string AppendedBriefText(std::string_view existing, std::string_view added);

// The character cap of a brief key in a scope, or 0 when the key is not one the desktop edits.
int BriefFieldCap(v1::BriefScope scope, std::string_view key);

// Whether a proposal concerns a data note (rather than the brief it names).
bool ConcernsDataNote(const v1::MemoryProposal& p);

// A dataset column as shown: a JSON array of names is a column path joined by " › ".
std::string DataNoteColumnLabel(std::string_view column);

}  // namespace tessaron::memory
