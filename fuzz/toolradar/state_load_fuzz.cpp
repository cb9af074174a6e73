// Arbitrary bytes as a radar state file. Loading never throws; a file that loads holds no denied
// record, and saving what was loaded and loading it again gives the same records.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "frontend/desktop/toolradar/toolradar.h"

namespace tr = tessaron::toolradar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    char tmpl[] = "/tmp/toolradar-fuzz-XXXXXX";
    return std::string(::mkdtemp(tmpl) ? tmpl : "/tmp");
  }();
  static auto store = *tr::NewStateStore(root, "tenant", "subject");
  std::filesystem::create_directories(std::filesystem::path(store->Path()).parent_path());
  {
    std::ofstream out(store->Path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto loaded = store->Load();
  if (!loaded.ok()) return 0;
  for (const auto& [key, r] : loaded->Tools) {
    if (tr::isDeniedRecord(key, r)) std::abort();
  }
  if (store->Save(*loaded)) return 0;
  auto back = store->Load();
  if (!back.ok() || back->Tools.size() != loaded->Tools.size()) std::abort();
  for (const auto& [key, r] : loaded->Tools) {
    const tr::PersistedToolRecord& b = back->Tools.at(key);
    if (b.ToolID != r.ToolID || b.Status != r.Status || b.MeetingMentions != r.MeetingMentions ||
        b.SnoozedUntil != r.SnoozedUntil || b.BareDomains != r.BareDomains) {
      std::abort();
    }
  }
  return 0;
}
