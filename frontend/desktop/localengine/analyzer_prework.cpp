// The part of an analysis that needs a scan's lists alone, done while the scan still builds its
// catalogue: on a large tree that takes longer than this work, which the analysis then finds
// done instead of doing it after the scan.
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/utf8.h"
#include "frontend/desktop/localengine/internal.h"
#include "frontend/desktop/localengine/llm_synth_tour.h"

namespace tessaron::localengine {

ScanPrework::ScanPrework(const core::Context& ctx, localfs::ScanResult lists,
                         std::string_view userEmail) {
  shape_.scanID = lists.ScanID;
  shape_.totalFiles = lists.TotalFiles;
  shape_.spreadsheets = lists.Spreadsheets.size();
  shape_.clusters = lists.Clusters.size();
  shape_.suggestions = lists.Suggestions.size();
  prepared_.scan = std::move(lists);
  // As the onboarding run is handed the address.
  prepared_.userEmail = std::string(core::TrimSpace(userEmail));
  try {
    thread_ = std::thread([this, ctx] { Work(ctx); });
  } catch (const std::system_error&) {
    // No thread to be had: the analysis does the work itself.
    shape_.scanID.clear();
  }
}

ScanPrework::~ScanPrework() { Join(); }

void ScanPrework::Join() {
  if (thread_.joinable()) thread_.join();
}

void ScanPrework::Work(const core::Context& ctx) {
  prepared_.scan = sanitizeScanForEngine(std::move(prepared_.scan));
  const localfs::ScanResult& scan = prepared_.scan;
  // The files are read from disk while the events are made and normalised on other threads.
  std::thread reader;
  auto read = [&] {
    prepared_.sheets = peekTopSpreadsheets(ctx, scan);
    prepared_.sheetsRead = !ctx.Done();
  };
  try {
    reader = std::thread(read);
  } catch (const std::system_error&) {
    read();
  }
  // And the tour's evidence from the scan on a third.
  std::thread indexer;
  auto index = [&] {
    auto ix = std::make_shared<TourProvenanceIndex>();
    registerScanEvidence(ix.get(), scan);
    prepared_.scanEvidence = std::move(ix);
  };
  try {
    indexer = std::thread(index);
  } catch (const std::system_error&) {
    index();
  }
  prepared_.fileEvents =
      discovery::NormalizeEvents(prepared_.userEmail, buildFileEventsOfSanitizedScan(scan));
  if (reader.joinable()) reader.join();
  if (indexer.joinable()) indexer.join();
}

std::optional<ScanPrework::Prepared> ScanPrework::Take(const localfs::ScanResult& final) {
  core::MutexLock lock(mu_);
  Join();
  if (taken_ || shape_.scanID.empty()) return std::nullopt;
  // The lists the work was done from are the final scan's when the scan and every list's
  // length agree; they are the same lists, copied.
  if (final.ScanID != shape_.scanID || final.TotalFiles != shape_.totalFiles ||
      final.Spreadsheets.size() != shape_.spreadsheets ||
      final.Clusters.size() != shape_.clusters || final.Suggestions.size() != shape_.suggestions) {
    return std::nullopt;
  }
  taken_ = true;
  prepared_.scan.CompletedAt = final.CompletedAt;
  prepared_.scan.ElapsedMs = final.ElapsedMs;
  return std::move(prepared_);
}

}  // namespace tessaron::localengine
