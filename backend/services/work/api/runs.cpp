/*
 * Vets what the Work service says about runs before the desktop relies on it: a page of runs, an
 * artifact entry offered in the interface, and the content of a downloaded prep sheet. The
 * download path runs from the id checks through one blocking call and a cap on the whole reply to
 * the content checks, and the first failure ends it. The limits and fixed names are the header's
 * constants, so the offer check and the download check hold a sheet to the same name, type and
 * size. No state is kept between calls.
 */
#include "backend/services/work/api/runs.h"

#include <cctype>

#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/workflows.h"
#include "core/crypto.h"

namespace tessaron::workv1 {

namespace {

// A SHA-256 is 32 bytes, hence 64 hex digits. Upper-case digits fail here because the digest is
// later compared as text with Sha256Hex.
bool IsLowerHexDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The length pins the hyphenated form, 32 digits and four hyphens, whatever other spellings the
// parser takes.
bool IsUuid(std::string_view s) { return s.size() == 36 && core::Uuid::Parse(s).ok(); }

// An empty string passes, so the caller must check the length first. The cast matters because
// std::isxdigit is undefined for a negative char.
bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A missing member and one of another type both come back empty, which fails each comparison in
// OffersPrepSheet without a separate error path.
std::string StringMember(const core::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string ArtifactReplyServiceConfig() {
  // With today's constant the limit is written as 66560, which leaves 1,024 bytes above the 65,536
  // of content for the other fields of the message.
  return R"({"methodConfig":[{"name":[{"service":")" + std::string(kServiceName) +
         R"(","method":"DownloadRunArtifact"}],"maxResponseMessageBytes":)" +
         std::to_string(kMaxArtifactReplyBytes) + "}]}";
}

core::Error CheckRunnerPage(const pb::FindRunsResponse& page, int32_t requested_offset) {
  // Only the error of the wrapped page is used here; the raw runs_json is parsed again below to
  // count its entries.
  auto wrapped = WorkPageJson(page.runs_json(), page.next_offset(), page.has_more());
  if (!wrapped.ok()) return wrapped.error();
  auto runs = core::ParseJson(page.runs_json());
  if (!runs.ok() || !runs->is_array() || runs->size() > static_cast<size_t>(kRunnerPageRuns)) {
    return Refusal(grpc::StatusCode::INTERNAL, kInvalidPage);
  }
  return CheckNextOffset(requested_offset, page.next_offset(), page.has_more());
}

bool OffersPrepSheet(const core::Json& artifact) {
  if (!artifact.is_object()) return false;
  auto size = artifact.find("size");
  // The type is tested before the value is read, so a size given as text or as a fraction means
  // the entry is not offered.
  if (size == artifact.end() || !size->is_number_integer()) return false;
  const int64_t bytes = size->get<int64_t>();
  return StringMember(artifact, "kind") == kPrepSheetKind &&
         IsUuid(StringMember(artifact, "artifact_id")) &&
         StringMember(artifact, "filename") == kPrepSheetFilename &&
         StringMember(artifact, "content_type") == kPrepSheetContentType && bytes >= 1 &&
         bytes <= static_cast<int64_t>(kMaxPrepSheetBytes) &&
         IsLowerHexDigest(StringMember(artifact, "sha256"));
}

// The length selects the spelling: 45 is the 9-character URN prefix plus 36, 38 is 36 plus two
// braces, and 32 is bare digits. Any other length falls through to the last line, where only 36
// can pass.
bool IsArtifactID(std::string_view id) {
  std::string_view t = id;
  if (t.size() == 45) {
    static constexpr std::string_view kUrn = "urn:uuid:";
    for (size_t i = 0; i < kUrn.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(t[i])) != kUrn[i]) return false;
    }
    t.remove_prefix(9);
  } else if (t.size() == 38) {
    if (t.front() != '{' || t.back() != '}') return false;
    t = t.substr(1, 36);
  } else if (t.size() == 32) {
    return IsHex(t);
  }
  return t.size() == 36 && core::Uuid::Parse(t).ok();
}

core::Error VerifyPrepSheet(const pb::DownloadRunArtifactResponse& reply) {
  const std::string& content = reply.content();
  // The sign of size is tested before the cast, since a negative number would become a huge
  // unsigned one.
  if (reply.filename() != kPrepSheetFilename || reply.content_type() != kPrepSheetContentType ||
      content.empty() || content.size() > kMaxPrepSheetBytes || reply.size() < 0 ||
      static_cast<size_t>(reply.size()) != content.size()) {
    return Refusal(grpc::StatusCode::INTERNAL, kInvalidPrepSheetMetadata);
  }
  // The format is tested first, so the content is hashed only when there is a well-formed digest
  // to compare with.
  if (!IsLowerHexDigest(reply.sha256()) || core::Sha256Hex(content) != reply.sha256()) {
    return Refusal(grpc::StatusCode::INTERNAL, kInvalidPrepSheetChecksum);
  }
  return {};
}

core::Result<pb::DownloadRunArtifactResponse> DownloadPrepSheet(WorkServiceClient& client,
                                                                const core::Context& ctx,
                                                                std::string_view run_id,
                                                                std::string_view artifact_id) {
  if (!IsArtifactID(run_id) || !IsArtifactID(artifact_id)) {
    return Refusal(grpc::StatusCode::INVALID_ARGUMENT, kArtifactRequired);
  }
  pb::DownloadRunArtifactRequest request;
  request.set_run_id(std::string(run_id));
  request.set_artifact_id(std::string(artifact_id));
  pb::DownloadRunArtifactResponse reply;
  grpccall::CallContext call(ctx);
  // An error already held by the call context is returned before any request is sent.
  if (core::Error err = call.Err(); !err.ok()) return err;
  grpc::Status status = client.DownloadRunArtifact(call.get(), request, &reply);
  if (!status.ok()) return grpccall::StatusError(status);
  // This measures the whole serialised message, so long metadata around an acceptable content is
  // refused too.
  if (reply.ByteSizeLong() > kMaxArtifactReplyBytes) {
    return Refusal(grpc::StatusCode::INTERNAL, kInvalidPrepSheetMetadata);
  }
  if (auto err = VerifyPrepSheet(reply)) return err;
  return reply;
}

}  // namespace tessaron::workv1
