// Arbitrary bytes as a mail body: stripping must never crash, its result is valid UTF-8 and
// trimmed, and stripping that result again never makes it longer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/platform/emaildraft/quoted.h"
#include "core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  std::string out = tessaron::emaildraft::StripQuotedEmailBody(body);
  if (!tessaron::core::ValidUTF8(out)) std::abort();
  if (tessaron::core::TrimSpace(out) != out) std::abort();
  std::string again = tessaron::emaildraft::StripQuotedEmailBody(out);
  if (!tessaron::core::ValidUTF8(again) || again.size() > out.size()) std::abort();
  return 0;
}
