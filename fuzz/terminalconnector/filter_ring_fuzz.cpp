// Arbitrary terminal output through the text filter into a small text ring and a raw ring, in
// chunks whose size the first byte picks. The text view is always valid UTF-8 with no escape or
// control character but TAB, LF and CR; the rings never exceed their limit; and a read at any
// cursor either refuses a cursor inside a character or returns whole characters and a cursor
// within the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/terminalconnector/output.h"

namespace tc = tessaron::terminalconnector;
namespace core = tessaron::core;

namespace {

constexpr size_t kLimit = 256;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckText(std::string_view text) {
  Check(core::ValidUTF8(text));
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    char32_t c = core::DecodeRune(text.substr(i), &len);
    Check(c == '\t' || c == '\n' || c == '\r' || !(c <= 0x1F || (c >= 0x7F && c <= 0x9F)));
    i += len;
  }
}

void CheckReads(const tc::Ring& ring, bool text) {
  for (uint64_t cursor = 0; cursor <= ring.End() + 1; ++cursor) {
    for (size_t limit : {size_t{1}, size_t{3}, size_t{4}, kLimit}) {
      auto r = ring.Read(cursor, limit, text);
      if (!r.ok()) {
        Check(cursor > ring.End() || (text && cursor >= ring.Start()));
        continue;
      }
      Check(cursor <= ring.End());
      Check(r->Bytes.size() <= limit);
      Check(r->Next <= ring.End() && r->Next >= ring.Start());
      Check(r->Truncated == (cursor < ring.Start()));
      Check(r->More == (r->Next < ring.End()));
      if (text) Check(core::ValidUTF8(r->Bytes));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = static_cast<size_t>(data[0] % 64) + 1;
  std::string_view out(reinterpret_cast<const char*>(data) + 1, size - 1);
  tc::Filter filter;
  tc::Ring raw(kLimit), text(kLimit);
  std::string all;
  for (size_t at = 0; at < out.size(); at += chunk) {
    std::string_view part = out.substr(at, chunk);
    raw.AppendRaw(part);
    std::string t = filter.Append(part);
    CheckText(t);
    all += t;
    text.AppendText(t);
    Check(raw.Data().size() <= kLimit && text.Data().size() <= kLimit);
  }
  std::string rest = filter.Flush();
  CheckText(rest);
  text.AppendText(rest);
  Check(raw.End() == out.size());
  Check(text.End() == all.size() + rest.size());
  Check(core::ValidUTF8(text.Data()));
  CheckReads(raw, false);
  CheckReads(text, true);
  return 0;
}
