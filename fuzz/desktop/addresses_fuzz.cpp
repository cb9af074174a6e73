// Addresses from outside settings that are shown or used: the diagnostic form must never show
// user information, and an accepted feedback webhook must be https on the webhook host.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/desktop/reports/feedback.h"
#include "frontend/desktop/reports/runtime_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string shown = tessaron::reports::diagnosticEndpoint(text);
  // A shown address keeps no "user:password@" authority.
  size_t scheme = shown.find("://");
  if (scheme != std::string::npos) {
    size_t end = shown.find_first_of("/?#", scheme + 3);
    std::string authority =
        shown.substr(scheme + 3, end == std::string::npos ? std::string::npos : end - scheme - 3);
    if (authority.find('@') != std::string::npos) std::abort();
  }
  if (auto hook = tessaron::reports::feedbackWebhookAddress(text)) {
    if (hook->rfind("https://hooks.slack.com/", 0) != 0) std::abort();
  }
  return 0;
}
