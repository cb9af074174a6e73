// The interface operation with which the user connects this desktop as a terminal source, lists
// the account's sources, or revokes access. Every failure is an error object inside the text.
#include "frontend/desktop/terminalrunner/execute.h"
#include "frontend/desktop/terminalrunner/internal.h"
#include "frontend/desktop/terminalrunner/runner.h"

namespace tessaron::terminalrunner {

namespace {
using Stub = v1::TerminalService::StubInterface;
}  // namespace

core::Result<std::string> TerminalSource(TerminalState& state, const Host& host,
                                         const TerminalSourceRequest& request) {
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), kConnectLimit);
  struct Cancel {
    core::CancelFunc f;
    ~Cancel() { f(); }
  } cancelAtEnd{cancel};

  if (request.Action == "revoke") {
    TerminalRevocation r = invalidateTerminal(state, host, true);
    if (r.BackendRevocation != kRevocationConfirmed && !request.SourceID.empty() &&
        terminalClient(host) != nullptr) {
      r.SourceID = request.SourceID;
      r.BackendRevocation = retryTerminalRevocation(host, ctx, request.SourceID);
    }
    return core::WriteJson(ToJson(r));
  }
  Stub* client = terminalClient(host);
  if (request.Action != "list" && request.Action != "connect") {
    return resultText(terminalconnector::ErrInvalidRequest);
  }
  if (client == nullptr) return resultText(terminalapi::ErrAccessDenied);
  if (request.Action == "list") {
    auto listing = grpccall::Unary(*client, &Stub::ListSources, ctx, v1::ListSourcesRequest());
    if (!listing.ok()) return resultText(listing.error());
    return terminalJSON(*listing);
  }
  if (!request.ConfirmLocalExecution) return resultText(terminalapi::ErrAccessDenied);
  auto runner = connectTerminal(state, host, ctx, false, request);
  if (!runner.ok()) return resultText(runner.error());
  core::Json out = core::Json::object();
  out["source"] = messageFieldsJSON((*runner)->source);
  return core::WriteJson(out);
}

}  // namespace tessaron::terminalrunner
