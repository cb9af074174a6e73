// tessaron-browser-sites classify ORIGIN | sanitize [N]: how the program sees a website and the
// text it observes. "classify" prints, as JSON, whether the origin is one the program accepts,
// its classified origin, host, kind, provider and display name. "sanitize" prints the cleaned
// form of each line of standard input (clipped to N code points when N > 1; an empty line when
// the line is blank or holds a secret).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/json.h"
#include "frontend/desktop/browserconnector/worksites.h"

namespace bc = tessaron::browserconnector;
namespace core = tessaron::core;

namespace {

int usage() {
  std::fprintf(stderr, "usage: tessaron-browser-sites classify ORIGIN | sanitize [N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "classify" && argc == 3) {
    bc::WorkSite site = bc::classifyWorkSiteOrigin(argv[2]);
    core::Json out = core::Json::object();
    out["ok"] = site.ok;
    out["origin"] = site.Origin;
    out["host"] = site.Host;
    out["kind"] = site.Kind;
    out["provider"] = site.Provider;
    out["display_name"] = site.DisplayName;
    std::printf("%s\n", core::WriteJsonOrNull(out, {.indent = 2}).c_str());
    return site.ok ? 0 : 1;
  }
  if (command == "sanitize" && argc <= 3) {
    int limit = 0;
    if (argc == 3) {
      char* end = nullptr;
      long n = std::strtol(argv[2], &end, 10);
      if (end == argv[2] || *end != '\0' || n < 0 || n > 1'000'000) return usage();
      limit = static_cast<int>(n);
    }
    std::string line;
    while (std::getline(std::cin, line)) {
      std::printf("%s\n", bc::sanitizeObservedText(line, limit).c_str());
    }
    return 0;
  }
  return usage();
}
