// The frames the desktop reads from the views streams, from arbitrary bytes: the first byte picks
// the stream (transfer, relay, original download); the rest is a run of frames, each a 2-byte
// little-endian length and that many bytes of the encoded server message. The reading keeps its
// limits (model calls only on the relay, at most four, none after the document began, chunks
// and the whole within size), a committed document is one JSON value, and a finished download
// adds up to its metadata.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/services/dashboards/api/v2/download.h"
#include "backend/services/dashboards/api/v2/frames.h"
#include "core/crypto.h"
#include "core/json.h"
#include "fuzz/quiet_protobuf.h"

using namespace tessaron::dashboards::v2;
namespace core = tessaron::core;

namespace {

bool NextFrame(std::string_view* in, std::string_view* frame) {
  if (in->size() < 2) return false;
  size_t n =
      static_cast<uint8_t>((*in)[0]) | (static_cast<size_t>(static_cast<uint8_t>((*in)[1])) << 8);
  in->remove_prefix(2);
  if (n > in->size()) n = in->size();
  *frame = in->substr(0, n);
  in->remove_prefix(n);
  return true;
}

void TransferFrames(std::string_view in, bool relay) {
  ServerFrameReader reader(relay);
  MemorySink sink;
  std::string_view raw;
  int calls = 0;
  while (NextFrame(&in, &raw)) {
    TransferDocumentResponse frame;
    if (relay) {
      ComposeDocumentViaTunnelResponse wrapped;
      if (!wrapped.ParseFromArray(raw.data(), static_cast<int>(raw.size()))) return;
      if (!wrapped.has_frame()) return;
      frame = wrapped.frame();
    } else if (!frame.ParseFromArray(raw.data(), static_cast<int>(raw.size()))) {
      return;
    }
    const int64_t before = reader.document_bytes();
    auto kind = reader.Accept(frame);
    if (!kind.ok()) return;
    if (*kind == ServerFrameReader::Kind::kModelCall) {
      ++calls;
      if (!relay || before > 0 || frame.inference_request().empty() ||
          frame.inference_organization_id().empty() || !frame.document_chunk().empty() ||
          static_cast<int64_t>(frame.inference_request().size()) > kMaxInferenceBytes) {
        std::abort();
      }
    } else {
      if (frame.document_chunk().empty() ||
          static_cast<int64_t>(frame.document_chunk().size()) > kChunkBytes) {
        std::abort();
      }
      (void)sink.Write(frame.document_chunk());
    }
    if (reader.model_calls() != calls || calls > kMaxModelCallsPerStream) std::abort();
    if (reader.document_bytes() > kMaxDocumentBytes) std::abort();
    if (static_cast<int64_t>(sink.document().size()) != reader.document_bytes()) std::abort();
  }
  if (!reader.AtEnd() && !sink.Commit()) {
    if (!core::ParseJson(sink.document(), {.refuse_duplicate_keys = false}).ok()) std::abort();
  }
}

void DownloadFrames(std::string_view in) {
  DownloadVerifier verifier;
  OriginalMetadata meta;
  std::string received;
  std::string_view raw;
  bool first = true;
  while (NextFrame(&in, &raw)) {
    DownloadFileResponse frame;
    if (!frame.ParseFromArray(raw.data(), static_cast<int>(raw.size()))) return;
    if (first) {
      first = false;
      auto m = verifier.First(frame);
      if (!m.ok()) return;
      meta = *m;
    } else {
      auto chunk = verifier.Next(frame);
      if (!chunk.ok()) return;
      received.append(*chunk);
      if (static_cast<int64_t>(received.size()) > meta.size) std::abort();
    }
  }
  if (!verifier.Finish()) {
    // Whole: every byte the metadata promised, and exactly the digest it named.
    if (first || static_cast<int64_t>(received.size()) != meta.size ||
        core::Sha256Hex(received) != meta.sha256) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaron::fuzzing::QuietProtobuf();
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      TransferFrames(in, /*relay=*/false);
      break;
    case 1:
      TransferFrames(in, /*relay=*/true);
      break;
    default:
      DownloadFrames(in);
      break;
  }
  return 0;
}
