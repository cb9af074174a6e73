// A desktop stand-in for tests that kill it: a broker in the given folder that accepts every
// grant, says "ready" on standard output and serves until it is killed or its input closes.
#include <unistd.h>

#include <cstdio>

#include "core/crypto.h"
#include "frontend/desktop/browserconnector/broker.h"

namespace bc = tessaron::browserconnector;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER SOURCE_ID\n", argv[0]);
    return 2;
  }
  bc::Config conf;
  conf.Directory = argv[1];
  std::string source = argv[2];
  conf.Register = [source](const tessaron::core::Context&,
                           const bc::Grant&) -> tessaron::core::Result<bc::Registration> {
    return bc::Registration{source, "owner-a"};
  };
  auto broker = bc::Broker::New(tessaron::core::Context::Background(), std::move(conf));
  if (!broker.ok()) {
    std::fprintf(stderr, "%s\n", broker.error().text().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return (*broker)->Close(tessaron::core::Context::Background()) ? 1 : 0;
}
