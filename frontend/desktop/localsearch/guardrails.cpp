// What the index may take in and who may see it: the deny rules for file and attachment names,
// the sensitive-mail firewall, the visibility of stored documents and the admission of one local
// file.
#include <gmime/gmime.h>
#include <re2/re2.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

namespace {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The last element of a name, split at "/" and "\" (senders write Windows paths), trailing
// separators ignored; "" when nothing is left.
std::string_view lastElement(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  return baseName(name);
}

const RE2& addressPattern() {
  static const RE2 re(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})");
  return re;
}

void initGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// The number of entries at the top level of an address list: commas inside quotes, comments
// and angle brackets do not separate, and a group counts its members. The library skips what it
// cannot read (and stops at a stray ";"), so its entries are held against this count: a list the
// library read only in part is not taken as parsed.
int addressEntryCount(std::string_view text) {
  int count = 0;
  bool quoted = false, escaped = false, inGroup = false, content = false;
  int parens = 0, angles = 0;
  auto close = [&] {
    if (content) ++count;
    content = false;
  };
  for (char c : text) {
    if (escaped) {
      escaped = false;
      continue;
    }
    if ((quoted || parens > 0) && c == '\\') {
      escaped = true;
      continue;
    }
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '(') {
      ++parens;
      continue;
    }
    if (parens > 0) {
      if (c == ')') --parens;
      continue;
    }
    if (c == '"') {
      quoted = true;
      content = true;
    } else if (c == '<') {
      ++angles;
      content = true;
    } else if (c == '>' && angles > 0) {
      --angles;
    } else if (angles == 0 && c == ':' && !inGroup) {
      inGroup = true;
      content = false;  // the group's name is not an entry
    } else if (angles == 0 && c == ';') {
      // Outside a group a ";" is no part of a list; counting it as a separator makes such a
      // text fail the comparison, so the addresses on both sides are found by the pattern.
      inGroup = false;
      close();
    } else if (angles == 0 && c == ',') {
      close();
    } else if (!core::IsSpaceRune(static_cast<unsigned char>(c))) {
      content = true;
    }
  }
  close();
  return count;
}

// The addresses of an RFC 5322 list, or false when the text is not one.
bool parseAddresses(const std::string& text, std::vector<std::string>* out) {
  if (text.find('\0') != std::string::npos) return false;
  initGMime();
  InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
  if (list == nullptr) return false;
  std::vector<std::string> found;
  bool ok = true;
  int entries = 0;
  auto takeMailbox = [&](InternetAddress* ia) {
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
    if (!plausibleAddrSpec(addr)) {
      ok = false;
      return;
    }
    found.push_back(core::ToLower(core::TrimSpace(addr)));
  };
  for (int i = 0; ok && i < internet_address_list_length(list); ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
      ++entries;
      takeMailbox(ia);
      continue;
    }
    InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia));
    for (int k = 0; ok && k < internet_address_list_length(members); ++k) {
      InternetAddress* m = internet_address_list_get_address(members, k);
      ++entries;
      if (!INTERNET_ADDRESS_IS_MAILBOX(m)) {
        ok = false;
      } else {
        takeMailbox(m);
      }
    }
  }
  g_object_unref(list);
  if (!ok || found.empty() || entries != addressEntryCount(text)) return false;
  *out = std::move(found);
  return true;
}

}  // namespace

// ---- Deny rules ---------------------------------------------------------------------------

bool IsDeniedAttachmentName(std::string_view name) {
  std::string_view element = lastElement(core::TrimSpace(name));
  if (element.empty() || element == ".") return false;
  if (localfs::IsDeniedPath(element)) return true;
  return isNeverIndexedFileNameLower(core::ToLower(element));
}

// ---- The sensitive-mail firewall ----------------------------------------------------------

std::vector<std::string> extractEmailAddresses(std::string_view text) {
  std::string t(core::TrimSpace(text));
  if (t.empty()) return {};
  std::vector<std::string> out;
  if (parseAddresses(t, &out)) return out;
  for (const auto& m : findAllSubmatch(addressPattern(), t, -1)) {
    out.push_back(core::ToLower(core::TrimSpace(m[0])));
  }
  return out;
}

bool CheckEmailSensitivity(std::string_view from, const std::vector<std::string>& to,
                           const std::vector<std::string>& cc, const GuardrailPolicy& policy,
                           std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (policy.AllowSensitiveEmails) return false;
  const auto& parts = sensitiveLocalParts();
  auto sensitive = [&](std::string_view entry) {
    for (const std::string& addr : extractEmailAddresses(entry)) {
      size_t at = addr.find('@');
      if (at == std::string::npos || at == 0) continue;
      std::string local = core::ToLower(core::TrimSpace(std::string_view(addr).substr(0, at)));
      if (size_t plus = local.find('+'); plus != std::string::npos && plus > 0) local.resize(plus);
      std::string compact;
      for (char c : local) {
        if (c != '.' && c != '-' && c != '_') compact.push_back(c);
      }
      if (parts.count(local) > 0 || parts.count(compact) > 0) {
        if (reason != nullptr) {
          *reason = core::Format("sensitive address %q excluded by default HIP2 firewall", addr);
        }
        return true;
      }
    }
    return false;
  };
  if (sensitive(from)) return true;
  for (const auto& t : to) {
    if (sensitive(t)) return true;
  }
  for (const auto& c : cc) {
    if (sensitive(c)) return true;
  }
  return false;
}

// ---- Visibility ---------------------------------------------------------------------------

bool isLockboxOrLocalOnly(std::string_view filePath, const core::Json& provenance) {
  if (provenance.is_object()) {
    auto isTrue = [&](const char* key) {
      auto it = provenance.find(key);
      return it != provenance.end() && it->is_boolean() && it->get<bool>();
    };
    if (isTrue("lockbox") || isTrue("local_only")) return true;
    auto kind = provenance.find("source_kind");
    if (kind != provenance.end() && kind->is_string() &&
        core::EqualFold(core::TrimSpace(kind->get_ref<const std::string&>()), "lockbox")) {
      return true;
    }
  }
  std::string p = core::ToLower(filePath);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string_view seg(p.data() + start, end - start);
    if (seg == "lockbox" || seg == "personal_lockbox" || seg == "local_only" ||
        seg == "local-only") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string EnforceVisibility(std::string_view scope, std::string_view filePath,
                              const core::Json& provenance) {
  if (isLockboxOrLocalOnly(filePath, provenance)) return "private";
  std::string s = core::ToLower(core::TrimSpace(scope));
  if (s == "participants" || s == "company_shared") return s;
  return "private";
}

// ---- One local file -----------------------------------------------------------------------

bool isTempOfficeFile(std::string_view name) {
  if (name.empty()) return false;
  if (core::HasPrefix(name, "~$") || core::HasPrefix(name, ".~lock.")) return true;
  return core::HasSuffix(asciiLower(name), ".tmp");
}

}  // namespace tessaron::localsearch
