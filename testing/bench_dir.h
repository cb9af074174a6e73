// A scratch folder for a benchmark program: made under /tmp on first use and removed when the
// program exits, so benchmark functions registered at start-up can share one without a fixture.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tessaron::testing {

// The program's one folder, named "/tmp/<prefix>-XXXXXX"; the prefix of the first call names it.
// Never destroyed, so the clean-up at exit still finds it.
inline const std::filesystem::path& BenchWorkDir(const std::string& prefix) {
  static const std::filesystem::path* dir = [&] {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    auto* d = new std::filesystem::path(::mkdtemp(tmpl.data()));
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(BenchWorkDir(""), ec);
    });
    return d;
  }();
  return *dir;
}

}  // namespace tessaron::testing
