// Any bytes as a caller-context value of an onboarding question: the first byte is the limit in
// characters (0: none), the rest the text, and the text split at "|" as the connected tools.
// Nothing may crash; a cleaned line is valid UTF-8 without controls, opens with no blank, holds
// no two blanks in a row, and is the uncut cleaning's first characters; the tools are at most
// 12 distinct names of at most 32 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/hosting.h"

using namespace tessaron;

namespace {

void checkLine(const std::string& line) {
  if (!core::ValidUTF8(line)) std::abort();
  bool previousSpace = true;  // so a leading blank fails
  for (size_t i = 0; i < line.size();) {
    size_t len = 0;
    char32_t r = core::DecodeRune(std::string_view(line).substr(i), &len);
    i += len;
    if (r < 32 || r == 127) std::abort();
    const bool space = core::IsSpaceRune(r);
    if (space && (previousSpace || r != ' ')) std::abort();
    previousSpace = space;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int n = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string whole = onboarding::sanitizeOnboardingSingleLine(text, 0);
  checkLine(whole);
  if (!whole.empty() && whole.back() == ' ') std::abort();
  if (onboarding::sanitizeOnboardingSingleLine(whole, 0) != whole) std::abort();
  const std::string cut = onboarding::sanitizeOnboardingSingleLine(text, n);
  checkLine(cut);
  if (cut != (n > 0 ? core::FirstRunes(whole, static_cast<size_t>(n)) : whole)) std::abort();

  std::vector<std::string> tools;
  for (std::string_view part : core::Split(text, '|')) tools.emplace_back(part);
  std::vector<std::string> kept = onboarding::sanitizeOnboardingConnectedTools(tools);
  if (kept.size() > onboarding::kMaxOnboardingConnectedTools) std::abort();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].empty() || core::RuneCount(kept[i]) > 32) std::abort();
    checkLine(kept[i]);
    for (size_t j = 0; j < i; ++j) {
      if (core::EqualFold(kept[i], kept[j])) std::abort();
    }
  }
  return 0;
}
