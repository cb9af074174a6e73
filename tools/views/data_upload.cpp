#include "tools/views/data_upload.h"

#include <grpcpp/grpcpp.h>

#include <memory>
#include <optional>
#include <ostream>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/views/uploads.h"

namespace tessaron::views::driver {
namespace {

using grpc::experimental::ClientRpcInfo;
using grpc::experimental::InterceptionHookPoints;
using grpc::experimental::InterceptorBatchMethods;

constexpr char kUsage[] =
    "usage: tessaron-data-upload --backend ADDR --bearer-file F --setup ID --revision N "
    "[--request-id R] FILE\n";

// The bearer on every call, as the desktop's connection credentials add it.
class BearerInterceptor final : public grpc::experimental::Interceptor {
 public:
  explicit BearerInterceptor(const std::string* token) : token_(token) {}
  void Intercept(InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
      methods->GetSendInitialMetadata()->emplace("authorization", "Bearer " + *token_);
    }
    methods->Proceed();
  }

 private:
  const std::string* token_;
};

class BearerFactory final : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  explicit BearerFactory(std::shared_ptr<const std::string> token) : token_(std::move(token)) {}
  grpc::experimental::Interceptor* CreateClientInterceptor(ClientRpcInfo*) override {
    return new BearerInterceptor(token_.get());
  }

 private:
  std::shared_ptr<const std::string> token_;
};

}  // namespace

int RunDataUpload(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string backend, bearerFile, setup, revision, requestID, file;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string* flag = a == "--backend"       ? &backend
                        : a == "--bearer-file" ? &bearerFile
                        : a == "--setup"       ? &setup
                        : a == "--revision"    ? &revision
                        : a == "--request-id"  ? &requestID
                                               : nullptr;
    if (flag != nullptr && i + 1 < args.size()) {
      *flag = args[++i];
    } else if (flag == nullptr && !core::HasPrefix(a, "-") && file.empty()) {
      file = a;
    } else {
      err << kUsage;
      return 2;
    }
  }
  if (!backend.empty() && bearerFile.empty()) {
    err << "tessaron-data-upload: put the sign-in's bearer token in a file only you can read and "
           "name it with --bearer-file\n";
    return 2;
  }
  if (backend.empty() || bearerFile.empty() || setup.empty() || revision.empty() || file.empty()) {
    err << kUsage;
    return 2;
  }
  auto bearer = core::ReadFile(bearerFile);
  if (!bearer.ok()) {
    err << "tessaron-data-upload: the bearer file could not be read\n";
    return 1;
  }
  auto token = std::make_shared<const std::string>(core::Trim(*bearer, " \t\r\n"));
  if (token->empty()) {
    err << "tessaron-data-upload: the bearer file is empty\n";
    return 1;
  }
  if (requestID.empty()) requestID = core::NewUuidV4().String();

  // The bearer never travels in plain text beyond this computer.
  auto creds = connection::plainTextAddress(backend)
                   ? grpc::InsecureChannelCredentials()
                   : grpc::SslCredentials(grpc::SslCredentialsOptions());
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> chain;
  chain.push_back(std::make_unique<BearerFactory>(token));
  grpc::ChannelArguments channelArgs;
  auto channel = grpc::experimental::CreateCustomChannelWithInterceptors(
      backend, creds, channelArgs, std::move(chain));

  int owner = 0;
  DataDeps d;
  d.owner = &owner;
  d.conn = channel;
  d.windowContext = [] { return std::optional<core::Context>(core::Context::Background()); };
  d.openDialog = [&file](const core::Context&,
                         const window::DialogOptions&) -> core::Result<std::string> {
    return file;
  };
  d.emit = [&out](std::string_view, const core::Json& payload) {
    out << core::WriteJsonOrNull(core::Json{{"event", payload}}) << "\n" << std::flush;
  };

  DataUploadRequest request{setup, revision, requestID, "", 0, ""};
  auto result = UploadDataFile(d, request);
  if (!result.ok()) {
    err << "tessaron-data-upload: " << result.error().text() << "\n";
    return 1;
  }
  ReleaseDataUpload(d, result->Handle);
  out << core::WriteJsonOrNull(core::Json{{"result", ToJson(*result)}}) << "\n";
  return result->Error.empty() ? 0 : 1;
}

}  // namespace tessaron::views::driver
