// The JSON texts the desktop reads from the views service, from arbitrary bytes: a download's
// metadata, a relayed model-call request, and the `_json` replies it checks before handing them
// on. What passes is sound: metadata with a size within the limit, a model call that names one
// of the routes with no key given twice, a reply that is one JSON value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/services/dashboards/api/v2/compose_relay.h"
#include "backend/services/dashboards/api/v2/download.h"
#include "backend/services/dashboards/api/v2/frames.h"
#include "core/json.h"

using namespace tessaron::dashboards::v2;
namespace core = tessaron::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  DownloadFileResponse meta;
  meta.set_metadata_json(text);
  DownloadVerifier verifier;
  auto first = verifier.First(meta);
  if (first.ok() && (first->size < 1 || first->size > kMaxOriginalBytes)) std::abort();

  RelayOptions relay;
  relay.organization_id = "org";
  if (!CheckRelayedCall(relay, "org", text)) {
    // Accepted: the body is one object without a key given twice, and names a route.
    auto body = core::ParseJson(text);
    if (!body.ok() || !body->is_object()) std::abort();
    std::string model, policy;
    if (core::ReadString(*body, "model", &model) ||
        core::ReadString(*body, "tessaron_data_policy", &policy)) {
      std::abort();
    }
    bool routed = false;
    for (const InferenceRoute& r : relay.routes) {
      routed = routed || (r.model == model && r.data_policy == policy);
    }
    if (!routed) std::abort();
    if (!CheckRelayedCall(relay, "other-org", text)) std::abort();
  }

  if (!CheckJsonReply("document_json", text)) {
    // Handed on as it came: any JSON reader takes it as one value, nothing before or after.
    auto value = core::ParseJson(text, {.refuse_duplicate_keys = false});
    if (!value.ok()) std::abort();
    if (!text.empty() && (text[0] == '\xEF' || text.find('\0') != std::string::npos)) std::abort();
  }
  return 0;
}
