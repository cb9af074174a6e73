// Random rows through both row parsers and the three line parsers. Nothing may crash, every text
// kept must be valid UTF-8 and within the limit its field is cleaned to.
//
// The first byte chooses the kind and whether the provider is Gmail; the rest is split into rows
// at "\x1e" and each row into its seven cells at "\x1f", the first row's text being the page title.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/rows.h"

using namespace tessaron;

namespace {

void check(std::string_view text, size_t limit) {
  if (!core::ValidUTF8(text) || core::RuneCount(text) > limit) std::abort();
}

void checkMeeting(const localengine::MeetingSignal& m) {
  check(m.Title, 140);
  check(m.Transcript, 600);
  for (const std::string& p : m.Participants) check(p, 48);
  for (const std::string& a : m.ActionItems) check(a, 160);
  check(m.OriginURL, 4096);
}

void checkEmail(const localengine::EmailSignal& e) {
  check(e.Subject, 220);  // Gmail falls back to the snippet for a missing subject
  check(e.Sender, 90);
  check(e.Snippet, 220);
  check(e.OriginURL, 4096);
}

void checkChat(const localengine::ChatSignal& c) {
  check(c.Channel, 140);
  check(c.Sender, 80);
  check(c.Text, 220);
}

void checkAll(const onboarding::SiteRowSignals& s) {
  for (const auto& m : s.meetings) checkMeeting(m);
  for (const auto& e : s.emails) checkEmail(e);
  for (const auto& c : s.chats) checkChat(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  static constexpr std::string_view kKinds[] = {"meeting", "email", "chat", "other"};
  std::string_view kind = kKinds[data[0] % 4];
  std::string_view provider = (data[0] & 4) != 0 ? "gmail" : "acme";
  std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  core::Time now(std::chrono::seconds(1'798'000'000));

  std::vector<onboarding::ObservedSnapshotRow> rows;
  std::string title;
  for (std::string_view rowText : core::Split(raw, '\x1e')) {
    std::vector<std::string_view> cells = core::Split(rowText, '\x1f');
    cells.resize(7);
    onboarding::ObservedSnapshotRow row{
        std::string(cells[0]), std::string(cells[1]), std::string(cells[2]), std::string(cells[3]),
        std::string(cells[4]), std::string(cells[5]), std::string(cells[6])};
    if (title.empty()) title = row.Text;
    rows.push_back(std::move(row));
  }
  auto structured = onboarding::parseStructuredSiteRows(
      "https://site.example", "site.example", kind, provider, "Acme", "chrome", title, rows, now);
  checkAll(structured.signals);
  checkAll(onboarding::parseObservedSnapshotSignals("https://site.example", "", kind, provider, "",
                                                    "", title, rows, now));

  if (auto m = onboarding::parseMeetingRowCandidate(raw, raw, "acme", "Acme", "https://o.example",
                                                    "Title", now)) {
    checkMeeting(*m);
  }
  if (auto e = onboarding::parseEmailRowCandidate(raw, raw, "acme", "https://o.example", "",
                                                  "Subject", now)) {
    checkEmail(*e);
  }
  if (auto c =
          onboarding::parseChatRowCandidate(raw, "acme", "https://o.example", "general", "", now)) {
    checkChat(*c);
  }
  return 0;
}
