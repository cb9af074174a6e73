// Reading the first JSON value of a document and telling whether anything follows it, so a
// strict decoder can report a faulty value before trailing data, as a streaming decoder would.
// Stateless and thread-safe.
#pragma once

#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace tessaron::emaildraft {

struct FirstJsonValue {
  core::Json value;
  bool trailing = false;  // something other than JSON white space follows the value
};

core::Result<FirstJsonValue> ParseFirstJsonValue(std::string_view text,
                                                 core::JsonReadOptions options = {});

}  // namespace tessaron::emaildraft
