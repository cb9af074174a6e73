// Arbitrary bytes as a gateway's event stream. Whatever comes, the body is one JSON value of at
// most 1 MiB; an assembled body holds exactly the text the callback was handed, in order; and
// an error is one of the assembler's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/platform/modelcall/stream.h"
#include "core/json.h"

namespace modelcall = tessaron::modelcall;
namespace core = tessaron::core;

namespace {

class Bytes : public modelcall::Reader {
 public:
  explicit Bytes(std::string_view s) : s_(s) {}
  modelcall::ReadResult Read(char* buf, size_t n) override {
    if (s_.empty()) return {0, modelcall::ErrEOF};
    // Small reads, so lines cross them.
    size_t take = std::min({n, s_.size(), size_t{61}});
    std::memcpy(buf, s_.data(), take);
    s_.remove_prefix(take);
    return {take, core::Error()};
  }

 private:
  std::string_view s_;
};

bool Known(const core::Error& err) {
  const std::string& t = err.text();
  for (std::string_view p :
       {"inference stream exceeds its raw byte limit", "inference stream line exceeds its limit",
        "inference stream exceeds its limit", "inference stream exceeds 64 tool calls",
        "inference stream carried an invalid chunk", "inference stream failed",
        "inference stream ended before completion: unexpected EOF"}) {
    if (t.starts_with(p)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string text, thinking;
  modelcall::AssembledStream a = modelcall::assembleChatStream(in, [&](const modelcall::Delta& d) {
    if (d.Kind == "text") text += d.Text;
    if (d.Kind == "thinking") thinking += d.Text;
  });
  if (!core::IsJsonValue(a.body) || a.body.size() > modelcall::kStreamBodyLimit) std::abort();
  if (a.err && !Known(a.err)) std::abort();
  auto body = core::ParseJson(a.body);
  if (!body.ok()) std::abort();
  if (body->contains("tessaron_truncated")) return 0;
  const core::Json& msg = (*body)["choices"][0]["message"];
  if (msg["role"] != "assistant" || msg["content"].get<std::string>() != text) std::abort();
  std::string reasoning =
      msg.contains("reasoning_content") ? msg["reasoning_content"].get<std::string>() : "";
  if (reasoning != thinking) std::abort();
  return 0;
}
