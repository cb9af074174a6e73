// The extension's files and the store icons, compiled into the program (embed_files.cmake), so
// an installed copy always matches the executable that wrote it.
#pragma once

#include <string_view>
#include <vector>

namespace tessaron::browserconnector {

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// The files of frontend/desktop/extension, by name, sorted.
const std::vector<EmbeddedFile>& extensionFiles();
// The files of frontend/desktop/store-icons ("16.png", "32.png", "48.png", "128.png").
const std::vector<EmbeddedFile>& storeIconFiles();

}  // namespace tessaron::browserconnector
