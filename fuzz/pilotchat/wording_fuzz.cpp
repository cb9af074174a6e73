// A message and a screen text through the gate's wording test: never throws, and a feedback
// phrase in the message always sends it to the backend.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/pilotchat/pilotchat.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\n');
  std::string_view message = in.substr(0, cut);
  std::string_view visible = cut == std::string_view::npos ? "" : in.substr(cut + 1);
  pilotchat::WorkspaceBrief brief;
  brief.hasCompanyHarness = true;
  brief.repos = {{"ledger", "", "", {}, {}}};
  brief.proposalTitles = {"Vendor chase"};
  pilotchat::WorkspaceSignals signals{{"Weekly sync"}, {"ana@example.com"}, 1};
  bool local = pilotchat::matchesLocalWorkspaceWording(
      message, visible, {"Vendor renewals.xlsx", "q1.txt"}, &brief, &signals);
  std::string withFeedback = std::string(message) + " send feedback";
  if (pilotchat::matchesLocalWorkspaceWording(withFeedback, visible, {"q1.txt"}, &brief,
                                              &signals)) {
    std::abort();
  }
  (void)local;
  return 0;
}
