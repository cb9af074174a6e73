// Test helper: one upload run as its own process, so a test can kill it mid-transfer and start
// it again. Usage: upload_child <address> <file> <setup id> <revision> <request id>
// Prints "ack <received>" after every acknowledged chunk and "done <state> <received>" at the
// end, each line flushed; exits 1 with the error on standard error when the run fails.
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/services/integrations/api/chunked_upload.h"

using namespace tessaron;
using namespace tessaron::integrations::v1;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: upload_child <address> <file> <setup id> <revision> <request id>\n");
    return 2;
  }
  auto channel = grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials());
  auto client = NewIntegrationsServiceClient(channel);
  auto file = UploadFile::Open(argv[2]);
  if (!file.ok()) {
    std::fprintf(stderr, "%s\n", file.error().text().c_str());
    return 1;
  }
  auto request = NewFileUploadRequest(argv[3], std::atoll(argv[4]), argv[5], *file);
  if (!request.ok()) {
    std::fprintf(stderr, "%s\n", request.error().text().c_str());
    return 1;
  }
  auto result = SendFileChunks(
      core::Context::Background(), *client, *file, *request, [](const FileUploadResponse& ack) {
        std::printf("ack %lld\n", static_cast<long long>(ack.received_bytes()));
        std::fflush(stdout);
      });
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().text().c_str());
    return 1;
  }
  std::printf("done %s %lld\n", result->state().c_str(),
              static_cast<long long>(result->received_bytes()));
  std::fflush(stdout);
  return 0;
}
