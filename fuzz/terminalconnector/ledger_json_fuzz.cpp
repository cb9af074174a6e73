// Arbitrary bytes as "sessions.json": what the JSON check accepts is one JSON value within its
// depth and size bounds and without a repeated name; only that decodes, as an older journal or
// a guard; a decoded record reads back the same once written out again; and the version read
// without decoding is the decoded one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/terminalconnector/internal.h"

namespace tc = tessaron::terminalconnector;
namespace core = tessaron::core;

namespace {

template <typename T>
void RoundTrip(const T& decoded) {
  std::string written = core::WriteJsonOrNull(tc::ToJson(decoded));
  T again;
  if (tc::ledgerDecode(written, &again)) std::abort();
  if (core::WriteJsonOrNull(tc::ToJson(again)) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool unique = tc::ledgerUniqueJSON(text);
  if (unique) {
    core::JsonReadOptions strict{.refuse_duplicate_keys = true,
                                 .max_depth = tc::kLedgerJSONDepth + 1};
    if (!core::ParseJson(text, strict).ok()) std::abort();
  }
  tc::LedgerJournal journal;
  core::Error journalErr = tc::ledgerDecode(text, &journal);
  tc::LedgerGuard guard;
  core::Error guardErr = tc::ledgerDecode(text, &guard);
  if (!unique && (!journalErr || !guardErr)) std::abort();
  if (journalErr && !core::Is(journalErr, tc::ErrInvalidRequest)) std::abort();
  std::optional<int64_t> version = tc::ledgerVersion(text);
  if (!journalErr) {
    if (!version || *version != journal.Version) std::abort();
    RoundTrip(journal);
    (void)tc::validateLedgerLegacy(journal);
  }
  if (!guardErr) {
    if (!version || *version != guard.Version) std::abort();
    RoundTrip(guard);
  }
  return 0;
}
