// The first byte picks a message and a gateway setting; the rest is the interface's JSON. Input
// must be refused or accepted without a crash, and whatever is accepted must write out and read
// back to the same message.

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "backend/apijson/apijson.h"
#include "backend/apijson/testdata/shapes.pb.h"
#include "backend/services/notifications/api/notifications.pb.h"
#include "backend/services/quends/api/quends.pb.h"
#include "backend/services/tenancy/api/tenancy.pb.h"

namespace {

using tessaron::apijson::Settings;

std::unique_ptr<google::protobuf::Message> Pick(uint8_t b) {
  switch (b % 5) {
    case 0:
      return std::make_unique<tessaron::apijson::testdata::Shapes>();
    case 1:
      return std::make_unique<tessaron::quends::v1::ListMessagesRequest>();
    case 2:
      return std::make_unique<tessaron::quends::v1::JoinHuddleResponse>();
    case 3:
      return std::make_unique<tessaron::notifications::v1::GetUserConfigResponse>();
    default:
      return std::make_unique<tessaron::tenancy::v1::ListClientsResponse>();
  }
}

// Map entries serialise in no fixed order unless asked; NaN compares unequal field by field, so
// the bytes of the deterministic form are compared.
std::string Canonical(const google::protobuf::Message& m) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&coded);
  }
  return out;
}

const Settings& PickSettings(uint8_t b) {
  static const Settings* const kAll[] = {&tessaron::apijson::kQuends, &tessaron::apijson::kDataCall,
                                         &tessaron::apijson::kMemoryCall,
                                         &tessaron::apijson::kSaveOnboardingHosting};
  return *kAll[(b / 5) % 4];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto message = Pick(data[0]);
  const Settings& settings = PickSettings(data[0]);
  std::string_view json(reinterpret_cast<const char*>(data + 1), size - 1);
  if (tessaron::apijson::Unmarshal(json, message.get(), settings)) return 0;

  for (const Settings* out : {&tessaron::apijson::kQuends, &tessaron::apijson::kDataCall,
                              &tessaron::apijson::kMemoryCall}) {
    auto text = tessaron::apijson::Marshal(*message, *out);
    if (!text.ok()) std::abort();  // accepted input always has a JSON form
    auto again = std::unique_ptr<google::protobuf::Message>(message->New());
    if (tessaron::apijson::Unmarshal(*text, again.get(), *out)) std::abort();
    if (Canonical(*again) != Canonical(*message)) std::abort();
  }
  (void)tessaron::apijson::Marshal(*message, tessaron::apijson::kClients);
  return 0;
}
