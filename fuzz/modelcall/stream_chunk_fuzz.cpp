// Arbitrary lines as a stream's data payloads. The fast reader either leaves a payload to the
// parser or reads it exactly as the parser does, and a stream's reader, which reads a repeated
// chunk by its changed text alone, gives for every line what the parser gives for it alone; a
// read it calls a repeat of the content differs from the last chunk in that one text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/platform/modelcall/stream_chunk.h"
#include "core/utf8.h"

namespace modelcall = tessaron::modelcall;
namespace core = tessaron::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  modelcall::ChunkReader reader;
  modelcall::Chunk last;
  bool has_last = false;
  while (!in.empty()) {
    size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
    std::string valid = core::ToValidUTF8(line);
    modelcall::Chunk full, fast;
    bool full_ok = modelcall::parseChunkFull(valid, &full);
    if (modelcall::readChunkFast(valid, &fast) && (!full_ok || !(fast == full))) std::abort();
    const modelcall::Chunk* got = reader.Read(line);
    if ((got != nullptr) != full_ok) std::abort();
    if (got != nullptr && !(*got == full)) std::abort();
    // A repeat of the content is the last chunk but for that one text.
    if (reader.RepeatsContent()) {
      if (got == nullptr || !has_last || got->choices.empty() || last.choices.empty()) std::abort();
      modelcall::Chunk a = *got, b = last;
      a.choices[0].content = b.choices[0].content = "";
      if (!(a == b)) std::abort();
    }
    has_last = got != nullptr;
    if (has_last) last = *got;
  }
  return 0;
}
