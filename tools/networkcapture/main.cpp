// tessaron-capture: the network recording rules and the stop verification from the command line,
// for checks by hand.
//
//   tessaron-capture policy FILE               the policy as read and normalised
//   tessaron-capture normalize POLICY EXCHANGE the exchange normalised and redacted under the
//   policy tessaron-capture verify-stop [ENGINE]      whether no interception engine or helper is
//   left
//
// Prints one JSON object. Exit status 0 on success, 1 when the input is refused or the stop is not
// verified, 2 for bad usage.
#include <cstdio>
#include <string>

#include "backend/platform/capturepolicy/capturepolicy.h"
#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/networkcapture/native.h"

namespace {

using namespace tessaron;
namespace cp = capturepolicy;

int usage() {
  std::fprintf(stderr,
               "usage: tessaron-capture policy FILE | normalize POLICY EXCHANGE | verify-stop "
               "[ENGINE]\n");
  return 2;
}

int print(const core::Json& value, int status) {
  std::printf("%s\n", cp::WriteJsonKeepingNumbers(value).value().c_str());
  return status;
}

int refused(const core::Error& err) {
  core::Json out = core::Json::object();
  out["error"] = err.text();
  return print(out, 1);
}

core::Result<cp::Policy> readPolicy(const std::string& path) {
  auto text = core::ReadFile(path, 1 << 20);
  if (!text.ok()) return text.error();
  return cp::ParsePolicy(text.value());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "policy" && argc == 3) {
    auto policy = readPolicy(argv[2]);
    if (!policy.ok()) return refused(policy.error());
    return print(cp::PolicyJson(policy.value()), 0);
  }
  if (command == "normalize" && argc == 4) {
    auto policy = readPolicy(argv[2]);
    if (!policy.ok()) return refused(policy.error());
    auto text = core::ReadFile(argv[3], 1 << 20);
    if (!text.ok()) return refused(text.error());
    auto value = cp::ParseJsonKeepingNumbers(text.value());
    if (!value.ok()) return refused(cp::ErrInvalidData);
    auto exchange = cp::ExchangeFromJson(value.value());
    if (!exchange.ok()) return refused(exchange.error());
    cp::Exchange e = std::move(exchange).value();
    if (core::Error err = e.Normalize(policy.value())) return refused(err);
    return print(cp::ExchangeJson(e), 0);
  }
  if (command == "verify-stop" && argc <= 3) {
    std::string engine = argc == 3 ? argv[2] : "";
    core::Error err = networkcapture::VerifyStoppedWithEngine(core::Context::Background(), engine);
    core::Json out = core::Json::object();
    out["stop_confirmed"] = !err;
    if (err) out["error"] = err.text();
    return print(out, err ? 1 : 0);
  }
  return usage();
}
