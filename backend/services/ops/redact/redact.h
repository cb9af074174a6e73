// Redaction of client error reports before they leave the machine: credentials, personal
// addresses and long opaque strings are replaced by fixed placeholders.
//
// Text applies eight ordered rules, each to the output of the one before, and then a closing
// rule for long quoted strings. The compiled rules are built once (on first use, which the
// program forces at start-up) and only read afterwards, so Text may run on any number of threads
// at once. Text never fails: any string, also an empty one or one that is not valid UTF-8,
// yields a string; bytes that are not valid UTF-8 and stand outside every match are kept as they
// were.
#pragma once

#include <string>
#include <string_view>

namespace tessaron::redact {

std::string Text(std::string_view text);

// Compiles the rules now, so a broken pattern stops the program at start-up rather than at the
// first report. Calling it is optional; Text compiles them on first use.
void Init();

}  // namespace tessaron::redact
