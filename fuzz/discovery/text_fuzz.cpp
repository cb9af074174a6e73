// Arbitrary text through the template, address, token and title functions: nothing crashes,
// every result is valid UTF-8, tokens are lower-case ASCII words and titles fit in 96 bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/platform/discovery/discovery.h"
#include "core/utf8.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace d = tessaron::discovery;
  namespace core = tessaron::core;
  std::string text(reinterpret_cast<const char*>(data), size);

  auto [tmpl, facts] = d::NormalizeURLTemplate(text);
  Check(!tmpl.empty() && core::ValidUTF8(tmpl));
  for (const d::Fact& f : facts) Check(f.Type == "id" && core::ValidUTF8(f.Value));
  Check(core::ValidUTF8(d::urlHost(text)));

  std::string addr = d::parseEmailAddr(text);
  Check(core::ValidUTF8(addr));
  Check(d::parseEmailAddr(addr) == addr);

  for (bool wildcard : {false, true}) {
    std::string f = d::normalizeFilenameTemplate(text, wildcard);
    Check(!f.empty() && core::ValidUTF8(f));
  }
  Check(core::ValidUTF8(d::normalizePathTemplate(text)));
  Check(core::ValidUTF8(d::normalizeBranchTemplate(text)));

  for (const std::string& t : d::tokenizeText(text)) {
    Check(t.size() >= 3);
    for (char c : t) Check(c >= 'a' && c <= 'z');
  }

  std::string title = d::cleanTitleHint(text);
  Check(title.size() <= 96 && core::ValidUTF8(title));
  return 0;
}
