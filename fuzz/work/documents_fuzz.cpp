// Feeds the readers of the work service's documents arbitrary text: pages, workflow, run,
// deletion and transfer objects, shares, prep-sheet entries and replies, and the server road's
// frames. Each reader must refuse or accept without crashing, and what it accepts must keep its
// promises.
//
// Input: one selector byte, then the document.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/services/work/api/continuation.h"
#include "backend/services/work/api/runs.h"
#include "backend/services/work/api/sharing.h"
#include "backend/services/work/api/tasks.h"
#include "backend/services/work/api/workflows.h"
#include "core/crypto.h"
#include "fuzz/quiet_protobuf.h"

namespace {

using namespace tessaron;
using namespace tessaron::workv1;

// Aborts in every build, unlike assert, which disappears under NDEBUG.
void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaron::fuzzing::QuietProtobuf();
  if (size == 0) return 0;
  // The selector picks the reader by its remainder and also supplies arguments to some readers, so
  // one byte varies both.
  const uint8_t selector = data[0];
  std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (selector % 8) {
    case 0: {
      // Only multiples of 8 arrive here. Selector 24 gives 24 * 40 = 960 and a set 0x10 bit, so
      // true; selector 8 gives 320 and false.
      auto page = WorkPageJson(doc, static_cast<int32_t>(selector) * 40, selector & 0x10);
      if (page.ok()) Check(core::ParseJson(*page).ok());
      break;
    }
    case 1: {
      auto impact = ReadDeletionImpact(doc, "wf-1");
      if (impact.ok()) {
        Check(!impact->impact_digest.empty());
        // An impact that was accepted must be enough to build the deletion of the same workflow,
        // given its own revision.
        Check(BuildDeleteWorkflow("wf-1", "k", impact->revision, *impact).ok());
      }
      break;
    }
    case 2: {
      auto transfer = ReadTransferResult(doc);
      if (transfer.ok()) Check(!transfer->transfer_id.empty());
      (void)ReadCopyResult(doc);
      break;
    }
    case 3: {
      auto parsed = core::ParseJson(doc);
      if (parsed.ok()) {
        (void)ReadPermissions(*parsed, "me");
        (void)OffersPrepSheet(*parsed);
        for (const auto& who : ShareRecipients(*parsed)) Check(!who.empty());
      }
      (void)CheckSharesJson(doc);
      // This reader takes the raw text, so it runs even when the parse above failed.
      break;
    }
    case 4:
      // These checks return an error, so a negated call means the document was accepted. Whatever
      // passes as a continued run must also pass the general document check.
      if (!CheckContinuedRun(doc, "run-1")) Check(!CheckWorkJson(doc));
      break;
    case 5: {
      tessaron::work::v1::ContinueRunResponse frame;
      if (frame.ParseFromArray(doc.data(), static_cast<int>(doc.size()))) {
        auto run = ReadServerResult(frame, "run-1");
        // A run taken from a server frame is held to the same check as case 4.
        if (run.ok()) Check(!CheckContinuedRun(*run, "run-1"));
      }
      break;
    }
    case 6: {
      tessaron::work::v1::DownloadRunArtifactResponse reply;
      if (reply.ParseFromArray(doc.data(), static_cast<int>(doc.size())) &&
          !VerifyPrepSheet(reply)) {
        Check(!reply.content().empty() && reply.content().size() <= kMaxPrepSheetBytes);
        // The digest is recomputed from the content and compared as text, so the reply's hex must
        // match in letter case too.
        Check(core::Sha256Hex(reply.content()) == reply.sha256());
      }
      break;
    }
    // Remainder 7 lands here, so the selector passed on is one of 7, 15 and so on up to 255.
    default: {
      tessaron::work::v1::FindTasksResponse page;
      if (page.ParseFromArray(doc.data(), static_cast<int>(doc.size()))) {
        (void)CheckTaskPage(page, selector);
        (void)MessageJson(page);
      }
      break;
    }
  }
  return 0;
}
