/*
 * Splits off the first JSON value of a text and parses it by itself, so that an error inside that
 * value is reported ahead of anything found after it. An object or array is first measured by
 * nesting depth and then parsed as a slice, while scalars, empty text and containers that never
 * close go to the parser whole.
 */
#include "backend/platform/emaildraft/strict_json.h"

namespace tessaron::emaildraft {

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the object or array that starts at `start`, or npos when it never closes.
size_t ContainerEnd(std::string_view text, size_t start) {
  int depth = 0;
  bool inString = false;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // Braces and brackets share one depth and are not matched by kind: "{]" ends at 2, and
      // parsing the slice settles whether it is valid.
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

core::Result<FirstJsonValue> ParseFirstJsonValue(std::string_view text,
                                                 core::JsonReadOptions options) {
  size_t start = 0;
  while (start < text.size() && IsJsonSpace(text[start])) ++start;
  size_t end = std::string_view::npos;
  if (start < text.size() && (text[start] == '{' || text[start] == '[')) {
    end = ContainerEnd(text, start);
  }
  if (end == std::string_view::npos) {
    auto whole = core::ParseJson(text, options);
    if (whole.ok()) return FirstJsonValue{std::move(whole).value(), false};
    if (core::Is(whole.error(), core::ErrJsonTrailingData)) {
      // The value stays default here, so callers must look at trailing before they use it.
      return FirstJsonValue{core::Json(), true};
    }
    return whole.error();
  }
  auto first = core::ParseJson(text.substr(0, end), options);
  if (!first.ok()) return first.error();
  bool trailing = false;
  // For {"a":1} x the slice ends at 7, and the x at 8 sets trailing.
  for (size_t i = end; i < text.size(); ++i) {
    if (!IsJsonSpace(text[i])) {
      trailing = true;
      break;
    }
  }
  return FirstJsonValue{std::move(first).value(), trailing};
}

}  // namespace tessaron::emaildraft
