/*
 * Checks the three page-name patterns through tables of inputs and expected answers, one table per
 * public function. A compile check on the patterns themselves comes first in the file, since a
 * broken pattern would make the tables fail for a misleading reason. Rows marked false or empty
 * matter as much as the matches: they pin where each pattern has to stop.
 */
#include "backend/platform/namedpages/namedpages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron::namedpages {
namespace {

// RE2 doesn't throw on a malformed pattern; it keeps the error in the object and then matches
// nothing, so ok() has to be asked.
TEST(NamedPages, PatternsCompile) {
  EXPECT_TRUE(PageMentionPattern().ok()) << PageMentionPattern().error();
  EXPECT_TRUE(FileLikeNamePattern().ok()) << FileLikeNamePattern().error();
  EXPECT_TRUE(SearchEngineHostPattern().ok()) << SearchEngineHostPattern().error();
}

// In "x.com y.com" the first match ends before the space, which then serves as the second
// mention's leading character.
TEST(NamedPages, PageMentions) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"example.com", {"example.com"}},
      {"see https://news.ycombinator.com/item?id=1, then",
       {"https://news.ycombinator.com/item?id=1"}},
      {"(Docs.Example.ORG/guide) [a.b.io] \"x.dev/p\" 'y.co'",
       {"Docs.Example.ORG/guide", "a.b.io", "x.dev/p", "y.co"}},
      {"open http://my-site.example/a/b<br> now", {"http://my-site.example/a/b"}},
      {"x.com y.com", {"x.com", "y.com"}},
      {"mail@example.com", {}},       // no mention after "@"
      {"version 1.2.3 or v2.x", {}},  // the final label needs two letters
      {"nothing here", {}},
      {"ftp://files.example.com", {}},  // "ftp:" is glued to the name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindPageMentions(c.text), c.want) << c.text;
  }
}

// Only text before the first slash counts, so "budget.xlsx/sheet1" is a file and
// "example.com/notes.md" is not. The extension must be followed by a slash or the end, which rules
// out "notes.mdx".
TEST(NamedPages, FileLikeNames) {
  struct Case {
    const char* name;
    bool file;
  };
  const Case cases[] = {
      {"notes.md", true},
      {"Report.PDF", true},
      {"budget.xlsx/sheet1", true},
      {"data.json", true},
      {"main.go", true},
      {"archive.zip", true},
      {"example.com", false},
      {"example.com/notes.md", false},
      {"notes.mdx", false},
      {"notes.md.example", false},
      {"github.io", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFileLikeName(c.name), c.file) << c.name;
}

// The whole host must match. "google.com.au" passes as "com" plus "au", while "google.example.com"
// fails because "example" is longer than a three-letter label.
TEST(NamedPages, SearchEngineHosts) {
  struct Case {
    const char* host;
    bool engine;
  };
  const Case cases[] = {
      {"google.com", true},
      {"www.google.co.uk", true},
      {"images.google.de", true},
      {"ipv6.google.com.au", true},
      {"WWW.GOOGLE.COM", true},
      {"maps.google.com", false},   // not one of the prefixes
      {"www.m.google.com", false},  // exactly one prefix
      {"google.example.com", false},
      {"notgoogle.com", false},
      {"bing.com", true},
      {"cn.bing.com", true},
      {"a.b.duckduckgo.com", true},
      {"yandex.ru", true},
      {"yandex.com.tr", true},
      {"www.baidu.com", true},
      {"ecosia.org", true},
      {"startpage.com", true},
      {"kagi.com", true},
      {"qwant.com", true},
      {"mojeek.com", true},
      {"ask.com", true},
      {"sogou.com", true},
      {"search.brave.com", true},
      {"brave.com", false},
      {"search.naver.com", true},
      {"search.aol.com", true},
      {"aol.com", false},
      {"search.yahoo.com", true},
      {"uk.search.yahoo.com", true},
      {"search.yahoo.co.jp", true},
      {"mail.yahoo.com", false},
      {"bing.com.evil.example", false},
      {"mybing.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSearchEngineHost(c.host), c.engine) << c.host;
}

}  // namespace
}  // namespace tessaron::namedpages
