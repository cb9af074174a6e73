// Parses arbitrary payloads as the Quends and Work-chat requests of every method, the way the
// bridges read them, and writes back what parsed: nothing may crash, a refusal leaves the
// message empty, and a parsed request always writes as JSON that parses into the same message.
//
// Input: one byte choosing the method (modulo the 37 Quends methods and the two Work-chat
// actions), then the payload.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/apijson/apijson.h"
#include "frontend/desktop/assistantbridge/quends.h"
#include "fuzz/quiet_protobuf.h"

namespace {

using namespace tessaron;

void Check(bool ok) {
  if (!ok) std::abort();
}

void RoundTrip(google::protobuf::Message* m, std::string_view payload, const apijson::Settings& s) {
  if (apijson::Unmarshal(payload, m, s)) {
    Check(m->ByteSizeLong() == 0);
    return;
  }
  auto written = apijson::Marshal(*m, s);
  if (!written.ok()) return;  // e.g. a time outside what JSON can carry: the bridge's Internal
  std::unique_ptr<google::protobuf::Message> again(m->New());
  Check(!apijson::Unmarshal(*written, again.get(), s));
  Check(again->SerializeAsString() == m->SerializeAsString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaron::fuzzing::QuietProtobuf();
  if (size == 0) return 0;
  const auto& methods = assistantbridge::QuendsMethods();
  const size_t choice = data[0] % (methods.size() + 2);
  std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
  if (choice < methods.size()) {
    auto m = assistantbridge::NewQuendsRequest(methods[choice]);
    Check(m != nullptr);
    RoundTrip(m.get(), payload, apijson::kQuends);
  } else {
    auto m = assistantbridge::NewWorkChatRequest(choice == methods.size() ? "list" : "save");
    Check(m != nullptr);
    RoundTrip(m.get(), payload, apijson::kWorkChatCatalog);
  }
  return 0;
}
