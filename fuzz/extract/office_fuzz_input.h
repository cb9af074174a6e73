// Fuzz input for the office readers: the first byte chooses between the rest as a whole zip
// package (the zip layer's own checks) and the rest as NUL-separated XML parts stored in a
// package built here (the XML readers, which CRC and deflate checks would otherwise shield).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/desktop/extract/office_fixtures.h"

namespace tessaron::extract::fuzzing {

inline std::vector<std::string_view> splitParts(std::string_view data) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t nul = data.find('\0');
    parts.push_back(data.substr(0, nul));
    if (nul == std::string_view::npos) return parts;
    data.remove_prefix(nul + 1);
  }
}

// The package bytes for an input; names are given to the parts in order.
inline std::string packageFor(const uint8_t* data, size_t size,
                              const std::vector<std::string>& names) {
  if (size == 0) return {};
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) return std::string(rest);
  testing::ZipEntries entries;
  std::vector<std::string_view> parts = splitParts(rest);
  for (size_t i = 0; i < parts.size() && i < names.size(); ++i) {
    entries.emplace_back(names[i], std::string(parts[i]));
  }
  return testing::makeZip(entries, true);
}

}  // namespace tessaron::extract::fuzzing
