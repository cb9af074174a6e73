/*
 * Puts a size check in front of the synchronous unary calls of the generated views stub and passes
 * the streaming and asynchronous forms through unchanged. The same byte limit is also written into
 * a gRPC service configuration, whose method names come from the service descriptor and not from
 * the macro list in ViewsStub. For both halves to apply, the channel has to be created from
 * arguments prepared by ApplyViewsChannelArguments, and NewViewsServiceClient then wraps that
 * channel. The wrapper keeps no state of its own beyond the inner stub.
 */
#include "backend/services/dashboards/api/v2/views_client.h"

#include <grpc/grpc.h>

#include "core/format.h"

namespace tessaron::dashboards::v2 {

namespace {

// The service half of each name entry in the service configuration. gRPC compares it with the
// service part of a call's path, so it has to be the fully qualified name.
constexpr std::string_view kServiceName = grpccall::ServiceName<ViewsService>();

// The generated stub with the size rule of unary calls in front of its synchronous form. The
// asynchronous forms go straight to the stub; the channel's service configuration holds the same
// limit for them.
class ViewsStub final : public ViewsService::StubInterface {
 public:
  explicit ViewsStub(std::shared_ptr<grpc::ChannelInterface> channel)
      : inner_(ViewsService::NewStub(std::move(channel))) {}

  // The returned callback interface belongs to inner_, so it must not be used after this object is
  // gone. Calls made through it do not pass CheckSize.
  async_interface* async() override { return inner_->async(); }

// Expands to the checked synchronous override and the two private Raw virtuals behind the
// interface's public AsyncM and PrepareAsyncM wrappers. inner_ returns each reader in a
// unique_ptr; release() gives up that ownership because the wrapper takes the raw pointer into a
// unique_ptr again. A refused request returns before c and r are touched. The expansion ends with
// the public label because the next synchronous override has to be public.
#define VIEWS_UNARY(M)                                                                       \
  ::grpc::Status M(::grpc::ClientContext* c, const M##Request& q, M##Response* r) override { \
    if (::grpc::Status s = CheckSize(q); !s.ok()) return s;                                  \
    return inner_->M(c, q, r);                                                               \
  }                                                                                          \
                                                                                             \
 private:                                                                                    \
  ::grpc::ClientAsyncResponseReaderInterface<M##Response>* Async##M##Raw(                    \
      ::grpc::ClientContext* c, const M##Request& q, ::grpc::CompletionQueue* cq) override { \
    return inner_->Async##M(c, q, cq).release();                                             \
  }                                                                                          \
  ::grpc::ClientAsyncResponseReaderInterface<M##Response>* PrepareAsync##M##Raw(             \
      ::grpc::ClientContext* c, const M##Request& q, ::grpc::CompletionQueue* cq) override { \
    return inner_->PrepareAsync##M(c, q, cq).release();                                      \
  }                                                                                          \
                                                                                             \
 public:

// For a server stream the interface's synchronous M is a plain wrapper around the virtual MRaw, so
// only Raw forms are overridden, and the request is not measured here. The Async form takes a tag
// because it starts the call at once; the PrepareAsync form leaves that to a later StartCall.
#define VIEWS_SERVER_STREAM(M)                                                               \
 private:                                                                                    \
  ::grpc::ClientReaderInterface<M##Response>* M##Raw(::grpc::ClientContext* c,               \
                                                     const M##Request& q) override {         \
    return inner_->M(c, q).release();                                                        \
  }                                                                                          \
  ::grpc::ClientAsyncReaderInterface<M##Response>* Async##M##Raw(                            \
      ::grpc::ClientContext* c, const M##Request& q, ::grpc::CompletionQueue* cq, void* tag) \
      override {                                                                             \
    return inner_->Async##M(c, q, cq, tag).release();                                        \
  }                                                                                          \
  ::grpc::ClientAsyncReaderInterface<M##Response>* PrepareAsync##M##Raw(                     \
      ::grpc::ClientContext* c, const M##Request& q, ::grpc::CompletionQueue* cq) override { \
    return inner_->PrepareAsync##M(c, q, cq).release();                                      \
  }                                                                                          \
                                                                                             \
 public:

// Opening a two-way stream carries no request, as messages are written later on the returned
// object. That is why these overrides take only the context and, for the asynchronous forms, the
// queue and tag.
#define VIEWS_BIDI(M)                                                                            \
 private:                                                                                        \
  ::grpc::ClientReaderWriterInterface<M##Request, M##Response>* M##Raw(::grpc::ClientContext* c) \
      override {                                                                                 \
    return inner_->M(c).release();                                                               \
  }                                                                                              \
  ::grpc::ClientAsyncReaderWriterInterface<M##Request, M##Response>* Async##M##Raw(              \
      ::grpc::ClientContext* c, ::grpc::CompletionQueue* cq, void* tag) override {               \
    return inner_->Async##M(c, cq, tag).release();                                               \
  }                                                                                              \
  ::grpc::ClientAsyncReaderWriterInterface<M##Request, M##Response>* PrepareAsync##M##Raw(       \
      ::grpc::ClientContext* c, ::grpc::CompletionQueue* cq) override {                          \
    return inner_->PrepareAsync##M(c, cq).release();                                             \
  }                                                                                              \
                                                                                                 \
 public:

  // Each method of the service needs one line here, with the macro that fits its streaming kind.
  // The interface's methods are pure virtual, so a missing line leaves ViewsStub abstract and
  // make_unique below stops compiling; a wrong macro fails too, because its overrides match
  // nothing in the interface.
  VIEWS_UNARY(GetStoredMutationReceipt)
  VIEWS_UNARY(CheckStoredDocumentAccess)
  VIEWS_UNARY(QueryWorkbook)
  VIEWS_UNARY(InviteDashboard)
  VIEWS_UNARY(ListDashboardInvitations)
  VIEWS_UNARY(CancelDashboardInvitation)
  VIEWS_UNARY(AcceptDashboardInvitation)
  VIEWS_UNARY(GetAccessInbox)
  VIEWS_UNARY(MarkAccessRead)
  VIEWS_UNARY(DeliverAccessEmails)
  VIEWS_UNARY(PreviewDocument)
  VIEWS_UNARY(ListFileVersions)
  VIEWS_SERVER_STREAM(DownloadFile)
  VIEWS_UNARY(RefreshFileView)
  VIEWS_UNARY(RunFileWork)
  VIEWS_UNARY(RenameDocument)
  VIEWS_UNARY(SetDocumentTrash)
  VIEWS_UNARY(SetFolderTrash)
  VIEWS_UNARY(ListTrash)
  VIEWS_UNARY(ListHome)
  VIEWS_UNARY(SetHomePin)
  VIEWS_UNARY(SetCompanyHome)
  VIEWS_UNARY(CreateViewFromFile)
  VIEWS_UNARY(AttachFile)
  VIEWS_BIDI(TransferDocument)
  VIEWS_BIDI(ComposeDocumentViaTunnel)
  VIEWS_SERVER_STREAM(ComposeDocumentStream)
  VIEWS_UNARY(ListLibrary)
  VIEWS_UNARY(GetDocumentData)
  VIEWS_UNARY(DeleteDocument)
  VIEWS_UNARY(CleanupDeletedDocuments)
  VIEWS_UNARY(GetDocument)
  VIEWS_UNARY(PutDocument)
  VIEWS_UNARY(RevertDocument)
  VIEWS_UNARY(EditDashboard)
  VIEWS_UNARY(ApplyWorkbookOperation)
  VIEWS_UNARY(PutFolder)
  VIEWS_UNARY(DeleteFolder)
  VIEWS_UNARY(SetFolderSharing)
  VIEWS_UNARY(MoveDocument)
  VIEWS_UNARY(ComposeDocument)
  VIEWS_UNARY(SetSharing)
  VIEWS_UNARY(AddComment)
  VIEWS_UNARY(SetSchedule)
  VIEWS_UNARY(ListHistory)
  VIEWS_UNARY(BeginDocumentUpload)
  VIEWS_UNARY(PutDocumentUploadChunk)
  VIEWS_SERVER_STREAM(CommitDocumentUpload)
  VIEWS_UNARY(AbortDocumentUpload)
  VIEWS_SERVER_STREAM(DownloadDocument)

#undef VIEWS_UNARY
#undef VIEWS_SERVER_STREAM
#undef VIEWS_BIDI

 private:
  // The text matches the channel's own refusal, so both read alike to the user.
  static ::grpc::Status CheckSize(const google::protobuf::Message& request) {
    // ByteSizeLong computes the serialized size without producing the bytes. The limit is widened
    // to size_t instead of narrowing the size to int, so a huge request cannot wrap to a negative
    // number and pass. Exactly 8388608 bytes is accepted; 8388609 gives "Sent message larger than
    // max (8388609 vs. 8388608)".
    size_t size = request.ByteSizeLong();
    if (size <= static_cast<size_t>(kViewsUnaryMessageBytes)) return ::grpc::Status::OK;
    return ::grpc::Status(
        ::grpc::StatusCode::RESOURCE_EXHAUSTED,
        core::Format("Sent message larger than max (%d vs. %d)", size, kViewsUnaryMessageBytes));
  }

  // Owns the generated stub, which holds a share of the channel, so the channel lives at least as
  // long as this client.
  std::unique_ptr<ViewsService::Stub> inner_;
};

}  // namespace

std::unique_ptr<ViewsServiceClient> NewViewsServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel) {
  // Nothing here inspects the channel. On one created without the views arguments, CheckSize still
  // runs, but the per-method limits on replies and asynchronous requests are absent.
  return std::make_unique<ViewsStub>(std::move(channel));
}

// Keeps a method only when neither side streams. Because the names come from the descriptor, a
// unary method added to the schema gets its channel limits without an edit here.
std::vector<std::string> ViewsUnaryMethods() {
  std::vector<std::string> out;
  const google::protobuf::ServiceDescriptor* service = ViewsServiceDescriptor();
  for (int i = 0; i < service->method_count(); ++i) {
    const google::protobuf::MethodDescriptor* m = service->method(i);
    if (!m->client_streaming() && !m->server_streaming()) out.push_back(m->name());
  }
  return out;
}

// Puts the unary methods under one entry, so they share one pair of limits. The default entry is
// needed because the channel-wide receive limit is raised to 8 MiB: without it, streaming replies
// would be accepted up to that size too. It sets no request limit, so requests of other methods
// are not restricted by it.
core::Json ViewsMethodConfigs() {
  core::Json names = core::Json::array();
  for (const std::string& m : ViewsUnaryMethods()) {
    names.push_back({{"service", kServiceName}, {"method", m}});
  }
  core::Json unary = {{"name", names},
                      {"maxRequestMessageBytes", kViewsUnaryMessageBytes},
                      {"maxResponseMessageBytes", kViewsUnaryMessageBytes}};
  // The empty name is the default for every method no other entry names.
  core::Json others = {{"name", core::Json::array({core::Json::object()})},
                       {"maxResponseMessageBytes", kDefaultReceiveMessageBytes}};
  return core::Json::array({unary, others});
}

std::string ViewsServiceConfigJson() {
  core::Json config = {{"methodConfig", ViewsMethodConfigs()}};
  return config.dump();
}

// Has to run before the channel is created, since gRPC reads the arguments at that point. The
// smaller of the channel and method limits wins: a unary views reply gets min(8, 8) = 8 MiB, any
// other reply min(8, 4) = 4 MiB. args must not be null.
void ApplyViewsChannelArguments(grpc::ChannelArguments* args) {
  args->SetMaxReceiveMessageSize(kViewsUnaryMessageBytes);
  args->SetServiceConfigJSON(ViewsServiceConfigJson());
}

}  // namespace tessaron::dashboards::v2
