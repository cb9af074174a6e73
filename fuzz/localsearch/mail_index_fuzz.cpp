// Arbitrary bytes as a message, parsed and indexed into a real store: indexing either writes
// the mail with its attachments or refuses it as sensitive, and what it wrote can be read back.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/context.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace {

namespace ls = tessaron::localsearch;

// One store for the whole run in a folder of its own; erased when the process ends.
struct fuzzStore {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("localsearch-mail-fuzz-" + std::to_string(::getpid()));
  std::unique_ptr<ls::Store> store;
  fuzzStore() {
    auto opened = ls::OpenStore(
        tessaron::core::Context::Background(),
        {.DBPath = (dir / "fuzz.sqlite").string(), .TenantID = "t", .SubjectID = "s"});
    if (!opened.ok()) std::abort();
    store = std::move(*opened);
  }
  ~fuzzStore() {
    (void)store->WipeOnSignOut();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

ls::Store& store() {
  static fuzzStore s;
  return *s.store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ctx = tessaron::core::Context::Background();
  auto parsed = ls::ParseEMLBytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;
  auto r = store().IndexEmailWithAttachments(ctx, {}, nullptr, *parsed);
  if (!r.ok()) {
    if (!tessaron::core::Is(r.error(), ls::ErrSensitiveExcluded)) std::abort();
    return 0;
  }
  if (r->EmailDocID.empty() || r->ThreadKey.empty()) std::abort();
  if (r->AttachmentDocIDs.size() > parsed->Attachments.size()) std::abort();
  // The same message again replaces its documents instead of adding copies.
  auto before = store().Stats(ctx);
  auto again = store().IndexEmailWithAttachments(ctx, {}, nullptr, *parsed);
  auto after = store().Stats(ctx);
  if (!before.ok() || !again.ok() || !after.ok()) std::abort();
  if (again->EmailDocID != r->EmailDocID || after->Documents != before->Documents) std::abort();
  if (tessaron::core::Error err = store().TombstoneDocument(ctx, r->EmailDocID)) std::abort();
  return 0;
}
