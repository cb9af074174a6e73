// The privacy filters of discovery input: the private areas of the user's life the engine must
// never learn from (password managers and the product's own vault, banking and payments,
// sign-in pages, health portals, consumer services), and the clean form of a web address before
// it is stored or shown.
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

#include "backend/platform/discovery/url.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {

namespace {

// Lower-case phrases, matched as substrings of the lower-cased text.
constexpr std::array<std::string_view, 9> kDeniedWords = {
    // password managers
    "1password", "lastpass", "bitwarden", "dashlane", "nordpass",
    // the product's own personal vault
    "tessaron lockbox", "tessaron-lockbox",
    // patient portals
    "mychart", "patient portal"};

// A host is denied when it is one of these or a subdomain of one. The services are those the
// connector ingest screen denies wherever the two lists cover the same kind.
constexpr std::array<std::string_view, 72> kDeniedDomains = {
    // banks, brokerages, a cryptocurrency exchange, payment and money-transfer apps, and a
    // bank-account aggregator
    "chase.com", "wellsfargo.com", "bankofamerica.com", "citi.com", "citibank.com",
    "capitalone.com", "usbank.com", "americanexpress.com", "discover.com", "schwab.com",
    "fidelity.com", "vanguard.com", "etrade.com", "robinhood.com", "coinbase.com", "paypal.com",
    "venmo.com", "cash.app", "stripe.com", "wise.com", "zellepay.com", "hsbc.com", "barclays.co.uk",
    "plaid.com",
    // password managers: one with three regional domains, one with two, six with one
    "1password.com", "1password.ca", "1password.eu", "bitwarden.com", "bitwarden.eu",
    "lastpass.com", "dashlane.com", "keepersecurity.com", "nordpass.com", "roboform.com",
    "keepassxc.org",
    // sign-in pages and identity providers
    "accounts.google.com", "login.microsoftonline.com", "login.live.com", "appleid.apple.com",
    "signin.aws.amazon.com", "login.yahoo.com", "okta.com", "auth0.com", "onelogin.com",
    "duosecurity.com",
    // health care: a patient portal, appointment booking, a provider, insurers, laboratories
    // and telehealth
    "mychart.com", "zocdoc.com", "kaiserpermanente.org", "anthem.com", "uhc.com", "aetna.com",
    "questdiagnostics.com", "labcorp.com", "teladoc.com",
    // consumer services: streaming, social networks, messaging, delivery, ride-hailing
    "netflix.com", "hulu.com", "disneyplus.com", "spotify.com", "facebook.com", "instagram.com",
    "twitter.com", "x.com", "tiktok.com", "linkedin.com", "whatsapp.com", "messenger.com",
    "telegram.org", "doordash.com", "ubereats.com", "instacart.com", "uber.com", "lyft.com"};

// The retailer's storefront hosts, matched exactly: its other subdomains (seller and cloud
// consoles) are work places.
constexpr std::array<std::string_view, 3> kShoppingHosts = {"amazon.com", "www.amazon.com",
                                                            "smile.amazon.com"};

// Matched anywhere in the host.
constexpr std::array<std::string_view, 5> kHostFragments = {"lockbox", "patientportal", "lastpass",
                                                            "bitwarden", "mychart"};

const std::unordered_set<std::string>& SensitiveQueryNames() {
  static const std::unordered_set<std::string> names = {"token",
                                                        "access_token",
                                                        "refresh_token",
                                                        "id_token",
                                                        "auth",
                                                        "authorization",
                                                        "code",
                                                        "state",
                                                        "nonce",
                                                        "sig",
                                                        "signature",
                                                        "key",
                                                        "api_key",
                                                        "apikey",
                                                        "secret",
                                                        "password",
                                                        "passwd",
                                                        "session",
                                                        "session_id",
                                                        "sid",
                                                        "jwt",
                                                        "cookie",
                                                        "credential",
                                                        "x-amz-signature",
                                                        "x-amz-credential",
                                                        "x-amz-security-token"};
  return names;
}

// Trimmed, without a leading "blob:" marker in any case (trimmed again after it).
std::string_view WithoutBlob(std::string_view url) {
  std::string_view s = core::TrimSpace(url);
  if (s.size() >= 5 && core::EqualFold(s.substr(0, 5), "blob:")) s = core::TrimSpace(s.substr(5));
  return s;
}

// The host name for matching: no port, no IPv6 brackets, lower case, one trailing dot removed.
std::string MatchHost(std::string_view host) {
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.find_first_not_of("0123456789") == std::string_view::npos) {
      host = host.substr(0, colon);
    }
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string h = core::ToLower(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// The standard form encoding of one key or value: unreserved bytes kept, blank as "+", every
// other byte as %XX.
void AppendFormEscaped(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out->push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out->push_back('+');
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

// A path as written, with the bytes that may not stand in a path (blanks, non-ASCII, and the
// few delimiters that never do) escaped; escapes already there stay.
std::string EscapedPath(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kAllowed = "-_.~!$&'()*+,;=:@[]/%";
  std::string out;
  for (unsigned char c : raw) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

static_assert(NoEmptyEntry(kDeniedWords));
static_assert(NoEmptyEntry(kDeniedDomains));
static_assert(NoEmptyEntry(kShoppingHosts));
static_assert(NoEmptyEntry(kHostFragments));

// The authority as written, with non-ASCII bytes escaped as a rendered address writes them.
std::string EscapedHost(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

bool IsDeniedDiscoveryText(std::string_view text) {
  std::string t = core::ToLower(core::TrimSpace(text));
  if (t.empty()) return false;
  for (std::string_view w : kDeniedWords) {
    if (t.find(w) != std::string::npos) return true;
  }
  return false;
}

bool IsDeniedDiscoveryUrl(std::string_view url) {
  std::string s(WithoutBlob(url));
  if (s.empty()) return false;
  if (s.find("://") == std::string::npos) {
    if (s.find('.') == std::string::npos || s.find_first_of(" \t") != std::string::npos) {
      return false;
    }
    s = "https://" + s;
  }
  auto parsed = discovery::ParseURL(s);
  if (!parsed) return false;
  std::string host = MatchHost(parsed->Host);
  if (host.empty()) return false;
  for (std::string_view h : kShoppingHosts) {
    if (host == h) return true;
  }
  for (std::string_view d : kDeniedDomains) {
    if (host == d) return true;
    if (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.') {
      return true;
    }
  }
  for (std::string_view f : kHostFragments) {
    if (host.find(f) != std::string::npos) return true;
  }
  return false;
}

std::string sanitizeSignalURL(std::string_view url) {
  std::string_view s = WithoutBlob(url);
  if (s.empty()) return "";
  auto parsed = discovery::ParseURL(s);
  if (!parsed) return "";
  if (parsed->Scheme != "http" && parsed->Scheme != "https") return "";
  if (!parsed->Opaque.empty()) return "";
  std::string hostName(core::TrimSpace(MatchHost(parsed->Host)));
  if (hostName.empty()) return "";

  // The parser accepted the text, so it has the form scheme "://" authority path ["?" query]
  // ["#" fragment]; the parts are taken as written and only the authority loses its user
  // information.
  std::string_view rest = s.substr(0, s.find('#'));
  rest = rest.substr(rest.find(':') + 1);
  std::string_view query;
  bool hasQuery = false;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    hasQuery = true;
  }
  if (!rest.starts_with("//")) return "";
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }

  std::string out = parsed->Scheme + "://" + EscapedHost(authority) + EscapedPath(path);
  if (hasQuery && !query.empty()) {
    std::string encoded;
    for (const auto& [key, values] : parsed->Query()) {
      if (SensitiveQueryNames().count(core::ToLower(core::TrimSpace(key)))) continue;
      bool secret = false;
      for (const auto& v : values) secret = secret || hasTourSecretToken(v);
      if (secret) continue;
      for (const auto& v : values) {
        if (!encoded.empty()) encoded.push_back('&');
        AppendFormEscaped(&encoded, key);
        encoded.push_back('=');
        AppendFormEscaped(&encoded, v);
      }
    }
    if (!encoded.empty()) out += "?" + encoded;
  }
  if (hasTourSecretToken(out)) return "";
  return out;
}

}  // namespace tessaron::localengine
