// Test helper: saves a watermark file over and over until killed. Every round writes records
// that all carry the round's number, so a torn or mixed file shows. After the first save it
// writes one line to standard output, so the test knows the file exists before it kills.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/time.h"
#include "frontend/desktop/localingest/localingest.h"

int main(int argc, char** argv) {
  using namespace tessaron;
  if (argc != 3) return 2;
  auto store = localingest::NewWatermarkStore(argv[1], "tenant", "subject");
  if (!store.ok()) return 1;
  const int count = std::atoi(argv[2]);
  for (int64_t round = 0;; ++round) {
    localingest::WatermarkMap map;
    auto& w = map["src"];
    w.SourceID = "src";
    w.Provider = "gmail";
    w.Status = localingest::kStatusSynced;
    w.Live.DeltaCount = round;
    w.Backfill.TotalDocs = round;
    for (int i = 0; i < count; ++i) {
      std::string key = "gmail" + std::string(1, '\0') + "m" + std::to_string(i);
      w.ContentHashes[key] = std::to_string(round);
      w.HashOrder.push_back(key);
    }
    if (auto err = (*store)->Save(map, core::FromUnixSeconds(1'800'000'000 + round))) return 1;
    if (round == 0) {
      std::fputs("saved\n", stdout);
      std::fflush(stdout);
    }
  }
}
