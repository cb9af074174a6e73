// The company's external-safe rules taken from a memory context: only the three fields that may
// shape mail to outside recipients (what the company does, its external rules and the sender's
// job) are read, so nothing else a memory holds (teams, pending proposals, data notes, the
// brief's origin, other company or user fields) can reach such a draft.
//
// Stateless; safe from any thread. The memory context stays the caller's.
#pragma once

#include "backend/platform/emaildraft/types.h"
#include "backend/services/memory/api/memory.pb.h"

namespace tessaron::memoryapisvc {

// The memory keys the rules come from.
inline constexpr char kCompanyWhatWeDoKey[] = "what_we_do";  // company field
inline constexpr char kCompanyRulesKey[] = "rules";          // company field
inline constexpr char kUserJobKey[] = "job";                 // user field

// WhatWeDo, ExternalRules and SenderRole from the memory's fields, each trimmed, a missing key
// giving the empty text; every other member is empty. A null context gives empty rules.
emaildraft::CompanyRules ExtractExternalCompanyRules(
    const ::tessaron::memory::v1::GetMemoryContextResponse* memory);

}  // namespace tessaron::memoryapisvc
