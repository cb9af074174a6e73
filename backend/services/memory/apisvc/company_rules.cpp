/*
 * Builds the rules for a draft by exact-key lookups in the memory's company and user maps, copying
 * each value out trimmed.
 */
#include "backend/services/memory/apisvc/company_rules.h"

#include <string>

#include "core/utf8.h"

namespace tessaron::memoryapisvc {

namespace {

std::string TrimmedField(const google::protobuf::Map<std::string, std::string>& fields,
                         const char* key) {
  // find lets a missing key become empty text, where the map's at() would end the process.
  auto it = fields.find(key);
  if (it == fields.end()) return std::string();
  return std::string(core::TrimSpace(it->second));
}

}  // namespace

emaildraft::CompanyRules ExtractExternalCompanyRules(
    const ::tessaron::memory::v1::GetMemoryContextResponse* memory) {
  emaildraft::CompanyRules rules;
  if (memory == nullptr) return rules;
  rules.WhatWeDo = TrimmedField(memory->company(), kCompanyWhatWeDoKey);
  rules.ExternalRules = TrimmedField(memory->company(), kCompanyRulesKey);
  rules.SenderRole = TrimmedField(memory->user(), kUserJobKey);
  return rules;
}

}  // namespace tessaron::memoryapisvc
