// Arbitrary bytes as the harvested signals of a run, with a small scan: the discovery events are
// in time, kind and identifier order with distinct content identifiers, come out the same on a
// second call, carry only clean addresses, and the tasks found in them become recurring-task
// proposals with bounded scores and approval-gated drafts.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/discovery/discovery.h"
#include "core/json.h"
#include "frontend/desktop/localengine/discovery/internal.h"

using namespace tessaron;
namespace le = tessaron::localengine;

namespace {

// Builds one spreadsheet that is also the latest file of a recurring cluster. The cluster spells
// the path with different case and a backslash, so the two match only once case and separators are
// folded.
localfs::ScanResult SmallScan() {
  localfs::ScanResult scan;
  localfs::FileEntry f;
  f.Path = "/home/u/Reports/Q3_Pipeline.xlsx";
  f.Name = "Q3_Pipeline.xlsx";
  f.ModTime = core::Time(std::chrono::seconds(1'709'560'800));
  scan.Spreadsheets = {f};
  localfs::RecurringCluster c;
  c.LatestFile = f;
  c.LatestFile.Path = "/HOME/u/Reports\\q3_pipeline.xlsx";
  c.Files = {c.LatestFile};
  scan.Clusters = {c};
  return scan;
}

bool CleanAddress(const std::string& url) {
  if (url.empty()) return true;
  return (url.starts_with("http://") || url.starts_with("https://")) &&
         !le::IsDeniedDiscoveryUrl(url) && !le::hasTourSecretToken(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  auto read = le::ReadBrowserSignals(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read.ok()) return 0;
  // Built once and const, so every input in the process runs against the same scan.
  static const localfs::ScanResult scan = SmallScan();

  std::vector<discovery::RawEvent> events = le::BuildDiscoveryEvents(scan, *read);
  // Each harvested item may yield at most one event, and the final 1 is for the scan, whose
  // spreadsheet and cluster name the same file. Without other inputs, two events from the scan
  // would abort.
  size_t inputs = read->Emails.size() + read->Chats.size() + read->Meetings.size() +
                  read->CalendarEvents.size() + read->BrowserVisits.size() +
                  read->BrowserDownloads.size() + 1;
  if (events.size() > inputs) std::abort();
  std::set<std::string> ids;
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (!e.ID.starts_with("evt_" + e.Kind + "_")) std::abort();
    // The set catches a repeated identifier anywhere in the list, even between events with
    // different times, which the neighbour check below would let through.
    if (!ids.insert(e.ID).second) std::abort();
    if (!CleanAddress(e.URL)) std::abort();
    if (i > 0) {
      const auto& p = events[i - 1];
      if (p.Timestamp > e.Timestamp) std::abort();
      // Ties on time fall back to kind, then identifier. Using >= on the identifier makes the
      // order strict, so no two events compare equal.
      if (p.Timestamp == e.Timestamp && (p.Kind > e.Kind || (p.Kind == e.Kind && p.ID >= e.ID))) {
        std::abort();
      }
    }
    (void)core::WriteJsonOrNull(discovery::ToJson(e));
  }
  // The same scan and signals must give the same identifiers in the same positions, so a result
  // that hung on the clock or on unstable ordering would abort here.
  std::vector<discovery::RawEvent> again = le::BuildDiscoveryEvents(scan, *read);
  if (again.size() != events.size()) std::abort();
  for (size_t i = 0; i < events.size(); ++i) {
    if (again[i].ID != events[i].ID) std::abort();
  }

  auto tasks = le::runHybridOnboardingWith("me@acme.example", nullptr, scan, *read,
                                           discovery::DefaultPolicy());
  for (const auto& p : le::ProposalsFromDiscoveredTasks(tasks, {})) {
    if (p.Kind != "recurring_task" || p.Receipts.empty() || p.Title.empty()) std::abort();
    // The bounds are inclusive: scores of 76 and 96 both pass.
    if (p.Score < 76 || p.Score > 96 || p.Confidence < 0.5 || p.Confidence > 0.99) std::abort();
    // The match is byte for byte, including the dash, so a change to the wording of the draft's
    // closing line must be made here too.
    if (!p.DraftPreview.ends_with(
            "[Approval-gated — Tessaron never sends or submits without your approval]")) {
      std::abort();
    }
  }
  return 0;
}
