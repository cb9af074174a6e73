// Arbitrary bytes as a listing's page size (the first byte) and page token (the rest), against
// a real ledger of two owners. A token is taken only when it names a place among the asking
// owner's sessions; a page holds only that owner's sessions, newest first, strictly below the
// place, within the page size; and its next token is one such place again.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/crypto.h"
#include "core/time.h"
#include "frontend/desktop/terminalconnector/internal.h"

namespace tc = tessaron::terminalconnector;
namespace core = tessaron::core;

namespace {

const core::Context kCtx;
const tc::Scope kOwner{"subject", "company", "device", "grant"};

// Five ended sessions of the owner, created 1 to 5 seconds after a fixed time, and one of
// another owner, in a folder that goes at exit.
struct Fixture {
  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "page-token-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto opened = tc::openLedger(dir, {});
    if (!opened.ok()) std::abort();
    ledger = std::move(*opened);
    for (int n = 1; n <= 6; ++n) {
      tc::Session s{.ID = core::NewUuidV4().String(),
                    .OperationID = core::NewUuidV4().String(),
                    .Owner = n == 6 ? tc::Scope{"someone", "else", "device", "grant"} : kOwner,
                    .State = std::string(tc::kStateStarting),
                    .CreatedAt = core::FromUnixSeconds(1'740'000'000 + n) +
                                 std::chrono::nanoseconds(120'000'000)};
      if (!ledger->PrepareCreate(kCtx, s).ok()) std::abort();
      s.State = std::string(tc::kStateFailed);
      if (ledger->PutSession(kCtx, s)) std::abort();
    }
  }
  ~Fixture() {
    ledger.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::unique_ptr<tc::Ledger> ledger;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  int64_t pageSize = static_cast<int64_t>(data[0]) - 1;  // -1 to 254
  std::string_view token(reinterpret_cast<const char*>(data) + 1, size - 1);

  core::Result<std::string> cursor = tc::ledgerPageCursor(token, kOwner);
  if (cursor.ok()) {
    auto again = tc::ledgerPageCursor(tc::ledgerPageToken(kOwner, *cursor), kOwner);
    if (!again.ok() || *again != *cursor) std::abort();
  }
  auto page = fixture.ledger->PageSessions(kCtx, token, pageSize, kOwner);
  bool argumentsValid = pageSize >= 0 && pageSize <= tc::kMaxPageSize &&
                        token.size() <= tc::kMaxPageTokenBytes && (token.empty() || cursor.ok());
  if (page.ok() != argumentsValid) std::abort();
  if (!page.ok()) {
    if (!page.error().SameAs(tc::ErrInvalidRequest)) std::abort();
    return 0;
  }
  size_t limit = static_cast<size_t>(pageSize == 0 ? tc::kDefaultPageSize : pageSize);
  if (page->Sessions.size() > limit) std::abort();
  std::string previous = token.empty() ? std::string("\x7f") : *cursor;
  for (const tc::Session& s : page->Sessions) {
    if (s.Owner != kOwner) std::abort();
    std::string order = tc::ledgerOrder(s);
    if (!(order < previous)) std::abort();
    previous = order;
  }
  if (!page->NextPageToken.empty()) {
    auto next = tc::ledgerPageCursor(page->NextPageToken, kOwner);
    if (!next.ok() || *next != tc::ledgerOrder(page->Sessions.back())) std::abort();
  }
  return 0;
}
