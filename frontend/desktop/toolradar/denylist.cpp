// The hard denylist and the reduction of hosts to registrable domains.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <string>
#include <unordered_set>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/toolradar/internal.h"
#include "frontend/desktop/toolradar/toolradar.h"

namespace tessaron::toolradar {

// IsHardDenied walks these entries in order and stops at the first hit, so where two terms fit one
// text the earlier entry gives the category. The form of a term picks how it is compared: a dot
// makes it a host or file name that must match whole or after a dot, a third field of true asks
// for a whole word, and the rest match as substrings. Terms must be lower case, because the text
// is lowered before the comparison.
const std::vector<DenyEntry>& hardDenylist() {
  // Built on the first call and shared from then on; the entries only view string literals, which
  // live as long as the program.
  static const std::vector<DenyEntry> list = {
      // Banks, card issuers, brokerages, payment and money-transfer services, an exchange.
      {"chase", "banking_payments"},
      {"wellsfargo", "banking_payments"},
      {"bankofamerica", "banking_payments"},
      {"boa", "banking_payments", true},
      {"citibank", "banking_payments"},
      {"capitalone", "banking_payments"},
      {"americanexpress", "banking_payments"},
      {"amex", "banking_payments"},
      {"barclays", "banking_payments"},
      {"schwab", "banking_payments"},
      {"fidelity", "banking_payments"},
      {"vanguard", "banking_payments"},
      {"robinhood", "banking_payments"},
      {"etrade", "banking_payments"},
      {"paypal", "banking_payments"},
      {"venmo", "banking_payments"},
      {"zelle", "banking_payments"},
      {"westernunion", "banking_payments"},
      {"moneygram", "banking_payments"},
      {"coinbase", "banking_payments"},
      {"chase.com", "banking_payments"},
      {"wellsfargo.com", "banking_payments"},
      {"bankofamerica.com", "banking_payments"},
      {"americanexpress.com", "banking_payments"},
      {"venmo.com", "banking_payments"},
      {"plaid.com", "banking_payments"},
      // Password managers and key stores.
      {"1password", "password_manager"},
      {"lastpass", "password_manager"},
      {"bitwarden", "password_manager"},
      {"dashlane", "password_manager"},
      {"keeper", "password_manager", true},
      {"nordpass", "password_manager"},
      {"roboform", "password_manager"},
      {"enpass", "password_manager"},
      {"keepassxc", "password_manager"},
      {"keepass", "password_manager"},
      {"passbolt", "password_manager"},
      {"protonpass", "password_manager"},
      {"keychain", "password_manager"},
      {"passwords.app", "password_manager"},
      // Single sign-on and identity services, and sign-in hosts.
      {"okta", "sso_login_portal"},
      {"onelogin", "sso_login_portal"},
      {"auth0", "sso_login_portal"},
      {"pingidentity", "sso_login_portal"},
      {"duosecurity", "sso_login_portal"},
      {"jumpcloud", "sso_login_portal"},
      {"login.microsoftonline.com", "sso_login_portal"},
      {"accounts.google.com", "sso_login_portal"},
      {"signin.aws.amazon.com", "sso_login_portal"},
      {"appleid.apple.com", "sso_login_portal"},
      {"login.live.com", "sso_login_portal"},
      // The product's own personal vault.
      {"tessaron lockbox", "tessaron_lockbox"},
      {"tessaron-lockbox", "tessaron_lockbox"},
      {"tessaronlockbox", "tessaron_lockbox"},
      {"lockbox", "tessaron_lockbox"},
      // Patient portals, health insurers, laboratories, telehealth.
      {"mychart", "personal_health"},
      {"kaiserpermanente", "personal_health"},
      {"bluecross", "personal_health"},
      {"aetna", "personal_health"},
      {"cigna", "personal_health"},
      {"unitedhealthcare", "personal_health"},
      {"labcorp", "personal_health"},
      {"questdiagnostics", "personal_health"},
      {"teladoc", "personal_health"},
      {"uhc.com", "personal_health"},
      // Private messengers, social networks, streaming.
      {"whatsapp", "consumer_social"},
      {"telegram", "consumer_social"},
      {"signal", "consumer_social", true},
      {"facebook", "consumer_social"},
      {"instagram", "consumer_social"},
      {"tiktok", "consumer_social"},
      {"snapchat", "consumer_social"},
      {"twitter", "consumer_social"},
      {"reddit", "consumer_social"},
      {"pinterest", "consumer_social"},
      {"tinder", "consumer_social"},
      {"netflix", "consumer_social"},
      {"spotify", "consumer_social"},
      {"hulu", "consumer_social"},
      {"disneyplus", "consumer_social"},
      {"imessage", "consumer_social"},
      {"messages.app", "consumer_social"},
      {"t.me", "consumer_social"},
  };
  return list;
}

// Expects text that is already lower case, as IsHardDenied passes it: the suffixes are compared as
// written, so "chase.app" becomes "chase".
std::string trimAppSuffix(std::string_view text) {
  std::string_view s = core::TrimSpace(text);
  for (std::string_view suffix : {".app", ".exe", ".lnk", ".desktop"}) {
    if (core::HasSuffix(s, suffix)) {
      s.remove_suffix(suffix.size());
      // One suffix at most comes off: "tool.exe.lnk" becomes "tool.exe", not "tool".
      break;
    }
  }
  return std::string(core::TrimSpace(s));
}

// Drops everything but a-z and 0-9, so "wells fargo" and "wells-fargo" both become "wellsfargo".
// Capitals are dropped rather than folded, so callers must lower the text first, and a name with
// no ASCII letters or digits gives "".
std::string compactIdentifier(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

bool hasHostLabel(std::string_view host, std::string_view term) {
  for (std::string_view label : core::Split(host, '.')) {
    if (label == term) return true;
  }
  return false;
}

// Cuts the text into runs of a-z and 0-9 and compares each complete run: "signal desktop" contains
// the word "signal", "signaling" does not. Capitals count as separators, so the text must be lower
// case.
bool hasTokenWord(std::string_view text, std::string_view term) {
  size_t i = 0;
  while (i < text.size()) {
    auto word = [&](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    while (i < text.size() && !word(text[i])) i++;
    size_t start = i;
    while (i < text.size() && word(text[i])) i++;
    // Trailing separators leave an empty run at the end of the text; the length check keeps that
    // run from matching an empty term.
    if (i > start && text.substr(start, i - start) == term) return true;
  }
  return false;
}

std::string urlHost(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return "";
  std::string host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) host = part;
    // The string belongs to libcurl and is freed here after being copied into host; curl_free
    // accepts null, so the failed case needs no branch.
    curl_free(part);
  }
  curl_url_cleanup(u);
  // An IPv6 host comes back in brackets. They are removed so that isIPAddress can read it: "[::1]"
  // becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

// Accepts a mail address, a bare host or a URL and gives a lower-case host that contains a dot, or
// "" when the text is none of these. Callers take "" to mean that the text may be a program name
// instead.
std::string extractNormalizedHost(std::string_view text) {
  std::string s = core::ToLower(core::TrimSpace(text));
  if (s.empty()) return "";
  bool scheme = s.find("://") != std::string::npos;
  size_t at = s.rfind('@');
  // With a scheme present an "@" may belong to the user part or the path, so such text is left to
  // the URL parser. Without one, what follows the last "@" is the domain of an address.
  if (at != std::string::npos && !scheme) {
    std::string_view host = core::TrimSpace(std::string_view(s).substr(at + 1));
    host = core::TrimRight(host, ">\"',;.");
    if (host.find('.') == std::string_view::npos) return "";
    return std::string(host);
  }
  if (!scheme) {
    // Text without a dot or with a blank inside is a name such as "visual studio code", not a
    // host, and must not reach the URL parser.
    if (s.find('.') == std::string::npos || s.find_first_of(" \t") != std::string::npos) {
      return "";
    }
    s = "https://" + s;
  }
  std::string host = urlHost(s);
  // "chase.com." and "chase.com" name the same host; without the final dot both compare equal to
  // the list's terms.
  if (!host.empty() && host.back() == '.') host.pop_back();
  host = core::ToLower(host);
  if (host.find('.') == std::string::npos) return "";
  return host;
}

// Tries each entry against up to four forms of the text. "Chase Mobile.app" gives lower "chase
// mobile.app", name "chase mobile", compact "chasemobile" and an empty host, since it has a blank.
// Blank text is not denied.
Denial IsHardDenied(std::string_view text) {
  std::string_view trimmed = core::TrimSpace(text);
  if (trimmed.empty()) return {};
  const std::string lower = core::ToLower(trimmed);
  const std::string name = trimAppSuffix(lower);
  const std::string compact = compactIdentifier(name);
  const std::string host = extractNormalizedHost(lower);
  // The dot before the term is required so that only subdomains match: "x.t.me" ends in the term
  // "t.me" as a label boundary, while "chat.me" ends in the same letters and must pass.
  auto endsWithDotTerm = [](std::string_view s, std::string_view term) {
    return s.size() > term.size() && core::HasSuffix(s, term) &&
           s[s.size() - term.size() - 1] == '.';
  };
  for (const DenyEntry& e : hardDenylist()) {
    bool hit = false;
    // The whole lowered text is compared as well as the host, because terms such as
    // "passwords.app" are bundle names and trimAppSuffix has already cut ".app" from name.
    if (e.term.find('.') != std::string_view::npos) {
      hit = (!host.empty() && (host == e.term || endsWithDotTerm(host, e.term))) ||
            lower == e.term || name == e.term || endsWithDotTerm(lower, e.term);
    } else if (e.wholeWord) {
      // These terms are also parts of everyday words: as a substring "boa" would deny "clipboard",
      // and "keeper" would deny "timekeeper".
      hit = name == e.term || compact == e.term || hasHostLabel(host, e.term) ||
            hasTokenWord(name, e.term);
    } else {
      // The compact forms catch spellings that the plain search misses: "pay-pal" does not contain
      // "paypal", but its compact form does. An empty compact term is skipped, as it would be
      // found in every text.
      std::string termCompact = compactIdentifier(e.term);
      hit = lower.find(e.term) != std::string::npos ||
            (!termCompact.empty() && compact.find(termCompact) != std::string::npos) ||
            (!host.empty() && host.find(e.term) != std::string::npos);
    }
    if (hit) return {true, std::string(e.category)};
  }
  // The list holds "passwords" and "messages" only with ".app". Here the bare name is denied too,
  // also after another suffix such as ".exe", but only as the complete name, so "team messages"
  // passes.
  if (name == "keeper" || name == "passwords") return {true, "password_manager"};
  if (name == "signal" || name == "messages") return {true, "consumer_social"};
  return {};
}

// Tests the full host first and then its registrable domain. Text that yields no host is tested as
// a plain name, so a caller may pass either.
Denial IsHardDeniedDomain(std::string_view text) {
  std::string host = extractNormalizedHost(text);
  if (host.empty()) return IsHardDenied(text);
  Denial d = IsHardDenied(host);
  if (d.denied) return d;
  if (auto reg = stripHostToETLDPlusOne(host); reg && *reg != host) return IsHardDenied(*reg);
  return {};
}

namespace {

// 16 bytes hold an IPv6 address, the larger of the two forms; only the success of the parse is
// used, not the bytes.
bool isIPAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

const std::unordered_set<std::string_view>& twoLevelPublicSuffixes() {
  static const std::unordered_set<std::string_view> set = {
      "co.uk", "org.uk", "gov.uk", "ac.uk", "com.au", "net.au", "org.au",
      "co.nz", "co.jp",  "ne.jp",  "or.jp", "com.br", "com.mx", "co.in",
      "co.kr", "com.sg", "com.hk", "co.za", "co.il",  "com.tr"};
  return set;
}

}  // namespace

// Keeps the last two labels, or three when the last two are a listed suffix: "mail.example.com"
// gives "example.com" and "shop.example.co.uk" gives "example.co.uk". A single label, an address
// or a bare "co.uk" gives nothing.
std::optional<std::string> stripHostToETLDPlusOne(std::string_view host) {
  std::string_view s = core::TrimSpace(host);
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::string h = core::ToLower(s);
  if (h.empty() || isIPAddress(h)) return std::nullopt;
  // The labels are views into h, so h must stay unchanged for as long as they are used.
  std::vector<std::string_view> labels = core::Split(h, '.');
  if (labels.size() < 2) return std::nullopt;
  for (auto l : labels) {
    if (l.empty()) return std::nullopt;
  }
  size_t n = labels.size();
  std::string candidate = std::string(labels[n - 2]) + "." + std::string(labels[n - 1]);
  if (!twoLevelPublicSuffixes().count(candidate)) return candidate;
  if (n >= 3) return std::string(labels[n - 3]) + "." + candidate;
  return std::nullopt;
}

std::optional<std::string> ExtractBareDomain(std::string_view urlOrHost) {
  std::string_view t = core::TrimSpace(urlOrHost);
  // The view is given its length of 3 because the set includes a NUL, which would end a plain
  // literal. A NUL must be refused here, since urlHost passes a C string and would silently ignore
  // what follows it.
  if (t.empty() || t.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string url(t);
  if (url.find("://") == std::string::npos) url = "https://" + url;
  std::string host = urlHost(url);
  if (host.empty()) return std::nullopt;
  std::string_view hv = core::TrimSpace(host);
  if (!hv.empty() && hv.back() == '.') hv.remove_suffix(1);
  std::string h = core::ToLower(hv);
  // The full host must be tested before it is reduced: "accounts.google.com" is on the list, but
  // its registrable domain "google.com" is not.
  if (h.empty() || h == "localhost" || isIPAddress(h) || h.find('.') == std::string::npos ||
      IsHardDenied(h).denied) {
    return std::nullopt;
  }
  auto reg = stripHostToETLDPlusOne(h);
  if (!reg || IsHardDenied(*reg).denied) return std::nullopt;
  return reg;
}

}  // namespace tessaron::toolradar
