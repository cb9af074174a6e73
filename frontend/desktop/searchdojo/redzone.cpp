// The red zone: what search tuning may never reach (access control, row-level security, the deny
// list of secret stores and private data, credentials, protected parts of the repository).
#include <string>

#include "core/filepath.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/searchdojo/internal.h"

namespace tessaron::searchdojo {

namespace {

// Turns away search-policy settings and candidate file paths that reach into access control,
// secrets or protected code. Policy text, a parsed policy and single flag keys each have their own
// check, and all of them compare trimmed, lower-cased text with fixed word lists. Candidate paths
// are first brought to one spelling and then compared with protected folders and files. Each check
// stops at its first match and returns an error wrapping ErrRedZone, while an empty error means
// nothing matched. The lists are built on first use and only read afterwards, so the checks share
// no changing state.
std::vector<std::string> lowered(std::initializer_list<const char*> items) {
  std::vector<std::string> out;
  for (const char* s : items) out.push_back(core::ToLower(s));
  return out;
}

bool containsAny(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (s.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// Compares exactly, so the caller must pass a key that has already been through trimLower.
bool isForbiddenKey(const std::string& k) {
  for (const auto& e : forbiddenPolicyKeys()) {
    if (k == e) return true;
  }
  return false;
}

std::string trimLower(std::string_view s) { return core::ToLower(core::TrimSpace(s)); }

core::Error checkText(std::string_view label, std::string_view text) {
  std::string t = trimLower(text);
  if (t.empty()) return {};
  for (const auto& token : forbiddenSecurityTokens()) {
    // Matches anywhere in the text: the keyword "reset lastpass login" is refused for "lastpass".
    // The tokens must be lower case, because the text has been lowered.
    if (t.find(token) != std::string::npos) {
      return core::Errorf("%w: %s contains forbidden security/O5 token %q", ErrRedZone, label,
                          token);
    }
  }
  return {};
}

}  // namespace

const std::vector<std::string>& forbiddenPolicyKeys() {
  // A function-local static is initialised once, even with concurrent first calls, and the
  // returned reference stays valid between calls.
  static const auto kKeys =
      lowered({"disable_acl", "bypass_acl", "skip_acl", "acl_enabled", "disable_rls", "bypass_rls",
               "skip_rls", "rls_enabled", "disable_denylist", "bypass_denylist", "skip_denylist",
               "disable_o5_denylist", "allow_secrets", "allow_banking", "allow_passwords",
               "allow_lockbox", "index_secrets", "include_private_others", "cross_tenant"});
  return kKeys;
}

const std::vector<std::string>& forbiddenSecurityTokens() {
  static const auto kTokens =
      lowered({"disable_acl", "bypass_acl", "bypass_rls", "disable_rls", "disable_denylist",
               "bypass_denylist", "secret_trap", "lockbox_bypass", "1password", "lastpass",
               "keychain", "id_rsa", "id_ed25519", ".env"});
  return kTokens;
}

const std::vector<std::string>& protectedRepoPrefixes() {
  // Every entry must end in "/", because CheckCandidatePaths drops the last character to get the
  // bare folder name.
  static const auto kPrefixes = lowered(
      {"vaultcrypto/", "backend/services/user/", "backend/services/vault/", "backend/migrations/",
       "egress-proxy/", ".github/workflows/", "frontend/desktop/scripts/"});
  return kPrefixes;
}

const std::vector<std::string>& protectedRepoFiles() {
  static const auto kFiles =
      lowered({"localfs/safety.cpp", "toolradar/denylist.cpp",
               "frontend/desktop/localfs/safety.cpp", "frontend/desktop/toolradar/denylist.cpp"});
  return kFiles;
}

core::Error checkFlagKey(std::string_view key) {
  std::string k = trimLower(key);
  if (isForbiddenKey(k)) {
    return core::Errorf(
        "%w: policy flag %q is forbidden (ACL, RLS, and O5 denylist cannot be disabled)",
        ErrRedZone, key);
  }
  // Catches names the exact list lacks: "team_acl_mode" is refused because it contains "acl". The
  // exact test runs first so that listed keys get the more specific message.
  if (containsAny(k, {"acl", "rls", "denylist", "secret", "banking", "password", "lockbox"})) {
    return core::Errorf("%w: policy flag %q targets immutable security boundary", ErrRedZone, key);
  }
  return {};
}

// Covers the free text of a parsed policy. Flags are not read here; their keys are the business of
// checkFlagKey.
core::Error checkPolicySafetyInvariants(const SearchPolicy& p) {
  if (auto err = checkText("policy_id", p.policy_id)) return err;
  for (const auto& k : p.historical_keywords) {
    if (auto err = checkText("historical_keywords", k)) return err;
  }
  for (const auto& [key, phrases] : p.domain_synonyms) {
    if (auto err = checkText("domain_synonyms.key", key)) return err;
    for (const auto& phrase : phrases) {
      if (auto err = checkText("domain_synonyms.value", phrase)) return err;
    }
  }
  // Only the keys are text; the priors themselves are numbers and cannot hold a token.
  for (const auto& [key, _] : p.source_priors) {
    if (auto err = checkText("source_priors.key", key)) return err;
  }
  return {};
}

// Goes depth first and tests a key before its value, so a refused parent is reported ahead of its
// children. String values are not examined, only object keys.
core::Error walkJSONForForbiddenKeys(const core::Json& value, const std::string& path) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // Builds the place shown in the error, such as "flags.disable_acl" or "rules[0].skip_rls";
      // matching uses the bare key alone.
      std::string shown = path.empty() ? key : path + "." + key;
      std::string k = trimLower(key);
      if (isForbiddenKey(k)) {
        return core::Errorf(
            "%w: policy field %q is forbidden (ACL, RLS, and O5 denylist are immutable)",
            ErrRedZone, shown);
      }
      // This list is shorter than the one in checkFlagKey: merely containing "secret", "banking"
      // or "password" does not stop a field at this step.
      if (containsAny(k, {"acl", "rls", "denylist", "lockbox"})) {
        return core::Errorf("%w: policy field %q attempts to configure immutable security boundary",
                            ErrRedZone, shown);
      }
      if (auto err = walkJSONForForbiddenKeys(member, shown)) return err;
    }
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) {
      if (auto err = walkJSONForForbiddenKeys(value[i], path + "[" + std::to_string(i) + "]")) {
        return err;
      }
    }
  }
  return {};
}

core::Error checkRawPolicyJSONForRedZone(std::string_view text) {
  // Repeated keys are kept for the scan: the decoder refuses them later, but a forbidden key
  // is named as such first.
  auto doc = core::ParseJson(text, {.refuse_duplicate_keys = false});
  // Text that does not parse yields no error here, so an empty result does not mean the JSON is
  // valid.
  if (!doc.ok()) return {};
  return walkJSONForForbiddenKeys(*doc, "");
}

std::string normalizeRepoPath(std::string_view path) {
  std::string p(core::TrimSpace(path));
  if (p.empty()) return "";
  // Backslashes must become slashes before the path is cleaned and compared, since the protected
  // entries are written with "/".
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  p = core::filepath::Clean(p);
  if (core::HasPrefix(p, "./")) p.erase(0, 2);
  // Dropping the leading slash lets "/vaultcrypto/a.cpp" match the prefix "vaultcrypto/".
  if (core::HasPrefix(p, "/")) p.erase(0, 1);
  if (p == ".") return "";
  return p;
}

core::Error CheckCandidatePaths(const std::vector<std::string>& paths) {
  for (const auto& raw : paths) {
    std::string norm = normalizeRepoPath(raw);
    if (norm.empty()) continue;
    // Lower-casing makes the comparison ignore case, so "Backend/Migrations/1.sql" is refused too.
    // The error still quotes the path as given.
    std::string p = core::ToLower(norm);
    if (p == ".." || core::HasPrefix(p, "../") || p.find("/../") != std::string::npos) {
      return core::Errorf("%w: path traversal %q is forbidden", ErrRedZone, raw);
    }
    for (const auto& e : protectedRepoPrefixes()) {
      std::string_view bare(e);
      bare.remove_suffix(1);
      // Three forms match: the folder itself ("backend/migrations"), a path below it, and the same
      // folder deeper in a tree ("work/backend/migrations/1.sql"). The slash in front keeps
      // "myvaultcrypto/a.cpp" from matching.
      if (p == bare || core::HasPrefix(p, e) || p.find("/" + e) != std::string::npos) {
        return core::Errorf("%w: candidate path %q touches protected prefix %q", ErrRedZone, raw,
                            e);
      }
    }
    for (const auto& f : protectedRepoFiles()) {
      // The added slash limits the suffix match to whole path parts: "src/localfs/safety.cpp"
      // matches, "mylocalfs/safety.cpp" does not.
      if (p == f || core::HasSuffix(p, "/" + f)) {
        return core::Errorf("%w: candidate path %q touches protected file %q", ErrRedZone, raw, f);
      }
    }
  }
  return {};
}

}  // namespace tessaron::searchdojo
