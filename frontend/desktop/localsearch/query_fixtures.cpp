/*
 * Builds a small fixed corpus of mails, attachments, files, chats and a transcript, and tells
 * which of its documents a given caller may see. One table of compact specs, built on first use,
 * feeds both: fixtureCorpus expands it into upsert items, and fixtureVisibleTo answers from the
 * same entries, so the records and the expected visibility cannot drift apart. The specs name
 * their source by the IDs that fixtureSources returns. The clock is fixed as well, so results that
 * depend on recency do not change with the day. Nothing here writes to an index.
 */
#include "frontend/desktop/localsearch/query_fixtures.h"

#include <algorithm>
#include <map>

#include "core/time.h"

namespace tessaron::localsearch::testing {

namespace {

// A date that does not parse gives a default time instead of a failure, so a mistyped date shows
// up only as a document in the wrong place in time.
core::Time at(const char* rfc3339) {
  auto t = core::ParseRFC3339(rfc3339);
  return t.ok() ? *t : core::Time{};
}

// Filled by position. The locator may be left out and is then an empty JSON object.
struct chunkSpec {
  std::string kind;
  std::string body;
  core::Json locator = core::Json::object();
};

// Filled by position, so a new member belongs at the end, or the values of the entries below
// shift. An entry may stop early: what it leaves out keeps its default, which makes a plain
// document shared within the company, owned by ana and in tenant acme.
struct docSpec {
  std::string id, source, kind, title, fileName, when;
  std::vector<chunkSpec> chunks;
  std::string entities;
  std::vector<std::string> people;
  std::string thread, parent;
  // The table uses three values: "company_shared", "private" and "participants". fixtureVisibleTo
  // treats anything but the first as closed to all except the owner and, for "participants", the
  // allowed list.
  std::string scope = "company_shared";
  std::string owner = "ana";
  std::vector<std::string> allowed;
  std::string tenant = "acme";
};

// The lambda runs once, on the first call, and later calls return the same vector. IDs must be
// unique, because fixtureVisibleTo stops at the first entry that has the ID.
const std::vector<docSpec>& specs() {
  static const std::vector<docSpec> kSpecs = [] {
    std::vector<docSpec> v;
    // The Q3 report thread: a mail with a PDF and a sheet attachment, and a reply.
    v.push_back({"mail-q3",
                 "mail",
                 "email",
                 "Q3 report review",
                 "",
                 "2026-06-10T09:00:00Z",
                 {{"body",
                   "Hi Ana, please review the attached quarterly report before Friday. The "
                   "revenue forecast is on page four."}},
                 "marta.lindqvist@acme.example | Q3",
                 {"Marta Lindqvist", "Ana Duarte"},
                 "thr_q3"});
    // The forecast stands only on the fourth page, which has ordinal 3. A load of the chunks with
    // an ordinal below 3, as the entity channel does, does not bring it, so that page has to be
    // found by its words or through its thread.
    v.push_back({"att-q3-pdf",
                 "mail",
                 "attachment",
                 "Q3 Report.pdf",
                 "Q3 Report.pdf",
                 "2026-06-10T09:00:00Z",
                 {{"pdf_page", "Quarterly report, third quarter. Summary of operations.",
                   core::Json::object({{"page", 1}})},
                  {"pdf_page", "Headcount grew by four people in the support team.",
                   core::Json::object({{"page", 2}})},
                  {"pdf_page", "Customer churn stayed flat against the second quarter.",
                   core::Json::object({{"page", 3}})},
                  {"pdf_page",
                   "The revenue forecast for the quarter exceeds plan by eight percent, driven "
                   "by renewals.",
                   core::Json::object({{"page", 4}})}},
                 "Q3 | 2026",
                 {},
                 "thr_q3",
                 "mail-q3"});
    // It has no entity tokens or people, so the title is all that the entity similarity has to
    // work with.
    v.push_back({"att-q3-sheet",
                 "mail",
                 "attachment",
                 "forecast.xlsx",
                 "forecast.xlsx",
                 "2026-06-10T09:00:00Z",
                 {{"sheet_rows", "Month | Revenue forecast | Plan\nJuly | 410 | 400",
                   core::Json::object({{"sheet", "Forecast"}, {"range", "A1:C13"}})}},
                 "",
                 {},
                 "thr_q3",
                 "mail-q3"});
    // Has "revenue" but not "forecast", so it covers half of a question for both words, while its
    // thread covers them all.
    v.push_back({"mail-q3-re",
                 "mail",
                 "email",
                 "Re: Q3 report review",
                 "",
                 "2026-06-11T08:30:00Z",
                 {{"body", "Thanks Marta, the revenue numbers look right to me."}},
                 "",
                 {"Ana Duarte", "Marta Lindqvist"},
                 "thr_q3"});
    // A kickoff thread whose reply names the agenda but not the kickoff.
    v.push_back({"mail-kick",
                 "mail",
                 "email",
                 "Kickoff agenda",
                 "",
                 "2026-05-20T10:00:00Z",
                 {{"body", "The kickoff agenda for the Lisbon office move is below."}},
                 "",
                 {"Rui Santos"},
                 "thr_kick"});
    // Asked for "kickoff agenda", this reply can join through its thread on the word "agenda";
    // asked for "kickoff" alone it cannot, as neither its title nor its body has the word.
    v.push_back({"mail-kick-re",
                 "mail",
                 "email",
                 "Re: planning",
                 "",
                 "2026-05-21T10:00:00Z",
                 {{"body", "Added two items to the agenda: parking and badges."}},
                 "",
                 {"Rui Santos"},
                 "thr_kick"});
    // A mail without thread key and its attachment: grouped by the parent.
    v.push_back({"mail-inv",
                 "mail",
                 "email",
                 "Invoice from Northwind",
                 "",
                 "2026-04-02T14:00:00Z",
                 {{"body", "Please find invoice INV-2043 for the April licences attached."}},
                 "INV-2043 | northwind",
                 {"billing@northwind.example"}});
    // The empty thread and the parent put it in the group "parent:mail-inv", the same key the mail
    // gets from its own ID.
    v.push_back({"att-inv-pdf",
                 "mail",
                 "attachment",
                 "INV-2043.pdf",
                 "INV-2043.pdf",
                 "2026-04-02T14:00:00Z",
                 {{"pdf_page", "Invoice INV-2043. Licences, April. Total due 4,200 EUR.",
                   core::Json::object({{"page", 1}})}},
                 "INV-2043",
                 {},
                 "",
                 "mail-inv"});
    // Files.
    v.push_back({"file-budget",
                 "folder",
                 "spreadsheet",
                 "budget.xlsx",
                 "budget.xlsx",
                 "2026-06-01T08:00:00Z",
                 {{"sheet_rows",
                   "Department | Budget | Actual\nMarketing | 12000 | 11800\nTravel | 5000 | "
                   "6100",
                   core::Json::object({{"sheet", "Summary"}, {"range", "A1:C3"}})}},
                 "budget | 2026"});
    // Shares "office move" with the kickoff mail but not its thread. The second page names neither
    // the office nor Lisbon.
    v.push_back({"file-plan",
                 "folder",
                 "pdf",
                 "Office move plan.pdf",
                 "Office move plan.pdf",
                 "2026-05-25T08:00:00Z",
                 {{"pdf_page", "Lisbon office move: floor plan and timeline.",
                   core::Json::object({{"page", 1}})},
                  {"pdf_page", "Movers arrive on the second of July.",
                   core::Json::object({{"page", 2}})}}});
    // This review and the next have almost the same body and differ in the year of title, entity
    // tokens and date. A year range around 2020 reaches to the end of 2021 and admits both, so the
    // date alone does not tell them apart.
    v.push_back({"file-review-2020",
                 "folder",
                 "document",
                 "Annual review 2020.docx",
                 "Annual review 2020.docx",
                 "2020-11-30T08:00:00Z",
                 {{"doc_section", "Annual review of the partner programme for the year."}},
                 "2020"});
    v.push_back({"file-review-2021",
                 "folder",
                 "document",
                 "Annual review 2021.docx",
                 "Annual review 2021.docx",
                 "2021-11-30T08:00:00Z",
                 {{"doc_section", "Annual review of the partner programme, second edition."}},
                 "2021"});
    // The body holds a literal percent sign, which is a wildcard in a LIKE pattern unless it is
    // escaped.
    v.push_back({"file-discount",
                 "folder",
                 "document",
                 "Promotions.txt",
                 "Promotions.txt",
                 "2026-03-01T08:00:00Z",
                 {{"body", "Spring promotion: 50% discount on the first year of support."}}});
    // A transcript and notes with misspelled names.
    v.push_back({"meet-sync",
                 "meet",
                 "transcript",
                 "Weekly sync",
                 "weekly-sync.vtt",
                 "2026-06-08T15:00:00Z",
                 {{"transcript",
                   "Marta: the Kowalczyk contract renewal is due in March. Ana: I will draft it.",
                   core::Json::object({{"timestamp", "12:05"}})}},
                 "Kowalczyk | Marta Lindqvist",
                 {"Marta Lindqvist", "Ana Duarte", "Piotr Kowalczyk"}});
    // "Jonh" is written this way in both the body and the entity tokens, so the exact word "John"
    // does not occur in this document. Correcting the spelling would remove the case.
    v.push_back({"note-call",
                 "folder",
                 "document",
                 "call notes.txt",
                 "call notes.txt",
                 "2026-06-09T11:00:00Z",
                 {{"body", "Call with Jonh about the renewal. Marta to send the redlines."}},
                 "Jonh"});
    // Chats.
    v.push_back({"chat-lunch",
                 "chat",
                 "chat",
                 "Team chat",
                 "",
                 "2026-06-12T12:30:00Z",
                 {{"body", "Lunch on Thursday? The new ramen place near the office."}},
                 "",
                 {"Rui Santos", "Ana Duarte"}});
    v.push_back({"chat-deploy",
                 "chat",
                 "chat",
                 "Ops chat",
                 "",
                 "2026-06-13T09:15:00Z",
                 {{"body", "Deploy of release 4.2 is done; dashboards look green."}}});
    // Filler of ordinary work.
    const char* fillers[][3] = {
        {"note-hiring", "Hiring plan.txt", "Two engineers for the support team in autumn."},
        {"note-offsite", "Offsite ideas.txt", "Offsite in Porto: boat trip and a workshop."},
        {"note-security", "Security checklist.txt", "Rotate the shared keys every quarter."},
        {"note-vendors", "Vendors.txt", "Compare the cleaning vendors before the office move."},
        {"note-okrs", "OKRs.txt", "Objective: faster support replies. Key result: under 4h."},
        {"note-travel", "Travel policy.txt", "Train for trips under four hours; economy flights."},
        {"note-garden", "Garden.txt", "Tomatoes and basil on the balcony this summer."},
    };
    // All of these share one time, so among equal scores the chunk ID decides their order. Some
    // repeat words of the documents above, such as "support team", "office move" and "quarter",
    // and so compete with them.
    for (const auto& f : fillers) {
      v.push_back(
          {f[0], "folder", "document", f[1], f[1], "2026-02-10T08:00:00Z", {{"body", f[2]}}});
    }
    // Someone else's private budget, another tenant's shared budget, a participants memo.
    docSpec bobs{"bob-budget",
                 "folder",
                 "spreadsheet",
                 "Bob private budget.xlsx",
                 "Bob private budget.xlsx",
                 "2026-06-14T08:00:00Z",
                 {{"sheet_rows", "Bonus budget for the sales team 2026 and the Q3 report.",
                   core::Json::object({{"sheet", "Bonus"}})}},
                 "budget | Q3"};
    // Set by name after the positional part, which would otherwise have to spell out the people,
    // thread and parent in between.
    bobs.scope = "private";
    bobs.owner = "bob";
    v.push_back(bobs);
    docSpec globex{"globex-budget",
                   "folder",
                   "spreadsheet",
                   "Globex budget.xlsx",
                   "Globex budget.xlsx",
                   "2026-06-14T08:00:00Z",
                   {{"sheet_rows", "Budget of another company; the revenue forecast for Q3.",
                     core::Json::object({{"sheet", "Plan"}})}},
                   "budget"};
    // The scope stays shared, so the tenant is all that keeps this document from an acme caller.
    // Its text repeats "revenue forecast" and Q3 and would match questions about the report.
    globex.tenant = "globex";
    globex.owner = "gus";
    v.push_back(globex);
    docSpec memo{"memo-reorg",
                 "folder",
                 "document",
                 "Reorg memo.docx",
                 "Reorg memo.docx",
                 "2026-06-05T08:00:00Z",
                 {{"doc_section", "Confidential reorg memo: the support team joins sales."}},
                 "reorg"};
    // Open to bob as the owner and to ana and carl by the list; another subject of the same tenant
    // does not see it.
    memo.scope = "participants";
    memo.owner = "bob";
    memo.allowed = {"ana", "carl"};
    v.push_back(memo);
    // Speaks of the reorg and the support team as the memo does, but is private: a question about
    // the reorg should give ana the memo and not this note.
    docSpec bobNote{"bob-note",
                    "folder",
                    "document",
                    "Bob notes.txt",
                    "Bob notes.txt",
                    "2026-06-14T09:00:00Z",
                    {{"body", "Reorg: my private thoughts on the support team and budget."}}};
    bobNote.scope = "private";
    bobNote.owner = "bob";
    v.push_back(bobNote);
    return v;
  }();
  return kSpecs;
}

}  // namespace

// 27 hours after the newest document, so no document lies in the future.
core::Time fixtureNow() { return at("2026-06-15T12:00:00Z"); }

// The first value of each entry is the ID that docSpec::source refers to, so a new source in the
// table needs an entry here. The folder's root is the same path fixtureCorpus puts before file
// names.
std::vector<SourceRecord> fixtureSources() {
  return {{"folder", "local_fs", "/home/ana/Documents", "Local Work Folders"},
          {"mail", "email", "", "Mail"},
          {"meet", "meeting", "", "Meetings"},
          {"chat", "chat", "", "Chats"}};
}

// Makes a fresh list on each call, so a test may change its copy without touching the table.
// Access fields are set on the document only; the chunks get an ID, kind, ordinal, locator, title
// and body.
std::vector<UpsertItem> fixtureCorpus() {
  std::vector<UpsertItem> items;
  for (const docSpec& s : specs()) {
    UpsertItem item;
    DocumentRecord& d = item.Document;
    d.ID = s.id;
    d.SourceID = s.source;
    d.TenantID = s.tenant;
    d.DocKind = s.kind;
    d.ParentDocID = s.parent;
    d.ThreadKey = s.thread;
    d.FileName = s.fileName;
    // Only files of the folder source get a path. Attachments and the transcript have a file name
    // too, but no place on disk.
    if (!s.fileName.empty() && s.source == "folder")
      d.FilePath = "/home/ana/Documents/" + s.fileName;
    d.OccurredAt = at(s.when.c_str());
    d.Title = s.title;
    d.Participants = s.people;
    d.EntityTokens = s.entities;
    d.VisibilityScope = s.scope;
    d.OwnerSubjectID = s.owner;
    d.AllowedSubjects = s.allowed;
    for (size_t i = 0; i < s.chunks.size(); ++i) {
      ChunkRecord c;
      // Counts from zero, while page locators count from one: "att-q3-pdf#3" is page 4. Reordering
      // the chunks of a spec changes these IDs.
      c.ID = s.id + "#" + std::to_string(i);
      c.ChunkKind = s.chunks[i].kind;
      c.Ordinal = static_cast<int>(i);
      c.Locator = s.chunks[i].locator;
      // Every chunk repeats its document's title, so a title word can match any chunk of the
      // document.
      c.Title = s.title;
      c.Body = s.chunks[i].body;
      item.Chunks.push_back(std::move(c));
    }
    items.push_back(std::move(item));
  }
  return items;
}

// States the access rule in plain code, apart from the SQL conditions, so that results can be
// compared with it. An unknown ID is not visible.
bool fixtureVisibleTo(const std::string& docID, const std::string& tenant,
                      const std::string& subject) {
  for (const docSpec& s : specs()) {
    if (s.id != docID) continue;
    // The tenant comes first: neither a shared scope nor ownership opens a document to another
    // tenant.
    if (s.tenant != tenant) return false;
    if (s.scope == "company_shared") return true;
    if (s.owner == subject) return true;
    // A private document ends here with false for anyone but its owner, and its allowed list is
    // not looked at.
    return s.scope == "participants" &&
           std::find(s.allowed.begin(), s.allowed.end(), subject) != s.allowed.end();
  }
  return false;
}

}  // namespace tessaron::localsearch::testing
