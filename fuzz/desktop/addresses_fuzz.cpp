// Addresses from outside settings that are shown or used: the diagnostic form must never show
// user information, reads back as itself, and an accepted feedback webhook must be https on the
// webhook host.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/feedback.h"
#include "frontend/desktop/runtime_info.h"

namespace {

// The authority of a shown address as URL rules read it: after "scheme://" or a leading "//";
// for an address without either, which is shown without the "//" put before it for parsing,
// its first segment unless it begins with "/".
std::string_view Authority(std::string_view shown, bool bare_input) {
  if (bare_input) {
    if (shown.substr(0, 1) != "/") return shown.substr(0, shown.find_first_of("/?#"));
    if (shown.substr(0, 2) != "//") return {};
    shown.remove_prefix(2);
    return shown.substr(0, shown.find_first_of("/?#"));
  }
  size_t i = 0;
  auto scheme_char = [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
  };
  while (i < shown.size() && scheme_char(shown[i])) ++i;
  if (i > 0 && i < shown.size() && shown[i] == ':') shown.remove_prefix(i + 1);
  if (shown.substr(0, 2) != "//") return {};
  shown.remove_prefix(2);
  return shown.substr(0, shown.find_first_of("/?#"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string shown = tessaron::desktop::diagnosticEndpoint(text);
  if (!shown.empty() && shown != "unavailable") {
    const bool bare = text.find("://") == std::string::npos && text.rfind("//", 0) != 0;
    if (Authority(shown, bare).find('@') != std::string_view::npos) std::abort();
    if (tessaron::desktop::diagnosticEndpoint(shown) != shown) std::abort();
  }
  if (auto hook = tessaron::desktop::feedbackWebhookAddress(text)) {
    // The scheme's letter case carries no meaning; the host is compared exactly.
    std::string scheme = hook->substr(0, 8);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "https://" || hook->compare(8, 16, "hooks.slack.com/") != 0) std::abort();
  }
  return 0;
}
