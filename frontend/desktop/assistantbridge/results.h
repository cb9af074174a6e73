// The result record of the generic bridges (Quends and the Work-chat catalogue), and the seam
// through which the local mock pilot answers the assistant's operations in a local build.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::assistantbridge {

// A success carries only data (the response as JSON text); a failure only code (the gRPC code's
// name, "NotFound") and message (a sentence for the user). Each is left out when empty.
struct BridgeResult {
  std::string data;
  std::string code;
  std::string message;
};
using QuendsResult = BridgeResult;
using WorkChatCatalogResult = BridgeResult;

// data is embedded as the JSON value it holds.
core::Json ToJson(const BridgeResult& r);

// The simulated backend of local builds, for the operations of this package; App holds one once
// the mock pilot provides it.
class MockPilotAnswers {
 public:
  virtual ~MockPilotAnswers() = default;
  virtual core::Result<std::string> Assistant(const pilotchat::AssistantRequest& req) = 0;
  virtual QuendsResult Quends(std::string_view method) = 0;
  virtual WorkChatCatalogResult WorkChatCatalog(std::string_view action,
                                                std::string_view payload) = 0;
};

}  // namespace tessaron::assistantbridge
