/*
 * Guards what passes between the interface and the agents service: documents are copied unchanged
 * once their UTF-8 is verified, and replies are checked for expected content.
 */
#include "backend/services/agents/api/agents_client.h"

#include "core/utf8.h"

namespace tessaron::agents {

const core::Error ErrNotText = core::Error::New("agents: document is not UTF-8 text");

core::Result<std::string> DocumentText(std::string_view bytes) {
  if (!core::ValidUTF8(bytes)) return ErrNotText;
  return std::string(bytes);
}

core::Result<std::string> DocumentBytes(std::string_view text) { return DocumentText(text); }

// A default-constructed error means success, so callers can test the result directly.
core::Error CheckSavedVersion(const v1::CreateVersionResponse& response) {
  if (!response.has_version()) return core::Error::New("save returned no version");
  return core::Error();
}

bool IsNoCapturedEvent(std::string_view error_text) {
  return core::ToLower(error_text).find("no captured event") != std::string::npos;
}

}  // namespace tessaron::agents
