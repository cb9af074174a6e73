// The road of one Views call, the unary fall-back with its method table, and the delivery check.
#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/v2/rules.h"
#include "core/strings.h"
#include "frontend/desktop/views/internal.h"

namespace tessaron::views {

namespace {

namespace v2 = dashboards::v2;

// Carries one Views request to the backend and turns the reply into text or an error for the
// interface. Views passes a mocked call and certain actions to their own handlers, then tries
// transferDocument under a time limit. If the server answers UNIMPLEMENTED, viewsUnary chooses the
// request by the action's name and sends it through Call and Text. Errors of these document calls
// go to goneMetadata first and to viewsResponse if that has nothing to say.
// authorizeDocumentDelivery stands apart: it is a metadata-only read that decides whether a
// document may still be delivered.
bool IsUnauthenticated(const core::Error& err) {
  return grpccall::StatusCodeOf(err) == grpc::StatusCode::UNAUTHENTICATED;
}

// One unary call on the caller's context: the reply, or its status as the error.
template <typename Response, typename Request, typename Method>
core::Result<Response> Call(const core::Context& ctx, v2::ViewsServiceClient& client, Method method,
                            const Request& request) {
  grpccall::CallContext call(ctx);
  return grpccall::UnaryOn(call, client, method, request);
}

using Client = v2::ViewsServiceClient;

// The reply's value on success: a JSON text field, "{}", or the version object.
template <typename Response, typename Pick>
core::Result<std::string> Text(core::Result<Response> r, Pick pick) {
  // An error skips `pick`. On success `pick` gets a reference to this function's own reply, so it
  // may move a large field out.
  if (!r.ok()) return r.error();
  return pick(*r);
}

}  // namespace

std::chrono::seconds viewsTimeout(const ViewsRequest& r) {
  // The kind matters for "compose" alone; other actions share one limit.
  if (r.Action == "compose") return r.Kind == "dashboard" ? kComposeDashboardLimit : kComposeLimit;
  return kActionLimit;
}

core::Result<std::string> viewsUnary(const core::Context& ctx, const Deps& deps,
                                     const ViewsRequest& r) {
  // Dereferenced without a test, so deps.views must be set; Views checks it before coming here.
  Client& c = *deps.views;
  const std::string& a = r.Action;
  // Starts as an error because the Result needs some value; a branch that makes a call replaces
  // it.
  core::Result<std::string> out = core::Error::New(kUnknownAction);
  // For replies whose content is of no interest: success alone yields the empty object.
  auto empty = [](auto&) { return v2::EmptyReply(); };
// Builds a picker that moves the named text field out of the reply instead of copying it. The
// macro is undefined again after the last branch.
#define DOC(field) [](auto& resp) { return std::move(*resp.mutable_##field()); }
  if (a == "get" || a == "metadata") {
    // Both actions use the same method and differ only in the flag that leaves out the content.
    v2::GetDocumentRequest q;
    q.set_id(r.ID);
    q.set_metadata_only(a == "metadata");
    out = Text<v2::GetDocumentResponse>(
        Call<v2::GetDocumentResponse>(ctx, c, &Client::GetDocument, q), DOC(document_json));
  } else if (a == "put") {
    v2::PutDocumentRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_surface(r.Surface);
    q.set_kind(r.Kind);
    q.set_title(r.Title);
    q.set_content_json(r.Content);
    q.set_expected_version(r.ExpectedVersion);
    q.set_save(r.Save);
    q.set_folder_id(r.FolderID);
    out = Text<v2::PutDocumentResponse>(
        Call<v2::PutDocumentResponse>(ctx, c, &Client::PutDocument, q), DOC(document_json));
  } else if (a == "data") {
    v2::GetDocumentDataRequest q;
    q.set_id(r.ID);
    q.set_refresh(r.Refresh);
    q.set_saved(r.Saved);
    out = Text<v2::GetDocumentDataResponse>(
        Call<v2::GetDocumentDataResponse>(ctx, c, &Client::GetDocumentData, q), DOC(results_json));
  } else if (a == "move") {
    v2::MoveDocumentRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_folder_id(r.FolderID);
    out = Text<v2::MoveDocumentResponse>(
        Call<v2::MoveDocumentResponse>(ctx, c, &Client::MoveDocument, q), empty);
  } else if (a == "trash") {
    v2::SetDocumentTrashRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_expected_version(r.ExpectedVersion);
    // The flag is sent as it stands, so one action serves both settings; the reply carries a
    // version rather than a document.
    q.set_trashed(r.Trashed);
    out = Text<v2::SetDocumentTrashResponse>(
        Call<v2::SetDocumentTrashResponse>(ctx, c, &Client::SetDocumentTrash, q),
        [](auto& resp) { return v2::VersionReply(resp.version()); });
  } else if (a == "rename") {
    v2::RenameDocumentRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_title(r.Title);
    q.set_expected_version(r.ExpectedVersion);
    out = Text<v2::RenameDocumentResponse>(
        Call<v2::RenameDocumentResponse>(ctx, c, &Client::RenameDocument, q), empty);
  } else if (a == "revert") {
    v2::RevertDocumentRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_expected_version(r.ExpectedVersion);
    out = Text<v2::RevertDocumentResponse>(
        Call<v2::RevertDocumentResponse>(ctx, c, &Client::RevertDocument, q), DOC(document_json));
  } else if (a == "folder") {
    v2::PutFolderRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_surface(r.Surface);
    // The request has no separate folder name; Title is used for it.
    q.set_name(r.Title);
    q.set_expected_version(r.ExpectedVersion);
    out = Text<v2::PutFolderResponse>(Call<v2::PutFolderResponse>(ctx, c, &Client::PutFolder, q),
                                      DOC(folder_json));
  } else if (a == "invite") {
    v2::InviteDashboardRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_expected_version(r.ExpectedVersion);
    q.set_email(r.Email);
    q.set_role(r.Role);
    out = Text<v2::InviteDashboardResponse>(
        Call<v2::InviteDashboardResponse>(ctx, c, &Client::InviteDashboard, q), DOC(document_json));
  } else if (a == "library") {
    v2::ListLibraryRequest q;
    // A listing is chosen by its surface, so no document ID is sent.
    q.set_surface(r.Surface);
    out = Text<v2::ListLibraryResponse>(
        Call<v2::ListLibraryResponse>(ctx, c, &Client::ListLibrary, q), DOC(library_json));
  } else if (a == "preview") {
    v2::PreviewDocumentRequest q;
    q.set_id(r.ID);
    out = Text<v2::PreviewDocumentResponse>(
        Call<v2::PreviewDocumentResponse>(ctx, c, &Client::PreviewDocument, q), DOC(preview_json));
  } else if (a == "sharing") {
    v2::SetSharingRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_expected_version(r.ExpectedVersion);
    q.set_sharing_json(r.Sharing);
    out = Text<v2::SetSharingResponse>(Call<v2::SetSharingResponse>(ctx, c, &Client::SetSharing, q),
                                       DOC(document_json));
  } else if (a == "comment") {
    v2::AddCommentRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    // The comment's text travels in the request's Message field.
    q.set_text(r.Message);
    out = Text<v2::AddCommentResponse>(Call<v2::AddCommentResponse>(ctx, c, &Client::AddComment, q),
                                       DOC(document_json));
  } else if (a == "history") {
    v2::ListHistoryRequest q;
    q.set_id(r.ID);
    out = Text<v2::ListHistoryResponse>(
        Call<v2::ListHistoryResponse>(ctx, c, &Client::ListHistory, q), DOC(history_json));
  } else if (a == "home-pin") {
    v2::SetHomePinRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_pinned(r.Pinned);
    out = Text<v2::SetHomePinResponse>(Call<v2::SetHomePinResponse>(ctx, c, &Client::SetHomePin, q),
                                       empty);
  } else if (a == "schedule") {
    v2::SetScheduleRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_expected_version(r.ExpectedVersion);
    // The schedule's settings are sent together whatever Enabled says, so the caller must fill in
    // the others even when switching it off.
    q.set_enabled(r.Enabled);
    q.set_cadence(r.Cadence);
    q.set_timezone(r.Timezone);
    q.set_notify(r.Notify);
    out = Text<v2::SetScheduleResponse>(
        Call<v2::SetScheduleResponse>(ctx, c, &Client::SetSchedule, q), DOC(document_json));
  } else if (a == "attach-file") {
    v2::AttachFileRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_source_id(r.SourceID);
    // Two versions travel side by side: SourceVersion belongs to SourceID, ExpectedVersion to the
    // document in ID. They must not be swapped.
    q.set_source_version(r.SourceVersion);
    q.set_expected_version(r.ExpectedVersion);
    out = Text<v2::AttachFileResponse>(Call<v2::AttachFileResponse>(ctx, c, &Client::AttachFile, q),
                                       DOC(document_json));
  } else if (a == "invitations") {
    // This reply is turned into JSON here from its message, whereas most listings bring a ready
    // JSON text to pick.
    v2::ListDashboardInvitationsRequest q;
    q.set_id(r.ID);
    out = Text<v2::ListDashboardInvitationsResponse>(
        Call<v2::ListDashboardInvitationsResponse>(ctx, c, &Client::ListDashboardInvitations, q),
        [](auto& resp) { return core::WriteJsonOrNull(v2::InvitationsJson(resp)); });
  } else if (a == "company-home") {
    v2::SetCompanyHomeRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    out = Text<v2::SetCompanyHomeResponse>(
        Call<v2::SetCompanyHomeResponse>(ctx, c, &Client::SetCompanyHome, q), empty);
  } else if (a == "home-library") {
    // The request is sent empty, as nothing in ViewsRequest narrows this listing.
    out = Text<v2::ListHomeResponse>(
        Call<v2::ListHomeResponse>(ctx, c, &Client::ListHome, v2::ListHomeRequest()),
        DOC(home_json));
  } else if (a == "trash-folder") {
    v2::SetFolderTrashRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_expected_version(r.ExpectedVersion);
    // Works like "trash", with a folder's ID, and also answers with a version.
    q.set_trashed(r.Trashed);
    out = Text<v2::SetFolderTrashResponse>(
        Call<v2::SetFolderTrashResponse>(ctx, c, &Client::SetFolderTrash, q),
        [](auto& resp) { return v2::VersionReply(resp.version()); });
  } else if (a == "run-file-work") {
    v2::RunFileWorkRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_source_id(r.SourceID);
    q.set_source_version(r.SourceVersion);
    q.set_expected_version(r.ExpectedVersion);
    out = Text<v2::RunFileWorkResponse>(
        Call<v2::RunFileWorkResponse>(ctx, c, &Client::RunFileWork, q), DOC(document_json));
  } else if (a == "trash-library") {
    // A different method from "library", but its reply uses the same field name, so the same
    // picker fits.
    out = Text<v2::ListTrashResponse>(
        Call<v2::ListTrashResponse>(ctx, c, &Client::ListTrash, v2::ListTrashRequest()),
        DOC(library_json));
  } else if (a == "delete-folder") {
    v2::DeleteFolderRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_surface(r.Surface);
    q.set_expected_version(r.ExpectedVersion);
    out = Text<v2::DeleteFolderResponse>(
        Call<v2::DeleteFolderResponse>(ctx, c, &Client::DeleteFolder, q), empty);
  } else if (a == "file-versions") {
    v2::ListFileVersionsRequest q;
    q.set_id(r.ID);
    out = Text<v2::ListFileVersionsResponse>(
        Call<v2::ListFileVersionsResponse>(ctx, c, &Client::ListFileVersions, q),
        DOC(versions_json));
  } else if (a == "folder-sharing") {
    v2::SetFolderSharingRequest q;
    q.set_id(r.ID);
    // Unlike "sharing", the folder's call also names the surface, and its answer is the folder's
    // JSON.
    q.set_surface(r.Surface);
    q.set_request_id(r.RequestID);
    q.set_expected_version(r.ExpectedVersion);
    q.set_sharing_json(r.Sharing);
    out = Text<v2::SetFolderSharingResponse>(
        Call<v2::SetFolderSharingResponse>(ctx, c, &Client::SetFolderSharing, q), DOC(folder_json));
  } else if (a == "delete-document") {
    v2::DeleteDocumentRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_expected_version(r.ExpectedVersion);
    out = Text<v2::DeleteDocumentResponse>(
        Call<v2::DeleteDocumentResponse>(ctx, c, &Client::DeleteDocument, q), empty);
    // The document's content is closed only after the server confirmed the deletion; after a
    // failure it is left alone.
    if (out.ok()) closeViewsDocumentContent(deps, r.ID);
  } else if (a == "create-from-file") {
    v2::CreateViewFromFileRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_source_id(r.SourceID);
    q.set_source_version(r.SourceVersion);
    q.set_title(r.Title);
    q.set_surface(r.Surface);
    // Passed on unchanged, like the other fields: what it means for the new document is decided by
    // the server.
    q.set_preserve_workbook(r.PreserveWorkbook);
    out = Text<v2::CreateViewFromFileResponse>(
        Call<v2::CreateViewFromFileResponse>(ctx, c, &Client::CreateViewFromFile, q),
        DOC(document_json));
  } else if (a == "cancel-invitation") {
    v2::CancelDashboardInvitationRequest q;
    q.set_id(r.ID);
    // Two IDs are needed, the dashboard's and the invitation's. No request ID is sent here.
    q.set_invitation_id(r.InvitationID);
    out = Text<v2::CancelDashboardInvitationResponse>(
        Call<v2::CancelDashboardInvitationResponse>(ctx, c, &Client::CancelDashboardInvitation, q),
        empty);
  } else if (a == "refresh-file-view") {
    v2::RefreshFileViewRequest q;
    q.set_id(r.ID);
    q.set_request_id(r.RequestID);
    q.set_source_id(r.SourceID);
    q.set_source_version(r.SourceVersion);
    q.set_expected_version(r.ExpectedVersion);
    q.set_preview_only(r.PreviewOnly);
    out = Text<v2::RefreshFileViewResponse>(
        Call<v2::RefreshFileViewResponse>(ctx, c, &Client::RefreshFileView, q), DOC(document_json));
  } else {
    // No call was made, so this error goes back directly, past goneMetadata and viewsResponse.
    return core::Error::New(kUnknownAction);
  }
#undef DOC
  if (!out.ok()) {
    // goneMetadata looks first, as it also knows the action; an empty error from it means the
    // general wording applies.
    if (core::Error gone = goneMetadata(a, out.error())) return gone;
    return viewsResponse("", out.error());
  }
  return viewsResponse(std::move(*out), core::Error());
}

core::Result<std::string> Views(const Deps& deps, const ViewsRequest& request) {
  // The mock replaces the whole road, so it gets the request before anything is stripped and needs
  // no backend client.
  if (deps.mock) return deps.mock(request);
  // These prefixes and the content actions below are routed before the client is tested, so their
  // handlers are reached even when deps.views is null.
  if (core::HasPrefix(request.Action, "original-") ||
      core::HasPrefix(request.Action, "workbook-")) {
    return stageOriginal(deps, request);
  }
  if (request.Action == "read-content" || request.Action == "close-content") {
    return viewsContentPage(deps, request);
  }
  if (deps.views == nullptr) return core::Error::New(kBackendNotConfigured);
  // A copy, because the content is changed below while the caller's request is const. Both roads
  // then send the same stripped content.
  ViewsRequest r = request;
  if (deps.stripLive) r.Content = deps.stripLive(std::move(r.Content));

  // Without a window the call hangs on the background context, and the time limit alone ends it.
  std::optional<core::Context> window = deps.windowContext ? deps.windowContext() : std::nullopt;
  auto [ctx, cancel] =
      core::Context::WithTimeout(window ? *window : core::Context::Background(), viewsTimeout(r));
  // Calls cancel on every return below. It holds a reference and is declared after `cancel`, so it
  // is destroyed while `cancel` still exists.
  struct CancelOnExit {
    core::CancelFunc& fn;
    ~CancelOnExit() { fn(); }
  } cancel_on_exit{cancel};

  // `ctx` is a structured binding, which not every compiler lets a lambda capture; a plain
  // reference avoids the question.
  const core::Context& call_ctx = ctx;
  auto annotate = [&](std::string answer) {
    // Without the hook the answer passes through unchanged.
    return deps.annotateLive ? deps.annotateLive(call_ctx, std::move(answer)) : answer;
  };

  if (r.Action == "download-original") {
    // Needs its own branch, since viewsUnary does not know this action. A success is returned as
    // it is, neither annotated nor packed.
    auto saved = downloadOriginal(ctx, deps, r);
    if (saved.ok()) return saved;
    if (IsUnauthenticated(saved.error()) && deps.sessionLost) deps.sessionLost();
    return viewsResponse("", saved.error());
  }

  auto doc = transferDocument(ctx, deps, r);
  // Asked of the raw error, before viewsResponse turns it into the interface's wording. The call
  // only reports the loss; the error itself is still answered below.
  if (!doc.ok() && IsUnauthenticated(doc.error()) && deps.sessionLost) deps.sessionLost();
  // UNIMPLEMENTED says that the server lacks the transfer method, not that the request was wrong,
  // so the same request is tried the unary way.
  if (!doc.ok() && grpccall::StatusCodeOf(doc.error()) == grpc::StatusCode::UNIMPLEMENTED) {
    // "compose" has no unary branch and would end as an unknown action, so the user is told about
    // the needed update instead; the wording depends on whether inferenceOrigin is set.
    if (r.Action == "compose") {
      return core::Error::New(deps.inferenceOrigin ? kComposeNeedsUpdate
                                                   : kComposeNeedsUpdateTunnel);
    }
    auto unary = viewsUnary(ctx, deps, r);
    if (!unary.ok()) return unary;
    // viewsUnary has already passed this text through viewsResponse, so only the annotation is
    // left to do.
    return annotate(std::move(*unary));
  }
  if (!doc.ok()) {
    if (core::Error gone = goneMetadata(r.Action, doc.error())) return gone;
    return viewsResponse("", doc.error());
  }
  auto value = viewsResponse(std::move(*doc), core::Error());
  // viewsResponse can refuse even a successful reply, and such a result must not be annotated or
  // packed.
  if (!value.ok()) return value;
  // Annotating comes first, so the packed content includes the annotations.
  return packViewsContent(deps, annotate(std::move(*value)));
}

// Returns an empty error when delivery is allowed. The exports call this at the start of a request
// that names a document, and again just before a finished chunked export is moved into place.
core::Error authorizeDocumentDelivery(const Deps& deps, std::string_view documentID) {
  if (deps.views == nullptr) return core::Error::New(kDeliveryUnavailable);
  // Runs on the background context, so closing the window does not cut the check short; only its
  // own limit does.
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), kDeliveryCheckLimit);
  v2::GetDocumentRequest q;
  q.set_id(std::string(documentID));
  // The server's consent to the read is the answer sought, so the content is not fetched.
  q.set_metadata_only(true);
  auto reply = Call<v2::GetDocumentResponse>(ctx, *deps.views, &Client::GetDocument, q);
  cancel();
  // Any failure refuses delivery, a timeout as much as a denied permission. viewsResponse is used
  // here only for its wording of the error.
  if (!reply.ok()) return viewsResponse("", reply.error()).error();
  return core::Error();
}

}  // namespace tessaron::views
