// The request record, the sentence table and the file-name rule.
#include <grpcpp/grpcpp.h>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/views/views.h"

namespace tessaron::views {

namespace {

// A raw JSON member kept as its compact text; null reads as absent.
core::Error ReadRaw(const core::Json& j, std::string_view key, std::string* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return core::Error();
  auto text = core::WriteJson(*it, {.escape_html = false});
  if (!text.ok()) return core::Wrap(core::ErrJsonType, core::Format("%q", key));
  *out = std::move(*text);
  return core::Error();
}

core::Error ReadBytes(const core::Json& j, std::string_view key, std::string* out) {
  std::string text;
  if (core::Error err = core::ReadString(j, key, &text)) return err;
  auto bytes = core::Base64Decode(text);
  if (!bytes.ok()) return core::Wrap(core::ErrJsonType, core::Format("%q is not Base64", key));
  *out = std::move(*bytes);
  return core::Error();
}

core::Json RawValue(const std::string& raw) {
  if (raw.empty()) return nullptr;
  auto parsed = core::ParseJson(raw, {.refuse_duplicate_keys = false});
  return parsed.ok() ? std::move(*parsed) : core::Json(nullptr);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The last element of a path: trailing separators dropped, then what follows the last one.
std::string_view LastElement(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

core::Error FromJson(const core::Json& j, ViewsRequest* out) {
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "a Views request is an object");
  ViewsRequest r;
  core::Error err;
  auto str = [&](std::string_view k, std::string* v) {
    if (!err) err = core::ReadString(j, k, v);
  };
  auto num = [&](std::string_view k, int64_t* v) {
    if (!err) err = core::ReadInt(j, k, v);
  };
  auto flag = [&](std::string_view k, bool* v) {
    if (!err) err = core::ReadBool(j, k, v);
  };
  auto raw = [&](std::string_view k, std::string* v) {
    if (!err) err = ReadRaw(j, k, v);
  };
  flag("saved", &r.Saved);
  flag("preserve_workbook", &r.PreserveWorkbook);
  str("original_handle", &r.OriginalHandle);
  str("file_name", &r.FileName);
  num("file_size", &r.FileSize);
  num("file_version", &r.FileVersion);
  num("chunk_offset", &r.ChunkOffset);
  if (!err) err = ReadBytes(j, "chunk_data", &r.ChunkData);
  flag("preview_only", &r.PreviewOnly);
  flag("trashed", &r.Trashed);
  flag("pinned", &r.Pinned);
  str("source_id", &r.SourceID);
  num("source_version", &r.SourceVersion);
  flag("refresh", &r.Refresh);
  str("content_handle", &r.ContentHandle);
  str("content_upload_handle", &r.ContentUploadHandle);
  str("content_field", &r.ContentField);
  num("content_offset", &r.ContentOffset);
  flag("apply_changes", &r.ApplyChanges);
  str("action", &r.Action);
  str("id", &r.ID);
  str("request_id", &r.RequestID);
  str("surface", &r.Surface);
  str("kind", &r.Kind);
  str("title", &r.Title);
  raw("content", &r.Content);
  num("expected_version", &r.ExpectedVersion);
  flag("save", &r.Save);
  str("folder_id", &r.FolderID);
  str("message", &r.Message);
  raw("sharing", &r.Sharing);
  flag("enabled", &r.Enabled);
  str("cadence", &r.Cadence);
  str("timezone", &r.Timezone);
  flag("notify", &r.Notify);
  str("email", &r.Email);
  str("role", &r.Role);
  str("invitation_id", &r.InvitationID);
  if (err) return err;
  *out = std::move(r);
  return core::Error();
}

core::Json ToJson(const ViewsRequest& r) {
  core::Json j = core::Json::object();
  j["saved"] = r.Saved;
  j["preserve_workbook"] = r.PreserveWorkbook;
  j["original_handle"] = r.OriginalHandle;
  j["file_name"] = r.FileName;
  j["file_size"] = r.FileSize;
  j["file_version"] = r.FileVersion;
  j["chunk_offset"] = r.ChunkOffset;
  j["chunk_data"] = core::Base64Encode(r.ChunkData);
  j["preview_only"] = r.PreviewOnly;
  j["trashed"] = r.Trashed;
  j["pinned"] = r.Pinned;
  j["source_id"] = r.SourceID;
  j["source_version"] = r.SourceVersion;
  j["refresh"] = r.Refresh;
  j["content_handle"] = r.ContentHandle;
  j["content_upload_handle"] = r.ContentUploadHandle;
  j["content_field"] = r.ContentField;
  j["content_offset"] = r.ContentOffset;
  j["apply_changes"] = r.ApplyChanges;
  j["action"] = r.Action;
  j["id"] = r.ID;
  j["request_id"] = r.RequestID;
  j["surface"] = r.Surface;
  j["kind"] = r.Kind;
  j["title"] = r.Title;
  j["content"] = RawValue(r.Content);
  j["expected_version"] = r.ExpectedVersion;
  j["save"] = r.Save;
  j["folder_id"] = r.FolderID;
  j["message"] = r.Message;
  j["sharing"] = RawValue(r.Sharing);
  j["enabled"] = r.Enabled;
  j["cadence"] = r.Cadence;
  j["timezone"] = r.Timezone;
  j["notify"] = r.Notify;
  j["email"] = r.Email;
  j["role"] = r.Role;
  j["invitation_id"] = r.InvitationID;
  return j;
}

core::Result<ViewsRequest> DecodeViewsRequest(std::string_view text) {
  // The interface's JSON: a key it sends twice is read as its last, as any reader would.
  auto j = core::ParseJson(text, {.refuse_duplicate_keys = false});
  if (!j.ok()) return j.error();
  ViewsRequest r;
  if (core::Error err = FromJson(*j, &r)) return err;
  return r;
}

core::Result<std::string> viewsResponse(std::string response, const core::Error& err) {
  if (err) {
    std::optional<grpc::Status> status = grpccall::StatusOf(err);
    if (!status) return err;
    switch (status->error_code()) {
      case grpc::StatusCode::INVALID_ARGUMENT:
      case grpc::StatusCode::NOT_FOUND:
      case grpc::StatusCode::ALREADY_EXISTS:
      case grpc::StatusCode::PERMISSION_DENIED:
      case grpc::StatusCode::RESOURCE_EXHAUSTED:
      case grpc::StatusCode::FAILED_PRECONDITION:
      case grpc::StatusCode::ABORTED:
        return core::Error::New(status->error_message());
      case grpc::StatusCode::UNAUTHENTICATED:
        return core::Error::New(kSignInAgain);
      default:
        return core::Error::New(kServiceFailed);
    }
  }
  if (response.empty() || !core::IsJsonValue(response)) return core::Error::New(kInvalidResponse);
  return response;
}

core::Error goneMetadata(std::string_view action, const core::Error& err) {
  if (action != "metadata" || !err) return core::Error();
  grpc::StatusCode code = grpccall::StatusCodeOf(err);
  if (code == grpc::StatusCode::NOT_FOUND || code == grpc::StatusCode::PERMISSION_DENIED) {
    return grpccall::StatusError(*grpccall::StatusOf(err));
  }
  return core::Error();
}

std::string_view fileExtension(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (slash != std::string_view::npos && dot < slash) return {};
  return path.substr(dot);
}

std::string repairExtension(std::string_view chosen, std::string_view name) {
  std::string_view want = fileExtension(name);
  if (core::EqualFold(fileExtension(chosen), want)) return std::string(chosen);
  return std::string(chosen) + std::string(want);
}

core::Result<std::string> workbookExportName(std::string_view name, int64_t length, bool open) {
  const core::Error refused = core::Error::New(kExportNameRefused);
  std::string_view element = LastElement(core::TrimSpace(name));
  if (element.empty() || element == "." || element.size() > 200 ||
      element.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return refused;
  }
  std::string ext = core::ToLower(fileExtension(element));
  if (ext != ".xlsx" && ext != ".csv" && ext != ".json" && ext != ".png") return refused;
  if (length < 1 || length > 512'000'000) return refused;
  if (open && ext != ".xlsx") return core::Error::New(kOnlyExcelOpens);
  return std::string(element);
}

}  // namespace tessaron::views
