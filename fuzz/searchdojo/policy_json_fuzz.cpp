// Arbitrary bytes as policy text. A policy that is accepted passes validation, holds no flag,
// key or text the red zone forbids, and reads back the same from its own JSON form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace searchdojo = tessaron::searchdojo;
namespace core = tessaron::core;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool MentionsBoundary(std::string_view key) {
  const std::string k = core::ToLower(core::TrimSpace(key));
  for (const auto& f : searchdojo::forbiddenPolicyKeys()) {
    if (k == f) return true;
  }
  for (const char* w : {"acl", "rls", "denylist", "lockbox"}) {
    if (k.find(w) != std::string::npos) return true;
  }
  return false;
}

bool HoldsToken(std::string_view text) {
  const std::string t = core::ToLower(core::TrimSpace(text));
  for (const auto& token : searchdojo::forbiddenSecurityTokens()) {
    if (t.find(token) != std::string::npos) return true;
  }
  return false;
}

// The policy's JSON form with every list and map emptied first and then given again under a
// differently cased key, so that reading it back replaces instead of merging into the defaults.
std::string Rewritten(const searchdojo::SearchPolicy& p) {
  core::Json form = searchdojo::PolicyToJSON(p);
  core::Json out = core::Json::object();
  for (const char* k : {"historical_keywords", "domain_synonyms", "source_priors", "flags"}) {
    out[k] = nullptr;
  }
  out["parent_policy_id"] = p.parent_policy_id;
  for (auto& [key, value] : form.items()) {
    std::string shown = key;
    if (value.is_array() || value.is_object()) shown[0] = static_cast<char>(shown[0] - 'a' + 'A');
    out[shown] = value;
  }
  return core::WriteJsonOrNull(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = searchdojo::ParsePolicyJSON(text);
  if (!parsed.ok()) {
    Check(core::Is(parsed.error(), searchdojo::ErrPolicyValidation) ||
          core::Is(parsed.error(), searchdojo::ErrRedZone));
    return 0;
  }
  const searchdojo::SearchPolicy& p = *parsed;
  Check(!p.Validate());
  for (const auto& [key, on] : p.flags) {
    Check(!MentionsBoundary(key));
    for (const char* w : {"secret", "banking", "password"}) {
      Check(core::ToLower(key).find(w) == std::string::npos);
    }
  }
  Check(!HoldsToken(p.policy_id));
  for (const auto& k : p.historical_keywords) Check(!HoldsToken(k));
  for (const auto& [key, phrases] : p.domain_synonyms) {
    Check(!HoldsToken(key) && !MentionsBoundary(key));
    for (const auto& ph : phrases) Check(!HoldsToken(ph));
  }
  for (const auto& [key, value] : p.source_priors) {
    Check(!HoldsToken(key) && !MentionsBoundary(key));
    Check(value >= 0.1 && value <= 3);
  }
  // What the raw scan saw: no key anywhere in an accepted text names a boundary.
  if (auto doc = core::ParseJson(text, {.refuse_duplicate_keys = false}); doc.ok()) {
    Check(!searchdojo::walkJSONForForbiddenKeys(*doc, ""));
  }
  auto again = searchdojo::ParsePolicyJSON(Rewritten(p));
  Check(again.ok() && *again == p);
  return 0;
}
