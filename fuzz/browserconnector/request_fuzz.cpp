// Arbitrary bytes as the body of a broker request, through one long-lived broker: refused
// without the token, and with it taken through the envelope, the grant, results, stops and
// control frames. Every reply is a status the protocol names, and a 200 carries one envelope.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/browserconnector/broker.h"

namespace bc = tessaron::browserconnector;
namespace core = tessaron::core;

namespace {

struct Fixture {
  std::shared_ptr<bc::Broker> broker;
  std::string bearer;
  Fixture() {
    char tmpl[] = "/tmp/tsbf-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    bc::Config conf;
    conf.Directory = tmpl;
    conf.Register = [](const core::Context&, const bc::Grant& g) -> core::Result<bc::Registration> {
      return bc::Registration{"7e0c9b1a-2d3f-4e5a-8b6c-1d2e3f4a5b6c",
                              g.OwnerScope.empty() ? "o" : g.OwnerScope};
    };
    conf.Owner = [](const core::Context&) -> core::Result<std::string> { return std::string("o"); };
    bc::BrokerOptions options;
    options.pollWait = std::chrono::milliseconds(0);  // a poll answers at once
    auto b = bc::Broker::New(core::Context::Background(), conf, options);
    if (!b.ok()) std::abort();
    broker = *b;
    auto text = core::ReadFile(conf.Directory / "transport.json");
    if (!text.ok()) std::abort();
    auto published = bc::parseConfiguration(*text);
    if (!published.ok()) std::abort();
    bearer = "Bearer " + published->Token;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* f = new Fixture;
  bc::Broker::Request r;
  r.method = "POST";
  r.body.assign(reinterpret_cast<const char*>(data), size);
  r.authorization = "Bearer " + std::string(64, '0');
  if (f->broker->serve(core::Context::Background(), r).status != 403) std::abort();
  r.authorization = f->bearer;
  bc::Broker::Reply reply = f->broker->serve(core::Context::Background(), r);
  switch (reply.status) {
    case 200: {
      auto e = core::ParseJson(reply.body);
      if (!e.ok() || !e->is_object()) std::abort();
      break;
    }
    case 400:
    case 403:
    case 503:
      break;
    default:
      std::abort();
  }
  return 0;
}
