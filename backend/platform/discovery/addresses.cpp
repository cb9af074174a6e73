// E-mail addresses: the people and organisations taking part in a message or meeting.
#include <algorithm>

#include "backend/platform/discovery/internal.h"
#include "backend/platform/discovery/text.h"
#include "core/utf8.h"

namespace tessaron::discovery {

std::string parseEmailAddr(std::string_view addr) {
  std::string_view t = core::TrimSpace(addr);
  if (size_t open = t.find('<'); open != std::string_view::npos) {
    if (size_t close = t.find('>', open + 1); close != std::string_view::npos)
      t = t.substr(open + 1, close - open - 1);
  }
  return internal::TrimLower(t);
}

std::string emailDomain(std::string_view addr) {
  std::string a = parseEmailAddr(addr);
  size_t at = a.rfind('@');
  if (at == std::string::npos) return {};
  return a.substr(at + 1);
}

bool isAutomatedSender(std::string_view addr) {
  std::string a = parseEmailAddr(addr);
  if (a.empty()) return false;
  return std::any_of(automatedSenderMarkers.begin(), automatedSenderMarkers.end(),
                     [&](std::string_view m) { return a.find(m) != std::string::npos; });
}

bool isExternalAudience(const std::vector<std::string>& addrs, std::string_view userDomain) {
  if (userDomain.empty()) return false;
  for (const std::string& a : addrs) {
    std::string d = emailDomain(a);
    if (!d.empty() && d != userDomain) return true;
  }
  return false;
}

std::vector<Fact> extractParticipantFacts(const std::vector<std::string>& addrs,
                                          std::string_view userParsed,
                                          std::string_view userDomain) {
  std::vector<Fact> out;
  for (const std::string& raw : addrs) {
    std::string a = parseEmailAddr(raw);
    if (a.empty() || a == userParsed) continue;
    std::string d = emailDomain(a);
    out.push_back(Fact{"person", std::move(a)});
    if (!d.empty() && d != userDomain) out.push_back(Fact{"org", std::move(d)});
  }
  return out;
}

}  // namespace tessaron::discovery
