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
    "       tessaron-discovery onboard FILE --user ADDR [--policy FILE]\n"
    "FILE holds one raw event as JSON per line (\"-\" reads standard input).\n";

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Calls each(event) for every line that decodes, and names every other one on err; false when
// a line was refused or the input could not be read to its end.
template <typename Each>
bool ReadEvents(std::istream& in, std::string_view name, std::ostream& err, Each each) {
  bool ok = true;
  std::string line;
  for (int64_t n = 1; std::getline(in, line); ++n) {
    if (Blank(line)) continue;
    auto j = core::ParseJson(line);
    core::Error e = j.ok() ? core::Error() : j.error();
    d::RawEvent raw;
    if (!e) e = d::FromJson(j.value(), &raw, {.strict = true});
    if (e) {
      err << core::Format("tessaron-discovery: %s:%d: %v\n", name, n, e);
      ok = false;
      continue;
    }
    each(std::move(raw));
  }
  if (in.bad()) {
    err << core::Format("tessaron-discovery: %s: read failed\n", name);
    ok = false;
  }
  return ok;
}

// The policy document decoded strictly onto a zero policy, so that a missing knob reads as 0.
core::Result<d::Policy> DecodePolicy(std::string_view text) {
  auto j = core::ParseJson(text);
  if (!j.ok()) return j.error();
  d::Policy p;
  if (core::Error e = d::FromJson(j.value(), &p, {.strict = true})) return e;
  return p;
}

bool ReadFile(const std::string& path, std::string* text, std::ostream& err) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    err << core::Format("tessaron-discovery: cannot open %q\n", path);
    return false;
  }
  std::stringstream s;
  s << f.rdbuf();
  *text = s.str();
  return true;
}

// Runs fn on the named events file, or on in for "-".
template <typename Fn>
int WithEvents(const std::string& file, std::istream& in, std::ostream& err, Fn fn) {
  if (file == "-") return fn(in, std::string_view("stdin"));
  std::ifstream f(file, std::ios::binary);
  if (!f) {
    err << core::Format("tessaron-discovery: cannot open %q\n", file);
    return 1;
  }
  return fn(f, std::string_view(file));
}

}  // namespace

int Normalize(std::istream& in, std::string_view name, std::string_view user, std::ostream& out,
              std::ostream& err) {
  bool ok = ReadEvents(in, name, err, [&](d::RawEvent raw) {
    out << core::WriteJsonOrNull(d::ToJson(d::NormalizeEvent(user, raw))) << '\n';
  });
  return ok ? 0 : 1;
}

int ValidatePolicy(std::string_view text, std::string_view name, std::ostream& out,
                   std::ostream& err) {
  auto p = DecodePolicy(text);
  core::Error e = p.ok() ? d::Validate(p.value()) : p.error();
  if (e) {
    err << core::Format("tessaron-discovery: %s: %v\n", name, e);
    return 1;
  }
  out << "ok\n";
  return 0;
}

int Onboard(std::istream& in, std::string_view name, std::string_view user,
            std::string_view policyText, std::string_view policyName, std::ostream& out,
            std::ostream& err) {
  d::Policy policy = d::DefaultPolicy();
  if (!policyText.empty()) {
    auto p = DecodePolicy(policyText);
    if (!p.ok()) {
      err << core::Format("tessaron-discovery: %s: %v\n", policyName, p.error());
      return 1;
    }
    policy = std::move(p.value());
    // The run replaces an invalid policy by the default; say so rather than surprise.
    if (core::Error e = d::Validate(policy))
      err << core::Format("tessaron-discovery: %s: %v; using the default policy\n", policyName, e);
  }
  std::vector<d::RawEvent> events;
  bool ok = ReadEvents(in, name, err, [&](d::RawEvent raw) { events.push_back(std::move(raw)); });
  std::vector<d::DiscoveredTask> tasks = d::RunOnboarding(events, user, std::move(policy));
  out << core::WriteJsonOrNull(d::ToJson(tasks), {.indent = 2}) << '\n';
  return ok ? 0 : 1;
}

int Main(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
         std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& cmd = args[0];
  if (cmd == "normalize" || cmd == "onboard") {
    const bool onboard = cmd == "onboard";
    std::string file, user, policyFile;
    bool haveFile = false, haveUser = false, havePolicy = false;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--user" && i + 1 < args.size() && !haveUser) {
        user = args[++i];
        haveUser = true;
      } else if (onboard && args[i] == "--policy" && i + 1 < args.size() && !havePolicy) {
        policyFile = args[++i];
        havePolicy = true;
      } else if (!haveFile && (args[i] == "-" || !args[i].starts_with("--"))) {
        file = args[i];
        haveFile = true;
      } else {
        err << kUsage;
        return 2;
      }
    }
    if (!haveFile || (onboard && !haveUser)) {
      err << kUsage;
      return 2;
    }
    if (!onboard) {
      return WithEvents(file, in, err, [&](std::istream& s, std::string_view name) {
        return Normalize(s, name, user, out, err);
      });
    }
    std::string policy;
    if (havePolicy && !ReadFile(policyFile, &policy, err)) return 1;
    if (havePolicy && Blank(policy)) {
      err << core::Format("tessaron-discovery: %s: the policy file is empty\n", policyFile);
      return 1;
    }
    return WithEvents(file, in, err, [&](std::istream& s, std::string_view name) {
      return Onboard(s, name, user, policy, policyFile, out, err);
    });
  }
  if (cmd == "validate") {
    if (args.size() != 2) {
      err << kUsage;
      return 2;
    }
    std::string text;
    if (!ReadFile(args[1], &text, err)) return 1;
    return ValidatePolicy(text, args[1], out, err);
  }
  err << kUsage;
  return 2;
}

}  // namespace tessaron::tools::discovery
