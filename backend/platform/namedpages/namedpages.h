// Recognition of pages that a text names: web addresses mentioned in free text, names that look
// like files rather than sites, and the host names of web search engines. The three patterns are
// RE2, case-insensitive, compiled once when the program starts; every function is thread-safe.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessaron::namedpages {

// A web address inside free text: at the start or after white space, "(", "[", a double quote
// or an apostrophe; an optional "http://" or "https://"; labels of letters, digits and hyphens
// each followed by a dot; a final label of at least two letters; an optional path from "/" up to
// white space, "<", ">", a quote, ")", "]" or ",". Group 1 is the mention without its leading
// character.
const RE2& PageMentionPattern();
// A name whose part before the first "/" ends in a dot and a document, media, data or source
// extension, followed by "/" or the end: a file, not a site.
const RE2& FileLikeNamePattern();
// A whole host name of a web search engine.
const RE2& SearchEngineHostPattern();

// Every page mention of the text, in order.
std::vector<std::string> FindPageMentions(std::string_view text);
bool IsFileLikeName(std::string_view name);
bool IsSearchEngineHost(std::string_view host);

}  // namespace tessaron::namedpages
