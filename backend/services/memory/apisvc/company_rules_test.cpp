/*
 * Checks which parts of a memory context reach the company rules, and in what form. One test
 * passes no context, one surrounds the wanted fields with data that has to stay out, and one uses
 * near-miss keys and a blank value. The messages are built in memory, so no service is needed.
 */
#include "backend/services/memory/apisvc/company_rules.h"

#include <gtest/gtest.h>

namespace tessaron::memoryapisvc {
namespace {

using ::tessaron::memory::v1::GetMemoryContextResponse;

TEST(ExtractExternalCompanyRulesTest, AbsentContextGivesEmptyRules) {
  emaildraft::CompanyRules rules = ExtractExternalCompanyRules(nullptr);
  EXPECT_TRUE(rules.Company.empty());
  EXPECT_TRUE(rules.WhatWeDo.empty());
  EXPECT_TRUE(rules.ExternalRules.empty());
  EXPECT_TRUE(rules.ForbiddenWords.empty());
  EXPECT_TRUE(rules.PreferredCurrency.empty());
  EXPECT_TRUE(rules.RequiredSignoff.empty());
  EXPECT_TRUE(rules.SenderRole.empty());
}

TEST(ExtractExternalCompanyRulesTest, ReadsOnlyTheThreeExternalFieldsTrimmed) {
  GetMemoryContextResponse memory;
  (*memory.mutable_company())["what_we_do"] = "  We build ships in bottles.\n";
  (*memory.mutable_company())["rules"] = "\tNever quote prices by mail. ";
  (*memory.mutable_company())["name"] = "Bottle Works";
  (*memory.mutable_company())["currency"] = "EUR";
  (*memory.mutable_company())["signoff"] = "Cheers";
  (*memory.mutable_user())["job"] = "\u00a0Head of Sales\u3000";
  (*memory.mutable_user())["name"] = "Ada";
  // The team uses the same key, "rules", as the company, so a lookup in the wrong place would show
  // up in ExternalRules.
  auto* team = memory.add_teams();
  team->set_name("Secret team");
  (*team->mutable_fields())["rules"] = "internal only";
  // The pending entry repeats "what_we_do" in the same way; WhatWeDo has to keep the company's own
  // text.
  auto* pending = memory.add_pending();
  (*pending->mutable_fields())["what_we_do"] = "unapproved";
  memory.add_data_notes()->set_text("private note");

  emaildraft::CompanyRules rules = ExtractExternalCompanyRules(&memory);
  EXPECT_EQ(rules.WhatWeDo, "We build ships in bottles.");
  EXPECT_EQ(rules.ExternalRules, "Never quote prices by mail.");
  // Unicode white space (no-break and ideographic spaces) is trimmed too.
  EXPECT_EQ(rules.SenderRole, "Head of Sales");
  // These stay empty although the company map holds name, currency and signoff entries.
  EXPECT_TRUE(rules.Company.empty());
  EXPECT_TRUE(rules.ForbiddenWords.empty());
  EXPECT_TRUE(rules.PreferredCurrency.empty());
  EXPECT_TRUE(rules.RequiredSignoff.empty());
}

TEST(ExtractExternalCompanyRulesTest, MissingKeysGiveEmptyTexts) {
  GetMemoryContextResponse memory;
  (*memory.mutable_company())["What_We_Do"] = "wrong key case";
  (*memory.mutable_user())["job_title"] = "not the key";
  (*memory.mutable_company())["rules"] = "   ";

  // Keys match exactly, so "What_We_Do" is not found, and a value of blanks trims to the same
  // empty text as a missing key.
  emaildraft::CompanyRules rules = ExtractExternalCompanyRules(&memory);
  EXPECT_EQ(rules.WhatWeDo, "");
  EXPECT_EQ(rules.ExternalRules, "");
  EXPECT_EQ(rules.SenderRole, "");
}

}  // namespace
}  // namespace tessaron::memoryapisvc
