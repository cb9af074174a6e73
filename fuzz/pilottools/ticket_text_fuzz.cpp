// Arbitrary bytes as a ticket's title, branch and gh output through the executor's text helpers.
// A slug is 1 to 32 of a-z, 0-9 and single inner "-", and the feature branch made of it is
// always a safe start point; a name taken as a safe start point can never read as an option or
// a reflog expression; an address found is a piece of the text that starts with "https://" and
// holds none of the characters that end it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/ticket_exec.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  std::string slug = pt::slugifyBranchToken(in);
  if (slug.empty() || slug.size() > 32 || slug.front() == '-' || slug.back() == '-' ||
      slug.find("--") != std::string::npos) {
    std::abort();
  }
  for (char c : slug) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) std::abort();
  }
  std::string id = pt::shortPilotExecID(in);
  if (id.size() != 6 || id.find_first_not_of("0123456789abcdef") != std::string::npos) {
    std::abort();
  }
  if (!pt::isSafeGitBranchRef("feat/" + slug + "-" + id)) std::abort();

  if (pt::isSafeGitBranchRef(in)) {
    std::string_view name = core::TrimSpace(in);
    if (name.empty() || name.size() > 120 || name.front() == '-' ||
        name.find("@{") != std::string_view::npos || name.find("..") != std::string_view::npos) {
      std::abort();
    }
    if (name.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./_-") !=
        std::string_view::npos) {
      std::abort();
    }
  }

  std::string url = pt::extractFirstHTTPSURL(in);
  if (!url.empty()) {
    if (!core::HasPrefix(url, "https://") || in.find(url) == std::string_view::npos) std::abort();
    if (url.find_first_of(" \t\n\f\r<>\"')", 8) != std::string::npos) std::abort();
    if (std::string_view(".,;:)").find(url.back()) != std::string_view::npos) std::abort();
  }
  return 0;
}
