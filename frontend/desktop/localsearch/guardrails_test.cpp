/*
 * Pins down the rules that keep sensitive material out of the index or private: file names, mail
 * addresses, visibility scopes and editor lock files. Most tests run a table of inputs through one
 * function, with near misses beside the matches so that a rule made too broad fails as well as one
 * made too narrow. One test fixes the sizes of the shared name tables, so changing a table means
 * changing its count here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {
namespace {

// Near misses mark the edges: "bank.pdf" passes while "Bank Statement March.pdf" is denied, and a
// password guide passes while a password list is denied. Names that are blank or end in a slash
// are not denied.
TEST(Guardrails, DeniedAttachmentNames) {
  struct Case {
    const char* name;
    bool denied;
  };
  const Case cases[] = {
      {"passwords_export.csv", true},  // the password rule
      {"Password List.xlsx", true},
      {"password-reset-guide.docx", false},
      {"w2_2023.pdf", true},
      {"acme-ssn.txt", true},
      {"draw2_notes.txt", false},  // the W-2 rule looks at the beginning
      {"1099-misc.pdf", true},
      {"ssn_card.png", true},
      {"Bank Statement March.pdf", true},
      {"MetaMask-Vault.json", true},
      {"wallet.dat", true},
      {"secrets.yaml", true},
      {"C:\\Users\\ann\\tax_return_2023.pdf", true},  // the last element of a Windows path
      {"reports/credit-card.csv", true},
      {"id_rsa", true},  // the deny rules of local file access
      {".env", true},
      {"Q3 report.pdf", false},
      {"bank.pdf", false},
      {"", false},
      {" . ", false},
      {"notes/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDeniedAttachmentName(c.name), c.denied) << c.name;
  EXPECT_FALSE(isNeverIndexedFileNameLower(""));
}

// The counts are exact, so an entry added to or dropped from a table fails here until the number
// is changed too.
TEST(Guardrails, TablesAreOneCopy) {
  EXPECT_EQ(neverIndexedNameFragments().size(), 35u);
  EXPECT_EQ(neverIndexedDirNames().size(), 21u);
  EXPECT_EQ(sensitiveLocalParts().size(), 10u);
  // The password managers' names deny folders and file names alike.
  int shared = 0;
  // Counts the name fragments that are also folder names; the same text must stand in both tables
  // to be counted.
  for (std::string_view f : neverIndexedNameFragments())
    shared += neverIndexedDirNames().count(f) ? 1 : 0;
  EXPECT_EQ(shared, 7);  // the six products and "lockbox"
}

TEST(Guardrails, SensitiveMail) {
  struct Case {
    const char* name;
    std::string from;
    std::vector<std::string> to, cc;
    const char* address;  // the address the reason names; null when not sensitive
  };
  const Case cases[] = {
      {"a display name and a plus part",
       "Payroll Team <payroll+q3@corp.com>",
       {},
       {},
       "payroll+q3@corp.com"},
      {"dots removed", "people.ops@example.org", {}, {}, "people.ops@example.org"},
      {"letter case", "Ann <ann@x.com>", {"HR@X.COM"}, {}, "hr@x.com"},
      {"an unparseable list is searched by pattern",
       "ann@x.com",
       {"Payroll Team payroll@corp.com"},
       {},
       "payroll@corp.com"},
      {"a list the parser reads only in part",
       "ann@x.com",
       {"bob@y.com; legal@y.com"},
       {},
       "legal@y.com"},
      {"a group in cc", "ann@x.com", {}, {"Team: bob@x.com, counsel@y.com;"}, "counsel@y.com"},
      {"the first address decides",
       "ann@x.com",
       {"bob@x.com", "hr@a.com"},
       {"payroll@b.com"},
       "hr@a.com"},
      {"a display name is no address", "\"hr@x.com\" <ann@y.com>", {}, {}, nullptr},
      {"a leading plus is kept", "+hr@x.com", {}, {}, nullptr},
      {"ordinary mail",
       "Ann <ann@x.com>",
       {"bob@y.com", "hrteam@y.com"},
       {"legalese@z.com"},
       nullptr},
      {"no local part", "@hr.com", {" "}, {}, nullptr},
  };
  for (const Case& c : cases) {
    // Filled beforehand, so ordinary mail passes the check below only if the function clears the
    // reason.
    std::string reason = "left over";
    bool sensitive = CheckEmailSensitivity(c.from, c.to, c.cc, {}, &reason);
    EXPECT_EQ(sensitive, c.address != nullptr) << c.name;
    if (c.address != nullptr) {
      EXPECT_EQ(reason, std::string("sensitive address \"") + c.address +
                            "\" excluded by default HIP2 firewall")
          << c.name;
    } else {
      EXPECT_EQ(reason, "") << c.name;
    }
  }
  std::string reason;
  // With the override set, addresses of the kinds refused above are let through and no reason is
  // given.
  EXPECT_FALSE(CheckEmailSensitivity("payroll@x.com", {"hr@x.com"}, {},
                                     {.AllowSensitiveEmails = true}, &reason));
  EXPECT_EQ(reason, "");
  // Addresses come back in lower case and in the order they were written.
  EXPECT_EQ(extractEmailAddresses("A <A@X.com>, b@y.org"),
            (std::vector<std::string>{"a@x.com", "b@y.org"}));
  EXPECT_TRUE(extractEmailAddresses("   ").empty());
}

// A scope is trimmed and lowercased, and an unknown or empty one becomes "private". Provenance
// flags count only as the JSON value true: the string "true" and the number 1 leave the scope
// alone. Path parts are compared whole, so "Lockbox" forces "private" while "personal_lockbox2"
// does not.
TEST(Guardrails, Visibility) {
  // The result is dereferenced unchecked, so the provenance literals in the table must be valid
  // JSON.
  auto prov = [](const char* json) { return *core::ParseJson(json); };
  struct Case {
    const char* scope;
    const char* path;
    const char* provenance;
    const char* want;
  };
  const Case cases[] = {
      {"Company_Shared", "/home/ann/Lockbox/a.pdf", "{}", "private"},
      {"Company_Shared", "/home/ann/docs/a.pdf", "{}", "company_shared"},
      {" participants ", "", "{}", "participants"},
      {"team", "", "{}", "private"},
      {"", "", "{}", "private"},
      {"company_shared", "", "{\"local_only\":\"true\"}", "company_shared"},
      {"company_shared", "", "{\"local_only\":true}", "private"},
      {"company_shared", "", "{\"lockbox\":true}", "private"},
      {"company_shared", "", "{\"lockbox\":1}", "company_shared"},
      {"company_shared", "", "{\"source_kind\":\" LockBox \"}", "private"},
      {"company_shared", "C:\\Users\\ann\\Local-Only\\a.txt", "{}", "private"},
      {"company_shared", "/x/personal_lockbox2/a", "{}", "company_shared"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnforceVisibility(c.scope, c.path, prov(c.provenance)), c.want)
        << c.scope << " " << c.path << " " << c.provenance;
  }
}

// A lone leading "~" is not enough, and ".tmp" counts at the end of a name in either letter case,
// so "a.tmp.txt" is an ordinary file.
TEST(Guardrails, EditorLockFiles) {
  for (const char* name : {"~$Budget.xlsx", ".~lock.report.odt#", "Draft.TMP"}) {
    EXPECT_TRUE(isTempOfficeFile(name)) << name;
  }
  for (const char* name : {"", "budget.xlsx", "a.tmp.txt", "~budget.xlsx"}) {
    EXPECT_FALSE(isTempOfficeFile(name)) << name;
  }
}

}  // namespace
}  // namespace tessaron::localsearch
