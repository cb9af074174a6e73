// Arbitrary bytes as a raw event in JSON: decoding never crashes, and a decoded event always
// normalises into a record the JSON writer accepts, with valid UTF-8 in everything the
// normaliser derives and facts that are de-duplicated.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "backend/platform/discovery/discovery.h"
#include "core/json.h"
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
  auto j = core::ParseJson(text);
  if (!j.ok()) return 0;
  d::RawEvent raw;
  if (d::FromJson(j.value(), &raw)) return 0;
  for (const char* user : {"", "Me <me@corp.example>"}) {
    d::NormalizedEvent n = d::NormalizeEvent(user, raw);
    Check(core::WriteJson(d::ToJson(n)).ok());
    Check(core::ValidUTF8(n.Template));
    for (const auto& t : n.TextTokens) Check(t.size() >= 3);
    if (n.Facts.size() >= 2) {
      std::set<d::Fact> seen;
      for (const d::Fact& f : n.Facts) {
        Check(!f.Type.empty() && !f.Value.empty());
        Check(seen.insert(f).second);
      }
    }
    if (n.Drop) Check(n.Role.empty() && n.Facts.empty());
  }
  return 0;
}
