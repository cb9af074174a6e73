// A value written into a URL's query as browsers and Go's url.QueryEscape write it.
#pragma once

#include <string>
#include <string_view>

namespace tessaron::core {

// ASCII letters, digits and "-_.~" kept, a space as "+", every other byte as %XX (upper case).
std::string QueryEscape(std::string_view s);

}  // namespace tessaron::core
