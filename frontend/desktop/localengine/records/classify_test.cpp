/*
 * Pins down the text classifiers by feeding them literal samples and comparing the answers. Most
 * lists of accepted texts are paired with near misses, so that loosening a word boundary or
 * reordering a rule shows up as a failure. The tests share no state, and their order does not
 * matter. The checks are EXPECT macros, so one wrong sample does not hide the ones after it, and
 * the loops stream the sample to identify it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {
namespace {

TEST(Classifiers, Headers) {
  for (const char* h : {"customer id", "line_id", "po number", "id", "invoice #"}) {
    EXPECT_TRUE(isIDHeader(h)) << h;
  }
  // "id" must stand as a word of its own: "paid" ends with it and "idea" and "ids" begin with it,
  // while the underscore in "line_id" separates.
  for (const char* h : {"paid", "idea", "ids"}) EXPECT_FALSE(isIDHeader(h)) << h;
  EXPECT_TRUE(isEntityHeader("report date"));
  EXPECT_TRUE(isStatusHeader("statement"));
  EXPECT_TRUE(isAmountHeader("unit price"));
  EXPECT_FALSE(isAmountHeader("vendor"));
}

TEST(Classifiers, CellValues) {
  EXPECT_FALSE(isExceptionStatus(std::string(37, 'x') + "late"));  // 41 bytes
  EXPECT_TRUE(isExceptionStatus("Past Due "));
  EXPECT_FALSE(isExceptionStatus("plate"));
  EXPECT_TRUE(isExceptionStatus("late fee"));
  EXPECT_TRUE(isGenericStatusWord(" Pending "));
  EXPECT_FALSE(isGenericStatusWord("Acme"));
  // The empty cell belongs on this side, so a false answer also means that the cell holds some
  // text.
  for (const char* v : {"12/03/2024", "$1,200.00", "po-12345", ""}) {
    EXPECT_TRUE(isLikelyNumericOrCode(v)) << v;
  }
  for (const char* v : {"Acme Corp", "PO12"}) EXPECT_FALSE(isLikelyNumericOrCode(v)) << v;
}

TEST(Classifiers, PhrasesAndTopics) {
  // Request cues are whole words.
  for (const char* t : {"The shipment is late", "ETA?", "Follow-up on PO-4411", "please send it",
                        "URGENT: totals"}) {
    EXPECT_TRUE(hasActionRequest(t)) << t;
  }
  // Three of these hide a cue inside a longer word: "eta" in "Beta" and "metadata", "late" in
  // "relates" and "platelet".
  for (const char* t : {"Quarterly numbers", "Beta release notes", "This relates to Q3",
                        "metadata refresh", "platelet counts"}) {
    EXPECT_FALSE(hasActionRequest(t)) << t;
  }
  struct Case {
    const char* text;
    const char* phrase;
    bool want;
  } cases[] = {
      {"invoices due", "invoice", false},
      {"invoice-42", "invoice", true},
      {"x", "", false},
      {"", "x", false},
      {"reinvoice then invoice", "invoice", true},  // a later occurrence counts
      {"caf\xc3\xa9invoice", "invoice", true},      // bytes of a multi-byte character are bounds
  };
  // In "reinvoice then invoice" the match at byte 2 fails because "e" precedes it, so the search
  // must go on to byte 15.
  for (const auto& c : cases) EXPECT_EQ(containsPhrase(c.text, c.phrase), c.want) << c.text;

  std::set<std::string> topics;
  // Underscore, hyphen and dot split words here, and "q3", "report", "final" and "xlsx" yield no
  // topic.
  addTopics(&topics, "Q3_Sales-Report (final).xlsx");
  EXPECT_EQ(topics, std::set<std::string>{"sales"});
  // The set is added to, not replaced: "sales" from the first call stays and its repeat changes
  // nothing.
  addTopics(&topics, "2024 vendor/pricing sales");
  EXPECT_EQ(topics, (std::set<std::string>{"pricing", "sales", "vendor"}));
}

TEST(Classifiers, NonWorkInRuleOrder) {
  struct Case {
    const char* sender;
    const char* subject;
    const char* body;
    bool want;
  } cases[] = {
      {" Chase ", "", "", true},                   // rule 1
      {"", "", "", false},                         // empty
      {"Ann", "Your Amazon.com order", "", true},  // a phrase
      {"Ann", "We haven\u2019t received your payment", "", true},
      {"PayPal", "", "", true},  // a brand as a phrase
      {"paypalish", "", "", false},
      {"Ann", "Paid you back via Venmo.", "", true},  // a brand before punctuation at the end
      {"Ann", "route 2uber", "fedex2 box", false},    // a digit is part of the word
      {"No-Reply Billing", "Invoice 4411 is ready", "", false},  // a work word wins
      {"noreply", "Weekly update", "", true},
      {"noreply", "payroll", "otp 123456", false},  // no code test after a marker
      {"Ann", "Your OTP: 482913", "", true},
      {"Ann", "4829 -- otp", "", true},
      {"Ann", "otp then many words 4829", "", false},
      {"Ann", "Q3 invoices", "Please confirm totals", false},
      // Delivery systems, by their sender alone.
      {"Internet Mail Delivery <postmaster@mail.example.com>",
       "Delivery Notification: Delivery has failed", "", true},
      {"Mail Delivery Subsystem <mailer-daemon@googlemail.com>", "Address not found", "", true},
      {"MAILER DAEMON", "Undeliverable: Q3 numbers", "", true},
      {"Ann", "Mail move", "Ask postmaster@example.com to update the records", false},
  };
  for (const auto& c : cases) {
    // The message omits the body, so a new case needs its own pair of sender and subject to be
    // recognisable when it fails.
    EXPECT_EQ(IsNonWorkPersonalOrAutomated(c.sender, c.subject, c.body), c.want)
        << c.sender << " | " << c.subject;
  }
}

TEST(Classifiers, TrivialAcks) {
  for (const char* t : {"Thanks!", "Sounds good \u2014 see you at 3pm", "?!",
                        "thanks, can you send the file", "OK", "  got it, thanks team  "}) {
    EXPECT_TRUE(isPureTrivialAck(t)) << t;
  }
  // Blank text is no acknowledgement, although bare punctuation such as "?!" is one.
  for (const char* t :
       {"", "   ", "ok I will send it", "Thanks for the 3 invoices", "Please send the Q3 file"}) {
    EXPECT_FALSE(isPureTrivialAck(t)) << t;
  }
  // Starts at 6 bytes and grows by 5, so it passes 71 and stops at 76, using only words accepted
  // in the list above.
  std::string longAck = "thanks";
  while (longAck.size() <= 72) longAck += " team";
  EXPECT_FALSE(isPureTrivialAck(longAck));
}

TEST(Classifiers, UnautomatableWorkAndEffort) {
  for (const char* t :
       {"please post the accrual in NetSuite", "run payroll on Friday", "drive to the warehouse",
        "severance agreement draft", "update the NetSuite dashboard screenshot in the deck",
        "wire transfer to the vendor", "replace the printer"}) {
    EXPECT_TRUE(isUnautomatableWork(t)) << t;
  }
  // Naming NetSuite is not enough; the first list pairs it with posting or updating something.
  for (const char* t : {"summarise the NetSuite export", "send the weekly recap", ""}) {
    EXPECT_FALSE(isUnautomatableWork(t)) << t;
  }
  // Repeats do not add up: two forms of "reconcile" and two spellings of "invoice" give 2, not 4.
  EXPECT_EQ(countOperationalEffortCues("Reconcile the invoice; reconciliation of the INVOICE"), 2);
  EXPECT_EQ(countOperationalEffortCues("lunch"), 0);
}

}  // namespace
}  // namespace tessaron::localengine
