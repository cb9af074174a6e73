// Arbitrary bytes as a BrowserSignals document. The reader, which reads a record at a time,
// takes a document exactly when the whole document parses and reads as the record, and reads
// the same record; a document that reads writes a JSON form that reads back to the same form,
// and so does its sanitised form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/localengine/records/internal.h"

using namespace tessaron;

namespace {

void RoundTrips(const localengine::BrowserSignals& s) {
  std::string text = core::WriteJsonOrNull(localengine::ToJson(s));
  auto back = localengine::ReadBrowserSignals(text, {.strict = true});
  if (!back.ok()) std::abort();
  if (core::WriteJsonOrNull(localengine::ToJson(*back)) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto signals = localengine::ReadBrowserSignals(text);
  auto whole = core::ParseJson(text, {.refuse_duplicate_keys = true, .max_depth = 64});
  localengine::BrowserSignals direct;
  const bool wholeReads = text.size() <= localengine::kMaxRecordJsonBytes && whole.ok() &&
                          !localengine::FromJson(*whole, &direct);
  if (signals.ok() != wholeReads) std::abort();
  if (!signals.ok()) return 0;
  if (core::WriteJsonOrNull(localengine::ToJson(*signals)) !=
      core::WriteJsonOrNull(localengine::ToJson(direct))) {
    std::abort();
  }
  RoundTrips(*signals);
  RoundTrips(localengine::sanitizeSignals(*signals));
  return 0;
}
