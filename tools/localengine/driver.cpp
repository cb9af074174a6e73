#include "tools/localengine/driver.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "core/format.h"
#include "core/json.h"
#include "frontend/desktop/localengine/internal.h"
#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::tools::localengine {

namespace le = tessaron::localengine;

namespace {

constexpr std::string_view kUsage =
    "usage: tessaron-engine sanitize FILE\n"
    "       tessaron-engine url ADDRESS...\n"
    "FILE holds one BrowserSignals JSON document (\"-\" reads standard input).\n";

// Reads at most one byte past the limit, so an oversized input is refused without being held.
bool ReadAll(std::istream& in, std::string* text) {
  text->clear();
  char buf[65536];
  while (text->size() <= le::kMaxRecordJsonBytes && in.read(buf, sizeof buf).gcount() > 0) {
    text->append(buf, static_cast<size_t>(in.gcount()));
  }
  return !in.bad();
}

}  // namespace

int Sanitize(std::istream& in, std::string_view name, std::ostream& out, std::ostream& err) {
  std::string text;
  if (!ReadAll(in, &text)) {
    err << core::Format("tessaron-engine: %s: read failed\n", name);
    return 1;
  }
  auto signals = le::ReadBrowserSignals(text);
  if (!signals.ok()) {
    err << core::Format("tessaron-engine: %s: %v\n", name, signals.error());
    return 1;
  }
  out << core::WriteJsonOrNull(le::ToJson(le::sanitizeSignals(*signals))) << "\n";
  return 0;
}

int Urls(const std::vector<std::string>& addresses, std::ostream& out) {
  for (const auto& a : addresses) {
    std::string clean = le::sanitizeSignalURL(a);
    bool denied =
        le::IsDeniedDiscoveryUrl(a) || (!clean.empty() && le::IsDeniedDiscoveryUrl(clean));
    out << clean << "\t" << (denied ? "denied" : "allowed") << "\n";
  }
  return 0;
}

int Main(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
         std::ostream& err) {
  if (args.size() == 2 && args[0] == "sanitize") {
    if (args[1] == "-") return Sanitize(in, "stdin", out, err);
    std::ifstream f(args[1], std::ios::binary);
    if (!f) {
      err << core::Format("tessaron-engine: cannot open %q\n", args[1]);
      return 1;
    }
    return Sanitize(f, args[1], out, err);
  }
  if (args.size() >= 2 && args[0] == "url") {
    return Urls(std::vector<std::string>(args.begin() + 1, args.end()), out);
  }
  err << kUsage;
  return 2;
}

}  // namespace tessaron::tools::localengine
