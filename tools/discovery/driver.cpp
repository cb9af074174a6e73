#include "tools/discovery/driver.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "backend/platform/discovery/discovery.h"
#include "core/format.h"
#include "core/json.h"

namespace tessaron::tools::discovery {

namespace d = tessaron::discovery;

namespace {

constexpr std::string_view kUsage =
    "usage: tessaron-discovery normalize FILE [--user ADDR]\n"
    "       tessaron-discovery validate POLICY.json\n"
    "FILE holds one raw event as JSON per line (\"-\" reads standard input).\n";

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

int Normalize(std::istream& in, std::string_view name, std::string_view user, std::ostream& out,
              std::ostream& err) {
  int status = 0;
  std::string line;
  for (int64_t n = 1; std::getline(in, line); ++n) {
    if (Blank(line)) continue;
    auto j = core::ParseJson(line);
    core::Error e = j.ok() ? core::Error() : j.error();
    d::RawEvent raw;
    if (!e) e = d::FromJson(j.value(), &raw, {.strict = true});
    if (e) {
      err << core::Format("tessaron-discovery: %s:%d: %v\n", name, n, e);
      status = 1;
      continue;
    }
    out << core::WriteJsonOrNull(d::ToJson(d::NormalizeEvent(user, raw))) << '\n';
  }
  if (in.bad()) {
    err << core::Format("tessaron-discovery: %s: read failed\n", name);
    status = 1;
  }
  return status;
}

int ValidatePolicy(std::string_view text, std::string_view name, std::ostream& out,
                   std::ostream& err) {
  auto j = core::ParseJson(text);
  if (!j.ok()) {
    err << core::Format("tessaron-discovery: %s: %v\n", name, j.error());
    return 1;
  }
  d::Policy p;
  if (core::Error e = d::FromJson(j.value(), &p, {.strict = true})) {
    err << core::Format("tessaron-discovery: %s: %v\n", name, e);
    return 1;
  }
  if (core::Error e = d::Validate(p)) {
    err << core::Format("tessaron-discovery: %s: %v\n", name, e);
    return 1;
  }
  out << "ok\n";
  return 0;
}

int Main(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
         std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& cmd = args[0];
  if (cmd == "normalize") {
    std::string file, user;
    bool haveFile = false;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--user" && i + 1 < args.size()) {
        user = args[++i];
      } else if (!haveFile && (args[i] == "-" || !args[i].starts_with("--"))) {
        file = args[i];
        haveFile = true;
      } else {
        err << kUsage;
        return 2;
      }
    }
    if (!haveFile) {
      err << kUsage;
      return 2;
    }
    if (file == "-") return Normalize(in, "stdin", user, out, err);
    std::ifstream f(file, std::ios::binary);
    if (!f) {
      err << core::Format("tessaron-discovery: cannot open %q\n", file);
      return 1;
    }
    return Normalize(f, file, user, out, err);
  }
  if (cmd == "validate") {
    if (args.size() != 2) {
      err << kUsage;
      return 2;
    }
    std::ifstream f(args[1], std::ios::binary);
    if (!f) {
      err << core::Format("tessaron-discovery: cannot open %q\n", args[1]);
      return 1;
    }
    std::stringstream text;
    text << f.rdbuf();
    return ValidatePolicy(text.str(), args[1], out, err);
  }
  err << kUsage;
  return 2;
}

}  // namespace tessaron::tools::discovery
