// A batch built from arbitrary bytes, encoded for the file and for the upload, reads back to the
// same batch (its upload bytes equal); arbitrary bytes as batch text never crash the reader, and
// what it accepts encodes to a text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/onboarding/batch.h"

namespace core = tessaron::core;
namespace ob = tessaron::onboarding;

namespace {

// Hands out the input a little at a time; empty once it is used up.
struct Reader {
  std::string_view rest;
  uint8_t byte() {
    if (rest.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest[0]);
    rest.remove_prefix(1);
    return b;
  }
  std::string text() {
    size_t n = byte() % 24;
    n = std::min(n, rest.size());
    std::string out = core::ToValidUTF8(rest.substr(0, n));
    rest.remove_prefix(n);
    return out;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out(byte() % 3);
    for (auto& t : out) t = text();
    return out;
  }
  core::Time time() {
    // Years 1700 to 2199 (what the clock's nanoseconds hold), to the nanosecond.
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | byte();
    int64_t seconds = static_cast<int64_t>(v % 15778454400ull) - 8520336000ll;
    int64_t nanos = static_cast<int64_t>(byte()) * 3906250;
    return core::Time(std::chrono::seconds(seconds)) + std::chrono::nanoseconds(nanos);
  }
};

void checkReadsBack(const ob::SiteSyncBatch& b) {
  auto file = ob::encodeSiteSyncBatchFile(b);
  auto upload = ob::encodeSiteSyncBatchUpload(b);
  if (!file.ok() || !upload.ok()) std::abort();
  if (!file->empty() && file->back() == '\n') std::abort();
  for (const std::string& text : {*file, *upload}) {
    auto back = ob::decodeSiteSyncBatch(text);
    if (!back.ok()) std::abort();
    auto again = ob::encodeSiteSyncBatchUpload(*back);
    if (!again.ok() || *again != *upload) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  // The bytes as batch text.
  auto decoded = ob::decodeSiteSyncBatch(raw);
  if (decoded.ok()) {
    auto text = ob::encodeSiteSyncBatchUpload(*decoded);
    if (!text.ok()) std::abort();
    auto back = ob::decodeSiteSyncBatch(*text);
    if (!back.ok() || *ob::encodeSiteSyncBatchUpload(*back) != *text) std::abort();
  }

  // The bytes as the makings of a batch.
  Reader r{raw};
  ob::SiteSyncBatch b;
  b.SchemaVersion = std::string(ob::kSiteSyncSchemaVersion);
  b.BatchID = r.text();
  b.SiteID = r.text();
  b.Provider = r.text();
  b.Origin = r.text();
  if (r.byte() & 1) b.DownloadedAt = r.time();
  b.PagesScanned = static_cast<int64_t>(r.byte()) - 128;
  for (int n = r.byte() % 3; n > 0; --n) {
    tessaron::localengine::MeetingSignal m;
    m.Provider = r.text();
    m.Title = r.text();
    m.Participants = r.texts();
    m.Transcript = r.text();
    m.RecordedAt = r.time();
    m.OriginURL = r.text();
    m.ActionItems = r.texts();
    b.Meetings.push_back(std::move(m));
  }
  for (int n = r.byte() % 3; n > 0; --n) {
    tessaron::localengine::EmailSignal e;
    e.Provider = r.text();
    e.Subject = r.text();
    e.Sender = r.text();
    e.Recipients = r.texts();
    e.Snippet = r.text();
    e.SentBody = r.text();
    e.ReceivedAt = r.time();
    e.OriginURL = r.text();
    uint8_t flags = r.byte();
    e.HasDeadline = flags & 1;
    e.IsUnreplied = flags & 2;
    e.IsSent = flags & 4;
    b.Emails.push_back(std::move(e));
  }
  for (int n = r.byte() % 3; n > 0; --n) {
    tessaron::localengine::ChatSignal c;
    c.Provider = r.text();
    c.Channel = r.text();
    c.Sender = r.text();
    c.Text = r.text();
    c.SentAt = r.time();
    c.OriginURL = r.text();
    c.MentionsUser = r.byte() & 1;
    b.Chats.push_back(std::move(c));
  }
  checkReadsBack(b);
  return 0;
}
