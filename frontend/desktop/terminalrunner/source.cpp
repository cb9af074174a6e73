// The interface operation with which the user connects this desktop as a terminal source, lists
// the account's sources, or revokes access. Every failure is an error object inside the text.
#include <google/protobuf/util/json_util.h>

#include "frontend/desktop/terminalrunner/internal.h"
#include "frontend/desktop/terminalrunner/runner.h"

namespace tessaron::terminalrunner {

namespace {

using Stub = v1::TerminalService::StubInterface;

// The schema's names, unset fields left out, 64-bit integers as numbers.
core::Json plainSource(const v1::Source& s) {
  core::Json j = core::Json::object();
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  text("id", s.id());
  text("device_id", s.device_id());
  text("instance_id", s.instance_id());
  text("grant_id", s.grant_id());
  text("state", s.state());
  if (s.allow_scheduled()) j["allow_scheduled"] = true;
  if (s.allow_observation()) j["allow_observation"] = true;
  if (s.revision() != 0) j["revision"] = s.revision();
  text("label", s.label());
  return j;
}

core::Result<std::string> listingText(const v1::ListSourcesResponse& listing) {
  google::protobuf::util::JsonPrintOptions o;
  o.preserve_proto_field_names = true;
  std::string out;
  if (!google::protobuf::util::MessageToJsonString(listing, &out, o).ok()) {
    return core::Error::New("terminal: the source listing cannot be written");
  }
  return out;
}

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
    return listingText(*listing);
  }
  if (!request.ConfirmLocalExecution) return resultText(terminalapi::ErrAccessDenied);
  auto runner = connectTerminal(state, host, ctx, false, request);
  if (!runner.ok()) return resultText(runner.error());
  core::Json out = core::Json::object();
  out["source"] = plainSource((*runner)->source);
  return core::WriteJson(out);
}

}  // namespace tessaron::terminalrunner
