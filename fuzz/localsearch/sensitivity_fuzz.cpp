// Arbitrary header texts through the sensitive-mail firewall: the first line is the sender, the
// next lines To entries until a line "--", then Cc entries. The verdict never crashes, is the
// same twice, names an address found in the texts when it holds, and never holds when
// sensitive mail is allowed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/format.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/store_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ls = tessaron::localsearch;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string from;
  std::vector<std::string> to, cc;
  bool first = true, inCc = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    start = nl + 1;
    if (first) {
      from = line;
      first = false;
    } else if (line == "--") {
      inCc = true;
    } else {
      (inCc ? cc : to).push_back(line);
    }
  }
  std::string reason, again;
  bool sensitive = ls::CheckEmailSensitivity(from, to, cc, {}, &reason);
  if (sensitive != ls::CheckEmailSensitivity(from, to, cc, {}, &again) || reason != again) {
    std::abort();
  }
  if (sensitive == reason.empty()) std::abort();
  if (sensitive) {
    bool found = false;
    std::vector<std::string> entries = to;
    entries.insert(entries.end(), cc.begin(), cc.end());
    entries.push_back(from);
    for (const auto& e : entries) {
      for (const auto& addr : ls::extractEmailAddresses(e)) {
        // Quoted as the reason quotes it: the library decodes punycode domains, and runes that
        // do not print are escaped.
        std::string quoted = tessaron::core::Format("sensitive address %q", addr);
        found = found || reason.rfind(quoted, 0) == 0;
      }
    }
    if (!found) std::abort();
  }
  if (ls::CheckEmailSensitivity(from, to, cc, {.AllowSensitiveEmails = true}, nullptr)) {
    std::abort();
  }
  return 0;
}
