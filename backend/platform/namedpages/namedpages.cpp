#include "backend/platform/namedpages/namedpages.h"

#include <string>

namespace tessaron::namedpages {

namespace {

const char kPageMention[] =
    R"((?i)(?:^|[\s(\["'])((?:https?://)?(?:[a-z0-9-]+\.)+[a-z]{2,}(?:/[^\s<>"')\],]*)?))";

const char kFileLikeName[] =
    R"((?i)^[^/]*\.(?:md|zip|mov|txt|pdf|csv|tsv|png|jpg|jpeg|gif|doc|docx|xls|xlsx|xlsm|ods|)"
    R"(ppt|pptx|json|yml|yaml|py|sh|rs|go|js|ts|sql|log)(?:/|$))";

std::string SearchEngineHost() {
  // Any country ending: a two- or three-letter label, optionally followed by a two-letter one.
  const std::string country = R"([a-z]{2,3}(?:\.[a-z]{2})?)";
  return R"((?i)^(?:(?:(?:www|encrypted|images|m|ipv4|ipv6)\.)?google\.)" + country +
         R"(|(?:[a-z0-9-]+\.)*(?:bing\.com|duckduckgo\.com|yandex\.)" + country +
         R"(|baidu\.com|ecosia\.org|startpage\.com|kagi\.com|qwant\.com|mojeek\.com|ask\.com)"
         R"(|sogou\.com|search\.brave\.com|search\.naver\.com|search\.aol\.com)"
         R"(|search\.yahoo\.)" +
         country + "))$";
}

}  // namespace

// Each pattern lives for the whole program (also during static destruction), so it is never
// freed.
const RE2& PageMentionPattern() {
  static const RE2* re = new RE2(kPageMention);
  return *re;
}
const RE2& FileLikeNamePattern() {
  static const RE2* re = new RE2(kFileLikeName);
  return *re;
}
const RE2& SearchEngineHostPattern() {
  static const RE2* re = new RE2(SearchEngineHost());
  return *re;
}

namespace {
// Compiled when the program starts, as soon as this unit is linked in.
[[maybe_unused]] const bool kCompiledAtStart =
    (PageMentionPattern(), FileLikeNamePattern(), SearchEngineHostPattern(), true);
}  // namespace

std::vector<std::string> FindPageMentions(std::string_view text) {
  std::vector<std::string> out;
  const re2::StringPiece whole(text.data(), text.size());
  size_t offset = 0;
  // Searching from an offset keeps the whole text as context, so "^" still means its start.
  // A mention's leading character is consumed with it; the next search starts after it.
  re2::StringPiece groups[2];
  while (offset < text.size() &&
         PageMentionPattern().Match(whole, offset, text.size(), RE2::UNANCHORED, groups, 2)) {
    out.emplace_back(groups[1].data(), groups[1].size());
    size_t end = static_cast<size_t>(groups[0].data() + groups[0].size() - text.data());
    offset = end > offset ? end : offset + 1;
  }
  return out;
}

bool IsFileLikeName(std::string_view name) {
  return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), FileLikeNamePattern());
}

bool IsSearchEngineHost(std::string_view host) {
  return RE2::FullMatch(re2::StringPiece(host.data(), host.size()), SearchEngineHostPattern());
}

}  // namespace tessaron::namedpages
