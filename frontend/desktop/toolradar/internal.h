// The tool radar's own helpers, for the package and its tests alone.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/desktop/toolradar/toolradar.h"

namespace tessaron::toolradar {

struct ToolMentionMatcher {
  const ToolDefinition* def = nullptr;
  std::unique_ptr<RE2> re;
};

struct CompiledCatalog {
  std::map<std::string, const ToolDefinition*, std::less<>> byID;
  std::map<std::string, const ToolDefinition*, std::less<>> byAppAlias;
  std::map<std::string, const ToolDefinition*, std::less<>> byDomain;
  std::map<std::string, const ToolDefinition*, std::less<>> bySenderDom;
  std::map<std::string, const ToolDefinition*, std::less<>> byFileExt;
  std::vector<ToolMentionMatcher> mentionRegex;
  // Every matcher's pattern in one set, so a text is read once whatever the number of tools;
  // the set's indexes are those of mentionRegex.
  std::unique_ptr<RE2::Set> mentionSet;
};

CompiledCatalog buildCatalogIndex();
const CompiledCatalog& compiledToolCatalog();

// The tools whose mention terms appear in text, each once, in catalogue order.
std::vector<const ToolDefinition*> mentionedTools(std::string_view text);

std::string trimAppSuffix(std::string_view text);
std::string compactIdentifier(std::string_view text);
bool hasHostLabel(std::string_view host, std::string_view term);
bool hasTokenWord(std::string_view text, std::string_view term);
std::string extractNormalizedHost(std::string_view text);

// The host part of a URL as libcurl reads it (any scheme, port dropped), or "" when it does not
// parse.
std::string urlHost(const std::string& url);

struct DenyEntry {
  std::string_view term;
  std::string_view category;
  bool wholeWord = false;
};
const std::vector<DenyEntry>& hardDenylist();

}  // namespace tessaron::toolradar
