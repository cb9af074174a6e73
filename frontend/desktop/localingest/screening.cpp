// The screen every harvested item passes before it may enter the index: the hard deny list
// first, then key and credential paths, then the HR, payroll, benefits and legal mail and
// channels the policy has not allowed.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localingest/internal.h"

namespace tessaron::localingest {

namespace {

// Compared exactly with normalised provider names and source ids.
const std::unordered_set<std::string_view>& deniedProviderTokens() {
  // The set is built on the first call and shared from then on; its views point at string
  // literals, which last as long as the program. Tokens must be written as normalizeToken leaves
  // them, in lower case and without spaces, or the exact lookup can never hit them.
  static const std::unordered_set<std::string_view> tokens = {
      // the product's own personal vault
      "lockbox", "tessaron_lockbox",
      // the platform keychain and password managers
      "keychain", "1password", "lastpass", "bitwarden", "dashlane", "keeper", "nordpass",
      // banks, card issuers, brokerages, a cryptocurrency exchange and payment services
      "chase", "wellsfargo", "bankofamerica", "citi", "capitalone", "americanexpress", "discover",
      "schwab", "fidelity", "robinhood", "coinbase", "paypal", "venmo", "stripe",
      // patient portal and doctor booking
      "mychart", "zocdoc",
      // identity providers and sign-in services
      "okta", "auth0", "duo",
      // personal messaging, media and social services
      "whatsapp", "signal", "telegram", "facebook", "instagram", "twitter", "tiktok", "linkedin",
      "netflix"};
  return tokens;
}

// Entries with a full stop are host names (matched as the host or a subdomain of it); the
// others are bare tokens (matched anywhere in the host). Tested in this order.
constexpr std::array<std::string_view, 70> kDeniedHostsAndTokens = {
    // banks, card issuers, brokerages, a cryptocurrency exchange and payment services
    "chase.com", "wellsfargo.com", "bankofamerica.com", "citi.com", "citibank.com",
    "capitalone.com", "usbank.com", "americanexpress.com", "discover.com", "schwab.com",
    "fidelity.com", "vanguard.com", "etrade.com", "robinhood.com", "coinbase.com", "paypal.com",
    "venmo.com", "cash.app", "stripe.com", "wise.com", "zellepay.com", "hsbc.com", "barclays.co.uk",
    // password managers and the platform keychain
    "1password.com", "lastpass.com", "bitwarden.com", "dashlane.com", "keepersecurity.com",
    "1password", "lastpass", "bitwarden", "dashlane", "keepassxc", "nordpass", "roboform",
    "keychain",
    // sign-in and identity pages
    "accounts.google.com", "login.microsoftonline.com", "login.live.com", "appleid.apple.com",
    "signin.aws.amazon.com", "login.yahoo.com", "okta.com", "auth0.com", "onelogin.com",
    "duosecurity.com",
    // the product's own personal vault
    "tessaron-lockbox", "tessaronlockbox", "lockbox",
    // health services
    "mychart.com", "followmyhealth.com", "kaiserpermanente.org", "anthem.com", "uhc.com",
    "questdiagnostics.com", "labcorp.com", "teladoc.com", "mychart", "zocdoc", "patientportal",
    // personal messaging, streaming and social services
    "web.whatsapp.com", "messenger.com", "facebook.com", "instagram.com", "twitter.com",
    "tiktok.com", "linkedin.com", "netflix.com", "whatsapp", "telegram"};

// One category of sensitive mail and channels. Its allow member is a pointer to a member of
// SensitivityPolicy, so policy.*c.allow reads the switch that belongs to the row and the matching
// loops need no branch per category.
struct WordList {
  const char* reason;
  // Matched as the whole local part or as its start before a dot, hyphen or underscore, so entries
  // may hold hyphens themselves.
  std::vector<std::string_view> localParts;
  // Compared with single words after the channel name has been split, so an entry holding a
  // hyphen, underscore or other separator could never match.
  std::vector<std::string_view> channelWords;
  bool SensitivityPolicy::*allow;
};

const std::array<WordList, 4>& sensitiveCategories() {
  static const std::array<WordList, 4> lists = {{
      {kReasonHR,
       {"hr", "humanresources", "human-resources", "human_resources", "peopleops", "people-ops"},
       {"hr", "peopleops", "humanresources"},
       &SensitivityPolicy::AllowHR},
      {kReasonPayroll,
       {"payroll", "compensation", "comp"},
       {"payroll", "compensation"},
       &SensitivityPolicy::AllowPayroll},
      {kReasonBenefits,
       {"benefits", "benefit", "401k"},
       {"benefits"},
       &SensitivityPolicy::AllowBenefits},
      {kReasonLegal,
       {"legal", "counsel", "generalcounsel", "attorney", "litigation"},
       {"legal", "counsel", "litigation"},
       &SensitivityPolicy::AllowLegal},
  }};
  return lists;
}

// Compared in lower case with whole path segments, so a folder called "my.ssh" is not a match.
constexpr std::array<std::string_view, 5> kSensitiveFolders = {"keychains", ".aws", ".ssh", ".kube",
                                                               ".gnupg"};
// Compared in lower case with the end of the last path segment only.
constexpr std::array<std::string_view, 6> kSensitiveEndings = {".pem", ".key",  ".p12",
                                                               ".pfx", ".kdbx", ".keystore"};

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The address inside the last "<…>" when there is one.
std::string_view angleAddress(std::string_view s) {
  size_t lt = s.rfind('<');
  if (lt == std::string_view::npos) return s;
  size_t gt = s.find('>', lt + 1);
  if (gt == std::string_view::npos) return s;
  return s.substr(lt + 1, gt - lt - 1);
}

bool matchesDeniedAddress(std::string_view address) {
  std::string domain = extractEmailDomain(address);
  return !domain.empty() && matchesDeniedHostOrToken(domain);
}

// Takes no policy, so none of the switches can lift these refusals. The provider must equal a
// token, hosts and mail domains follow the host rules, and one matching recipient is enough to
// refuse the whole document.
bool isDeniedDocument(const IngestDocument& doc) {
  if (deniedProviderTokens().count(normalizeToken(doc.Provider)) > 0) return true;
  std::string host = extractHostLower(doc.OriginURL);
  if (!host.empty() && matchesDeniedHostOrToken(host)) return true;
  if (matchesDeniedAddress(doc.Sender)) return true;
  for (const std::string& r : doc.Recipients) {
    if (matchesDeniedAddress(r)) return true;
  }
  // The source id gets the loosest test: a listed entry anywhere inside it counts.
  // "my-lockbox-notes" is refused here, whereas the same text as a provider name would not equal
  // any token.
  return matchesDeniedTokenExactOrHost(normalizeToken(doc.SourceID));
}

// A word matches alone or when a separator follows it: "hr.team" and "legal-ops" match "hr" and
// "legal", while "hrteam" does not, because the character after "hr" is 't'.
bool isLocalPartCategory(std::string_view local, const std::vector<std::string_view>& words) {
  for (std::string_view w : words) {
    if (local == w) return true;
    // The strict size comparison guarantees that a character follows the word, which keeps the
    // index below in range.
    if (local.size() > w.size() && local.substr(0, w.size()) == w) {
      char next = local[w.size()];
      if (next == '.' || next == '-' || next == '_') return true;
    }
  }
  return false;
}

std::string matchSensitiveLocalPart(std::string_view localPart, const SensitivityPolicy& policy) {
  std::string local = core::ToLower(core::TrimSpace(localPart));
  // Drops a plus tag first, since '+' is not one of the separators isLocalPartCategory accepts:
  // "benefits+2026" becomes "benefits". "+payroll" becomes empty and then matches nothing.
  if (size_t plus = local.find('+'); plus != std::string::npos) local.resize(plus);
  for (const WordList& c : sensitiveCategories()) {
    // An allowed category is passed over, not taken as approval; the remaining categories are
    // still tested.
    if (policy.*c.allow) continue;
    if (isLocalPartCategory(local, c.localParts)) return c.reason;
  }
  return "";
}

// Returns the reason for the first word, from left to right, that belongs to a category the policy
// has not allowed, or an empty string. "@hr/legal" is split into "hr" and "legal"; with HR
// allowed, the first word passes and the second gives the legal reason. "#people-ops" becomes
// "people" and "ops", neither of which is listed.
std::string matchSensitiveChannel(std::string_view channel, const SensitivityPolicy& policy) {
  std::string name = core::ToLower(core::TrimLeft(core::TrimSpace(channel), "#@"));
  size_t i = 0;
  while (i < name.size()) {
    auto isSep = [](char c) { return c == ' ' || c == '-' || c == '/' || c == '_' || c == '.'; };
    while (i < name.size() && isSep(name[i])) ++i;
    size_t start = i;
    while (i < name.size() && !isSep(name[i])) ++i;
    // Nothing but separators was left, as at the end of "general-", so there is no further word to
    // test.
    if (i == start) break;
    // The word is a view into name, which therefore must not change while the loop runs.
    std::string_view word(name.data() + start, i - start);
    for (const WordList& c : sensitiveCategories()) {
      if (std::find(c.channelWords.begin(), c.channelWords.end(), word) == c.channelWords.end()) {
        continue;
      }
      if (!(policy.*c.allow)) return c.reason;
    }
  }
  return "";
}

// The first hit decides the reason: sender, then recipients in their order, then channel. Mail
// from payroll@ to legal@ reports payroll; once payroll is allowed, the same mail reports legal.
// An empty result means nothing was refused.
std::string refusedSensitiveCategory(const SensitivityPolicy& policy, const IngestDocument& doc) {
  std::vector<std::string_view> addresses;
  if (!core::TrimSpace(doc.Sender).empty()) addresses.push_back(doc.Sender);
  for (const std::string& r : doc.Recipients) addresses.push_back(r);
  for (std::string_view a : addresses) {
    std::string local = extractEmailLocalPart(a);
    // An address without a usable local part says nothing about the category, so the next one is
    // tried.
    if (local.empty()) continue;
    if (std::string code = matchSensitiveLocalPart(local, policy); !code.empty()) return code;
  }
  if (!core::TrimSpace(doc.Channel).empty()) {
    if (std::string code = matchSensitiveChannel(doc.Channel, policy); !code.empty()) return code;
  }
  return "";
}

}  // namespace

std::string normalizeToken(std::string_view text) {
  std::string out = core::ToLower(core::TrimSpace(text));
  // Removes spaces inside the text too, so "Lock Box" becomes "lockbox". Hyphens and underscores
  // stay and count in the exact comparison.
  std::erase(out, ' ');
  return out;
}

// Returns the lower-case host without port, IPv6 brackets or a final dot. Blank text, a URL
// libcurl cannot parse and a failed allocation all give an empty string, which isDeniedDocument
// treats as having no host to test.
std::string extractHostLower(std::string_view rawURL) {
  std::string text = trimmed(rawURL);
  if (text.empty()) return "";
  if (!contains(text, "://")) text = "https://" + text;
  CURLU* url = curl_url();
  if (url == nullptr) return "";
  std::string host;
  // Any scheme is a URL here; only the host is wanted.
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) {
      host = part;
    }
    // libcurl allocated this text, so it must be released with curl_free; host already holds its
    // own copy.
    curl_free(part);
  }
  curl_url_cleanup(url);
  // libcurl keeps the brackets of an IPv6 host: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // "login.live.com." names the same host as "login.live.com", but with the dot it would fail both
  // the equality and the suffix test against the list.
  if (!host.empty() && host.back() == '.') host.pop_back();
  return core::ToLower(host);
}

std::string extractEmailDomain(std::string_view address) {
  std::string_view s = core::TrimSpace(address);
  if (s.empty()) return "";
  s = angleAddress(s);
  // The last '@' marks the domain. When nothing follows it, as in "ana@", the result is empty.
  size_t at = s.rfind('@');
  if (at == std::string_view::npos || at + 1 >= s.size()) return "";
  std::string_view domain = core::TrimSpace(s.substr(at + 1));
  // Strips punctuation left over from address lists or an unpaired bracket: "example.com.;"
  // becomes "example.com".
  domain = core::TrimRight(domain, ">\"',;.");
  return core::ToLower(domain);
}

std::string extractEmailLocalPart(std::string_view address) {
  std::string_view s = core::TrimSpace(address);
  if (s.empty()) return "";
  s = angleAddress(s);
  size_t at = s.find('@');
  // An '@' in first place leaves no local part, so "@example.com" gives an empty string.
  if (at == std::string_view::npos || at < 1) return "";
  std::string_view local = core::TrimSpace(s.substr(0, at));
  // With no angle brackets a display name may still stand before the address. Keeping what follows
  // the last blank or quote turns "Ana ana" into "ana".
  size_t cut = local.find_last_of(" \t\"'");
  if (cut != std::string_view::npos) local = local.substr(cut + 1);
  return core::ToLower(core::TrimSpace(local));
}

bool matchesDeniedHostOrToken(std::string_view rawHost) {
  std::string host = core::ToLower(core::TrimSpace(rawHost));
  if (host.empty()) return false;
  // The array's size is fixed at 70. Removing an entry without lowering that number still compiles
  // and leaves an empty view, which counts as a bare token found in every host, so every document
  // with a host would be refused.
  for (std::string_view entry : kDeniedHostsAndTokens) {
    if (!contains(entry, ".")) {
      if (contains(host, entry)) return true;
      continue;
    }
    if (host == entry) return true;
    // The character before the suffix must be a dot. In "secure.chase.com" index 16 - 9 - 1 = 6 is
    // '.', so it matches "chase.com"; in "notchase.com" index 2 is 't', so it does not. The size
    // test keeps that subtraction from wrapping around.
    if (host.size() > entry.size() && core::HasSuffix(host, entry) &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Expects text already passed through normalizeToken, since it does no folding itself. Unlike the
// host test it asks for no dot boundary: "mail-from-chase.com-alerts" matches because it contains
// "chase.com". The exact lookup adds names such as "signal" that the host list lacks.
bool matchesDeniedTokenExactOrHost(std::string_view token) {
  if (token.empty()) return false;
  if (deniedProviderTokens().count(token) > 0) return true;
  for (std::string_view entry : kDeniedHostsAndTokens) {
    if (contains(token, entry)) return true;
  }
  return false;
}

bool isSensitiveFilePath(std::string_view path) {
  if (core::TrimSpace(path).empty()) return false;
  std::string p = core::ToLower(path);
  // Windows and POSIX paths then split alike: "C:\certs\SERVER.PEM" ends in the segment
  // "server.pem".
  std::replace(p.begin(), p.end(), '\\', '/');
  auto segments = core::Split(p, '/');
  for (std::string_view seg : segments) {
    if (std::find(kSensitiveFolders.begin(), kSensitiveFolders.end(), seg) !=
        kSensitiveFolders.end()) {
      return true;
    }
  }
  // Endings count only on the last name, so "/home/a/x.pem/notes.txt" passes although one of its
  // folders ends in ".pem".
  std::string_view last = segments.back();
  for (std::string_view end : kSensitiveEndings) {
    if (core::HasSuffix(last, end)) return true;
  }
  return false;
}

size_t deniedProviderTokenCount() { return deniedProviderTokens().size(); }
// The pointer refers to static storage and stays valid for the whole run. The count is written
// unconditionally, so n must not be null.
const std::string_view* deniedHostsAndTokens(size_t* n) {
  *n = kDeniedHostsAndTokens.size();
  return kDeniedHostsAndTokens.data();
}

// The first refusal ends the screening, so a document carries one reason even if several rules
// apply. The policy reaches only the third step; the first two cannot be switched off. An allowed
// document has an empty reason.
Screening ScreenDocument(const SensitivityPolicy& policy, const IngestDocument& doc) {
  if (isDeniedDocument(doc)) return {false, kReasonHardDenylist};
  if (isSensitiveFilePath(doc.FilePath)) return {false, kReasonSensitivePath};
  if (std::string code = refusedSensitiveCategory(policy, doc); !code.empty()) return {false, code};
  return {true, ""};
}

}  // namespace tessaron::localingest
