// Arbitrary bytes as a launch string, as a user-info map and as banner text: decoding never
// crashes, a decoded target holds only trimmed strings, and escaped text is valid UTF-8 with no
// markup character left bare.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"
#include "platform/notify/notify.h"

namespace notify = tessaron::notify;
namespace core = tessaron::core;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckTarget(const notify::NotificationTarget& t) {
  for (const std::string* s :
       {&t.service, &t.action, &t.source_id, &t.run_id, &t.organization_id}) {
    Check(core::TrimSpace(*s) == *s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckTarget(notify::NotificationTargetFromLaunch(bytes));
  auto json = core::ParseJson(bytes);
  if (json.ok()) CheckTarget(notify::NotificationTargetFromUserInfo(*json));
  const std::string escaped = notify::EscapeMarkup(bytes);
  Check(core::ValidUTF8(escaped));
  Check(escaped.find_first_of("<>\"'\n\r\t") == std::string::npos);
  // A launch string of our own reads back to the target it was made from (while it stays within
  // the decoder's budget: escapes can make each byte six, three times over).
  if (size > 1024) return 0;
  notify::Note note{std::string(bytes), "t", std::string(bytes), std::string(bytes), "a", "s", ""};
  auto target = notify::NotificationTargetFromLaunch(notify::LaunchString(note, "o"));
  Check(target.action == "a" && target.source_id == "s" && target.organization_id == "o");
  return 0;
}
