// Saves a large radar state over and over until it is killed: the crash test's child.
//   toolradar_state_saver ROOT TENANT SUBJECT
#include <cstdio>
#include <string>

#include "frontend/desktop/toolradar/toolradar.h"

int main(int argc, char** argv) {
  using namespace tessaron::toolradar;
  if (argc != 4) return 2;
  auto store = NewStateStore(argv[1], argv[2], argv[3]);
  if (!store.ok()) return 1;
  PersistedState state;
  for (const auto& t : ToolCatalog()) {
    PersistedToolRecord r;
    r.ToolID = t.ToolID;
    for (int i = 0; i < 60; i++) r.BareDomains.push_back("d" + std::to_string(i) + ".example.com");
    state.Tools[t.ToolID] = r;
  }
  for (int64_t n = 1;; n++) {
    state.Tools["slack"].MeetingMentions = n;
    if ((*store)->Save(state)) return 1;
    if (n == 1) {
      std::puts("saved");
      std::fflush(stdout);
    }
  }
}
