// Small judgements over short texts: which spreadsheet columns hold identifiers, parties,
// statuses and amounts; which messages are personal, financial, security-code, marketing or
// machine-sent; which are mere acknowledgements; which kinds of work must never be offered for
// automation.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/utf8.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {

namespace {

// An empty part is found in every text, so word lists searched this way must not hold an empty
// entry.
bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Judges single bytes. Every byte of a non-ASCII UTF-8 character fails the test and so acts as a
// word boundary: in "élate" the run "late" counts as a whole word.
bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Compared with lowered text by hasActionRequest, so an entry with a capital letter could never
// match.
constexpr std::array<std::string_view, 17> kActionRequestPhrases = {
    "please send", "can you",   "could you", "eta",          "by friday", "by monday",
    "by eod",      "by noon",   "urgent",    "overdue",      "late",      "status update",
    "need this",   "follow up", "follow-up", "before board", "approval"};

// Found anywhere in a header, so "vendor name" and "customers" both match. The entries are lower
// case, and the header tests that use them do not lower their argument.
constexpr std::array<std::string_view, 11> kPartyWords = {
    "vendor",  "supplier", "customer", "client", "account", "partner",
    "company", "project",  "owner",    "rep",    "contact"};
constexpr std::array<std::string_view, 8> kStatusWords = {"status", "state", "health",   "stage",
                                                          "flag",   "alert", "delivery", "risk"};
constexpr std::array<std::string_view, 8> kAmountWords = {"amount", "total", "value",   "revenue",
                                                          "cost",   "price", "balance", "spend"};

// Matched as whole words in a status cell. Some entries, such as "late" and "unpaid", are generic
// status words as well; the two tests are independent of each other.
constexpr std::array<std::string_view, 11> kExceptionWords = {
    "late",      "overdue", "delayed", "blocked",  "past due", "at risk",
    "escalated", "unpaid",  "stalled", "critical", "missed"};

// The views in the set point at string literals, which live as long as the program, so nothing
// here has to own the text.
const std::unordered_set<std::string_view>& GenericStatusWords() {
  static const std::unordered_set<std::string_view> words = {
      "no",    "ok",     "yes",    "open",   "paid",    "true",    "late",    "done",    "false",
      "total", "active", "closed", "unpaid", "overdue", "pending", "summary", "blocked", "delayed"};
  return words;
}

// Words that name a file's format, age or form rather than its subject. Entries need at least
// three bytes to have any effect, because addTopics drops shorter words before it looks here;
// "sheet1" is listed because the digits-only test would let it through.
const std::unordered_set<std::string_view>& TopicStopWords() {
  static const std::unordered_set<std::string_view> words = {
      "and",   "csv",   "doc",   "for",   "new",    "old",    "pdf",    "the",
      "tsv",   "xls",   "copy",  "data",  "date",   "docx",   "file",   "from",
      "that",  "this",  "week",  "with",  "xlsm",   "xlsx",   "year",   "draft",
      "final", "month", "sheet", "total", "report", "sheet1", "summary"};
  return words;
}

// Lower-case phrases matched anywhere in the lowered text. The match is byte for byte, so the
// straight and the curly apostrophe need an entry each. "chase" appears only together with a
// banking word, since alone it is also a verb and a first name; a sender called exactly that is
// handled in IsNonWorkPersonalOrAutomated.
constexpr std::array<std::string_view, 76> kNonWorkPhrases = {
    "american express",
    "we haven't received your payment",
    "we haven\u2019t received your payment",
    "account ending",
    "card ending",
    "minimum payment",
    "credit card",
    "bank of america",
    "chase bank",
    "jpmorgan chase",
    "chase.com",
    "chase card",
    "chase alert",
    "chase alerts",
    "chase statement",
    "chase sapphire",
    "chase freedom",
    "chase checking",
    "chase savings",
    "citibank",
    "capital one",
    "wells fargo",
    "discover card",
    "cash app",
    "doordash",
    "instacart",
    "grubhub",
    "amazon.com",
    "netflix",
    "spotify",
    "apple receipt",
    "your order has shipped",
    "ups my choice",
    "usps informed",
    "unsubscribe",
    "verification code",
    "one-time passcode",
    "one-time password",
    "one-time code",
    "otp code",
    "your otp",
    "otp is",
    "otp:",
    "login otp",
    "verification otp",
    "email otp",
    "sms otp",
    "2fa code",
    "two-factor",
    "security code",
    "login code",
    "passcode",
    "security alert",
    "sign-in attempt",
    "password reset",
    "statement is ready",
    "autopay",
    "newsletter",
    "daily digest",
    "morning digest",
    "weekly digest",
    "promotional",
    "marketing@",
    "mailer-daemon",
    "every visit, every meeting",
    "see how much is already mapped",
    "generate, refine, and export",
    "no-equipment",
    "waiting for you, right in your cli",
    "in 30 minutes, see how to",
    "once made headlines",
    "view in browser",
    "special offer",
    "limited time offer",
    "book a demo",
    "register for our webinar"};

// Short names that also occur inside ordinary words, so they are matched between
// non-alphanumerics: "uber" must not be found in "exuberant".
constexpr std::array<std::string_view, 7> kNonWorkBrandWords = {"amex", "venmo", "paypal", "zelle",
                                                                "uber", "lyft",  "fedex"};
// Looked for in the joined sender, subject and body, not in the sender alone. A hit is not final:
// the work words below can still keep the item.
constexpr std::array<std::string_view, 5> kAutomatedSenderMarkers = {
    "noreply", "no-reply", "do-not-reply", "donotreply", "notifications@"};
// Any one of these in the text keeps a machine-sent item, because automated mail about payroll or
// invoices is still work.
constexpr std::array<std::string_view, 5> kAutomatedSenderWorkWords = {
    "payroll", "invoice", "payment failed", "support case", "gusto"};

// Some entries are stems: "reconcil" covers both "reconcile" and "reconciliation". Entries may
// overlap, and each one counts by itself: "confirm the updated numbers" holds "confirm the
// updated" and "updated numbers" and so scores 2.
constexpr std::array<std::string_view, 44> kOperationalEffortCues = {"reconcil",
                                                                     "cross-check",
                                                                     "crosscheck",
                                                                     "variance",
                                                                     "discrepancy",
                                                                     "pricing",
                                                                     "price list",
                                                                     "margin",
                                                                     "quote",
                                                                     "rfq",
                                                                     "invoice",
                                                                     "purchase order",
                                                                     "sku",
                                                                     "line item",
                                                                     "line-item",
                                                                     "breakdown",
                                                                     "forecast",
                                                                     "pipeline",
                                                                     "tracker",
                                                                     "spreadsheet",
                                                                     "workbook",
                                                                     "backorder",
                                                                     "lead time",
                                                                     "allocation",
                                                                     "audit",
                                                                     "roll-up",
                                                                     "rollup",
                                                                     "costing",
                                                                     "bill of materials",
                                                                     "open items",
                                                                     "aging",
                                                                     "backlog",
                                                                     "renewal",
                                                                     "commission",
                                                                     "schedule update",
                                                                     "delivery schedule",
                                                                     "rate card",
                                                                     "tariff",
                                                                     "weekly ops",
                                                                     "numbers from",
                                                                     "updated numbers",
                                                                     "check the numbers",
                                                                     "confirm updated",
                                                                     "confirm the updated"};

// Every pattern compiled once; RE2 objects are safe to share between threads.
struct Patterns {
  // Case matters here, so callers that accept lower-case codes must raise the text first, as
  // isLikelyNumericOrCode does. "PO-4471" and "PO4471" match; "PO 4471" does not because of the
  // blank, nor "PO-12", which has fewer than three digits.
  re2::RE2 documentCode{R"(\b(?:PO|SO|INV|WO|REQ|PR|RFQ|ORD|JOB|CASE|TKT|SKU)-?\d{3,8}\b)"};
  // Takes the code on either side of the word, with up to 12 characters between them that are
  // neither letters nor digits. "482913 (otp)" matches through the second half, which the fixed
  // phrases would not catch.
  re2::RE2 otp{R"((?i)\botp\b[^a-z0-9]{0,12}\d{4,8}\b|\b\d{4,8}\b[^a-z0-9]{0,12}\botp\b)"};
  // One acknowledgement, then any number of tails, each set off by punctuation or a blank. The
  // last tail alternative takes a plain word of 2 to 16 letters, so that a name fits: "thanks,
  // maria". Digits fit only inside the "running late" and "see you at" forms.
  re2::RE2 trivialAck{
      R"((?i)^(?:got it|sounds good|thanks|thank you|thx|ty|will do|ok|okay|sure|noted|perfect|)"
      R"(awesome|great|cool|cheers|all good|no problem|np|you'?re welcome|my pleasure|)"
      R"(acknowledged|received|confirmed|on my way|omw|be right there|)"
      R"(running\s+\d+\s+min(?:s|utes)?\s+late|see you(?: at \d{1,2}(?::\d{2})?(?:\s*[ap]m)?)?|)"
      R"(see ya|happy friday|good morning|have a great weekend|looking forward to it|talk soon|)"
      R"(chat soon|works for me|count me in))"
      R"((?:[,!.\s—–-]+(?:thanks|thank you|thx|see you(?: at \d{1,2}(?::\d{2})?(?:\s*[ap]m)?)?|)"
      R"(will do|sounds good|cheers|got it|team|all|everyone|[a-z]{2,16}))*$)"};
  // Work that needs hands or presence. The leading word boundary keeps "download the container"
  // from reading as "load the container". The pattern is glued from raw strings whose outer
  // brackets are delimiters; the last piece contributes the single bracket that closes the group
  // opened in the first, so keep both when adding a branch.
  re2::RE2 physicalWork{
      R"((?i)(?:)"
      R"(\b(?:load(?:ing)?|unload(?:ing)?)\s+(?:the\s+)?(?:\d+\s+)?(?:truck|trailer|container|van|)"
      R"(pallet|pallets|freight|dock|boxes)\b)"
      R"(|\b(?:pack(?:ing)?|repack(?:ing)?|shrink[\s-]?wrap(?:ping)?|palletiz(?:e|ing))\s+)"
      R"((?:the\s+)?(?:\d+\s+)?(?:physical\s+)?(?:box|boxes|order|orders|pallets?|crates?|)"
      R"(shipment|shipments|units?)\b)"
      R"(|\b(?:warehouse\s+pack(?:ing)?|warehouse\s+shipping|drive\s+(?:the\s+)?forklift|)"
      R"(operate\s+(?:the\s+)?forklift|forklift\s+(?:operator|battery|repair|cert)|move\s+pallets?|)"
      R"(stack\s+pallets?|sweep\s+(?:the\s+)?warehouse|unload\s+dock|physical\s+inventory\s+count|)"
      R"(walk\s+the\s+floor)\b)"
      R"(|\b(?:ship(?:ping)?\s+physical\s+box(?:es)?|drop\s+off\s+(?:the\s+)?(?:package|packages|)"
      R"(boxes|parcel)|pick\s+up\s+(?:the\s+)?(?:boxes|parts|keys|equipment|supplies)|)"
      R"(carry\s+(?:the\s+)?boxes)\b)"
      R"(|\b(?:drive\s+(?:down\s+|over\s+)?to\s+(?:the\s+)?(?:site|warehouse|plant|office|client)|)"
      R"(fly\s+(?:out\s+)?to\s+(?:the\s+)?(?:site|client|plant)|on-?site\s+(?:visit|inspection|)"
      R"(installation|repair|maintenance)|in-?person\s+(?:inspection|walkthrough|delivery|)"
      R"(hand-?off))\b)"
      R"(|\b(?:fix(?:ing)?|repair(?:ing)?|replace|troubleshoot(?:ing)?|install(?:ing)?)\s+)"
      R"((?:the\s+)?(?:physical\s+)?(?:printer|copier|scanner|router|badge\s+reader|hvac|)"
      R"(thermostat|conveyor|machinery|equipment|hardware|monitor|cable|lock)\b)"
      R"(|\b(?:wet[\s-]?ink|physical\s+signature|sign\s+(?:the\s+)?(?:physical|paper|printed)\s+)"
      R"((?:form|contract|check|document)|notariz(?:e|ed|ing)|mail\s+(?:a\s+)?(?:physical|paper)\s+)"
      R"((?:check|letter|form)|hand[\s-]?deliver)\b)"
      R"())"};
  // Four branches: a write verb followed by a system name, a system name followed by a write
  // action, bank transfers, and payroll or tax filings. The gaps of at most 48 and 40 characters
  // exclude sentence ends and line breaks, so "Update the deck. NetSuite is down" does not match
  // while "update the vendor in NetSuite" does.
  re2::RE2 recordSystemWrite{
      R"((?i)(?:)"
      R"(\b(?:post(?:ing)?|enter(?:ing)?|book(?:ing)?|push(?:ing)?|sync(?:ing)?|write|writing|)"
      R"(import(?:ing)?|record(?:ing)?|upload(?:ing)?|update|updating|adjust(?:ing)?|approve|)"
      R"(approving|submit(?:ting)?|modify(?:ing)?|void(?:ing)?|delete|deleting|create|creating|)"
      R"(close\s+(?:the\s+)?books)\b[^.!?\n]{0,48}\b(?:netsuite|sap(?:\s+s\/4hana|\s+erp)?|)"
      R"(quickbooks|qbo|xero|workday|oracle\s+(?:erp|fusion|netsuite)|dynamics\s+365|intacct|)"
      R"(sage\s+intacct|epicor)\b)"
      R"(|\b(?:netsuite|sap(?:\s+s\/4hana|\s+erp)?|quickbooks|qbo|xero|workday|)"
      R"(oracle\s+(?:erp|fusion|netsuite)|dynamics\s+365|intacct|sage\s+intacct|epicor)\b)"
      R"([^.!?\n]{0,40}\b(?:journal\s+entr(?:y|ies)|post(?:ing)?|write[\s-]?back|direct\s+entry|)"
      R"(gl\s+posting|ap\s+bill\s+entry|execute\s+payment|submit\s+batch|close\s+period|)"
      R"(modify\s+records?|payroll\s+run|book\s+accrual)\b)"
      R"(|\b(?:wire\s+transfer|initiate\s+(?:a\s+|the\s+)?(?:bank\s+)?(?:wire|ach|transfer|payment|)"
      R"(payout)|execute\s+(?:a\s+|the\s+)?(?:bank\s+)?(?:wire|ach|transfer|payment|payout)|)"
      R"(send\s+(?:a\s+|the\s+)?(?:bank\s+)?(?:wire|ach)|release\s+(?:the\s+)?(?:wire|ach|)"
      R"(bank\s+funds)|approve\s+(?:the\s+)?(?:wire|ach|bank\s+transfer)|)"
      R"(transfer\s+\$?[\d,]+[^.!?\n]{0,24}\b(?:bank|account|routing|swift|iban))\b)"
      R"(|\b(?:run\s+payroll|process\s+payroll|submit\s+payroll|change\s+(?:employee\s+)?)"
      R"((?:payroll|direct\s+deposit|withholding|salary\s+in)|file\s+(?:quarterly\s+|annual\s+|)"
      R"(federal\s+|state\s+)?(?:tax|taxes|941|w-?2|1099)\s+(?:return|filing|with\s+the\s+irs)|)"
      R"(submit\s+tax\s+filing|update\s+(?:gusto|adp|workday|paychex)\s+payroll|)"
      R"(modify\s+(?:gusto|adp|workday|paychex)\s+payroll)\b)"
      R"())"};
  // Ambiguous short words are tied to their context: "fire" needs "employee" after it, and "pip"
  // needs a word such as "review" or "plan", so "fire drill" and "pip install" pass by.
  re2::RE2 hrLegal{
      R"((?i)(?:)"
      R"(\b(?:terminat(?:e|ing|ion)\s+(?:of\s+)?(?:employee|employment|his|her|their|contractor|)"
      R"(letter|notice|meeting)|employee\s+termination|fire\s+(?:an?\s+)?employee|layoff|)"
      R"(lay\s+offs?|reduction\s+in\s+force|\brif\b|performance\s+improvement\s+plan|)"
      R"(\bpip\b\s+(?:for|review|notice|plan|documentation)|severance\s+(?:package|agreement|)"
      R"(offer|negotiation)|harassment\s+(?:claim|complaint|investigation)|wrongful\s+termination|)"
      R"(hr\s+investigation|disciplinary\s+(?:action|hearing|write-?up))\b)"
      R"(|\b(?:lawsuit|litigation\s+strategy|legal\s+defense|subpoena|cease\s+and\s+desist|)"
      R"(demand\s+letter|deposition|settlement\s+(?:offer|terms|agreement)|arbitration\s+strategy|)"
      R"(indemnification\s+(?:clause|dispute)|outside\s+counsel\s+strategy|)"
      R"(negotiat(?:e|ing)\s+(?:the\s+)?(?:acquisition|merger|m&a|term\s+sheet|buyout)\s+terms?)\b)"
      R"())"};
};

// The function-local static is compiled on the first call, and the language makes that
// initialisation happen once even when several threads arrive together. References to its members
// stay valid until the program ends.
const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

// Whether any of the words occurs in text, as one pass of a matcher over the bytes rather than
// one search per word: the personal-mail test reads every line of every page a sync reads. With
// wordBounds, an occurrence counts only between characters that are not ASCII letters or digits.
class WordSet {
 public:
  // Compiling the pattern is the expensive part, so a set should be built once and kept, as
  // NonWork does.
  template <size_t N>
  WordSet(const std::array<std::string_view, N>& words, bool wordBounds)
      : re_(pattern(words, wordBounds), options()) {}
  // The text must already be lower case, since the pattern is case-sensitive. The piece only views
  // the caller's bytes, so nothing is copied.
  bool In(std::string_view text) const {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re_);
  }

 private:
  // Builds the alternation. {"uber", "lyft"} with bounds becomes
  // (?:^|[^0-9A-Za-z])(?:uber|lyft)(?:[^0-9A-Za-z]|$).
  template <size_t N>
  static std::string pattern(const std::array<std::string_view, N>& words, bool wordBounds) {
    std::string alternatives;
    for (std::string_view w : words) {
      if (!alternatives.empty()) alternatives += '|';
      // Quoting makes the dot in "chase.com" a literal dot; unquoted it would stand for any
      // character.
      alternatives += re2::RE2::QuoteMeta(re2::StringPiece(w.data(), w.size()));
    }
    // The group keeps the alternatives together when the two-list constructor joins this pattern
    // to another with "|".
    if (!wordBounds) return "(?:" + alternatives + ")";
    // Written out instead of \b because \b counts the underscore as part of a word: here "uber" is
    // still found in "trip_uber_march". The neighbours are consumed by the match, which does no
    // harm as only yes or no is wanted.
    return "(?:^|[^0-9A-Za-z])(?:" + alternatives + ")(?:[^0-9A-Za-z]|$)";
  }

 public:
  // Words anywhere, or other words between non-alphanumerics: one pass for both lists.
  template <size_t N, size_t M>
  WordSet(const std::array<std::string_view, N>& anywhere,
          const std::array<std::string_view, M>& bounded)
      : re_(pattern(anywhere, false) + "|" + pattern(bounded, true), options()) {}

 private:
  static re2::RE2::Options options() {
    // Bytes, so a phrase holding a UTF-8 character matches exactly its bytes, and so invalid
    // UTF-8 in the text cannot stop a match; case as given (the text is lowered first).
    re2::RE2::Options o;
    o.set_encoding(re2::RE2::Options::EncodingLatin1);
    // RE2 reports a failed compile through ok(), and such a pattern matches nothing. With logging
    // off no message appears, so try the matcher after changing a list or the way patterns are
    // built.
    o.set_log_errors(false);
    // 8 MiB, RE2's budget for the compiled program and the state cache of its matcher together. A
    // much longer word list draws on the same budget.
    o.set_max_mem(8 << 20);
    return o;
  }
  // RE2 objects cannot be copied, and so neither can a WordSet; NonWorkWordSets therefore
  // constructs its members in place.
  re2::RE2 re_;
};

// Phrases and brands share a matcher because a hit in either gives the same final answer. The
// automated markers stay separate because a hit there leads to a second question, put to the work
// words.
struct NonWorkWordSets {
  WordSet phrasesOrBrands{kNonWorkPhrases, kNonWorkBrandWords};
  WordSet automatedMarkers{kAutomatedSenderMarkers, false};
  WordSet automatedWorkWords{kAutomatedSenderWorkWords, false};
};

// Compiled on first use and shared afterwards, like the patterns of P().
const NonWorkWordSets& NonWork() {
  static const NonWorkWordSets sets;
  return sets;
}

// One search per word, stopping at the first hit. That suits headers and sender names, which are
// short; long texts go through WordSet. An empty text gives false.
template <size_t N>
bool AnySubstring(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (Contains(text, w)) return true;
  }
  return false;
}

// An array declared with a larger count than its list is padded with empty views by the language,
// and the compiler accepts that silently. An empty view occurs in every text: with a spare slot in
// kPartyWords, isEntityHeader would accept every header. Add a line here for each new list.
static_assert(NoEmptyEntry(kActionRequestPhrases));
static_assert(NoEmptyEntry(kPartyWords));
static_assert(NoEmptyEntry(kStatusWords));
static_assert(NoEmptyEntry(kAmountWords));
static_assert(NoEmptyEntry(kExceptionWords));
static_assert(NoEmptyEntry(kNonWorkPhrases));
static_assert(NoEmptyEntry(kNonWorkBrandWords));
static_assert(NoEmptyEntry(kAutomatedSenderMarkers));
static_assert(NoEmptyEntry(kAutomatedSenderWorkWords));
static_assert(NoEmptyEntry(kOperationalEffortCues));

}  // namespace

// Hands out the shared pattern itself, so callers need neither copy nor free it. It expects
// upper-case prefixes.
const re2::RE2& documentCodePattern() { return P().documentCode; }

// The header must arrive trimmed and lower-cased, since nothing is normalised here: "Order ID" is
// not recognised, "order id" is.
bool isIDHeader(std::string_view h) {
  static const std::unordered_set<std::string_view> exact = {
      "id",    "po",       "po #",    "po number", "po_id",
      "order", "order id", "order #", "invoice",   "invoice #"};
  if (exact.count(h)) return true;
  // The blank or underscore belongs to the suffix; with a bare "id" the headers "paid" and "grid"
  // would count as identifiers.
  return h.ends_with(" id") || h.ends_with("_id") || h.ends_with(" number");
}

// The header tests do not exclude one another: "project status" is both a party and a status
// header, and "account balance" both a party and an amount header. A caller that wants one role
// per column must set the order itself.
bool isEntityHeader(std::string_view h) { return AnySubstring(h, kPartyWords); }
bool isStatusHeader(std::string_view h) { return AnySubstring(h, kStatusWords); }
bool isAmountHeader(std::string_view h) { return AnySubstring(h, kAmountWords); }

bool isExceptionStatus(std::string_view value) {
  std::string v = core::ToLower(core::TrimSpace(value));
  // The limit is in bytes after trimming. A longer cell is treated as prose rather than a status,
  // even if it contains one of the words.
  if (v.empty() || v.size() > 40) return false;
  for (std::string_view w : kExceptionWords) {
    // Whole words only, so "Blocked - parts" is an exception while "translated" is not, although
    // it contains "late".
    if (v == w || containsPhrase(v, w)) return true;
  }
  return false;
}

// Compares the whole value, ignoring case and surrounding blanks: " Paid " is generic, "paid in
// full" is not.
bool isGenericStatusWord(std::string_view value) {
  return GenericStatusWords().count(core::ToLower(core::TrimSpace(value))) > 0;
}

// The first ASCII letter settles the answer, as the loop returns there. Without any such letter
// the value counts as numeric: "$1,200.50" does, and so do an empty value and one written wholly
// in a non-Latin script.
bool isLikelyNumericOrCode(std::string_view value) {
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // Tests the whole value, not just the part from the letter on, and raises it first because
      // the pattern is case-sensitive. "po-4471" is a code; "12 boxes" is not.
      return re2::RE2::PartialMatch(core::ToUpper(value), P().documentCode);
    }
  }
  return true;
}

bool hasActionRequest(std::string_view text) {
  // Whole words: "late" is no request inside "relates", nor "eta" inside "metadata".
  const std::string lower = core::ToLower(text);
  return std::any_of(kActionRequestPhrases.begin(), kActionRequestPhrases.end(),
                     [&](std::string_view phrase) { return containsPhrase(lower, phrase); });
}

// Compares bytes exactly, so a caller that wants case ignored must lower both sides. In "relates,
// late" the search first hits "late" at 2, rejects it because of the "e" before it, goes on from 3
// and accepts the hit at 9, which ends with the text.
bool containsPhrase(std::string_view text, std::string_view phrase) {
  // An empty phrase is refused up front, as find would report it at every position.
  if (text.empty() || phrase.empty()) return false;
  for (size_t from = 0;;) {
    size_t at = text.find(phrase, from);
    if (at == std::string_view::npos) return false;
    size_t end = at + phrase.size();
    bool before = at == 0 || !IsAsciiAlnum(static_cast<unsigned char>(text[at - 1]));
    bool after = end == text.size() || !IsAsciiAlnum(static_cast<unsigned char>(text[end]));
    if (before && after) return true;
    // Moves on by one byte rather than by the phrase's length, so an occurrence overlapping the
    // rejected one is still tried.
    from = at + 1;
  }
}

// Adds to the set and never clears it, so topics of several texts can be gathered in one.
// "Q3_Sales-Pipeline.xlsx" yields "sales" and "pipeline": "q3" is too short and "xlsx" is a stop
// word.
void addTopics(std::set<std::string>* topics, std::string_view text) {
  std::string t(text);
  for (char& c : t) {
    // Replacing single bytes is harmless to UTF-8 text, because ASCII bytes never occur inside a
    // multi-byte character.
    switch (c) {
      case '_':
      case '-':
      case '.':
      case '/':
      case '\\':
      case '(':
      case ')':
        c = ' ';
        break;
      default:
        break;
    }
  }
  // Collapsing comes after the separators became blanks, so a run such as "_-_" leaves one blank
  // and yields no empty words. The views below point into this string, which is why it has to
  // outlive the loop.
  std::string collapsed = collapseSpace(core::ToLower(t));
  std::string_view rest = collapsed;
  while (!rest.empty()) {
    size_t sp = rest.find(' ');
    // With no blank left, sp is npos and substr takes the whole remainder as the last word.
    std::string_view word = rest.substr(0, sp);
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    // The length is in bytes, so a single character of three UTF-8 bytes is long enough.
    if (word.size() < 3 || TopicStopWords().count(word)) continue;
    // Drops pure numbers such as "2024"; mixed words such as "fy24" stay.
    if (word.find_first_not_of("0123456789") == std::string_view::npos) continue;
    topics->insert(std::string(word));
  }
}

// The checks run from certain to conditional, and the first that decides ends the test. True means
// the item is to be left out.
bool IsNonWorkPersonalOrAutomated(std::string_view sender, std::string_view subject,
                                  std::string_view body) {
  // Only the whole sender name counts, so a colleague called "Chase Miller" is not taken for the
  // bank.
  if (core::EqualFold(core::TrimSpace(sender), "chase")) return true;
  // A bounce or a mail server's notice: its sender is a delivery system, whatever it says.
  static constexpr std::array<std::string_view, 4> kDeliverySystemSenders = {
      "mailer-daemon", "mailer daemon", "postmaster@", "mail delivery subsystem"};
  // Looks at the sender alone, so a colleague's message that merely mentions a postmaster address
  // is not dropped by this step.
  if (AnySubstring(core::ToLower(sender), kDeliverySystemSenders)) return true;
  std::string joined;
  // The blanks keep words of neighbouring fields apart: sender "Uber" and subject "Trip" give
  // "uber trip", where the brand is still bounded. Glued together, it would be missed.
  joined.append(sender).append(" ").append(subject).append(" ").append(body);
  std::string text = core::ToLower(core::TrimSpace(joined));
  if (text.empty()) return false;
  const NonWorkWordSets& sets = NonWork();
  // Comes before the automated-sender step, so its work words cannot rescue an item: a newsletter
  // that mentions an invoice is still left out.
  if (sets.phrasesOrBrands.In(text)) return true;
  // Decides either way: a no-reply message about an invoice is kept, one without any work word is
  // left out, and the one-time-code pattern below is not tried for either.
  if (sets.automatedMarkers.In(text)) return !sets.automatedWorkWords.In(text);
  return re2::RE2::PartialMatch(text, P().otp);
}

// Blank text is no acknowledgement, but text made of punctuation alone, such as "!!", is one,
// because the stripping below leaves nothing of it.
bool isPureTrivialAck(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  if (t.empty()) return false;
  std::string s = collapseSpace(core::ToLower(t));
  // Strip the punctuation set from both ends, the dashes being multi-byte.
  static constexpr std::array<std::string_view, 10> kStrip = {" ", ".",      ",",      "!",  "?",
                                                              "-", "\u2014", "\u2013", "\"", "'"};
  std::string_view v = s;
  // Repeats until a full pass removes nothing, since one mark may hide another. For "ok!" in
  // double quotes, the first pass removes the quotes, the second the exclamation mark, and the
  // third finds nothing to do.
  for (bool changed = true; changed && !v.empty();) {
    changed = false;
    for (std::string_view p : kStrip) {
      if (v.starts_with(p)) {
        v.remove_prefix(p.size());
        changed = true;
      }
      // The view may have become empty through the prefix just removed; ends_with is then false
      // for these non-empty marks, so remove_suffix never cuts too much.
      if (v.ends_with(p)) {
        v.remove_suffix(p.size());
        changed = true;
      }
    }
  }
  if (v.empty()) return true;
  // Counts characters, not bytes, so accented letters do not use up the limit faster; exactly 72
  // still passes.
  if (core::RuneCount(v) > 72) return false;
  return re2::RE2::FullMatch(v, P().trivialAck);
}

// Any one of the three patterns is enough. They ignore case themselves, so the text is passed on
// as it is, without a lowered copy.
bool isUnautomatableWork(std::string_view text) {
  const Patterns& p = P();
  return re2::RE2::PartialMatch(text, p.physicalWork) ||
         re2::RE2::PartialMatch(text, p.recordSystemWrite) ||
         re2::RE2::PartialMatch(text, p.hrLegal);
}

// Counts distinct cues, not occurrences: "invoice" written twice gives 1, while "Quote for 3 SKUs,
// pricing attached" gives 3. Cues also match inside longer words, as "sku" does in "skus".
int countOperationalEffortCues(std::string_view text) {
  std::string t = core::ToLower(text);
  int n = 0;
  for (std::string_view cue : kOperationalEffortCues) {
    if (Contains(t, cue)) ++n;
  }
  return n;
}

}  // namespace tessaron::localengine
