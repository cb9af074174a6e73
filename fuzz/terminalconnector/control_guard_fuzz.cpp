// Arbitrary program output through the emulator's text path (the UTF-8 tail and the control
// guard) in feeds whose size the first byte picks. Split or whole, the decoded text and the
// guard's verdict are the same; the tail never holds more than an unfinished character; and an
// accepted text never carries a control sequence longer than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/terminalemulator/internal.h"

namespace te = tessaron::terminalemulator;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The decoded text and whether the guard took all of it.
std::pair<std::u16string, bool> Decode(std::string_view out, size_t feed) {
  std::string tail;
  te::ControlGuard guard;
  std::u16string all;
  for (size_t at = 0; at < out.size(); at += feed) {
    std::u16string text;
    if (!te::decodeFeed(&tail, out.substr(at, feed), false, &guard, &text)) return {all, false};
    Check(tail.size() <= 3);
    Check(guard.count <= te::kMaxSequence);
    all += text;
  }
  std::u16string text;
  if (!te::decodeFeed(&tail, {}, true, &guard, &text)) return {all, false};
  Check(tail.empty());
  all += text;
  return {all, true};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t feed = static_cast<size_t>(data[0]) + 1;
  std::string_view out(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto [split, splitOk] = Decode(out, feed);
  auto [whole, wholeOk] = Decode(out, out.size() + 1);
  Check(splitOk == wholeOk);
  if (wholeOk) Check(split == whole);
  // Valid UTF-16: every high surrogate is followed by a low one.
  for (size_t i = 0; i < split.size(); ++i) {
    char16_t c = split[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      Check(i + 1 < split.size() && split[i + 1] >= 0xDC00 && split[i + 1] <= 0xDFFF);
      ++i;
    } else {
      Check(!(c >= 0xDC00 && c <= 0xDFFF));
    }
  }
  return 0;
}
