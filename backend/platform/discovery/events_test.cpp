#include "backend/platform/discovery/events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/time.h"

namespace tessaron::discovery {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kUser = "Me <me@corp.example>";

std::vector<std::string> Values(const std::vector<Fact>& facts) {
  std::vector<std::string> out;
  for (const Fact& f : facts) out.push_back(f.Type + "=" + f.Value);
  return out;
}

RawEvent Event(std::string kind) {
  RawEvent e;
  e.ID = "ev1";
  e.Kind = std::move(kind);
  e.Timestamp = core::FromUnixSeconds(1'710'000'000);
  return e;
}

TEST(NormalizeEventTest, AutomatedInternalMail) {
  RawEvent e = Event("email_in");
  e.Sender = "Robot <noreply@corp.example>";
  e.Recipients = {"me@corp.example", "ann@corp.example"};
  e.Subject = "Weekly ABC-123 digest";
  e.ThreadID = "  t-1 ";
  NormalizedEvent n = NormalizeEvent(kUser, e);
  EXPECT_EQ(n.Role, "IN");
  EXPECT_EQ(n.Channel, "email");
  EXPECT_EQ(n.Template, "email_in:internal+plain");
  EXPECT_TRUE(n.IsAutomated);
  EXPECT_FALSE(n.IsExternal);
  EXPECT_FALSE(n.HasAttachment);
  EXPECT_THAT(Values(n.Facts),
              ElementsAre("thread=t-1", "id=ABC-123", "person=noreply@corp.example",
                          "person=ann@corp.example"));
  EXPECT_THAT(n.SubjectTokens, ElementsAre("weekly", "digest"));
}

TEST(NormalizeEventTest, WithoutUserAddressEveryDomainIsAnOrganisation) {
  RawEvent e = Event("email_out");
  e.Sender = "ann@corp.example";
  e.Recipients = {"bob@other.example"};
  NormalizedEvent n = NormalizeEvent("", e);
  EXPECT_EQ(n.Role, "OUT");
  EXPECT_FALSE(n.IsExternal);
  EXPECT_FALSE(n.IsAutomated);  // only inputs are judged
  EXPECT_EQ(n.Template, "email_out:internal+plain");
  EXPECT_THAT(Values(n.Facts), ElementsAre("person=ann@corp.example", "org=corp.example",
                                           "person=bob@other.example", "org=other.example"));
}

TEST(NormalizeEventTest, AttachmentsGiveExtensionsFilesAndTokens) {
  RawEvent e = Event("chat_in");
  e.Sender = "bob@other.example";
  e.Attachments = {"a.PDF", "dir/b.pdf", "Vendor_Invoice-INV-20455.pdf"};
  e.Subject = "Invoices";
  e.Snippet = "numbers attached";
  e.Channel = "#finance";
  NormalizedEvent n = NormalizeEvent(kUser, e);
  EXPECT_EQ(n.Channel, "chat");
  EXPECT_TRUE(n.HasAttachment);
  EXPECT_TRUE(n.IsExternal);
  EXPECT_THAT(n.AttachmentExts, ElementsAre("pdf"));
  EXPECT_EQ(n.Template, "chat_in:external+pdf");
  EXPECT_THAT(Values(n.Facts),
              ElementsAre("file=a.pdf", "file=b.pdf", "file=vendor_invoice-inv-20455.pdf",
                          "id=INV-20455", "person=bob@other.example", "org=other.example"));
  EXPECT_THAT(n.TextTokens, ElementsAre("invoic", "number", "vendor", "invoice", "inv"));
  EXPECT_EQ(n.Meta.at("chat_channel"), "#finance");
}

TEST(NormalizeEventTest, VisitsWriteOnlyWithAnIDAndAWriteVerb) {
  RawEvent e = Event("chrome_visit");
  e.URL = "https://tracker.example/tickets/ABC-123/submit";
  NormalizedEvent n = NormalizeEvent(kUser, e);
  EXPECT_EQ(n.Role, "OUT");
  EXPECT_TRUE(n.IsWriteIntent);
  EXPECT_EQ(n.Template, "visit:tracker.example/tickets/{id}/submit");
  EXPECT_EQ(n.Meta.at("url_template"), "tracker.example/tickets/{id}/submit");

  e.URL = "https://tracker.example/tickets/submit";
  e.Title = "Ticket XY-555 form";
  n = NormalizeEvent(kUser, e);
  EXPECT_EQ(n.Role, "OUT");
  EXPECT_THAT(Values(n.Facts), ElementsAre("id=XY-555"));
  EXPECT_THAT(n.SubjectTokens, ElementsAre("ticket", "form"));

  e.Title = "Ticket form";
  n = NormalizeEvent(kUser, e);
  EXPECT_EQ(n.Role, "STEP");
  EXPECT_FALSE(n.IsWriteIntent);
}

TEST(NormalizeEventTest, UntrustedBrowserWriteIsDropped) {
  RawEvent e = Event("browser_write");
  e.URL = "https://pay.example/pay/ABC-123";
  e.FieldKeys = {"amount"};
  e.ExtractedFacts = {{"id", "ABC-123"}};
  NormalizedEvent n = NormalizeEvent(kUser, e);
  EXPECT_TRUE(n.Drop);
  EXPECT_EQ(n.Channel, "browser_write");
  EXPECT_EQ(n.Role, "");
  EXPECT_EQ(n.Template, "");
  EXPECT_THAT(n.Facts, IsEmpty());
  EXPECT_TRUE(n.Meta.empty());
}

TEST(NormalizeEventTest, TrustedBrowserWrite) {
  RawEvent e = Event("browser_write");
  e.TrustedClick = true;
  e.URL = "https://pay.example/payments/new?ref=QA-777";
  e.FieldKeys = {"Password", " amount", "amount", "", "Customer", "csrf_token"};
  e.ExtractedFacts = {{"ID", "abc_123"},      {" org ", " Acme.EXAMPLE "},
                      {"session", "XY-1"},    {"customer", "Acme Corp"},
                      {"note", "see XY-999"}, {"id", "12345"},
                      {"org", "  "},          {"person", "Ann@Corp.Example"}};
  NormalizedEvent n = NormalizeEvent(kUser, e);
  EXPECT_EQ(n.Role, "OUT");
  EXPECT_TRUE(n.IsWriteIntent);
  EXPECT_EQ(n.Template, "web_write:POST pay.example/payments/new [amount,customer]");
  EXPECT_EQ(n.Meta.at("method"), "POST");
  EXPECT_EQ(n.Meta.at("url_template"), "pay.example/payments/new");
  EXPECT_THAT(Values(n.Facts),
              ElementsAre("id=QA-777", "id=ABC-123", "org=acme.example", "id=ACME CORP",
                          "id=XY-999", "id=12345", "person=ann@corp.example"));

  e.Method = " put ";
  EXPECT_EQ(NormalizeEvent(kUser, e).Meta.at("method"), "PUT");
}

TEST(NormalizeEventTest, GitPush) {
  RawEvent e = Event("git_push");
  e.Subject = "Fix login for ABC-123";
  e.Sender = "ann@corp.example";
  NormalizedEvent n = NormalizeEvent(kUser, e);
  EXPECT_EQ(n.Role, "OUT");
  EXPECT_EQ(n.Channel, "git_push");
  EXPECT_EQ(n.Template, "git_push:unknown:default");
  EXPECT_THAT(Values(n.Facts),
              ElementsAre("repo=unknown", "id=ABC-123", "person=ann@corp.example"));

  e.Repo = " Web-App ";
  e.Branch = "feature/XY-42-login";  // two digits: no id
  e.Sender = "";
  n = NormalizeEvent(kUser, e);
  EXPECT_EQ(n.Template, "git_push:web-app:feature/xy-42-login");
  EXPECT_THAT(Values(n.Facts), ElementsAre("repo=web-app", "id=ABC-123"));
}

TEST(NormalizeEventTest, CalendarAndMeeting) {
  RawEvent c = Event("calendar");
  c.Title = "  Budget sync ";
  c.SeriesID = " s-1 ";
  c.Organizer = "boss@corp.example";
  c.Attendees = {"me@corp.example", "ann@partner.example"};
  NormalizedEvent n = NormalizeEvent(kUser, c);
  EXPECT_EQ(n.Role, "CALENDAR");
  EXPECT_EQ(n.Template, "calendar:external:none");
  EXPECT_EQ(n.Meta.at("rrule"), "");
  EXPECT_EQ(n.Meta.at("series_id"), " s-1 ");
  EXPECT_EQ(n.Meta.at("title"), "Budget sync");
  EXPECT_EQ(n.Meta.at("audience"), "external");
  EXPECT_EQ(n.Meta.size(), 4u);
  EXPECT_THAT(Values(n.Facts), ElementsAre("cal_series=s-1", "person=boss@corp.example",
                                           "person=ann@partner.example", "org=partner.example"));
  EXPECT_EQ(n.TextTokens, n.SubjectTokens);

  c.RRule = "FREQ=WEEKLY";
  EXPECT_EQ(NormalizeEvent(kUser, c).Template, "calendar:external:WEEKLY");

  RawEvent m = Event("meeting");
  m.Subject = "Planning";
  m.Sender = "ann@corp.example";
  m.Attendees = {"Ann <ANN@corp.example>", "me@corp.example"};
  n = NormalizeEvent(kUser, m);
  EXPECT_EQ(n.Role, "IN");
  EXPECT_EQ(n.Template, "meeting:internal");
  EXPECT_THAT(Values(n.Facts), ElementsAre("person=ann@corp.example"));
  EXPECT_TRUE(n.Meta.empty());
}

TEST(NormalizeEventTest, FilesDownloadsAndUnknownKinds) {
  RawEvent f = Event("file_save");
  f.Path = "C:\\Users\\me\\Reports\\Weekly_Report_2024-03-15.XLSX";
  NormalizedEvent n = NormalizeEvent(kUser, f);
  EXPECT_EQ(n.Role, "OUT");
  EXPECT_EQ(n.Channel, "file_save");
  EXPECT_EQ(n.Template, "file_save:reports/weekly_report_{date}.xlsx");
  EXPECT_THAT(Values(n.Facts), ElementsAre("file=weekly_report_2024-03-15.xlsx"));
  EXPECT_THAT(n.TextTokens, IsEmpty());

  f.Kind = "file_read";
  f.Path = "";
  n = NormalizeEvent(kUser, f);
  EXPECT_EQ(n.Role, "STEP");
  EXPECT_EQ(n.Template, "file_read:root/file.none");
  EXPECT_THAT(n.Facts, IsEmpty());

  RawEvent d = Event("chrome_download");
  d.Filename = "invoice_acme_123456.pdf";
  d.SourceURL = "https://www.billing.example/docs/INV-2044";
  n = NormalizeEvent(kUser, d);
  EXPECT_EQ(n.Role, "OUT");
  EXPECT_EQ(n.Template, "download:invoice_{w}_{id}.pdf");
  EXPECT_THAT(Values(n.Facts),
              ElementsAre("file=invoice_acme_123456.pdf", "id=INV-2044", "org=billing.example"));
  EXPECT_EQ(n.Meta.at("source_url_template"), "billing.example/docs/{id}");
  EXPECT_THAT(n.TextTokens, ElementsAre("invoice", "acme"));
  EXPECT_THAT(n.SubjectTokens, IsEmpty());

  d.SourceURL = "https://corp.example/x";  // the user's own domain is no organisation
  EXPECT_THAT(Values(NormalizeEvent(kUser, d).Facts), ElementsAre("file=invoice_acme_123456.pdf"));

  RawEvent o = Event("Email_In");
  o.Subject = "ABC-123";
  n = NormalizeEvent(kUser, o);
  EXPECT_EQ(n.Role, "STEP");
  EXPECT_EQ(n.Channel, "Email_In");
  EXPECT_EQ(n.Template, "other:Email_In");
  EXPECT_THAT(n.Facts, IsEmpty());
  EXPECT_THAT(n.TextTokens, IsEmpty());
}

TEST(DedupeFactsTest, RemovesEmptiesAndRepeats) {
  EXPECT_THAT(
      Values(dedupeFacts({{"id", "A"}, {"", "x"}, {"id", "A"}, {"person", ""}, {"id", "B"}})),
      ElementsAre("id=A", "id=B"));
  EXPECT_THAT(Values(dedupeFacts({{"person", ""}})), ElementsAre("person="));
  EXPECT_THAT(dedupeFacts({}), IsEmpty());

  // A long list keeps the same first occurrences.
  std::vector<Fact> many;
  for (int i = 0; i < 40; ++i) many.push_back(Fact{"id", std::to_string(i % 13)});
  many.push_back(Fact{"", "x"});
  std::vector<Fact> got = dedupeFacts(many);
  ASSERT_EQ(got.size(), 13u);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(got[static_cast<size_t>(i)].Value, std::to_string(i));
}

TEST(EventJsonTest, Forms) {
  RawEvent e = Event("file_read");
  NormalizedEvent n = NormalizeEvent(kUser, e);
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(n)),
            R"({"raw":{"id":"ev1","kind":"file_read","ts":"2024-03-09T16:00:00Z",)"
            R"("end_time":"0001-01-01T00:00:00Z"},"role":"STEP","channel":"file_read",)"
            R"("template":"file_read:root/file.none","facts":null})");

  RawEvent full = Event("browser_write");
  full.Timestamp += std::chrono::milliseconds(120);
  full.Recipients = {"a@b.example"};
  full.ExtractedFacts = {{"id", "ABC-123"}};
  full.TrustedClick = true;
  full.EndTime = full.Timestamp + std::chrono::hours(1);
  full.Subject = "<b> & co";
  std::string text = core::WriteJsonOrNull(ToJson(full));
  EXPECT_EQ(text, R"({"id":"ev1","kind":"browser_write","ts":"2024-03-09T16:00:00.12Z",)"
                  R"("recipients":["a@b.example"],"subject":"\u003cb\u003e \u0026 co",)"
                  R"("extracted_facts":[{"type":"id","value":"ABC-123"}],"trusted_click":true,)"
                  R"("end_time":"2024-03-09T17:00:00.12Z"})");

  auto parsed = core::ParseJson(text);
  ASSERT_TRUE(parsed.ok());
  RawEvent back;
  ASSERT_TRUE(FromJson(parsed.value(), &back, {.strict = true}).ok());
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(back)), text);
}

TEST(EventJsonTest, DecodingErrors) {
  RawEvent e;
  auto j = core::ParseJson(R"({"id":"x","ts":"yesterday"})");
  ASSERT_TRUE(j.ok());
  EXPECT_TRUE(core::Is(FromJson(j.value(), &e), core::ErrJsonType));
  j = core::ParseJson(R"({"id":"x","recipients":"a@b"})");
  EXPECT_TRUE(core::Is(FromJson(j.value(), &e), core::ErrJsonType));
  j = core::ParseJson(R"({"id":"x","colour":"red"})");
  EXPECT_TRUE(FromJson(j.value(), &e).ok());
  EXPECT_TRUE(core::Is(FromJson(j.value(), &e, {.strict = true}), core::ErrJsonUnknownField));
  j = core::ParseJson(R"({"id":"x","ts":"0001-01-01T00:00:00Z","extracted_facts":[{"type":1}]})");
  EXPECT_TRUE(core::Is(FromJson(j.value(), &e), core::ErrJsonType));
}

}  // namespace
}  // namespace tessaron::discovery
