/*
 * Tests that an index built from one run's evidence tells backed texts, receipts and words from
 * unbacked ones, and that an upgrade replaces a base tour's fields only where a model tour's pass
 * its checks. The evidence fixture goes through the index builder for the first kind of test and
 * through the upgrade for the second. Several index tests set the result against a slower
 * reference: regex passes, a scan of the corpus, one registration per item, or an index without a
 * limit. Random inputs use fixed seeds, so the drawn texts repeat from run to run.
 */
#include "frontend/desktop/localengine/tour/provenance.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {
namespace {

using Strings = std::vector<std::string>;

// One run's evidence: a scanned workbook, a peeked sheet with a money card, two share cards and
// a chart, a meeting, an e-mail thread with Dana and a chat channel.
struct Evidence {
  localfs::ScanResult scan;
  // Held through a pointer so that the raw pointer in the list below keeps its target if the
  // fixture is moved. Tests edit this object after construction, and the next index or upgrade
  // sees the edit.
  std::unique_ptr<SheetIntel> sheet = std::make_unique<SheetIntel>();
  std::vector<const SheetIntel*> sheets;
  BrowserSignals signals;
  CompanyHarness company;

  Evidence() {
    localfs::FileEntry f;
    f.Path = "/home/u/Finance/Vendor_Invoices.xlsx";
    f.Name = "Vendor_Invoices.xlsx";
    scan.Spreadsheets.push_back(f);
    localfs::FileEntry cloud;
    cloud.Name = "Secret_Budget.xlsx";
    // This flag alone sets the entry apart from the first one; GroundedTexts expects its name to
    // stay unknown to the index.
    cloud.CloudOnly = true;
    scan.Spreadsheets.push_back(cloud);

    sheet->FileName = "Vendor_Invoices.xlsx";
    // 12,350 is picked for its rounding: 12350 / 100 is 123.5, which rounds to 124, so $12.4k must
    // be accepted and $12.5k refused.
    localwatch::KPICard money{"k1", "Open balance", "$12,350", 12350.0, "", "", "", "", "", ""};
    // The share cards carry a fraction as their number and a percentage as their text, so a claim
    // of 37% has to match a card whose number is 0.37.
    localwatch::KPICard share{"k2", "On-time rate", "37%", 0.37, "", "", "", "", "", ""};
    localwatch::KPICard half{"k3", "Dispute rate", "37.5%", 0.375, "", "", "", "", "", ""};
    sheet->Snapshot.KPIs = std::vector<localwatch::KPICard>{money, share, half};
    sheets.push_back(sheet.get());

    MeetingSignal m;
    m.Title = "Vendor sync";
    // The figure has no currency sign. It may back "12,400" but not "$12.4k", which GroundedTexts
    // checks after removing the cards.
    m.Transcript = "We still owe Acme the revised totals. Plain figure 12,400 came up.";
    m.Participants = {"Priya Shah <priya.shah@corp.io>"};
    signals.Meetings.push_back(m);
    EmailSignal e;
    e.Sender = "Dana Ruiz <dana@acme.example>";
    e.Subject = "Invoice totals";
    e.Snippet = "Can you send the totals before Friday?";
    signals.Emails.push_back(e);
    ChatSignal c;
    c.Channel = "#finance-ops";
    c.Sender = "Lee";
    c.Text = "the totals are in the workbook";
    signals.Chats.push_back(c);
    TeamRoleHint role;
    role.Person = "Priya Shah <priya.shah@corp.io>";
    // The huddle part of the upgrade depends on an internal role; one test below turns this off
    // and expects the base huddle to stay.
    role.IsInternal = true;
    company.TeamRoles.push_back(role);
  }

  // Builds a new index from the present state on each call, so a test must change the evidence
  // first and call this afterwards. A tour passed here adds its own receipts to what counts as
  // known.
  TourProvenanceIndex Index(const TourPersonalization* tour = nullptr) const {
    return buildTourProvenanceIndexValue(sheets, &company, tour, scan, signals);
  }
};

TEST(TourProvenance, GroundedTexts) {
  Evidence ev;
  TourProvenanceIndex ix = ev.Index();

  Evidence chart;
  // With the cards gone, the chart values are the sheet's only figures, so the rows that use this
  // index show what a chart alone can back.
  chart.sheet->Snapshot.KPIs.reset();
  localwatch::ChartSeries s;
  s.Values = std::vector<double>{12400.0, 0.42};
  chart.sheet->Snapshot.Series = std::vector<localwatch::ChartSeries>{s};
  TourProvenanceIndex chartIx = chart.Index();

  struct Case {
    const char* text;
    bool want;
    // Which evidence answers the row: the same sentence can be judged by the cards or by the
    // chart.
    const TourProvenanceIndex* ix;
  };
  const Case cases[] = {
      {"About $12.4k is still open.", true, &ix},  // 12,350 rounded to hundreds
      {"About $12,350 is still open.", true, &ix},
      {"About $12.5k is still open.", false, &ix},
      {"About $12.4k is still open.", true, &chartIx},  // a chart value is a money amount
      {"On-time rate is 42%.", true, &chartIx},         // a chart share
      {"On-time rate is 37%.", true, &ix},              // a share card of 0.37
      {"Disputes are 37.5% of the total.", true, &ix},  // 0.375
      {"Disputes are 38% of the total.", false, &ix},   // only the rounded share matches
      {"Disputes are 36% of the total.", false, &ix},
      {"Send 3 totals today.", true, &ix},  // a lone digit needs no evidence
      {"Send 42 totals today.", false, &ix},
      {"Hi Dana, the totals are attached.", true, &ix},  // a known person
      {"Hi Team, the totals are attached.", true, &ix},  // a benign word
      {"Hi Marco, the totals are attached.", false, &ix},
      {"Sharing Vendor_Invoices.xlsx with Priya.", true, &ix},
      {"Sharing VENDOR_INVOICES.XLSX now.", true, &ix},
      {"Sharing Q4_Forecast.xlsx now.", false, &ix},
      {"Sharing Secret_Budget.xlsx now.", false, &ix},  // cloud-only: never scanned
      {"Use Bearer abcdefghijklmnopqrstuvwxyz123456 to log in.", false, &ix},
      {"Open /home/u/Finance/Vendor_Invoices.xlsx now.", false, &ix},
      {"   ", false, &ix},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ix->isGroundedText(c.text), c.want) << c.text;

  // A money figure standing only as a plain number grounds no money amount.
  Evidence plain;
  // Leaves the transcript's bare 12,400 as the only figure near the claim, so the two checks
  // differ just in the dollar sign.
  plain.sheet->Snapshot.KPIs.reset();
  EXPECT_FALSE(plain.Index().isGroundedText("About $12.4k is still open."));
  EXPECT_TRUE(plain.Index().isGroundedText("About 12,400 came up."));
}

// The amounts, percentages and numbers an index registers are those the patterns find, with their
// thousands and hundreds, however the amounts and the bytes about them are written.
TEST(TourProvenance, AmountsAsThePatternFindsThem) {
  // The letters and the underscore test where a number may end. In "$45g" the digits run into a
  // word and nothing matches, while "$45.3kg" falls back to 45, because the point after it is a
  // word boundary. RE2 counts only ASCII word characters there, so "é" ends a number too.
  const Strings pieces = {"$",  "€", "£", " ", "  ", "\t", "1", "45", "0",       ",",      ".",
                          ".5", "k", "M", "b", "x",  "g",  "_", "%",  "$12,350", "$45.3k", "é"};
  const re2::RE2 money(R"([$€£]\s*(\d[\d,]*(?:\.\d+)?)\s*([kKmMbB])?\b)");
  const re2::RE2 percent(R"(\b(\d[\d,]*(?:\.\d+)?)%)");
  // Commas count here only before groups of three digits, so "1,45" reads as 1 and 45, whereas the
  // two patterns above take any run of digits and commas.
  const re2::RE2 plain(R"(\b(\d+(?:,\d{3})*(?:\.\d+)?)([kKmMbB])?\b)");
  std::mt19937 rng(5);
  // Turns a rounded value back into key form by the same parser, so that expected keys and index
  // keys share one format, such as "12000.00".
  auto key = [](double v) { return parseMagnitudeKey(std::to_string(v), "")->key; };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (int i = 0; i < 24; ++i) text += pieces[rng() % pieces.size()];
    std::set<std::string> want;
    re2::StringPiece in(text), number, scale;
    // Each match is cut off the front of the view, so matches do not overlap. The captured pieces
    // point into the text, which has to stay unchanged while they are used.
    while (re2::RE2::FindAndConsume(&in, money, &number, &scale)) {
      auto k = parseMagnitudeKey(std::string_view(number.data(), number.size()),
                                 std::string_view(scale.data(), scale.size()));
      if (!k) continue;
      want.insert(k->key);
      // An amount of 1000 or more also stands for its rounded forms: 12,350 adds 12000.00 and
      // 12400.00 to its own 12350.00. Smaller amounts add only themselves.
      if (std::fabs(k->value) >= 1000) {
        want.insert(key(std::round(k->value / 1000) * 1000));
        want.insert(key(std::round(k->value / 100) * 100));
      }
    }
    std::set<std::string> wantPercent;
    in = re2::StringPiece(text);
    while (re2::RE2::FindAndConsume(&in, percent, &number)) {
      auto k = parseMagnitudeKey(std::string_view(number.data(), number.size()), "");
      if (!k) continue;
      // A percentage is stored as written, to one decimal and as a whole number, so 37.5% gives
      // 37.50 and 38.00. The set of numbers further down takes only the value as written.
      wantPercent.insert(k->key);
      wantPercent.insert(key(std::round(k->value * 10) / 10));
      wantPercent.insert(key(std::round(k->value)));
    }
    // Numbers: the amounts' keys, the percentages' own values, and every number's value, its
    // thousands and its written form (lone digits aside).
    std::set<std::string> wantNumbers = want;
    in = re2::StringPiece(text);
    while (re2::RE2::FindAndConsume(&in, percent, &number)) {
      if (auto k = parseMagnitudeKey(std::string_view(number.data(), number.size()), "")) {
        wantNumbers.insert(k->key);
      }
    }
    in = re2::StringPiece(text);
    while (re2::RE2::FindAndConsume(&in, plain, &number, &scale)) {
      std::string token;
      for (char c : std::string_view(number.data(), number.size())) {
        if (c != ',') token += c;
      }
      // A lone digit is too common to count as evidence, but one with a scale letter is kept: "5"
      // is skipped here, while "5k" adds 5000.00 and "5k". A digit with a currency sign or a
      // percent sign has already come in through the passes above.
      if (token.size() == 1 && scale.empty()) continue;
      auto k = parseMagnitudeKey(std::string_view(number.data(), number.size()),
                                 std::string_view(scale.data(), scale.size()));
      if (k) {
        wantNumbers.insert(k->key);
        // Plain numbers get their thousands but not their hundreds, unlike amounts: 12350 adds
        // 12000.00 and no 12400.00.
        if (std::fabs(k->value) >= 1000)
          wantNumbers.insert(key(std::round(k->value / 1000) * 1000));
      }
      // The written form goes in without commas and in lower case, so "12,350" is also known as
      // "12350" and "45.3K" as "45.3k". It is added even if the value has no key.
      wantNumbers.insert(core::ToLower(token + std::string(scale.data(), scale.size())));
    }
    // The random text is the only evidence: no sheets, harness or tour, and an empty scan.
    // Whatever the sets hold must therefore come from it.
    BrowserSignals signals;
    MeetingSignal meeting;
    meeting.Transcript = text;
    signals.Meetings.push_back(meeting);
    localfs::ScanResult scan;
    const TourProvenanceIndex ix =
        buildTourProvenanceIndexValue({}, nullptr, nullptr, scan, signals);
    // Equal sizes together with every expected key being present prove the sets equal, and a
    // missing key is named in the failure message.
    EXPECT_EQ(ix.knownNumbers.size(), wantNumbers.size()) << text;
    for (const auto& k : wantNumbers) EXPECT_EQ(ix.knownNumbers.count(k), 1u) << text << " " << k;
    EXPECT_EQ(ix.knownCurrencyMags.size(), want.size()) << text;
    for (const auto& k : want) EXPECT_EQ(ix.knownCurrencyMags.count(k), 1u) << text << " " << k;
    EXPECT_EQ(ix.knownPercentMags.size(), wantPercent.size()) << text;
    for (const auto& k : wantPercent) EXPECT_EQ(ix.knownPercentMags.count(k), 1u) << text << k;
  }
}

// A key is the value with its scale applied, at two decimals. Spaces around either part and commas
// in the number are ignored, and an unknown scale such as "x" or "kb" leaves the value as it is.
// There is no key for a number that is empty, only partly numeric or not finite, nor for one that
// overflows on scaling, as 1e308 with "b" does.
TEST(TourProvenance, MagnitudeKeys) {
  struct Case {
    const char* number;
    const char* scale;
    const char* want;  // null: no key
  };
  const Case cases[] = {
      {"12,350", "", "12350.00"},  {" 12.4 ", "K", "12400.00"},  {"1.5", "m", "1500000.00"},
      {"2", "b", "2000000000.00"}, {"0.375", "x", "0.38"},       {"1,,2", "", "12.00"},
      {"", "k", nullptr},          {",", "", nullptr},           {"NaN", "", nullptr},
      {"1e400", "", nullptr},      {"inf", "", nullptr},         {"1e308", "b", nullptr},
      {"12a", "", nullptr},        {"2", " \u212A ", "2000.00"},  // the Kelvin sign lowers to k
      {"2", "kb", "2.00"},
  };
  for (const Case& c : cases) {
    auto got = parseMagnitudeKey(c.number, c.scale);
    // Stops at the first row where a key is present against expectation or missing; only rows with
    // a key go on to compare it.
    ASSERT_EQ(got.has_value(), c.want != nullptr) << c.number;
    if (got) {
      EXPECT_EQ(got->key, c.want) << c.number;
    }
  }
}

TEST(TourProvenance, ReceiptsAndWords) {
  Evidence ev;
  TourPersonalization base;
  // A base tour holding just one receipt, so the first check below passes by that receipt, matched
  // without regard to case.
  base.Inbox = TourInboxSample{};
  base.Inbox->SourceReceipts = {"Email thread with Dana"};
  TourProvenanceIndex ix = ev.Index(&base);
  EXPECT_TRUE(ix.isGroundedSourceReceipt("email thread with dana"));  // a base receipt
  // The file is Vendor_Invoices.xlsx; its title form, without underscore and extension, must be
  // known as well.
  EXPECT_TRUE(ix.isGroundedSourceReceipt("Vendor Invoices"));         // a human title
  EXPECT_TRUE(ix.isGroundedSourceReceipt("Notes from Vendor sync"));  // holds a meeting title
  EXPECT_TRUE(ix.isGroundedSourceReceipt("Thread in #finance-ops"));
  EXPECT_FALSE(ix.isGroundedSourceReceipt("A thread somewhere"));
  EXPECT_FALSE(ix.isGroundedSourceReceipt("Call with Marco Polo"));
  EXPECT_TRUE(ix.isWordGroundedOrBenign("Acme"));
  EXPECT_TRUE(ix.isWordGroundedOrBenign("friday"));
  EXPECT_TRUE(ix.isWordGroundedOrBenign("priya"));  // a person word
  // Words match whole: "acm" is only the start of "Acme" and does not count.
  EXPECT_FALSE(ix.isWordGroundedOrBenign("acm"));
  // A blank phrase claims nothing and passes, whereas GroundedTexts expects a blank text to be
  // refused.
  EXPECT_TRUE(ix.isPhraseGrounded("  "));
}

// The word index answers as a scan of the corpus would, also where non-ASCII letters, digits
// and punctuation touch a word.
TEST(TourProvenance, WordIndexAgreesWithAScanOfTheCorpus) {
  // Words that are each other's prefixes or suffixes, or touch digits, signs and accented or
  // Japanese characters, so the drawn text has many places where a match must stop at the right
  // edge.
  const Strings pieces = {"café",  "cafés",   "écafé",    "naïve",      "über",
                          "x1",    "1x",      "o'brien",  "zürich-ops", "data",
                          "datas", "mdata",   "€data",    "data€",      "ÄDATA",
                          "q3",    "q3-plan", "日本data", "data日本",   "straße"};
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    // A bare index with one registered text: no person or file is known, so apart from the benign
    // words only the corpus can back a word.
    TourProvenanceIndex ix;
    std::string text;
    for (int i = 0; i < 12; ++i) {
      text += pieces[rng() % pieces.size()];
      text += " .,;'-"[rng() % 6];
    }
    ix.registerText(text);
    Strings probes = pieces;
    // Fragments of the pieces, such as "caf" from "café" or "rich" from "zürich-ops". Whether such
    // a fragment counts as a word depends on how the bytes beside it are treated.
    for (const char* w : {"caf", "ve", "na", "ber",  "x",    "1", "o", "brien", "z",    "rich",
                          "ops", "q",  "3",  "plan", "stra", "e", "ß", "日本",  "data", "DATA"}) {
      probes.emplace_back(w);
    }
    for (const auto& w : probes) {
      std::string lw = core::ToLower(w);
      // The reference answer. The probe is lowered first because the corpus is held in lower case.
      bool scan = containsPhrase(ix.corpusLower(), lw);
      bool benignOrPerson = tourBenignWords().count(lw) > 0;
      // A benign word is accepted whatever the corpus holds, so it would show nothing about the
      // agreement of the two lookups.
      if (benignOrPerson) continue;
      EXPECT_EQ(ix.isWordGroundedOrBenign(w), scan) << "word " << w << " in " << text;
    }
  }
}

// The scan's evidence with many files of one name: registering each name and text once and only
// copying it into the corpus after that gives the index every registration would, for a full
// index and for one limited to asked texts.
TEST(TourProvenance, ScanEvidenceOfRepeatedNamesIsWhatEachRegistrationGives) {
  localfs::ScanResult scan;
  // Repeats both near and far apart, a name with spaces around it, an empty one, one that is only
  // an extension, and names that carry amounts or shares and so fill the number sets too.
  const Strings names = {"Orders 12.csv",
                         "Budget_2024-Q3.xlsx",
                         "Orders 12.csv",
                         " Book1.xlsx ",
                         ".xlsx",
                         "Zürich €3m.xlsx",
                         "Book1.xlsx",
                         "Orders 12.csv",
                         "",
                         "Budget_2024-Q3.xlsx",
                         "37% margin.csv"};
  for (size_t i = 0; i < names.size(); ++i) {
    localfs::FileEntry f;
    f.Name = names[i];
    // Only the padded " Book1.xlsx " is cloud-only. Its skip must not spread to "Book1.xlsx"
    // further on, which is a local file and has to register.
    f.CloudOnly = i == 3;
    scan.Spreadsheets.push_back(f);
  }
  for (const char* n : {"Orders", "Budget", "Orders"}) {
    localfs::RecurringCluster c;
    c.DisplayName = n;
    // Gives "Orders 12.csv" again, now from a cluster, so the same name reaches the index from
    // more than one kind of source.
    c.LatestFile.Name = std::string(n) + " 12.csv";
    scan.Clusters.push_back(c);
  }
  localfs::DashboardCandidate sg;
  sg.Title = "Orders";
  sg.Subtitle = "37% margin";
  sg.PrimaryFile = "Orders 12.csv";
  // The same suggestion twice; its title repeats a cluster's name and its file a spreadsheet's.
  scan.Suggestions = {sg, sg};

  // The reference: every item registered in turn, with repeats. The order, spreadsheets then
  // clusters then suggestions, matters because the corpora are compared as whole strings.
  auto everyRegistration = [&](TourProvenanceIndex& ix) {
    for (const auto& f : scan.Spreadsheets) {
      if (!f.CloudOnly) ix.registerFile(f.Name);
    }
    for (const auto& c : scan.Clusters) {
      ix.registerText(c.DisplayName);
      ix.registerFile(c.LatestFile.Name);
    }
    for (const auto& s : scan.Suggestions) {
      ix.registerText(s.Title);
      ix.registerText(s.Subtitle);
      ix.registerFile(s.PrimaryFile);
    }
  };
  // Copies the index's lookup sets into ordered ones, so that only their contents are compared.
  auto sets = [](const TourProvenanceIndex& ix) {
    std::vector<std::set<std::string>> out;
    for (const TourProvenanceIndex::Set* s : {&ix.knownFiles, &ix.knownHumanFiles, &ix.knownNumbers,
                                              &ix.knownCurrencyMags, &ix.knownPercentMags}) {
      out.emplace_back(s->begin(), s->end());
    }
    return out;
  };
  const Strings asked = {"Orders 12 is on track", "Budget Q3 at 37%", "Zürich margin"};
  for (bool limited : {false, true}) {
    TourProvenanceIndex once, each;
    // The limit is set on both indexes before any evidence goes in.
    if (limited) {
      once.answerOnlyFor(asked);
      each.answerOnlyFor(asked);
    }
    registerScanEvidence(&once, scan);
    everyRegistration(each);
    // An exact match means that a repeated text must still stand in the corpus as often as it was
    // registered, and in the same place.
    EXPECT_EQ(once.corpusLower(), each.corpusLower()) << limited;
    EXPECT_EQ(sets(once), sets(each)) << limited;
    for (const auto& q : asked) {
      EXPECT_EQ(once.isGroundedText(q), each.isGroundedText(q)) << q;
    }
  }
}

// An index limited to the texts it will check answers them exactly as the full index does:
// words at non-ASCII edges, amounts with commas and scale letters, shares, rounded figures and
// digit tokens, in the evidence and in the texts.
TEST(TourProvenance, LimitedIndexAnswersAsTheFullIndex) {
  // Mixes names, greetings, figures in several spellings, malformed numbers such as "1,,2" and
  // "1e400", file names with unknown or cut extensions, and form feeds inside names. Used for
  // evidence and questions alike, they make chance matches frequent.
  const Strings pieces = {
      "Dana",       "Priya",     "Marco",  "Lee",       "Café",   "Zürich",     "\u212Aim",
      "Hi Kim",     "İris",      "Hi",     "with",      "from",   "totals",     "12,400",
      "12,350",     "12.4k",     "$12.4k", "$12,350",   "€3m",    "£0.5b",      "37%",
      "37.5%",      "0.37",      "1,,2",   "7",         "007",    "2024",       "1e400",
      "12400.",     "Dana's",    "Lee’s",  "x1",        "日本",   "Marco\fLee", "Hi Marco\fLee",
      "\t",         "$45.3k",    "45.3k",  "$45,300",   "€ 2.5M", "$3.75b",     "12.5%",
      "45.3K%",     "$45 k",     "$7 kg",  "$1,000,",   "$4.5x",  "$12400",     "Budget.XLSX",
      "totals.csv", "notes.doc", "a.pd",   "report.pdf"};
  std::mt19937 rng(11);
  // Joins random pieces with one separator each and sometimes a further space. An apostrophe or
  // hyphen as separator ties neighbouring pieces together.
  auto draw = [&](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      text += pieces[rng() % pieces.size()];
      text += " .,;'-"[rng() % 6];
      if (rng() % 3 == 0) text += ' ';
    }
    return text;
  };
  // Counted over the whole test, so that the end can show that both answers occurred; single
  // blocks also check how far the first one grew.
  int groundedSeen = 0, ungroundedSeen = 0;
  auto compare = [&](const BrowserSignals& signals, const Strings& asked) {
    localfs::ScanResult scan;
    const TourProvenanceIndex full =
        buildTourProvenanceIndexValue({}, nullptr, nullptr, scan, signals);
    // Same evidence as the full index; the only difference is the list of texts it will be asked.
    const TourProvenanceIndex limited =
        buildTourProvenanceIndexValue({}, nullptr, nullptr, scan, signals, &asked);
    for (const auto& q : asked) {
      const bool grounded = full.isGroundedText(q);
      EXPECT_EQ(limited.isGroundedText(q), grounded) << q;
      EXPECT_EQ(limited.isGroundedSourceReceipt(q), full.isGroundedSourceReceipt(q)) << q;
      (grounded ? groundedSeen : ungroundedSeen) += 1;
    }
  };
  // Lowering the Kelvin sign gives an ASCII letter, so this corpus holds "kim" as a word.
  {
    BrowserSignals signals;
    MeetingSignal meeting;
    // The Kelvin sign takes three bytes and its lower case "k" one, so positions in the text and
    // in its lowered form drift apart after it.
    meeting.Transcript = "Notes from \u212Aim, then \u212Aim's 12.4k";
    signals.Meetings.push_back(meeting);
    compare(signals, {"Hi Kim", "Kim's $12.4k"});
    // Only the greeting is backed. The second text asks for $12.4k, and the transcript's 12.4k has
    // no currency sign.
    EXPECT_EQ(groundedSeen, 1);
  }
  // A plain figure grounds itself and its thousands, not its hundreds.
  {
    BrowserSignals signals;
    MeetingSignal meeting;
    meeting.Transcript = "Balance 12350 then 987";
    signals.Meetings.push_back(meeting);
    const int before = groundedSeen;
    compare(signals, {"About 12,000", "About 12,400", "987", "12350"});
    // 12350 / 1000 is 12.35 and rounds to 12, which backs 12,000; "987" and "12350" stand as
    // written. "12,400" would need the hundreds, so three of the four count.
    EXPECT_EQ(groundedSeen, before + 3);
  }
  // A word at every place about the edges of the 64-byte blocks the text is split in, also
  // ending the text; only the first text is grounded.
  for (size_t at = 0; at < 140; ++at) {
    BrowserSignals signals;
    MeetingSignal meeting;
    // The offsets cross the block edges at 64 and 128. The trailing hyphens vary from none to two,
    // so every third text ends right after the name.
    meeting.Transcript = std::string(at, '-') + "Priya" + std::string(at % 3, '-');
    signals.Meetings.push_back(meeting);
    // Digits inside a word are no number, wherever the word is.
    meeting.Transcript = std::string(at, '-') + "q12345";
    signals.Meetings.push_back(meeting);
    const int before = groundedSeen;
    compare(signals, {"Hi Priya", "12,345"});
    // Besides agreeing, the answers must be right: the name is found at every offset, and the
    // digits of "q12345" do not back 12,345.
    EXPECT_EQ(groundedSeen, before + 1) << at;
    // Signs, shares and file names found in the same pass as the words, about the block edges.
    BrowserSignals money;
    // The euro sign is three bytes long, so moving the text one byte at a time puts a block edge
    // before, inside and after it in turn.
    meeting.Transcript = std::string(at, '-') + "\u20AC12.4k and 37% in totals.xlsx";
    money.Meetings.push_back(meeting);
    // Here only agreement is checked. The list also asks for things the evidence lacks: the
    // greeted name, and the same amount under another currency sign.
    compare(money, {"Hi Priya", "\u20AC12.4k", "37%", "totals.xlsx", "\u00A312.4k"});
  }
  for (int round = 0; round < 60; ++round) {
    BrowserSignals signals;
    for (int m = 0; m < 3; ++m) {
      MeetingSignal meeting;
      meeting.Title = draw(2);
      // The transcript grows from 12 to 71 pieces over the rounds, so short and long texts are
      // both covered.
      meeting.Transcript = draw(12 + round);  // runs across 64-byte blocks too
      meeting.Participants = {draw(2)};
      signals.Meetings.push_back(meeting);
    }
    ChatSignal chat;
    chat.Sender = draw(1);
    chat.Text = draw(10);
    signals.Chats.push_back(chat);
    Strings asked;
    for (int q = 0; q < 6; ++q) asked.push_back(draw(8));
    // One round in four asks no number, so the evidence's numbers are not registered at all.
    if (round % 4 == 0) {
      // Removes the ASCII digits but leaves signs, points and scale letters, so leftovers such as
      // "$.k" are still asked.
      for (auto& q : asked) {
        std::string kept;
        for (char c : q) {
          if (c < '0' || c > '9') kept += c;
        }
        q = kept;
      }
    }
    compare(signals, asked);
  }
  // Both answers came up, so the comparison covered each.
  EXPECT_GT(groundedSeen, 0);
  EXPECT_GT(ungroundedSeen, 0);
}

// ---- The upgrade ----------------------------------------------------------------------------

TourPersonalization BaseTour() {
  // A base with all four sections filled, so whichever section of a model is refused has something
  // to fall back on.
  TourPersonalization t;
  TourInboxSample in;
  in.Recipient = "Dana Ruiz";
  in.Subject = "Invoice totals";
  in.DefaultDraft = "Hi Dana, the totals are attached.";
  in.ShorterDraft = "Totals attached.";
  in.DetailChip = "Add totals";
  in.DetailDraft = "Hi Dana, the totals are attached with the open balance.";
  in.EffortSummary = "Pulled the totals from the workbook.";
  in.SourceReceipts = {"Email thread with Dana"};
  t.Inbox = in;
  t.Task = TourTaskSample{"Send the totals",
                          "Totals after each sync",
                          "Email",
                          "After each meeting",
                          {"Open the workbook", "Check the totals", "Draft the reply"},
                          "Totals ready for review"};
  TourSpreadsheetSample sheet;
  sheet.Title = "Vendor Invoices";
  sheet.FileName = "Vendor_Invoices.xlsx";
  t.Spreadsheet = sheet;
  // The teammate is also the internal role in the evidence, which lets the huddle pass its gate in
  // the usual case.
  t.Huddle = TourHuddleSample{
      {"Priya Shah"}, "We still owe Acme the revised totals.", "Draft the totals note"};
  return t;
}

// Runs the upgrade where a result is expected. A null harness means the fixture's own, so a test
// of a missing harness has to call the function directly. A missing result is reported and
// replaced by an empty tour, because ASSERT cannot be used in a function that returns a value.
TourPersonalization Upgrade(const Evidence& ev, const TourPersonalization& base,
                            const TourPersonalization& model,
                            const CompanyHarness* company = nullptr) {
  auto got = upgradeTourPersonalizationWithLLM(
      base, model, ev.sheets, company ? company : &ev.company, ev.scan, ev.signals);
  EXPECT_TRUE(got.has_value());
  return got.value_or(TourPersonalization{});
}

TEST(TourUpgrade, WithoutBothToursTheBaseStands) {
  Evidence ev;
  TourPersonalization base = BaseTour();
  base.AbstentionReason = "";
  auto a = upgradeTourPersonalizationWithLLM(base, std::nullopt, ev.sheets, &ev.company, ev.scan,
                                             ev.signals);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Inbox->DefaultDraft, base.Inbox->DefaultDraft);
  // The rule is not symmetric: without a model the base comes back, but without a base there is no
  // result, even if a model is given.
  EXPECT_FALSE(upgradeTourPersonalizationWithLLM(std::nullopt, base, ev.sheets, &ev.company,
                                                 ev.scan, ev.signals));
  TourPersonalization model = BaseTour();
  model.Inbox.reset();
  model.AbstentionReason = "no_connected_work_threads";
  // The model's reason for abstaining is not carried over when a base exists.
  EXPECT_EQ(Upgrade(ev, base, model).AbstentionReason, "");
}

TEST(TourUpgrade, InboxDrafts) {
  Evidence ev;
  const TourPersonalization base = BaseTour();
  struct Case {
    const char* name;
    std::string defaultDraft, shorterDraft;
    std::string wantDefault, wantShorter;
  };
  // Every claim is backed: Dana from the e-mail, the workbook from the scan, and $12.4k from the
  // card of 12,350.
  const std::string grounded = "Hi Dana, the totals from Vendor_Invoices.xlsx show $12.4k open.";
  const std::string longShort(150, 'a');
  // The default draft loses its closing bracketed note. A refused default leaves the base default
  // in place, and with an empty shorter draft the base's shorter one too. If only the shorter
  // draft is refused, one is derived from the accepted default, so the two still belong together.
  // In the last row the false amount stands near the front, so cutting the text to length does not
  // remove it.
  const Case cases[] = {
      {"both taken", grounded + " [Draft only — approve to send]", "Totals: $12.4k open.", grounded,
       "Totals: $12.4k open."},
      {"unseen workbook", "Hi Dana, see Q4_Forecast.xlsx.", "", base.Inbox->DefaultDraft,
       base.Inbox->ShorterDraft},
      {"auto-send claim", "Hi Dana, I have sent the totals already.", "", base.Inbox->DefaultDraft,
       base.Inbox->ShorterDraft},
      {"shorter derived", grounded, "Totals: $99.9k open.", grounded,
       buildShorterTourDraft(grounded, base.Inbox->Recipient)},
      {"long ungrounded shorter", grounded, "Totals $99.9k " + longShort, grounded,
       buildShorterTourDraft(grounded, base.Inbox->Recipient)},
  };
  for (const Case& c : cases) {
    TourPersonalization model;
    model.Inbox = TourInboxSample{};
    model.Inbox->DefaultDraft = c.defaultDraft;
    model.Inbox->ShorterDraft = c.shorterDraft;
    TourPersonalization got = Upgrade(ev, base, model);
    EXPECT_EQ(got.Inbox->DefaultDraft, c.wantDefault) << c.name;
    EXPECT_EQ(got.Inbox->ShorterDraft, c.wantShorter) << c.name;
    // The model leaves the recipient empty, and the base's must survive.
    EXPECT_EQ(got.Inbox->Recipient, base.Inbox->Recipient) << c.name;
  }

  // A grounded shorter draft over 140 characters is cut to 139 and "…" before it is tested.
  TourPersonalization model;
  model.Inbox = TourInboxSample{};
  // Adds seven characters at a time up to 154. The cut at 139 falls after 19 full repeats and one
  // "totals" (133 + 6), so no space is left before the "…", which counts as one character.
  std::string words;
  while (core::RuneCount(words) < 150) words += "totals ";
  model.Inbox->ShorterDraft = words;
  TourPersonalization got = Upgrade(ev, base, model);
  EXPECT_EQ(core::RuneCount(got.Inbox->ShorterDraft), 140u);
  EXPECT_TRUE(core::HasSuffix(got.Inbox->ShorterDraft, "…"));
}

TEST(TourUpgrade, DetailChipAndReceipts) {
  Evidence ev;
  const TourPersonalization base = BaseTour();
  TourPersonalization model;
  model.Inbox = TourInboxSample{};
  model.Inbox->DetailChip = "Add the open totals now";
  model.Inbox->DetailDraft = "Hi Dana, the totals are attached.";
  EXPECT_EQ(Upgrade(ev, base, model).Inbox->DetailChip, "Add the open totals now");
  // Five words passed above and six are too many. The draft is backed by itself, yet it is refused
  // with its chip: the two are taken or left together.
  model.Inbox->DetailChip = "Add the open totals right now";  // six words
  TourPersonalization got = Upgrade(ev, base, model);
  EXPECT_EQ(got.Inbox->DetailChip, base.Inbox->DetailChip);
  EXPECT_EQ(got.Inbox->DetailDraft, base.Inbox->DetailDraft);

  struct Case {
    const char* name;
    Strings receipts;
    Strings want;
  };
  // At most three receipts are kept. One unbacked entry turns the whole list down instead of being
  // dropped from it. A repeat, compared without regard to case, takes up no place, so the fourth
  // entry moves up. A full path is refused even though its file is known.
  const Case cases[] = {
      {"first three of four",
       {"Vendor sync", "Vendor Invoices", "Thread in #finance-ops", "Email thread with Dana"},
       {"Vendor sync", "Vendor Invoices", "Thread in #finance-ops"}},
      {"second ungrounded",
       {"Vendor sync", "A thread somewhere", "Vendor Invoices"},
       base.Inbox->SourceReceipts},
      {"repeat skipped",
       {"Vendor sync", "VENDOR SYNC", "Vendor Invoices", "Email thread with Dana"},
       {"Vendor sync", "Vendor Invoices", "Email thread with Dana"}},
      {"raw path", {"/home/u/Finance/Vendor_Invoices.xlsx"}, base.Inbox->SourceReceipts},
  };
  for (const Case& c : cases) {
    TourPersonalization m;
    m.Inbox = TourInboxSample{};
    m.Inbox->SourceReceipts = c.receipts;
    EXPECT_EQ(Upgrade(ev, base, m).Inbox->SourceReceipts, c.want) << c.name;
  }
}

TEST(TourUpgrade, TaskSpreadsheetAndHuddle) {
  Evidence ev;
  const TourPersonalization base = BaseTour();
  const Strings good = {"Open Vendor_Invoices.xlsx", "Check the open balance", "Draft the reply"};
  struct Case {
    const char* name;
    Strings steps;
    Strings want;
  };
  // Steps are taken only as a set of exactly three, all of them backed; otherwise the base's three
  // stay, with no mixing of the two lists.
  const Case cases[] = {
      {"three grounded", good, good},
      {"two", {good[0], good[1]}, base.Task->Steps},
      {"four", {good[0], good[1], good[2], good[2]}, base.Task->Steps},
      {"one ungrounded", {good[0], "Call Marco Polo", good[2]}, base.Task->Steps},
  };
  for (const Case& c : cases) {
    TourPersonalization m;
    m.Task = TourTaskSample{};
    m.Task->Steps = c.steps;
    // Set in every row, to show that the title is judged apart from the steps and is taken even
    // when they are refused.
    m.Task->RecurringTitle = "Totals after each Vendor sync";
    TourPersonalization got = Upgrade(ev, base, m);
    EXPECT_EQ(got.Task->Steps, c.want) << c.name;
    EXPECT_EQ(got.Task->RecurringTitle, "Totals after each Vendor sync") << c.name;
    EXPECT_EQ(got.Task->CadenceLabel, base.Task->CadenceLabel) << c.name;
  }

  TourPersonalization m;
  m.Spreadsheet = TourSpreadsheetSample{};
  m.Spreadsheet->Title = "Vendor invoice totals";
  // Only the title may come from the model; the file name, like the huddle's teammates below, must
  // stay the base's.
  m.Spreadsheet->FileName = "Other.xlsx";
  m.Huddle = TourHuddleSample{{"Outside Person"},
                              "Acme still waits for the revised totals.",
                              "Draft the totals note for Priya"};
  TourPersonalization got = Upgrade(ev, base, m);
  EXPECT_EQ(got.Spreadsheet->Title, "Vendor invoice totals");
  EXPECT_EQ(got.Spreadsheet->FileName, "Vendor_Invoices.xlsx");
  EXPECT_EQ(got.Huddle->TopicQuote, "Acme still waits for the revised totals.");
  EXPECT_EQ(got.Huddle->FollowupAction, "Draft the totals note for Priya");
  EXPECT_EQ(got.Huddle->Teammates, base.Huddle->Teammates);

  // The huddle gate: an internal team role, a harness, teammates.
  CompanyHarness external = ev.company;
  external.TeamRoles[0].IsInternal = false;
  CompanyHarness none;
  TourPersonalization lonely = base;
  lonely.Huddle->Teammates.clear();
  EXPECT_EQ(Upgrade(ev, base, m, &external).Huddle->TopicQuote, base.Huddle->TopicQuote);
  EXPECT_EQ(Upgrade(ev, base, m, &none).Huddle->TopicQuote, base.Huddle->TopicQuote);
  EXPECT_EQ(Upgrade(ev, lonely, m).Huddle->TopicQuote, base.Huddle->TopicQuote);
  // Calls the upgrade itself, since the helper would put the fixture's harness in place of the
  // null.
  auto noHarness =
      upgradeTourPersonalizationWithLLM(base, m, ev.sheets, nullptr, ev.scan, ev.signals);
  EXPECT_EQ(noHarness->Huddle->TopicQuote, base.Huddle->TopicQuote);
}

}  // namespace
}  // namespace tessaron::localengine
