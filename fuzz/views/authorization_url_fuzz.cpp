// The check of a source's authorisation URL, from arbitrary text. Whatever it lets through is an
// https URL of one of the two endpoints, without a port, user information or fragment, and
// checking its re-serialised form again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "frontend/desktop/views/uploads.h"

namespace core = tessaron::core;
namespace views = tessaron::views;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto url = views::checkAuthorizationURL(in);
  if (!url.ok()) {
    if (url.error().text() != views::kInvalidAuthorizationURL) std::abort();
    return 0;
  }
  if (!core::HasPrefix(*url, "https://github.com/login/oauth/authorize?") &&
      !core::HasPrefix(*url, "https://account.box.com/api/oauth2/authorize?")) {
    std::abort();
  }
  if (url->find('#') != std::string::npos) std::abort();
  auto again = views::checkAuthorizationURL(*url);
  if (!again.ok() || *again != *url) std::abort();
  return 0;
}
