// The frames the desktop reads from the views streams, from arbitrary bytes: the first byte picks
// the stream (transfer, relay, original download); the rest is a run of frames, each a 2-byte
// little-endian length and that many bytes of the encoded server message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/services/dashboards/api/v2/download.h"
#include "backend/services/dashboards/api/v2/frames.h"

using namespace tessaron::dashboards::v2;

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
    auto kind = reader.Accept(frame);
    if (!kind.ok()) return;
    if (*kind == ServerFrameReader::Kind::kDocumentChunk) (void)sink.Write(frame.document_chunk());
  }
  if (!reader.AtEnd()) (void)sink.Commit();
}

void DownloadFrames(std::string_view in) {
  DownloadVerifier verifier;
  std::string_view raw;
  bool first = true;
  while (NextFrame(&in, &raw)) {
    DownloadFileResponse frame;
    if (!frame.ParseFromArray(raw.data(), static_cast<int>(raw.size()))) return;
    if (first) {
      first = false;
      if (!verifier.First(frame).ok()) return;
    } else if (!verifier.Next(frame).ok()) {
      return;
    }
  }
  (void)verifier.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
