/*
 * Sends a document command over a two-way stream, with its content and any imported original cut
 * into chunks, and collects the returned document in memory or in a file. The command and its
 * sources are checked before anything is sent. Each attempt then writes the command, the content
 * and the original in that order, half-closes, and reads the reply into a sink that is reset first
 * and committed last. The final status decides what follows: UNIMPLEMENTED can lead to the unary
 * call, and RESOURCE_EXHAUSTED with a delay to another attempt, which reads the sources from their
 * start again.
 */
#include "backend/services/dashboards/api/v2/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "backend/grpccall/grpccall.h"
#include "core/format.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace tessaron::dashboards::v2 {

namespace {

using grpccall::StatusError;

// A file read in pieces from its start: one this opens (and closes), or one the caller holds open,
// read at its own offsets so the caller's file position stays as it was.
class ChunkFile {
 public:
  // Closes only a descriptor opened here; one handed in through Use stays with the caller. The
  // test for a negative value covers an open that failed.
  ~ChunkFile() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  core::Error Open(const std::filesystem::path& path, std::string_view what) {
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    owned_ = true;
    if (fd_ < 0) {
      return core::Errorf("views transfer: open %s %s: %s", what, path.string(),
                          std::strerror(errno));
    }
    return core::Error();
  }
  // Reading starts at offset 0, wherever the caller's own position is. It cannot fail, and returns
  // an Error only so that the overload below can pass on either result.
  core::Error Use(int fd) {
    fd_ = fd;
    owned_ = false;
    offset_ = 0;
    return core::Error();
  }
  // A descriptor wins over the path, which is then not opened at all.
  core::Error Open(const std::filesystem::path& path, int fd, std::string_view what) {
    return fd >= 0 ? Use(fd) : Open(path, what);
  }
  // One read of up to kChunkBytes; an empty result is the end of the file.
  core::Result<std::string_view> Next(std::string_view what) {
    // The loop repeats only a read interrupted by a signal. A short read is returned as it is and
    // does not mean the end. The returned view points into buf_, so it holds only until the next
    // call.
    while (true) {
      // An owned file advances its own position with read, while a borrowed one is read with pread
      // at offset_, which leaves the shared position alone.
      ssize_t n = owned_ ? ::read(fd_, buf_.get(), static_cast<size_t>(kChunkBytes))
                         : ::pread(fd_, buf_.get(), static_cast<size_t>(kChunkBytes), offset_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return core::Errorf("views transfer: read %s: %s", what, std::strerror(errno));
      offset_ += n;
      return std::string_view(buf_.get(), static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool owned_ = true;
  off_t offset_ = 0;
  std::unique_ptr<char[]> buf_ = std::make_unique<char[]>(static_cast<size_t>(kChunkBytes));
};

core::Result<int64_t> RegularFileSize(const std::filesystem::path& path, int fd,
                                      std::string_view what) {
  // A descriptor is preferred to the path here too, so the size belongs to the same file that
  // ChunkFile will read. The path still appears in the error text.
  struct stat st {};
  if ((fd >= 0 ? ::fstat(fd, &st) : ::stat(path.c_str(), &st)) != 0) {
    return core::Errorf("views transfer: %s %s: %s", what, path.string(), std::strerror(errno));
  }
  // Directories, pipes and devices are refused: their size says nothing about what a read would
  // give, and pread does not work on a pipe.
  if (!S_ISREG(st.st_mode)) {
    return core::Errorf("views transfer: %s %s is not a regular file", what, path.string());
  }
  return static_cast<int64_t>(st.st_size);
}

core::Error CheckCommand(const TransferDocumentRequest& c) {
  switch (c.command_case()) {
    case TransferDocumentRequest::kGet:
    case TransferDocumentRequest::kPut:
    case TransferDocumentRequest::kRevert:
    case TransferDocumentRequest::kSharing:
    case TransferDocumentRequest::kComment:
    case TransferDocumentRequest::kSchedule:
    case TransferDocumentRequest::kImportFile:
      break;
    case TransferDocumentRequest::kCompose:
      return core::Error::New("views transfer: a composition travels on the relay stream");
    default:
      return core::Error::New("views transfer: the command frame names no command");
  }
  // The command has to travel alone in the first frame, because SendChunks puts the content and
  // the original into frames of their own afterwards.
  if (!c.content_chunk().empty() || !c.original_chunk().empty() || c.tunnel_inference() ||
      !c.inference_response().empty() || c.inference_status() != 0 ||
      c.inference_policy_version() != 0) {
    return core::Error::New("views transfer: the command frame carries more than its command");
  }
  // An import wraps a put request of its own, so the checks below cover both commands through one
  // pointer.
  const PutDocumentRequest* put = c.has_put()           ? &c.put()
                                  : c.has_import_file() ? &c.import_file().document()
                                                        : nullptr;
  // content_json is filled only by UnaryTwin, from the same content source the chunks come from.
  if (put != nullptr && !put->content_json().empty()) {
    return core::Error::New("views transfer: the content travels in chunks, not in content_json");
  }
  if (put != nullptr && put->capture_receipt()) {
    return core::Error::New("views transfer: a transferred put asks for no receipt");
  }
  if (c.has_get() && c.get().metadata_only()) {
    return core::Error::New("views transfer: metadata reads are unary");
  }
  return core::Error();
}

// Fills the import's original metadata from the file it names and the document's fixed fields.
core::Error PrepareImport(ImportFileRequest* import, const OriginalSource& original) {
  if (original.empty()) return core::Error::New("views transfer: an import needs its original");
  auto size = RegularFileSize(original.path, original.fd, "original");
  if (!size.ok()) return size.error();
  // Both ends are allowed: a file of 1 byte and one of exactly kMaxOriginalBytes pass, an empty
  // one does not.
  if (*size < 1 || *size > kMaxOriginalBytes) {
    return core::Errorf("views transfer: the original holds %d bytes; imports take 1 to %d", *size,
                        kMaxOriginalBytes);
  }
  std::string digest = original.sha256;
  // The caller's digest counts only if its recorded size still matches the file. With a recorded
  // size of 10 and a file of 12 bytes, the file is hashed again here. A change that keeps the size
  // is noticed later, when SendChunks hashes what it sends.
  if (digest.empty() || original.size != *size) {
    ChunkFile file;
    if (core::Error err = file.Open(original.path, original.fd, "original")) return err;
    core::Sha256Stream hash;
    while (true) {
      auto piece = file.Next("original");
      if (!piece.ok()) return piece.error();
      if (piece->empty()) break;
      hash.Update(*piece);
    }
    digest = hash.FinishHex();
  }
  FileUploadMetadata* meta = import->mutable_original();
  // A name set by the caller is kept; otherwise the last part of the path is used. The check for a
  // slash applies to either.
  if (meta->filename().empty()) meta->set_filename(original.path.filename().string());
  if (meta->filename().find('/') != std::string::npos) {
    return core::Error::New("views transfer: the original's name has a folder part");
  }
  meta->set_size(*size);
  meta->set_sha256(std::move(digest));
  PutDocumentRequest* doc = import->mutable_document();
  // The kind and the save flag are overwritten, whatever the caller put there.
  doc->set_kind("workbook");
  doc->set_save(true);
  return core::Error();
}

bool TakesContent(const TransferDocumentRequest& c) { return c.has_put() || c.has_import_file(); }

// What one attempt on the stream ended with: the document, a status of the server, or an error
// of our own (a broken protocol, a read failure), which is final.
struct Attempt {
  // An attempt ends in one of three ways: ok, an error of our own, or a status that is not OK.
  // TransferDocument tests them in that order, and only the status can lead to a fallback or a
  // restart.
  bool ok = false;
  int64_t bytes = 0;
  grpc::Status status;  // set when the server ended the stream with an error
  core::Error error;    // set for our own failures
};

Attempt RunStream(const core::Context& ctx, ViewsServiceClient& client,
                  const TransferDocumentRequest& command, const ContentSource& content,
                  const OriginalSource& original, DocumentSink& sink) {
  Attempt out;
  grpccall::CallContext call(ctx);
  // A context that has already ended is reported as an error of our own, so no restart follows.
  if (grpc::Status s = call.ContextStatus(); !s.ok()) {
    out.error = StatusError(s);
    return out;
  }
  std::unique_ptr<
      grpc::ClientReaderWriterInterface<TransferDocumentRequest, TransferDocumentResponse>>
      stream = client.TransferDocument(call.get());
  // Every way out of a failed stream cancels it before collecting its end.
  auto leave = [&](core::Error err) {
    // Finish waits for the stream to end, and a server still expecting frames might not end it, so
    // the cancel has to come first. The status it yields is dropped, since err already holds the
    // cause.
    call.get()->TryCancel();
    (void)stream->Finish();
    out.error = std::move(err);
    return out;
  };
  auto send = [&](TransferDocumentRequest& frame) { return stream->Write(frame); };
  // A failed write says only that the stream is over. The reason arrives with Finish, so it is
  // noted in gone and looked up further down.
  bool gone = !stream->Write(command);
  if (!gone && TakesContent(command)) {
    const FileUploadMetadata* meta =
        command.has_import_file() ? &command.import_file().original() : nullptr;
    // An original is passed on only for an import; a put gets an empty source, for which
    // SendChunks sends no original chunks.
    core::Error err = transfer_internal::SendChunks(
        content, command.has_import_file() ? original : OriginalSource(), meta, send, &gone);
    // The source failed halfway. Leaving by cancellation, without WritesDone, keeps the server
    // from taking the part already sent for the whole request.
    if (err) return leave(std::move(err));
  }
  // The half-close tells the server that the request is complete; the reply is read only after it.
  if (!gone) gone = !stream->WritesDone();
  if (gone) {
    // The server ended the stream first: its status says why, unless it answered a frame before
    // it had the whole request, which no answer may do.
    TransferDocumentResponse early;
    const bool answered = stream->Read(&early);
    grpc::Status s = stream->Finish();
    // An answer or an OK status before the complete request is a protocol error and final. A plain
    // error status is handed back, so a server without this method still reaches the unary
    // fallback from here.
    if (answered || s.ok()) {
      out.error = ProtocolError(kInvalidTransferResponse);
    } else {
      out.status = s;
    }
    return out;
  }
  // The reader keeps the state of one reply, so each attempt has its own.
  ServerFrameReader reader(/*relay=*/false);
  TransferDocumentResponse frame;
  while (stream->Read(&frame)) {
    auto kind = reader.Accept(frame);
    if (!kind.ok()) return leave(kind.error());
    // Each chunk goes to the sink as soon as it is accepted, so the document is not gathered here
    // a second time.
    if (core::Error err = sink.Write(frame.document_chunk())) return leave(std::move(err));
  }
  // The status is examined before AtEnd. A server error usually cuts the document short, and
  // checking the frames first would report a broken protocol and lose the status that a restart
  // depends on.
  grpc::Status s = stream->Finish();
  if (!s.ok()) {
    out.status = s;
    return out;
  }
  if (core::Error err = reader.AtEnd()) {
    out.error = std::move(err);
    return out;
  }
  // The commit waits for an OK status and a complete reply, so a partial document is not
  // committed.
  if (core::Error err = sink.Commit()) {
    out.error = std::move(err);
    return out;
  }
  out.ok = true;
  out.bytes = reader.document_bytes();
  return out;
}

// Runs one unary call: fn gets the context, the request and the response to fill. Resp is named by
// the caller because it cannot be deduced from the arguments.
template <typename Resp, typename Req, typename Fn>
core::Result<Resp> Unary(const core::Context& ctx, const Req& request, Fn fn) {
  grpccall::CallContext call(ctx);
  if (grpc::Status s = call.ContextStatus(); !s.ok()) return StatusError(s);
  Resp response;
  grpc::Status s = fn(call.get(), request, &response);
  if (!s.ok()) return StatusError(s);
  return response;
}

core::Result<std::string> UnaryContent(const ContentSource& content) {
  // Inline bytes win over a staged file, as in SendChunks. With neither, the content is an empty
  // string and not an error.
  if (content.inline_bytes) return std::string(*content.inline_bytes);
  if (content.staged_file.empty() && content.staged_fd < 0) return std::string();
  auto size = RegularFileSize(content.staged_file, content.staged_fd, "staged content");
  if (!size.ok()) return size.error();
  // The unary put cannot carry more; refuse before reading it all in.
  if (*size > kViewsUnaryMessageBytes) {
    // Built as a gRPC status so that the caller sees the code an oversized message gives in the
    // call itself.
    return StatusError(grpc::Status(
        grpc::StatusCode::RESOURCE_EXHAUSTED,
        core::Format("Sent message larger than max (%d vs. %d)", *size, kViewsUnaryMessageBytes)));
  }
  ChunkFile file;
  if (core::Error err = file.Open(content.staged_file, content.staged_fd, "staged content")) {
    return err;
  }
  std::string out;
  while (true) {
    auto piece = file.Next("staged content");
    if (!piece.ok()) return piece.error();
    if (piece->empty()) return out;
    out.append(*piece);
  }
}

// The command again as the unary call of the same name; its document reply goes to the sink.
core::Error UnaryTwin(const core::Context& ctx, ViewsServiceClient& client,
                      const TransferDocumentRequest& command, const ContentSource& content,
                      DocumentSink& sink, int64_t* bytes) {
  // Starts as an error, so a command without a case below ends with this message. Imports have
  // none and are turned away by TransferDocument beforehand.
  core::Result<std::string> document = core::Error::New("views transfer: no unary twin");
  // Takes each response type by value, which allows the document to be moved out and not copied.
  auto take = [&](auto result) -> core::Result<std::string> {
    if (!result.ok()) return result.error();
    return std::move(*result->mutable_document_json());
  };
  switch (command.command_case()) {
    case TransferDocumentRequest::kGet:
      document = take(Unary<GetDocumentResponse>(
          ctx, command.get(), [&](auto... a) { return client.GetDocument(a...); }));
      break;
    case TransferDocumentRequest::kPut: {
      auto body = UnaryContent(content);
      if (!body.ok()) return body.error();
      // Works on a copy, because the command is const and must not keep the content.
      PutDocumentRequest put = command.put();
      put.set_content_json(std::move(*body));
      document = take(Unary<PutDocumentResponse>(
          ctx, put, [&](auto... a) { return client.PutDocument(a...); }));
      break;
    }
    case TransferDocumentRequest::kRevert:
      document = take(Unary<RevertDocumentResponse>(
          ctx, command.revert(), [&](auto... a) { return client.RevertDocument(a...); }));
      break;
    case TransferDocumentRequest::kSharing:
      document = take(Unary<SetSharingResponse>(
          ctx, command.sharing(), [&](auto... a) { return client.SetSharing(a...); }));
      break;
    case TransferDocumentRequest::kComment:
      document = take(Unary<AddCommentResponse>(
          ctx, command.comment(), [&](auto... a) { return client.AddComment(a...); }));
      break;
    case TransferDocumentRequest::kSchedule:
      document = take(Unary<SetScheduleResponse>(
          ctx, command.schedule(), [&](auto... a) { return client.SetSchedule(a...); }));
      break;
    default:
      break;
  }
  if (!document.ok()) return document.error();
  // This reply bypasses ServerFrameReader, so it is checked here as a whole before anything
  // reaches the sink.
  if (core::Error err = CheckJsonReply("document_json", *document)) return err;
  *bytes = static_cast<int64_t>(document->size());
  if (core::Error err = sink.Write(*document)) return err;
  return sink.Commit();
}

core::Error CheckSizeLimit(const ContentSource& content) {
  // Exactly kMaxInlineContentBytes is still allowed. The limit concerns inline bytes only; a
  // staged file is read in pieces and has no upper bound here.
  if (content.inline_bytes &&
      static_cast<int64_t>(content.inline_bytes->size()) > kMaxInlineContentBytes) {
    return core::Errorf("views transfer: inline content of %d bytes is over the %d-byte limit",
                        content.inline_bytes->size(), kMaxInlineContentBytes);
  }
  return core::Error();
}

}  // namespace

namespace transfer_internal {

core::Error CheckContentSource(const ContentSource& content) {
  if (core::Error err = CheckSizeLimit(content)) return err;
  // The staged file is looked at only without inline bytes, the same precedence that sending uses.
  // Its size is not needed; the call shows early that the file can be found and is a regular one.
  if (!content.inline_bytes && (!content.staged_file.empty() || content.staged_fd >= 0)) {
    auto size = RegularFileSize(content.staged_file, content.staged_fd, "staged content");
    if (!size.ok()) return size.error();
  }
  return core::Error();
}

core::Error SendChunks(const ContentSource& content, const OriginalSource& original,
                       const FileUploadMetadata* expected_original,
                       const std::function<bool(TransferDocumentRequest&)>& send,
                       bool* stream_gone) {
  // One frame is reused for all chunks, so each set call replaces the chunk before it. A refused
  // send is not an error here: stream_gone is set and the caller asks the stream for the reason. A
  // returned error means that a source failed or changed.
  TransferDocumentRequest frame;
  if (content.inline_bytes) {
    std::string_view data = *content.inline_bytes;
    // Two and a half chunks of data make three frames, the last one half full. Empty data makes
    // none.
    for (size_t off = 0; off < data.size(); off += static_cast<size_t>(kChunkBytes)) {
      std::string_view piece = data.substr(off, static_cast<size_t>(kChunkBytes));
      frame.set_content_chunk(piece.data(), piece.size());
      if (!send(frame)) {
        *stream_gone = true;
        return core::Error();
      }
    }
  } else if (!content.staged_file.empty() || content.staged_fd >= 0) {
    ChunkFile file;
    if (core::Error err = file.Open(content.staged_file, content.staged_fd, "staged content")) {
      return err;
    }
    while (true) {
      auto piece = file.Next("staged content");
      if (!piece.ok()) return piece.error();
      if (piece->empty()) break;
      frame.set_content_chunk(piece->data(), piece->size());
      if (!send(frame)) {
        *stream_gone = true;
        return core::Error();
      }
    }
  }
  // Drops the last content chunk from the reused frame before the original's chunks go into it.
  frame.clear_content_chunk();
  if (original.empty()) return core::Error();
  ChunkFile file;
  if (core::Error err = file.Open(original.path, original.fd, "original")) return err;
  core::Sha256Stream hash;
  int64_t sent = 0;
  // -1 means there is nothing to compare with, which switches off both checks on the original.
  const int64_t want = expected_original ? expected_original->size() : -1;
  while (true) {
    auto piece = file.Next("original");
    if (!piece.ok()) return piece.error();
    if (piece->empty()) break;
    sent += static_cast<int64_t>(piece->size());
    // A file that changed since it was measured must not reach the backend as if whole.
    if (want >= 0 && sent > want) {
      // Growth is noticed before the surplus leaves: with 10 bytes expected and pieces of 8 and 4,
      // the count reaches 12 and the second piece is not sent.
      return core::Error::New("views transfer: the original changed while it was sent");
    }
    hash.Update(*piece);
    frame.set_original_chunk(piece->data(), piece->size());
    if (!send(frame)) {
      *stream_gone = true;
      return core::Error();
    }
  }
  // Catches a file that shrank or changed without changing size. All pieces are out by now, but
  // the error makes RunStream cancel without the half-close, so the request stays incomplete.
  if (expected_original && (sent != want || hash.FinishHex() != expected_original->sha256())) {
    return core::Error::New("views transfer: the original changed while it was sent");
  }
  return core::Error();
}

}  // namespace transfer_internal

// Gives a delay only when the server itself asks for one; any other status, or details that cannot
// be read, means no restart.
std::optional<std::chrono::nanoseconds> RetryDelay(const grpc::Status& status) {
  if (status.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED) return std::nullopt;
  if (status.error_details().empty()) return std::nullopt;
  // The details of a gRPC status carry a serialized google.rpc.Status, whose own list holds the
  // typed messages.
  google::rpc::Status decoded;
  if (!decoded.ParseFromString(status.error_details())) return std::nullopt;
  for (const google::protobuf::Any& detail : decoded.details()) {
    google::rpc::RetryInfo info;
    if (!detail.Is<google::rpc::RetryInfo>() || !detail.UnpackTo(&info)) continue;
    // 1 second and 500000000 nanos add up to 1.5 seconds.
    auto delay = std::chrono::seconds(info.retry_delay().seconds()) +
                 std::chrono::nanoseconds(info.retry_delay().nanos());
    // A zero or negative delay is passed over, since it would restart without a pause. The first
    // positive one in the list is used.
    if (delay > std::chrono::nanoseconds::zero()) return delay;
  }
  return std::nullopt;
}

core::Result<TransferOutcome> TransferDocument(const core::Context& ctx, ViewsServiceClient& client,
                                               TransferDocumentRequest command,
                                               const ContentSource& content,
                                               const OriginalSource& original,
                                               const TransferOptions& options) {
  if (core::Error err = CheckCommand(command)) return err;
  if (TakesContent(command)) {
    if (core::Error err = transfer_internal::CheckContentSource(content)) return err;
  } else if (content.inline_bytes || !content.staged_file.empty() || content.staged_fd >= 0) {
    return core::Error::New("views transfer: only a put or an import carries content");
  }
  if (command.has_import_file()) {
    // Runs once, before the loop, so every attempt announces the same size and digest. If the file
    // changes between attempts, SendChunks refuses it.
    if (core::Error err = PrepareImport(command.mutable_import_file(), original)) return err;
  }
  core::Clock& clock = options.clock ? *options.clock : core::SystemClock();
  // Used only when no result file is named. The check_json option applies to this sink alone, as
  // the file sink is always created with the check on.
  MemorySink memory(options.check_json);
  std::unique_ptr<FileSink> file;
  if (!options.result_file.empty()) {
    file = std::make_unique<FileSink>(options.result_file, /*check_json=*/true);
  }
  DocumentSink& sink = file ? static_cast<DocumentSink&>(*file) : memory;
  // With a result file, document_json stays empty and the caller finds the document in that file.
  auto done = [&](TransferOutcome outcome) {
    if (!file) outcome.document_json = std::move(memory.document());
    return outcome;
  };

  TransferOutcome outcome;
  while (true) {
    (void)sink.Reset();
    Attempt attempt = RunStream(ctx, client, command, content, original, sink);
    if (attempt.ok) {
      outcome.document_bytes = attempt.bytes;
      return done(std::move(outcome));
    }
    // Errors of our own are final, including a failed commit; neither the fallback nor a restart
    // is tried.
    if (attempt.error) return attempt.error;
    const grpc::Status& s = attempt.status;
    if (s.error_code() == grpc::StatusCode::UNIMPLEMENTED) {
      if (!options.unary_fallback) return StatusError(s);
      // There is no unary form of an import, so the status is returned with a hint about the
      // backend.
      if (command.has_import_file()) {
        return core::Annotate("importing a file needs a newer backend", StatusError(s));
      }
      (void)sink.Reset();
      // The content is read from its source again, since the failed stream may already have used
      // part of it.
      if (core::Error err =
              UnaryTwin(ctx, client, command, content, sink, &outcome.document_bytes)) {
        return err;
      }
      outcome.via_unary = true;
      return done(std::move(outcome));
    }
    std::optional<std::chrono::nanoseconds> delay = RetryDelay(s);
    // With max_restarts at 2 there are up to three attempts, and the status of the third is
    // returned as it is.
    if (!delay || outcome.restarts >= options.max_restarts) return StatusError(s);
    // The wait takes the caller's context, and an error from it ends the transfer without another
    // attempt.
    if (core::Error err = clock.Sleep(ctx, *delay)) return err;
    ++outcome.restarts;
  }
}

}  // namespace tessaron::dashboards::v2
