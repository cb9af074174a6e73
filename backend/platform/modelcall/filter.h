// The cut-off for raw tool-call markup that some served models leak into their answer text:
// special tokens that begin with "<", an optional "/", a vertical bar (ASCII or fullwidth) and
// then "DSML" or "tool", with any format characters (zero-width joiners, byte-order marks)
// between them. Such text never reaches the user.
//
// HasToolMarkup judges a finished text and excuses markup inside code spans; ToolMarkupFilter
// passes streamed text piece by piece, holds back a trailing fragment that could still grow
// into markup, and stops for good at the first markup, inside code spans or not.
//
// Thread-safety: the patterns are compiled once and only read; a filter belongs to one stream
// and is not safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace tessaron::modelcall {

// True when text holds markup outside its code spans.
bool HasToolMarkup(std::string_view text);

// The byte position of the first markup, or -1.
long toolMarkupIndex(std::string_view text);

// text without its characters of general category Cf (invalid bytes read as U+FFFD).
std::string withoutFormatCharacters(std::string_view text);

class ToolMarkupFilter {
 public:
  // The text to pass on now, possibly empty. A held fragment comes out only with a later
  // piece, or never: there is no flush.
  std::string Next(std::string_view piece);
  bool stopped() const { return stopped_; }

 private:
  std::string held_;
  bool stopped_ = false;
};

}  // namespace tessaron::modelcall
