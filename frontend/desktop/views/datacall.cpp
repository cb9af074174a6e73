/*
 * Routes a named data request to one unary call on the integrations or datasets service and
 * returns the answer's text. Each row of the fixed table ties a name to a service and client
 * method, so a new operation needs only a row, plus a limit of its own if the common request size
 * does not fit. DataCall goes through mock, connection and size before it looks at the table.
 */
#include "frontend/desktop/views/datacall.h"

#include "backend/services/datasets/api/client.h"
#include "backend/services/integrations/api/client.h"

namespace tessaron::views {
namespace {

namespace is = integrations::v1;
namespace ds = datasets::v1;
using gatewaycall::Operation;
using gatewaycall::Unary;
using IS = is::IntegrationsService;
using DS = ds::DatasetsService;
using ISC = is::IntegrationsServiceClient;
using DSC = ds::DatasetsServiceClient;

// The chunked transfer's BeginFileUpload and ImportFileChunk are left out on purpose: only the
// upload registry sends chunks, against a file it holds open.
constexpr Operation kOperations[] = {
    {"catalog", &Unary<IS, &ISC::GetCatalog>},
    {"connections", &Unary<IS, &ISC::ListConnections>},
    {"create", &Unary<IS, &ISC::CreateConnection>},
    {"state", &Unary<IS, &ISC::SetConnectionState>},
    {"build", &Unary<IS, &ISC::RequestConnector>},
    {"builds", &Unary<IS, &ISC::ListBuilds>},
    {"publish", &Unary<IS, &ISC::PublishConnector>},
    {"save-credential", &Unary<IS, &ISC::SaveCredential>},
    {"revoke-credential", &Unary<IS, &ISC::RevokeCredential>},
    {"webhook", &Unary<IS, &ISC::ConfigureWebhook>},
    {"inbound-endpoint", &Unary<IS, &ISC::GetInboundEndpoint>},
    {"inbound-rotate", &Unary<IS, &ISC::RotateInboundEndpoint>},
    {"inbound-revoke", &Unary<IS, &ISC::RevokeInboundEndpoint>},
    {"setups", &Unary<IS, &ISC::ListSetups>},
    {"create-setup", &Unary<IS, &ISC::CreateSetup>},
    {"get-setup", &Unary<IS, &ISC::GetSetup>},
    {"setup-action", &Unary<IS, &ISC::ApplySetupAction>},
    {"refresh-setup", &Unary<IS, &ISC::RefreshSetup>},
    {"import-file", &Unary<IS, &ISC::ImportFile>},
    {"file-upload-status", &Unary<IS, &ISC::GetFileUpload>},
    {"file-upload-cancel", &Unary<IS, &ISC::CancelFileUpload>},
    {"datasets", &Unary<DS, &DSC::ListDatasets>},
    {"query", &Unary<DS, &DSC::QueryRecords>},
    {"create-key", &Unary<DS, &DSC::CreateReadKey>},
    {"revoke-key", &Unary<DS, &DSC::RevokeReadKey>},
};

}  // namespace

core::Result<std::string> DataCall(const DataDeps& deps, std::string_view operation,
                                   std::string_view request) {
  // The mock comes first and gets only the name, so under it neither the size limits nor the table
  // apply.
  if (deps.mock) return deps.mock(operation);
  if (!deps.conn) return core::Error::New(kConnectToManageData);
  // The size comes before the name, so an unknown operation learns nothing from a huge request.
  int64_t limit = operation == "import-file" ? kImportFileRequestBytes : kDataRequestBytes;
  // A request of exactly the limit passes. The cast keeps the comparison between signed numbers.
  if (static_cast<int64_t>(request.size()) > limit) return core::Error::New(kRequestTooLarge);
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), kDataCallTimeout);
  for (const Operation& op : kOperations) {
    // Names must match exactly, including case.
    if (op.name != operation) continue;
    auto answer = op.call(ctx, deps.conn, request, apijson::kDataCall);
    // The answer is already complete, so cancelling only releases the deadline.
    cancel();
    return answer;
  }
  cancel();
  return core::Error::New(kUnknownDataOperation);
}

}  // namespace tessaron::views
