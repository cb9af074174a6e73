// Arbitrary bytes as an edit applied to a review payload: the first line the subject, the
// second the body, the rest the payload. The answer is always one JSON object with its keys in
// order at every level, carrying the edit where it is not blank and the payload's other keys
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/draft_caller.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

namespace {

bool keysInOrder(const core::Json& v) {
  if (v.is_object()) {
    const std::string* last = nullptr;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (last != nullptr && !(*last < it.key())) return false;
      last = &it.key();
      if (!keysInOrder(it.value())) return false;
    }
  }
  if (v.is_array()) {
    for (const core::Json& e : v) {
      if (!keysInOrder(e)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t first = in.find('\n');
  std::string_view subject = in.substr(0, first);
  std::string_view rest = first == std::string_view::npos ? "" : in.substr(first + 1);
  size_t second = rest.find('\n');
  std::string_view body = rest.substr(0, second);
  std::string_view payload = second == std::string_view::npos ? "" : rest.substr(second + 1);

  std::string out = pt::applyEditedDraftToReviewPayloadJSON(payload, subject, body);
  auto given = core::ParseJson(payload, {.refuse_duplicate_keys = false});
  if (given.ok() && given->is_object() && !core::WriteJson(*given).ok()) {
    // A number beyond a 64-bit float reads as an infinity, which no writer may write: the
    // payload comes back as it was.
    if (out != payload) std::abort();
    return 0;
  }
  auto parsed = core::ParseJson(out);
  if (!parsed.ok() || !parsed->is_object() || !keysInOrder(*parsed)) std::abort();

  const bool validEdit = core::ValidUTF8(subject) && core::ValidUTF8(body);
  if (validEdit && !core::TrimSpace(subject).empty() &&
      (*parsed)["subject"] != std::string(core::TrimSpace(subject))) {
    std::abort();
  }
  if (validEdit && !core::TrimSpace(body).empty() && (*parsed)["content"] != std::string(body)) {
    std::abort();
  }
  if (given.ok() && given->is_object()) {
    for (auto it = given->begin(); it != given->end(); ++it) {
      const std::string& k = it.key();
      if (k == "subject" || k == "content" || k == "scope_or_draft") continue;
      if (!parsed->contains(k)) std::abort();
    }
  }
  return 0;
}
