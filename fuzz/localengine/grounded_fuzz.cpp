// Arbitrary bytes as a model's tour text, tested against a small run's evidence: the test never
// fails hard, a text with a secret-shaped token or a raw path is never grounded, and a grounded
// text stays grounded with blanks around it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/localengine/records/internal.h"
#include "frontend/desktop/localengine/tour/provenance.h"

using namespace tessaron;

namespace {

const localengine::TourProvenanceIndex& Index() {
  static const localengine::TourProvenanceIndex* ix = [] {
    localfs::ScanResult scan;
    localfs::FileEntry f;
    f.Name = "Vendor_Invoices.xlsx";
    scan.Spreadsheets.push_back(f);
    localengine::BrowserSignals signals;
    localengine::MeetingSignal m;
    m.Title = "Vendor sync";
    m.Transcript = "Dana owes $12,350 to Acme; on-time rate 37% and 1,200 orders.";
    m.Participants = {"Dana Ruiz <dana@acme.example>"};
    signals.Meetings.push_back(m);
    return new localengine::TourProvenanceIndex(
        localengine::buildTourProvenanceIndexValue({}, nullptr, nullptr, scan, signals));
  }();
  return *ix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& ix = Index();
  bool grounded = ix.isGroundedText(text);
  (void)ix.isGroundedSourceReceipt(text);
  (void)ix.isPhraseGrounded(text);
  if (grounded && (localengine::hasTourSecretToken(core::TrimSpace(text)) ||
                   localengine::hasRawOSPath(core::TrimSpace(text)))) {
    std::abort();
  }
  if (grounded && !ix.isGroundedText(" " + std::string(text) + " ")) std::abort();
  return 0;
}
