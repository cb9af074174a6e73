// The JSON texts the desktop reads from the views service, from arbitrary bytes: a download's
// metadata, a relayed model-call request, and the `_json` replies it checks before handing them
// on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/services/dashboards/api/v2/compose_relay.h"
#include "backend/services/dashboards/api/v2/download.h"
#include "backend/services/dashboards/api/v2/frames.h"

using namespace tessaron::dashboards::v2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  DownloadFileResponse meta;
  meta.set_metadata_json(text);
  DownloadVerifier verifier;
  (void)verifier.First(meta);
  RelayOptions relay;
  relay.organization_id = "org";
  (void)CheckRelayedCall(relay, "org", text);
  (void)CheckJsonReply("document_json", text);
  return 0;
}
