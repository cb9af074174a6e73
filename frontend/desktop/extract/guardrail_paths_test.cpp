/*
 * Runs a table of paths through IsNeverIndexedPath and compares each answer with the expected one.
 * The rows set hits beside near misses, such as "W2_2023.pdf" and "my_w2_2023.pdf", so a rule that
 * grows too wide or too narrow shows up. Other rows vary the spelling of a path with backslashes,
 * a drive prefix, padded folder names and a trailing slash. Direct calls to
 * isNeverIndexedFileNameLower follow the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {
namespace {

TEST(NeverIndexedPath, FoldersAndFileNames) {
  // Pins the size of the table: adding or removing a fragment fails here until this number is
  // changed too.
  EXPECT_EQ(neverIndexedNameFragments().size(), 35u);
  struct Case {
    const char* path;
    bool denied;
  };
  for (const Case& c : std::vector<Case>{
           {"", false},
           {"   ", false},
           {"/home/ana/Reports/q3.xlsx", false},
           {"/home/ana/Banking/q3.csv", true},
           {"C:\\Users\\ana\\Tax_Returns\\2023.pdf", true},
           {"D:lockbox\\note.txt", true},
           {"/home/ana/ Wallets /list.txt", true},
           {"/home/ana/1Password/export.csv", true},
           {"/home/ana/docs/./bitwarden_export.json", true},
           {"/home/ana/docs/MetaMask-backup.txt", true},
           {"/home/ana/docs/Bank Statement March.pdf", true},
           {"/home/ana/docs/password-list.xlsx", true},
           {"/home/ana/Passwords/notes.txt", true},
           {"/home/ana/docs/passwords.txt", false},  // folder names are not file-name rules
           {"/home/ana/docs/password-reset-howto.md", false},
           {"/home/ana/docs/W2_2023.pdf", true},
           {"/home/ana/docs/my_w2_2023.pdf", false},
           {"/home/ana/docs/1099-int.pdf", true},
           {"/home/ana/docs/john_ssn.png", true},
           {"/home/ana/docs/ssn_card.png", true},
           {"/home/ana/docs/lessons.txt", false},
           {"/home/ana/docs/secrets.yaml", true},
           {"/home/ana/.ssh/config", true},  // the deny rules of local file access
           {"/home/ana/project/.env", true},
           {"/home/ana/credit_cards/", true},
           {"relative/Seed Phrase.txt", true},
       }) {
    EXPECT_EQ(IsNeverIndexedPath(c.path), c.denied) << c.path;
  }
  // IsNeverIndexedPath returns before passing on an empty name, so this guard can only be reached
  // by a direct call.
  EXPECT_FALSE(isNeverIndexedFileNameLower(""));
  EXPECT_TRUE(isNeverIndexedFileNameLower("keepass.kdbx"));
}

}  // namespace
}  // namespace tessaron::extract
