/*
 * Reads a file download off a gRPC stream and refuses it unless it matches what the server
 * announced. DownloadOriginal hands the first frame to DownloadVerifier::First and each later one
 * to Next, and writes the chunks that Next accepts to a FileSink. Once the stream ends with status
 * OK, the verifier's Finish compares the byte count and hash gathered by Next with the stored
 * metadata, and only then does the sink commit.
 */
#include "backend/services/dashboards/api/v2/download.h"

#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/v2/frames.h"
#include "core/format.h"
#include "core/json.h"

namespace tessaron::dashboards::v2 {

namespace {

core::Error Refused(std::string_view why) {
  return core::Error::New(core::Format("views download: %s", why));
}

}  // namespace

core::Result<OriginalMetadata> DownloadVerifier::First(const DownloadFileResponse& frame) {
  if (started_) return Refused("metadata given twice");
  started_ = true;
  if (!frame.chunk().empty()) return Refused("the first frame carries a chunk");
  auto json = core::ParseJson(frame.metadata_json());
  if (!json.ok() || !json->is_object()) return Refused("the metadata is not a JSON object");
  const core::Json& obj = *json;
  auto filename = obj.find("filename");
  auto size = obj.find("size");
  auto sha = obj.find("sha256");
  if (filename == obj.end() || !filename->is_string()) return Refused("the metadata has no name");
  if (size == obj.end() || !size->is_number_integer()) return Refused("the metadata has no size");
  if (sha == obj.end() || !sha->is_string()) return Refused("the metadata has no digest");
  // An unsigned value above INT64_MAX is clamped, so 9223372036854775808 is refused below as
  // 9223372036854775807 instead of showing up as a negative size.
  int64_t n = size->is_number_unsigned() && size->get<uint64_t>() > INT64_MAX
                  ? INT64_MAX
                  : size->get<int64_t>();
  if (n < 1 || n > kMaxOriginalBytes) {
    return Refused(core::Format("size %d is outside 1 to %d", n, kMaxOriginalBytes));
  }
  meta_.filename = filename->get<std::string>();
  meta_.size = n;
  meta_.sha256 = sha->get<std::string>();
  return meta_;
}

core::Result<std::string_view> DownloadVerifier::Next(const DownloadFileResponse& frame) {
  if (!started_) return Refused("a chunk came before the metadata");
  if (!frame.metadata_json().empty()) return Refused("metadata given twice");
  const int64_t n = static_cast<int64_t>(frame.chunk().size());
  if (n == 0) return Refused("an empty chunk");
  if (n > kChunkBytes) return Refused("a chunk over 1048576 bytes");
  // Compares with the bytes still owed, so no sum can overflow: with size 3 and 2 bytes received,
  // a chunk of 2 exceeds the remaining 1.
  if (n > meta_.size - received_) return Refused("more bytes than the metadata's size");
  received_ += n;
  hash_.Update(frame.chunk());
  // The view points into the frame, so it must be used before the frame is changed or read into
  // again.
  return std::string_view(frame.chunk());
}

core::Error DownloadVerifier::Finish() {
  if (!started_) return Refused("the stream ended before its first frame");
  if (received_ != meta_.size) {
    return Refused(core::Format("received %d of %d bytes", received_, meta_.size));
  }
  // Exact: the digest is lower-case hexadecimal, and any other spelling is a mismatch.
  if (hash_.FinishHex() != meta_.sha256) return Refused("the SHA-256 digest does not match");
  return core::Error();
}

core::Result<OriginalMetadata> DownloadOriginal(const core::Context& ctx,
                                                ViewsServiceClient& client,
                                                const DownloadFileRequest& request,
                                                const std::filesystem::path& destination) {
  grpccall::CallContext call(ctx);
  if (grpc::Status s = call.ContextStatus(); !s.ok()) return grpccall::StatusError(s);
  auto stream = client.DownloadFile(call.get(), request);
  FileSink sink(destination, /*check_json=*/false);
  DownloadVerifier verifier;
  auto leave = [&](core::Error err) {
    // Finish can block while the server still has messages to send, so the call is cancelled
    // first.
    call.get()->TryCancel();
    (void)stream->Finish();
    sink.Discard();
    return err;
  };
  DownloadFileResponse frame;
  // Placeholder: if no frame arrives, either the stream's status or verifier.Finish returns an
  // error before this value could be returned.
  core::Result<OriginalMetadata> meta = Refused("the stream ended before its first frame");
  bool first = true;
  while (stream->Read(&frame)) {
    if (first) {
      first = false;
      meta = verifier.First(frame);
      if (!meta.ok()) return leave(meta.error());
      continue;
    }
    auto chunk = verifier.Next(frame);
    if (!chunk.ok()) return leave(chunk.error());
    if (core::Error err = sink.Write(*chunk)) return leave(std::move(err));
  }
  // The server's status is checked before the verifier, so a broken stream reports its own cause
  // and not just a short byte count.
  grpc::Status s = stream->Finish();
  if (!s.ok()) {
    sink.Discard();
    return grpccall::StatusError(s);
  }
  if (core::Error err = verifier.Finish()) {
    sink.Discard();
    return err;
  }
  if (core::Error err = sink.Commit()) return err;
  return meta;
}

}  // namespace tessaron::dashboards::v2
