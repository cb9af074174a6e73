// Arbitrary bytes as an approved ticket: the first line the issue title, the second the branch
// label, the rest the review payload (any JSON, or none). The issue body always has its three
// fixed parts in order, and reading the payload never throws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/pilottools/ticket_exec.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t first = in.find('\n');
  std::string_view title = in.substr(0, first);
  std::string_view rest = first == std::string_view::npos ? "" : in.substr(first + 1);
  size_t second = rest.find('\n');
  std::string_view branch = rest.substr(0, second);
  std::string_view raw = second == std::string_view::npos ? "" : rest.substr(second + 1);
  core::Result<core::Json> payload = core::ParseJson(raw);
  core::Json value = payload.ok() ? *payload : core::Json();

  std::string body = pt::buildMeetingTicketIssueMarkdown(title, branch, value);
  constexpr std::string_view kFooter =
      "\n---\n_Created after explicit human approval in Tessaron._\n";
  size_t source = body.find("\n## Source Meeting\n- **Meeting:** ");
  if (!core::HasPrefix(body, "## Scope\n") || source == std::string::npos ||
      !core::HasSuffix(body, kFooter)) {
    std::abort();
  }
  std::string target = "- **Target branch:** `" + std::string(branch) + "` (`main` protected)\n";
  if (body.find(target, source) == std::string::npos) std::abort();
  return 0;
}
