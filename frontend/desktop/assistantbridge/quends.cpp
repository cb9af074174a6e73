/*
 * Carries JSON requests to two gRPC services and turns each outcome into either data or a code
 * with a sentence. Quends finds its method in a table generated from one macro list, whose entries
 * share a template that parses, sends and writes back. WorkChatCatalog takes two actions and also
 * ties its call to the fence's context, so an answer arriving after that context ended is dropped.
 * Both try the mock first, then refuse a null stub, then set a deadline under the window's
 * context. Just the method table and the name list outlive a call; each is built on first use and
 * then only read.
 */
#include "frontend/desktop/assistantbridge/quends.h"

#include <map>

#include "backend/apijson/apijson.h"
#include "backend/grpccall/grpccall.h"

namespace tessaron::assistantbridge {

namespace {

namespace qpb = ::tessaron::quends::v1;
namespace apb = ::tessaron::assistantv1::pb;
using QStub = qpb::QuendsService::StubInterface;
using AStub = apb::AssistantService::StubInterface;

// clang-format off
#define TESSARON_QUENDS_METHODS(X)                                                          \
  X(ListSupportCases) X(OpenSupportCase) X(ListSupportMessages) X(SendSupportMessage)       \
  X(MarkSupportRead) X(ListPeople) X(ListConversations) X(GetConversation)                  \
  X(CreateConversation) X(UpdateConversation) X(ListMessages) X(MarkMessagesRead)           \
  X(SetTyping) X(ListTyping) X(SendMessage) X(UpdateMessage) X(SetReaction)                 \
  X(SetMessageState) X(SetPreferences) X(UploadAttachment) X(CreateHuddle) X(ListHuddles)   \
  X(GetHuddle) X(JoinHuddle) X(EndHuddle) X(InviteHuddle) X(ListHuddleInvitations)          \
  X(ListHuddleMessages) X(SendHuddleMessage) X(ListArtifacts) X(GetArtifactDownload)        \
  X(GetTranscript) X(ListExternalQuends) X(ListExternalTimeline) X(SendExternalReply)       \
  X(ShareCommsSummary) X(SearchGiphy)
// clang-format on

bool PilotGated(std::string_view m) {
  // Names are compared exactly, and a method not named here skips the pilot check: JoinHuddle, for
  // instance, goes straight to the table.
  return m == "InviteHuddle" || m == "SendHuddleMessage" || m == "ListHuddleMessages" ||
         m == "ListHuddleInvitations";
}

using Call = std::function<QuendsResult(QStub&, const core::Context&, std::string_view)>;

// The empty request is made separately from the call, so NewQuendsRequest can hand one out without
// a stub or a context.
struct Method {
  std::function<std::unique_ptr<google::protobuf::Message>()> request;
  Call call;
};

// The one generic unary call of every method.
template <typename Req, typename Resp>
QuendsResult QuendsRPC(QStub& stub,
                       grpc::Status (QStub::*method)(grpc::ClientContext*, const Req&, Resp*),
                       const core::Context& ctx, std::string_view payload) {
  // Checked before parsing, so an oversized text costs no parse. Exactly 8 MiB still passes.
  if (payload.size() > kQuendsMaxPayloadBytes) {
    return QuendsFailure(grpc::StatusCode::RESOURCE_EXHAUSTED);
  }
  Req req;
  if (apijson::Unmarshal(payload, &req, apijson::kQuends)) {
    return QuendsFailure(grpc::StatusCode::INVALID_ARGUMENT);
  }
  // A C++ call has no per-call send limit; a message above it is refused as gRPC would.
  if (req.ByteSizeLong() > kQuendsMaxSendBytes) {
    // The encoded message is measured apart from the JSON: a request holding 7 MiB of plain text
    // can pass the 8 MiB payload check and still be refused here, above 6 MiB.
    return QuendsFailure(grpc::StatusCode::RESOURCE_EXHAUSTED);
  }
  grpccall::CallContext call(ctx);
  if (grpc::Status early = call.ContextStatus(); !early.ok()) {
    return QuendsFailure(early.error_code());
  }
  Resp resp;
  grpc::Status st = (stub.*method)(call.get(), req, &resp);
  // Only the code is kept; the server's own error text does not reach the interface.
  if (!st.ok()) return QuendsFailure(st.error_code());
  auto json = apijson::Marshal(resp, apijson::kQuends);
  if (!json.ok()) return QuendsFailure(grpc::StatusCode::INTERNAL);
  return {*json, "", ""};
}

// The static is initialised once, even with several threads calling, and is never deleted, so no
// destructor runs at exit while a call may still read it. std::less<> lets find take a string_view
// without building a string.
const std::map<std::string, Method, std::less<>>& Table() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, Method, std::less<>>();
// One name yields the key, both message types and the stub's member function, so a listed name
// that lacks one of them in the service fails to compile.
#define TESSARON_QUENDS_ENTRY(M)                                                                 \
  (*t)[#M] = Method{[] { return std::make_unique<qpb::M##Request>(); },                          \
                    [](QStub& s, const core::Context& ctx, std::string_view p) {                 \
                      return QuendsRPC<qpb::M##Request, qpb::M##Response>(s, &QStub::M, ctx, p); \
                    }};
    TESSARON_QUENDS_METHODS(TESSARON_QUENDS_ENTRY)
#undef TESSARON_QUENDS_ENTRY
    return t;
  }();
  return *table;
}

core::Context WindowOrBackground(const BridgeDeps& deps) {
  // An unset function and one that returns none are treated alike; the caller's time-out is then
  // the only bound on the call.
  std::optional<core::Context> w =
      deps.windowContext ? deps.windowContext() : std::optional<core::Context>();
  return w ? *w : core::Context::Background();
}

}  // namespace

const std::vector<std::string>& QuendsMethods() {
  // Expanded from the same list as the table, so the two cannot drift apart. The vector keeps the
  // list's order, while the map sorts its keys.
  static const auto* names = new std::vector<std::string>{
#define TESSARON_QUENDS_NAME(M) #M,
      TESSARON_QUENDS_METHODS(TESSARON_QUENDS_NAME)
#undef TESSARON_QUENDS_NAME
  };
  return *names;
}

std::unique_ptr<google::protobuf::Message> NewQuendsRequest(std::string_view method) {
  auto it = Table().find(method);
  if (it == Table().end()) return nullptr;
  return it->second.request();
}

QuendsResult QuendsFailure(grpc::StatusCode code) {
  std::string message;
  switch (code) {
    case grpc::StatusCode::INVALID_ARGUMENT:
      message = "Check the request and try again.";
      break;
    // Both codes share a sentence, but the code name in the record still tells them apart.
    case grpc::StatusCode::NOT_FOUND:
    case grpc::StatusCode::PERMISSION_DENIED:
      message = "This item is unavailable or access has changed.";
      break;
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      message = "The request exceeds a limit. Try again later.";
      break;
    case grpc::StatusCode::FAILED_PRECONDITION:
      message = "This action is not available in the current state.";
      break;
    case grpc::StatusCode::ABORTED:
      message = "This item changed. Reload before trying again.";
      break;
    case grpc::StatusCode::UNIMPLEMENTED:
      message = "The connected backend does not have Quends enabled.";
      break;
    case grpc::StatusCode::UNAUTHENTICATED:
      message = "Sign in again to use Quends.";
      break;
    default:
      message = "Quends is temporarily unavailable. Try again.";
  }
  return {"", grpccall::CodeName(code), message};
}

WorkChatCatalogResult WorkChatCatalogFailure(grpc::StatusCode code) {
  std::string message;
  switch (code) {
    // WorkChatCatalogInScope and WorkChatCatalog use this code when the fence has ended or is
    // paused, hence a sentence about the company.
    case grpc::StatusCode::CANCELLED:
      message = "The company changed. Reopen this conversation.";
      break;
    case grpc::StatusCode::INVALID_ARGUMENT:
      message = "Check the Work chat details and try again.";
      break;
    case grpc::StatusCode::NOT_FOUND:
    case grpc::StatusCode::PERMISSION_DENIED:
      message = "This Work chat is unavailable or access has changed.";
      break;
    case grpc::StatusCode::ALREADY_EXISTS:
    case grpc::StatusCode::ABORTED:
      message = "This Work chat changed. Reload it before trying again.";
      break;
    case grpc::StatusCode::UNAUTHENTICATED:
      message = "Sign in again to open Work chats.";
      break;
    default:
      message = "Work chats are temporarily unavailable. Try again.";
  }
  return {"", grpccall::CodeName(code), message};
}

QuendsResult Quends(const BridgeDeps& deps, std::string_view method, std::string_view payload) {
  if (deps.mockSwitch && deps.mock != nullptr) return deps.mock->Quends(method);
  if (deps.quends == nullptr) return QuendsFailure(grpc::StatusCode::UNAVAILABLE);
  // Made before the pilot check, so that check draws on the same 30 seconds as the call.
  auto [ctx, cancel] = core::Context::WithTimeout(WindowOrBackground(deps), kQuendsLimit);
  QuendsResult out;
  // A gated method outside the pilot reads as NOT_FOUND, as a missing item would, and an unset
  // pilot function counts as outside. The gate comes before the table, so the payload is not
  // looked at.
  if (PilotGated(method) && !(deps.workQuendsPilot && deps.workQuendsPilot(ctx))) {
    out = QuendsFailure(grpc::StatusCode::NOT_FOUND);
  } else if (auto it = Table().find(method); it == Table().end()) {
    out = QuendsFailure(grpc::StatusCode::INVALID_ARGUMENT);
  } else {
    out = it->second.call(*deps.quends, ctx, payload);
  }
  // The branches above assign out instead of returning, so each of them reaches this cancel.
  cancel();
  return out;
}

std::unique_ptr<google::protobuf::Message> NewWorkChatRequest(std::string_view action) {
  if (action == "list") return std::make_unique<apb::ListConversationsRequest>();
  if (action == "save") return std::make_unique<apb::SaveConversationMetadataRequest>();
  return nullptr;
}

namespace {

// Failures are returned as errors carrying a gRPC status, from which the caller reads the code
// with StatusCodeOf. Their text goes no further, since WorkChatCatalogFailure picks its own
// sentence.
template <typename Req, typename Resp>
core::Result<std::string> CallWorkChatCatalog(AStub& stub,
                                              grpc::Status (AStub::*method)(grpc::ClientContext*,
                                                                            const Req&, Resp*),
                                              const core::Context& ctx, std::string_view payload) {
  Req req;
  if (apijson::Unmarshal(payload, &req, apijson::kWorkChatCatalog)) {
    return grpccall::StatusError(
        grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid Work chat request"));
  }
  auto r = grpccall::Unary(stub, method, ctx, req);
  if (!r.ok()) return r.error();
  auto json = apijson::Marshal(*r, apijson::kWorkChatCatalog);
  if (!json.ok()) {
    return grpccall::StatusError(grpc::Status(grpc::StatusCode::INTERNAL, json.error().text()));
  }
  return *json;
}

WorkChatCatalogResult WorkChatCatalogInScope(const BridgeDeps& deps, const core::Context& ctx,
                                             const std::optional<core::Context>& fence,
                                             std::string_view action, std::string_view payload) {
  if (!(deps.workQuendsPilot && deps.workQuendsPilot(ctx))) {
    return WorkChatCatalogFailure(grpc::StatusCode::PERMISSION_DENIED);
  }
  if (payload.size() > kWorkChatMaxPayloadBytes) {
    return WorkChatCatalogFailure(grpc::StatusCode::RESOURCE_EXHAUSTED);
  }
  // A placeholder: both known actions overwrite it and the last branch returns.
  core::Result<std::string> r = std::string();
  if (action == "list") {
    r = CallWorkChatCatalog(*deps.assistant, &AStub::ListConversations, ctx, payload);
  } else if (action == "save") {
    r = CallWorkChatCatalog(*deps.assistant, &AStub::SaveConversationMetadata, ctx, payload);
  } else {
    return WorkChatCatalogFailure(grpc::StatusCode::INVALID_ARGUMENT);
  }
  // Must come before r is read. Once the fence has ended, even a successful answer is dropped, and
  // an UNAUTHENTICATED from the old scope does not call sessionLost on the new one.
  if ((fence && fence->Done()) || ctx.Done()) {
    return WorkChatCatalogFailure(grpc::StatusCode::CANCELLED);
  }
  if (!r.ok()) {
    grpc::StatusCode code = grpccall::StatusCodeOf(r.error());
    // An error that yields OK would otherwise give a failure record named as a success.
    if (code == grpc::StatusCode::OK) code = grpc::StatusCode::UNKNOWN;
    if (code == grpc::StatusCode::UNAUTHENTICATED && deps.sessionLost) deps.sessionLost();
    return WorkChatCatalogFailure(code);
  }
  return {*r, "", ""};
}

}  // namespace

WorkChatCatalogResult WorkChatCatalog(const BridgeDeps& deps, std::string_view action,
                                      std::string_view payload) {
  if (deps.mockSwitch && deps.mock != nullptr) return deps.mock->WorkChatCatalog(action, payload);
  if (deps.assistant == nullptr) return WorkChatCatalogFailure(grpc::StatusCode::UNAVAILABLE);
  auto [limited, cancelLimit] =
      core::Context::WithTimeout(WindowOrBackground(deps), kWorkChatLimit);
  // A cancellable layer over the deadline, which gives the fence something to cancel without
  // touching the window's context.
  auto [call, cancelCall] = core::Context::WithCancel(limited);
  std::optional<core::Context> fence;
  std::unique_ptr<core::ScopedOnDone> tie;
  if (deps.fence != nullptr) {
    connection::RpcScope::State st = deps.fence->current();
    // This early return skips the clean-up at the end, so both contexts are cancelled here.
    if (st.paused || st.ctx.Done()) {
      cancelCall();
      cancelLimit();
      return WorkChatCatalogFailure(grpc::StatusCode::CANCELLED);
    }
    // Keeps the context the call started under; asking the scope again later could return a newer
    // one that is still live.
    fence = st.ctx;
    // When the fence's context ends during the call, cancelCall runs and the pending request is
    // cancelled too.
    tie = std::make_unique<core::ScopedOnDone>(st.ctx, cancelCall);
  }
  WorkChatCatalogResult out = WorkChatCatalogInScope(deps, call, fence, action, payload);
  // The tie goes before the contexts are cancelled, so the fence's hook is gone before its target
  // is finished.
  tie.reset();
  cancelCall();
  cancelLimit();
  return out;
}

core::Json ToJson(const BridgeResult& r) {
  core::Json j = core::Json::object();
  // Empty fields are left out. Data that parses is nested as JSON, the rest stays a string:
  // {"a":1} gives {"data":{"a":1}}, and a bare hello gives {"data":"hello"}.
  if (!r.data.empty()) {
    auto parsed = core::ParseJson(r.data);
    j["data"] = parsed.ok() ? *parsed : core::Json(r.data);
  }
  if (!r.code.empty()) j["code"] = r.code;
  if (!r.message.empty()) j["message"] = r.message;
  return j;
}

}  // namespace tessaron::assistantbridge
