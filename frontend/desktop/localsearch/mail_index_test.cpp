/*
 * Indexes hand-built mails into a temporary store and checks the rows that come out. A fixture
 * opens the store under test and, beside it, a plain connection to the same database file, so a
 * test writes through the store's API and reads back with its own SQL. The tests that index start
 * from one standard message, change the fields they care about, and usually follow the returned
 * document IDs into the documents, chunks and blobs tables. Two tests leave the database out: one
 * pins how IDs are derived, the other how the entity strings of an attachment and its mail are
 * merged.
 */
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/store_internal.h"
#include "frontend/desktop/localsearch/store_test_util.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localsearch {
namespace {

using testing::mustOpen;
using testing::RawDB;
using testing::TempHome;

const core::Context kBg = core::Context::Background();
// The store's clock stands still at this second, so a mail without a date gets an occurred_at that
// a test can name exactly.
constexpr int64_t kNow = 1'710'000'000;  // 2024-03-09

// Field order matters: members are destroyed in reverse, so the raw connection and the store are
// closed before the home directory that holds their database file goes away.
struct MailFixture {
  TempHome home;
  std::unique_ptr<Store> store;
  std::unique_ptr<RawDB> raw;
  // TenantID and SubjectID are the same as in message(), so the store and the mails agree on the
  // owner. The store opens first and the raw connection then joins the same m.sqlite.
  MailFixture() {
    store = mustOpen({.DBPath = home.path("m.sqlite").string(),
                      .TenantID = "acme",
                      .SubjectID = "ann",
                      .NowFn = [] { return core::FromUnixSeconds(kNow); }});
    raw = std::make_unique<RawDB>(home.path("m.sqlite").string());
  }
  // A failure is recorded without stopping the test, and an empty result is returned in its place.
  // Tests that expect a refusal therefore call the store directly. The null argument is the pool:
  // these calls bring none of their own.
  IndexedEmailResult index(const EmailInput& e, const GuardrailPolicy& policy = {}) {
    auto r = store->IndexEmailWithAttachments(kBg, policy, nullptr, e);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : IndexedEmailResult{};
  }
  int64_t count(const std::string& table) { return raw->count("SELECT COUNT(*) FROM " + table); }
};

// The expected strings further down are spelled out from these values, so a change here breaks
// them: "Plan" shows up in titles and headers, 1709632800 in occurred_at, and INV-2044 is the one
// identifier in the body.
EmailInput message() {
  EmailInput e;
  e.TenantID = "acme";
  e.OwnerSubjectID = "ann";
  e.SourceID = "mail";
  e.MessageID = "<m1@x.com>";
  e.From = "Ann <ann@x.com>";
  e.To = {"bob@y.com", "carl@z.com"};
  e.Cc = {"dee@w.com"};
  e.Subject = "Plan";
  e.Date = core::FromUnixSeconds(1'709'632'800);  // 2024-03-05T10:00:00Z
  e.Body = "Ship INV-2044 on Friday.";
  e.FilePath = "/home/ann/mail/plan.eml";
  return e;
}

AttachmentInput attachment(const std::string& name, const std::string& media,
                           const std::string& content) {
  AttachmentInput a;
  a.FileName = name;
  a.MediaType = media;
  a.Content = content;
  return a;
}

TEST(MailIndex, IdsAreStable) {
  // The UUID is the first 16 bytes of the SHA-256 of the text with the version and variant bits
  // set. For "abc" the digest starts ba7816bf 8f01cfea 414140de 5dae2223: the "c" of "cfea"
  // becomes 5 and the byte 41 that opens the next group becomes 81.
  EXPECT_EQ(deterministicUUID("abc"), "ba7816bf-8f01-5fea-8141-40de5dae2223");
  EmailInput e = message();
  EXPECT_EQ(emailDocumentID(e), deterministicUUID("email:acme:ann:<m1@x.com>"));
  e.MessageID.clear();
  // Without a MessageID the identity comes from the content: sender, recipients, copies, date,
  // subject and body, joined by NUL bytes. The explicit length 48 (15 + 1 + 21 + 1 + 9 + 1) keeps
  // the embedded NULs, at the first of which a plain literal would end.
  std::string content = std::string("Ann <ann@x.com>\0bob@y.com, carl@z.com\0dee@w.com\0", 48) +
                        "2024-03-05T10:00:00Z" + std::string(1, '\0') + "Plan" +
                        std::string(1, '\0') + "Ship INV-2044 on Friday.";
  EXPECT_EQ(emailDocumentID(e),
            deterministicUUID("email:acme:ann:sha256:" + core::Sha256Hex(content)));
  EmailInput other = e;
  // The body is hashed as it stands: one trailing space already makes another document.
  other.Body += " ";
  EXPECT_NE(emailDocumentID(other), emailDocumentID(e));
}

TEST(MailIndex, TheSameMessageTwiceIsOneDocumentWithOrWithoutMessageID) {
  // The two rounds cover both ways to an ID: the empty one forces the content hash, which must be
  // just as repeatable as the MessageID.
  for (const char* mid : {"<m1@x.com>", ""}) {
    SCOPED_TRACE(mid);
    MailFixture f;
    EmailInput e = message();
    e.MessageID = mid;
    e.Attachments = {attachment("notes.txt", "text/plain", "Budget notes for Q3.")};
    IndexedEmailResult first = f.index(e);
    IndexedEmailResult second = f.index(e);
    EXPECT_EQ(first.EmailDocID, second.EmailDocID);
    EXPECT_EQ(first.AttachmentDocIDs, second.AttachmentDocIDs);
    // One mail and one attachment make two documents with one chunk each. A count of 4 would mean
    // that the second run added rows where it should have replaced them.
    EXPECT_EQ(f.count("search_documents"), 2);
    EXPECT_EQ(f.count("search_chunks"), 2);
    EXPECT_EQ(f.count("entities_fts"), 2);
  }
}

TEST(MailIndex, DocumentsChunksHeadersAndProvenance) {
  MailFixture f;
  EmailInput e = message();
  // The caller's provenance is merged with the mail's own. "source_kind" has no counterpart in the
  // mail and survives, while "from" is overwritten by the sender, as the expected row below shows.
  e.Provenance = core::Json::object({{"source_kind", "local_fs"}, {"from", "replaced"}});
  e.Attachments = {attachment("C:\\Users\\ann\\notes.txt", "text/plain", "Budget notes for Q3."),
                   attachment("passwords_export.csv", "text/csv", "a,b"),
                   attachment(" . ", "application/octet-stream", "\x01\x02"),
                   attachment("photo.png", "image/png", "\x89PNG")};
  IndexedEmailResult r = f.index(e);
  ASSERT_EQ(r.AttachmentDocIDs.size(), 3u);  // the denied one is left out
  EXPECT_EQ(r.ThreadKey, ComputeThreadKey(e));
  // The ID is built from the attachment's place in the input, not in the result: the third input
  // has index 2 although it is the second ID returned. The name " . " has nothing usable in it, so
  // a name is made from the place counted from one, attachment_3.bin.
  EXPECT_EQ(r.AttachmentDocIDs[1],
            deterministicUUID("att:" + r.EmailDocID +
                              ":2:attachment_3.bin:" + core::Sha256Hex("\x01\x02")));
  EXPECT_EQ(r.NeedsOCRCount, 0);
  core::Json rj = ToJson(r);
  EXPECT_EQ(rj["email_doc_id"], r.EmailDocID);
  EXPECT_EQ(rj["attachment_doc_ids"].size(), 3u);

  const std::string header =
      "From: Ann <ann@x.com> · To: bob@y.com, carl@z.com · Subject: Plan · "
      "Date: 2024-03-05";
  EXPECT_EQ(f.raw->rows("SELECT doc_kind, file_name, title, occurred_at, provenance_json, "
                        "participants_json FROM search_documents WHERE id = '" +
                        r.EmailDocID + "'"),
            (std::vector<std::string>{
                "email|plan.eml|Plan|1709632800|{\"source_kind\":\"local_fs\",\"from\":\"Ann "
                "\\u003cann@x.com\\u003e\",\"to\":[\"bob@y.com\",\"carl@z.com\"],\"cc\":"
                "[\"dee@w.com\"],\"message_id\":\"\\u003cm1@x.com\\u003e\",\"attachments\":"
                "[\"notes.txt\",\"passwords_export.csv\",\".\",\"photo.png\"]}|[\"Ann "
                "\\u003cann@x.com\\u003e\",\"bob@y.com\",\"carl@z.com\",\"dee@w.com\"]"}));
  // The ordinal counts from 0 but the locator's part counts from 1, so the first piece of a body
  // is ordinal 0 and part 1.
  EXPECT_EQ(f.raw->rows("SELECT chunk_kind, ordinal, locator_json, context_header, body FROM "
                        "search_chunks WHERE doc_id = '" +
                        r.EmailDocID + "'"),
            (std::vector<std::string>{"email_body|0|{\"part\":1,\"message_id\":"
                                      "\"\\u003cm1@x.com\\u003e\"}|" +
                                      header + "|Ship INV-2044 on Friday."}));

  // Unlike the mail's header, this one leaves out the recipients and ends with the attachment's
  // name, cut down from the full Windows path.
  const std::string attHeader =
      "From: Ann <ann@x.com> · Subject: Plan · Date: 2024-03-05 · "
      "Attachment: notes.txt";
  EXPECT_EQ(BuildAttachmentContextHeader("C:\\Users\\ann\\notes.txt", e), attHeader);
  // Goes from document to blob by content hash and to the chunk by document ID. The chunk's body
  // repeats the context header ahead of the text, so a search in the body also reaches sender and
  // subject. The file size of 20 is the length of "Budget notes for Q3.".
  auto att = f.raw->rows(
      "SELECT d.doc_kind, d.parent_doc_id = '" + r.EmailDocID +
      "', d.title, d.file_size, d.provenance_json, b.media_type, b.extract_status, c.title, "
      "c.context_header, c.body FROM search_documents d JOIN search_blobs b ON b.sha256 = "
      "d.blob_sha256 JOIN search_chunks c ON c.doc_id = d.id WHERE d.id = '" +
      r.AttachmentDocIDs[0] + "'");
  ASSERT_EQ(att.size(), 1u);
  EXPECT_EQ(att[0],
            "attachment|1|notes.txt|20|{\"parent_subject\":\"Plan\",\"parent_from\":"
            "\"Ann \\u003cann@x.com\\u003e\",\"parent_date\":\"2024-03-05\","
            "\"attachment\":\"notes.txt\",\"extract_status\":\"ok\"}|text/plain|ok|"
            "notes.txt|" +
                attHeader + "|" + attHeader + "\nBudget notes for Q3.");
  // An attachment nothing could be read from gets a placeholder chunk.
  EXPECT_EQ(f.raw->one("SELECT c.body || ' ' || c.locator_json FROM search_chunks c WHERE "
                       "c.doc_id = '" +
                       r.AttachmentDocIDs[2] + "'"),
            "From: Ann <ann@x.com> · Subject: Plan · Date: 2024-03-05 · Attachment: photo.png\n"
            "Attachment photo.png (unsupported) {\"attachment\":\"photo.png\","
            "\"extract_status\":\"unsupported\"}");
  // Attachments carry their own tokens first, then the mail's.
  std::string tokens = f.raw->one("SELECT entity_tokens FROM search_documents WHERE id = '" +
                                  r.AttachmentDocIDs[0] + "'");
  // INV-2044 stands in the mail's body and not in notes.txt, so finding it here proves that the
  // attachment inherited it.
  EXPECT_NE(tokens.find("INV-2044"), std::string::npos) << tokens;
}

TEST(MailIndex, EdgesOfOneMessage) {
  MailFixture f;
  // A blank body, a zero date and a missing file name at once. The subject then serves as the
  // chunk's body, and the store's clock supplies occurred_at.
  EmailInput empty = message();
  empty.MessageID = "<empty@x.com>";
  empty.Body = " \n ";
  empty.Subject = "Hello";
  empty.Date = core::Time{};
  empty.Attachments = {attachment("", "text/plain", "first"), attachment("b.txt", "", "second")};
  IndexedEmailResult r = f.index(empty);
  EXPECT_EQ(f.raw->rows("SELECT body, occurred_at FROM search_chunks WHERE doc_id = '" +
                        r.EmailDocID + "'"),
            (std::vector<std::string>{"Hello|" + std::to_string(kNow)}));
  // The two places treat the missing date differently: provenance takes the clock's day,
  // 2024-03-09, while the header shown to readers says unknown-date. The empty file name becomes
  // attachment_1.bin, counted from one.
  EXPECT_EQ(f.raw->one("SELECT file_name || ' ' || json_extract(provenance_json, "
                       "'$.parent_date') || ' ' || context_header FROM search_documents d JOIN "
                       "search_chunks c ON c.doc_id = d.id WHERE d.id = '" +
                       r.AttachmentDocIDs[0] + "'"),
            "attachment_1.bin 2024-03-09 From: Ann <ann@x.com> · Subject: Hello · Date: "
            "unknown-date · Attachment: attachment_1.bin");

  // A body longer than one piece is cut at lines into pieces of at most 1,800 bytes.
  EmailInput longer = message();
  longer.MessageID = "<long@x.com>";
  longer.Body.clear();
  // Ten lines of 21 bytes and ninety of 22 make 2,190 bytes, more than one piece can hold and less
  // than two full ones.
  for (int i = 0; i < 100; ++i) longer.Body += "line " + std::to_string(i) + " of the report\n";
  IndexedEmailResult lr = f.index(longer);
  auto parts = f.raw->rows(
      "SELECT length(body), json_extract(locator_json, '$.part') FROM "
      "search_chunks WHERE doc_id = '" +
      lr.EmailDocID + "' ORDER BY ordinal");
  ASSERT_EQ(parts.size(), 2u);
  // Cuts off the length in front of the bar, leaving the part number, which must be 2 for the
  // second piece.
  EXPECT_EQ(parts[1].substr(parts[1].find('|')), "|2");
}

TEST(MailIndex, SensitiveMailIsRefusedAndNothingIsWritten) {
  MailFixture f;
  EmailInput e = message();
  // The address that triggers the refusal sits in Cc, inside angle brackets and behind a display
  // name, so the check has to look past From and To and take the address out.
  e.Cc = {"Payroll <payroll+q3@corp.com>"};
  e.Attachments = {attachment("notes.txt", "text/plain", "x")};
  auto r = f.store->IndexEmailWithAttachments(kBg, {}, nullptr, e);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), ErrSensitiveExcluded));
  EXPECT_EQ(r.error().text(),
            "localsearch: excluded by default HIP2 sensitivity firewall: sensitive address "
            "\"payroll+q3@corp.com\" excluded by default HIP2 firewall");
  // The refusal covers the whole message: its harmless attachment leaves neither a document nor a
  // blob behind.
  EXPECT_EQ(f.count("search_documents"), 0);
  EXPECT_EQ(f.count("search_blobs"), 0);
  // The same mail goes through once the policy allows it, so it was the address and nothing else
  // that stopped it.
  EXPECT_EQ(f.index(e, {.AllowSensitiveEmails = true}).AttachmentDocIDs.size(), 1u);
}

TEST(MailIndex, InvalidUTF8SubjectIsStoredAndWrittenAsValidJSON) {
  MailFixture f;
  EmailInput e = message();
  // A lone 0xE9 is "é" in Latin-1 but a broken sequence in UTF-8.
  e.Subject = "Caf\xe9 plan";
  e.Attachments = {attachment("a.txt", "text/plain", "text")};
  IndexedEmailResult r = f.index(e);
  // The title column keeps the bytes as they came, E9 included. hex() makes that visible without
  // passing the broken byte through text handling.
  EXPECT_EQ(f.raw->one("SELECT hex(title) FROM search_documents WHERE id = '" + r.EmailDocID + "'"),
            "436166E920706C616E");
  for (const auto& json : f.raw->rows("SELECT provenance_json FROM search_documents")) {
    EXPECT_TRUE(core::ValidUTF8(json)) << json;
    EXPECT_TRUE(core::ParseJson(json).ok()) << json;
  }
  // Reads the rows through the store's own column list and scanner, which belong together, since
  // the scanner takes columns by position.
  auto st = SqlStmt::prepare(f.raw->get(),
                             std::string("SELECT ") + kDocumentColumns + " FROM search_documents");
  ASSERT_TRUE(st.ok());
  while (st->step() == SQLITE_ROW) {
    std::string text = core::WriteJsonOrNull(ToJson(scanDocumentRecord(*st)));
    EXPECT_TRUE(core::ValidUTF8(text)) << text;
    auto j = core::ParseJson(text);
    ASSERT_TRUE(j.ok()) << text;
    // The broken byte reads back as U+FFFD, in the mail's title and in its attachment's
    // provenance.
    const core::Json& subject =
        (*j)["doc_kind"] == "email" ? (*j)["title"] : (*j)["provenance"]["parent_subject"];
    EXPECT_EQ(subject, "Caf\xef\xbf\xbd plan") << text;
  }
}

TEST(MailIndex, AScannedAttachmentCountsOnceAndKeepsItsChunks) {
  MailFixture f;
  EmailInput e = message();
  // A page object without /Contents: the file is a well-formed page that holds no text, so the
  // reader can only ask for OCR.
  const std::string scanned =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages "
      "/Kids [3 0 R] /Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj\n"
      "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
  e.Attachments = {attachment("scan.pdf", "application/pdf", scanned)};
  IndexedEmailResult r = f.index(e);
  EXPECT_EQ(r.NeedsOCRCount, 1);
  ASSERT_EQ(r.AttachmentDocIDs.size(), 1u);
  // The document still gets a chunk, of the kind ocr_placeholder, so the join returns a row.
  EXPECT_EQ(f.raw->one("SELECT b.extract_status || ' ' || c.chunk_kind FROM search_documents d "
                       "JOIN search_blobs b ON b.sha256 = d.blob_sha256 JOIN search_chunks c ON "
                       "c.doc_id = d.id WHERE d.id = '" +
                       r.AttachmentDocIDs[0] + "'"),
            "needs_ocr ocr_placeholder");
  EXPECT_EQ(f.store->Stats(kBg)->NeedsOCRBlobs, 1);
}

// A PDF with a text layer, one page.
std::string textPDF(const std::string& text) {
  const std::string content = "BT /F1 12 Tf 20 50 Td (" + text + ") Tj ET";
  return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages "
         "/Kids [3 0 R] /Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 "
         "300 100] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>\nendobj\n4 0 obj\n"
         "<< /Length " +
         std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream\nendobj\n5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
         ">>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// Without a pool of the caller's, attachments are read in a helper all the same, one message or
// a batch: the record is the one the reader gives, PDF text included.
TEST(MailIndex, AttachmentsAreReadWithoutAPoolOfTheCaller) {
  MailFixture f;
  EmailInput e = message();
  e.Attachments = {attachment("plan.pdf", "application/pdf", textPDF("Quarterly plan INV-2044")),
                   attachment("notes.txt", "text/plain", "Budget notes for Q3.")};
  EmailInput second = message();
  second.MessageID = "<m2@x.com>";
  // The media type is left empty on purpose: the file must still be read as a PDF.
  second.Attachments = {attachment("minutes.pdf", "", textPDF("Minutes of the review"))};
  auto batch = f.store->IndexEmailsWithAttachments(kBg, {}, nullptr, {second});
  ASSERT_TRUE(batch.ok()) << batch.error().text();
  ASSERT_EQ(batch->size(), 1u);
  // Errors come on two levels: the outer result is for the batch, the inner one for each message
  // in it.
  ASSERT_TRUE((*batch)[0].ok());
  IndexedEmailResult one = f.index(e);
  const auto bodyOf = [&](const std::string& docID) {
    return f.raw->one(
        "SELECT b.extract_status || ' ' || c.chunk_kind || ' ' || c.body FROM search_documents d "
        "JOIN search_blobs b ON b.sha256 = d.blob_sha256 JOIN search_chunks c ON c.doc_id = d.id "
        "WHERE d.id = '" +
        docID + "'");
  };
  ASSERT_EQ(one.AttachmentDocIDs.size(), 2u);
  // MatchesRegex has to match the whole string, so ".*" stands for the context header between the
  // chunk kind and the text.
  EXPECT_THAT(bodyOf(one.AttachmentDocIDs[0]),
              ::testing::MatchesRegex("ok pdf_page .*Quarterly plan INV-2044"));
  EXPECT_THAT(bodyOf(one.AttachmentDocIDs[1]),
              ::testing::MatchesRegex("ok doc_section .*Budget notes for Q3\\."));
  ASSERT_EQ((*batch)[0]->AttachmentDocIDs.size(), 1u);
  EXPECT_THAT(bodyOf((*batch)[0]->AttachmentDocIDs[0]),
              ::testing::MatchesRegex("ok pdf_page .*Minutes of the review"));
}

TEST(MailIndex, CombinedEntityStrings) {
  // The first argument is the attachment's list, the second the mail's. Blank pieces are dropped
  // and duplicates are found without regard to case; the first spelling wins, so "Acme" stays and
  // "acme" goes.
  EXPECT_EQ(combineEntityStrings("INV-1 | Acme |  | acme", "acme | ann@x.com | INV-1"),
            "INV-1 | Acme | ann@x.com");
  std::string big(1990, 'x');
  // The attachment's second piece passes the budget; the mail's short piece still fits.
  EXPECT_EQ(combineEntityStrings(big + " | yyyyyyyyyy | z", "w"), big + " | w");
  EXPECT_EQ(combineEntityStrings("", ""), "");
}

}  // namespace
}  // namespace tessaron::localsearch
