#include "frontend/desktop/onboarding/pull_gmail.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/format.h"
#include "core/json.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/batch.h"
#include "testing/fake_services/gmail.h"

namespace tessaron::onboarding {
namespace {

using testing::FakeGmail;
using testing::GmailMessage;
using testing::GmailPayloadFromRFC822;

const core::Time kFallback = core::FromUnixSeconds(1'800'000'000);

// A real message's text, with CRLF line ends as mail carries them.
std::string mailText(std::string_view headersAndBody) {
  std::string out;
  for (char c : headersAndBody) {
    if (c == '\n')
      out += "\r\n";
    else
      out.push_back(c);
  }
  return out;
}

std::string simpleMail(std::string_view from, std::string_view to, std::string_view subject,
                       std::string_view date, std::string_view body) {
  return mailText(core::Format(
      "From: %s\nTo: %s\nSubject: %s\nDate: %s\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n%s\n",
      from, to, subject, date, body));
}

core::Json payloadOf(const std::string& rfc822) {
  auto p = GmailPayloadFromRFC822(rfc822);
  EXPECT_TRUE(p.ok()) << p.error().text();
  return p.ok() ? *p : core::Json::object();
}

GmailMessageResponse responseOf(const core::Json& message) {
  auto m = decodeGmailMessageResponse(core::WriteJsonOrNull(message));
  EXPECT_TRUE(m.has_value());
  return m.value_or(GmailMessageResponse{});
}

GmailMessageResponse responseOf(std::vector<std::string> labels, std::string_view snippet,
                                const std::string& rfc822) {
  return responseOf(GmailMessage("m1", std::move(labels), snippet, payloadOf(rfc822)));
}

std::string bodyOf(const std::string& rfc822) {
  return extractGmailPlainTextBody(responseOf({"SENT"}, "", rfc822).Payload);
}

// ---- Body data, HTML and text cleaning ----

TEST(GmailBase64, DecodesEitherAlphabetPaddedOrNotWithBreaks) {
  // Three question marks between angle brackets encode to both 62 and 63, so the alphabets
  // differ.
  const std::string text = "<<?\?\?>> ok";
  std::string url = core::Base64UrlEncode(text);
  std::string standard = core::Base64Encode(text);
  ASSERT_NE(url.find_first_of("-_"), std::string::npos);
  ASSERT_NE(standard.find_first_of("+/"), std::string::npos);
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {url, text},
      {url + "==", text},
      {"  " + url.substr(0, 4) + "\r\n" + url.substr(4, 4) + " \t" + url.substr(8) + "=\n", text},
      {standard, text},
      {standard.substr(0, 6) + "\n" + standard.substr(6), text},
      {"", std::nullopt},
      {" \r\n ", std::nullopt},
      {"====", std::nullopt},
      {"ab$d", std::nullopt},
      {"a", std::nullopt},
      {"-+ab", std::nullopt},  // the two alphabets in one text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeGmailBase64URL(c.in), c.want) << c.in;
  }
}

TEST(GmailHTML, StripsHiddenBlocksCommentsAndTagsThenDecodesReferences) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \n\t", ""},
      {"<html><HEAD><title>T</title></head><body><p>Hi&nbsp;Ana,</p>"
       "<style type=x>p{}</style >see<br/>the <b>plan</b><!-- secret\n note --></body></html>",
       "\n\nHi\xc2\xa0"
       "Ana,\n\nsee\nthe plan"},
      {"<SCRIPT>alert(1)</SCRIPT>a<div class=\"x\">b</div><li>c<hr>d", "\na\nb\n\nc\nd"},
      {"Caf&eacute; &amp; &lt;tag&gt; &#x41;&#66; &notit; &amp",
       "Caf\xc3\xa9 & <tag> AB \xc2\xacit; &"},
      {"keep  two\tspaces\n", "keep  two\tspaces\n"},
      {"<a\nhref=x>link</a> <span>z", "link z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stripGmailHTMLToPlainText(c.in), c.want) << c.in;
  }
}

TEST(GmailSanitize, MapsLineEndsBlanksAndInvisibles) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"a\r\nb\rc\nd", "a\nb\nc\nd"},
      {"a\r\xff\nb", "a\nb"},  // an invalid byte goes before the line ends are read
      {std::string("x\0y", 3) + "\x01\x1f\x7f", "xy"},
      {"a\tb\xc2\xa0"
       "c\xe2\x80\x87"
       "d\xe2\x80\xaf"
       "e",
       "a b c d e"},
      {"soft\xc2\xadhy\xe2\x80\x8bph\xe2\x80\x8c\xe2\x80\x8e\xe2\x80\x8f\xe2\x81\xa0\xef\xbb\xbf"
       "en",
       "softhyphen"},
      {"l\xe2\x80\xa8m\xe2\x80\xa9n", "l\nm\nn"},
      {"\xc2\x85\xc2\x9f"
       "c1",
       "c1"},
      {"zwj \xe2\x80\x8d kept, \xf0\x9f\x91\x8b too ",
       "zwj \xe2\x80\x8d kept, \xf0\x9f\x91\x8b too "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitizeGmailBodyText(c.in), c.want) << c.in;
  }
}

// ---- MIME trees of real messages ----

TEST(GmailBody, PlainTextBesideHTMLIsTheBody) {
  std::string mail = mailText(
      "From: Me <me@corp.example>\nTo: ana@corp.example\nSubject: Plan\n"
      "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b1\"\n\n"
      "--b1\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
      "quoted-printable\n\n"
      "Plain words =E2=80=94 ship Friday.\n\n"
      "On Mon, Dec 7, 2026 at 9:00 AM Ana <ana@corp.example> wrote:\n> old text\n"
      "--b1\nContent-Type: text/html; charset=utf-8\n\n<p>HTML words</p>\n--b1--\n");
  EXPECT_EQ(bodyOf(mail), "Plain words \xe2\x80\x94 ship Friday.");

  std::string htmlOnly = mailText(
      "From: me@corp.example\nSubject: H\nMIME-Version: 1.0\n"
      "Content-Type: multipart/alternative; boundary=\"b2\"\n\n"
      "--b2\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" +
      core::Base64Encode("<html><head><title>x</title></head><body><p>Only&nbsp;HTML</p>"
                         "<div>second</div></body></html>") +
      "\n--b2--\n");
  EXPECT_EQ(bodyOf(htmlOnly), "Only HTML\n\nsecond");
}

TEST(GmailBody, AttachmentsAndAttachedMessagesGiveNothing) {
  std::string mail = mailText(
      "From: me@corp.example\nSubject: Files\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
      "--m\nContent-Type: text/plain\n\nCover note.\n"
      "--m\nContent-Type: text/plain; name=\"notes.txt\"\n\nnamed file text\n"
      "--m\nContent-Type: text/plain\nContent-Disposition: ATTACHMENT\n\ndisposition text\n"
      "--m\nContent-Type: message/rfc822\n\n"
      "From: x@corp.example\nSubject: inner\nContent-Type: text/plain\n\ninner message text\n"
      "--m--\n");
  auto payload = responseOf({"SENT"}, "", mail).Payload;
  // The tree is what Gmail would send: the named part carries a file name, the attached message
  // its own parts.
  ASSERT_EQ(payload.Parts.size(), 4u);
  EXPECT_EQ(payload.Parts[1].Filename, "notes.txt");
  EXPECT_TRUE(payload.Parts[2].Filename.empty());
  EXPECT_EQ(payload.Parts[3].MimeType, "message/rfc822");
  ASSERT_FALSE(payload.Parts[3].Parts.empty());

  std::vector<std::string> plain, html;
  collectGmailPayloadBodies(0, &plain, &html, payload);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(core::TrimSpace(plain[0]), "Cover note.");
  EXPECT_TRUE(html.empty());
  EXPECT_EQ(extractGmailPlainTextBody(payload), "Cover note.");
}

// multipart/mixed nested so that the text part sits at the given depth (the top node is 0).
std::string nestedMail(int depth) {
  std::string out = "From: me@corp.example\nSubject: Deep\nMIME-Version: 1.0\n";
  for (int i = 0; i < depth; ++i) {
    out += core::Format("Content-Type: multipart/mixed; boundary=\"n%d\"\n\n--n%d\n", i, i);
  }
  out += core::Format("Content-Type: text/plain\n\ntext at depth %d\n", depth);
  for (int i = depth - 1; i >= 0; --i) out += core::Format("--n%d--\n", i);
  return mailText(out);
}

TEST(GmailBody, NodesBelowDepthTwelveAreIgnored) {
  EXPECT_EQ(bodyOf(nestedMail(12)), "text at depth 12");
  EXPECT_EQ(bodyOf(nestedMail(13)), "");
}

TEST(GmailBody, DecodesGmailDataInEitherFormAndCutsOnACharacter) {
  auto payload =
      responseOf({"SENT"}, "",
                 simpleMail("me@corp.example", "a@corp.example", "s", "", "<<?\?\?>> data"))
          .Payload;
  ASSERT_FALSE(payload.Body.Data.empty());
  EXPECT_NE(payload.Body.Data.find('='), std::string::npos);  // Gmail pads
  EXPECT_EQ(extractGmailPlainTextBody(payload), "<<?\?\?>> data");
  payload.Body.Data = core::Base64Encode("<<?\?\?>> data\n");
  payload.Body.Data.insert(8, "\r\n ");
  EXPECT_EQ(extractGmailPlainTextBody(payload), "<<?\?\?>> data");

  std::string euros;
  for (int i = 0; i < 1500; ++i) euros += "\xe2\x82\xac";  // 4,500 bytes of three-byte characters
  std::string cut = bodyOf(simpleMail("me@corp.example", "a@corp.example", "s", "", euros));
  EXPECT_EQ(cut.size(), 4095u);
  EXPECT_TRUE(core::ValidUTF8(cut));
}

TEST(GmailBody, DeepAnswerIsRefusedNotRecursed) {
  std::string deep = R"({"payload":)";
  for (int i = 0; i < 5000; ++i) deep += R"({"parts":[)";
  for (int i = 0; i < 5000; ++i) deep += "]}";
  deep += "}";
  ASSERT_TRUE(core::IsJsonValue(deep));
  EXPECT_FALSE(decodeGmailMessageResponse(deep).has_value());
  EXPECT_FALSE(decodeGmailMessageResponse(R"({"snippet": 5})").has_value());
  auto ok = decodeGmailMessageResponse(
      R"({"snippet":"s","labelIds":["SENT"],"unknown":{"x":1},"payload":{"mimeType":"text/plain"}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Payload.MimeType, "text/plain");
}

// ---- One message as a signal ----

TEST(GmailSignal, DateFormsInOrderAndNothingMoreLenient) {
  struct Case {
    std::string date;
    std::optional<std::string> want;  // nullopt: the fallback
  } cases[] = {
      {"Tue, 01 Dec 2026 10:00:00 +0200", "2026-12-01T08:00:00Z"},
      {"Tue, 01 Dec 2026 10:00:00 GMT", "2026-12-01T10:00:00Z"},
      {"Tue, 01 Dec 2026 10:00:00 UTC", "2026-12-01T10:00:00Z"},
      {"Tue, 1 Dec 2026 10:00:00 -0500", "2026-12-01T15:00:00Z"},
      {"2026-12-01T10:00:00+01:00", "2026-12-01T09:00:00Z"},
      {"tue, 01 dec 2026 10:00:00 +0000", "2026-12-01T10:00:00Z"},
      {"Tue, 01 Dec 2026 10:00:00 +0000 (UTC)", std::nullopt},
      {"Tue, 1 Dec 2026 10:00:00 GMT", std::nullopt},
      {"01 Dec 2026 10:00:00 +0000", std::nullopt},
      {"Tue, 31 Nov 2026 10:00:00 +0000", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) {
    auto s = parseGmailEmailSignal(
        kFallback, false,
        responseOf({"INBOX"}, "Budget numbers",
                   simpleMail("Ana <ana@corp.example>", "me@corp.example", "Budget", c.date, "")));
    ASSERT_TRUE(s.has_value()) << c.date;
    EXPECT_EQ(core::FormatRFC3339(s->ReceivedAt), c.want.value_or(core::FormatRFC3339(kFallback)))
        << c.date;
  }
}

TEST(GmailSignal, FlagsFieldsAndDrops) {
  const std::string mail = simpleMail(
      "Ana Lopez <ana@corp.example>", "a@x.io, b@x.io, , c@x.io, d@x.io, e@x.io, f@x.io, g@x.io",
      "Budget review", "Tue, 01 Dec 2026 10:00:00 +0000", "Body words.");

  auto unread =
      parseGmailEmailSignal(kFallback, true, responseOf({"UNREAD", "INBOX"}, "FYI", mail));
  ASSERT_TRUE(unread.has_value());
  EXPECT_TRUE(unread->IsUnreplied);
  EXPECT_FALSE(unread->IsSent);
  EXPECT_EQ(unread->SentBody, "");  // a received message keeps no body
  EXPECT_EQ(unread->Provider, "gmail");
  EXPECT_EQ(unread->Sender, "Ana Lopez <ana@corp.example>");
  EXPECT_EQ(unread->Subject, "Budget review");
  EXPECT_EQ(unread->Recipients,
            (std::vector<std::string>{"a@x.io", "b@x.io", "c@x.io", "d@x.io", "e@x.io"}));
  EXPECT_EQ(unread->OriginURL, kGmailWebOrigin);

  auto read = parseGmailEmailSignal(kFallback, false, responseOf({"INBOX"}, "FYI", mail));
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->IsUnreplied);  // no cue in "Budget review FYI"

  auto sent = parseGmailEmailSignal(
      kFallback, true, responseOf({"sent", "UNREAD"}, "Can you reply by Friday?", mail));
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(sent->IsSent);
  EXPECT_FALSE(sent->IsUnreplied);
  EXPECT_EQ(sent->SentBody, "Body words.");
  EXPECT_TRUE(sent->HasDeadline);
  auto sentMeta = parseGmailEmailSignal(kFallback, false, responseOf({"SENT"}, "x", mail));
  ASSERT_TRUE(sentMeta.has_value());
  EXPECT_EQ(sentMeta->SentBody, "");

  // A long To header is cut to 120 characters first.
  std::string longTo;
  for (int i = 0; i < 7; ++i) longTo += core::Format("person.number%d@longdomain.example, ", i);
  auto cut = parseGmailEmailSignal(
      kFallback, false,
      responseOf({"INBOX"}, "x", simpleMail("a@corp.example", longTo, "S", "", "")));
  ASSERT_TRUE(cut.has_value());
  EXPECT_LT(cut->Recipients.size(), 5u);

  EXPECT_FALSE(parseGmailEmailSignal(
      kFallback, false,
      responseOf({"INBOX"}, "", simpleMail("a@corp.example", "", "", "", "body"))));
  EXPECT_FALSE(parseGmailEmailSignal(
      kFallback, false,
      responseOf(
          {"INBOX"}, "Weekly deals inside, unsubscribe any time",
          simpleMail("Shop <no-reply@shop.example>", "me@corp.example", "Newsletter", "", ""))));
}

TEST(GmailSignal, SubjectFallsBackToSnippetThenBody) {
  auto bySnippet = parseGmailEmailSignal(
      kFallback, false,
      responseOf({"INBOX"}, "  Please review the contract  ",
                 simpleMail("ana@corp.example", "me@corp.example", " ", "", "")));
  ASSERT_TRUE(bySnippet.has_value());
  EXPECT_EQ(bySnippet->Subject, "Please review the contract");

  std::string longBody;
  for (int i = 0; i < 60; ++i) longBody += "plan ";
  auto byBody =
      parseGmailEmailSignal(kFallback, true,
                            responseOf({"SENT"}, "",
                                       simpleMail("me@corp.example", "ana@corp.example", "", "",
                                                  "Signed the contract draft " + longBody)));
  ASSERT_TRUE(byBody.has_value());
  EXPECT_EQ(core::RuneCount(byBody->Subject), 160u);
  EXPECT_TRUE(byBody->Subject.starts_with("Signed the contract draft plan"));
  EXPECT_EQ(byBody->Snippet, "");

  // Read only in metadata form, a sent message without subject or snippet has no text.
  EXPECT_FALSE(parseGmailEmailSignal(
      kFallback, false,
      responseOf({"SENT"}, "", simpleMail("me@corp.example", "a@corp.example", "", "", "text"))));
}

// ---- The pull against the loopback service ----

class GmailPull : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fake.Start());
    ::unsetenv("GMAIL_ACCESS_TOKEN_A");
    ::unsetenv("GMAIL_ACCESS_TOKEN_B");
  }
  void TearDown() override {
    setSettings(Settings{});
    ::unsetenv("GMAIL_ACCESS_TOKEN_A");
    ::unsetenv("GMAIL_ACCESS_TOKEN_B");
  }

  void use(std::vector<std::string> tokens) {
    Settings s;
    s.gmailAPIURL = fake.url() + "/";
    s.gmailAPITokens = std::move(tokens);
    setSettings(s);
  }

  // n messages of one mailbox, newest first; those at the given positions are sent.
  static std::vector<core::Json> mailbox(const std::string& prefix, int n,
                                         const std::set<int>& sent = {}) {
    std::vector<core::Json> out;
    for (int i = 0; i < n; ++i) {
      bool isSent = sent.count(i) > 0;
      std::string from =
          isSent ? "Me <me@corp.example>" : core::Format("Ana %s <ana@corp.example>", prefix);
      std::string subject = core::Format("Budget review %s %d", prefix, i);
      out.push_back(GmailMessage(
          prefix +
              std::string(i < 10    ? "00"
                          : i < 100 ? "0"
                                    : "") +
              std::to_string(i),
          isSent ? std::vector<std::string>{"SENT"} : std::vector<std::string>{"INBOX"},
          core::Format("Numbers for review %d", i),
          payloadOf(simpleMail(from, "Bo <bo@corp.example>", subject,
                               "Tue, 01 Dec 2026 10:00:00 +0000",
                               core::Format("Words of message %s %d.", prefix, i)))));
    }
    return out;
  }

  std::vector<FakeGmail::Request> fullRequests() {
    std::vector<FakeGmail::Request> out;
    for (const auto& r : fake.requests()) {
      auto f = r.params.find("format");
      if (f != r.params.end() && f->second == "full") out.push_back(r);
    }
    return out;
  }

  FakeGmail fake;
};

TEST_F(GmailPull, NoTokenSendsNothing) {
  use({});
  fake.SetMailbox("tokA", mailbox("a", 3));
  EXPECT_TRUE(fetchGmailAPIMessages(core::Context::Background()).empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(GmailPull, RequestsAreGmailsAndCarryTheBearer) {
  use({});
  ::setenv("GMAIL_ACCESS_TOKEN_B", "  tokB ", 1);
  ::setenv("GMAIL_ACCESS_TOKEN_A", "   ", 1);
  fake.SetMailbox("tokB", mailbox("b", 3, {1}));
  auto got = fetchGmailAPIMessages(core::Context::Background());
  EXPECT_EQ(got.size(), 3u);
  EXPECT_TRUE(fake.rejections().empty()) << fake.rejections().front();
  auto reqs = fake.requests();
  ASSERT_FALSE(reqs.empty());
  for (const auto& r : reqs) EXPECT_EQ(r.authorization, "Bearer tokB");
  EXPECT_EQ(reqs[0].path, "/gmail/v1/users/me/messages");
  EXPECT_EQ(reqs[0].params, (std::multimap<std::string, std::string>{{"maxResults", "80"}}));
  std::multimap<std::string, std::string> meta{{"format", "metadata"},
                                               {"metadataHeaders", "Subject"},
                                               {"metadataHeaders", "From"},
                                               {"metadataHeaders", "To"},
                                               {"metadataHeaders", "Date"}};
  int metadata = 0;
  for (const auto& r : reqs) {
    if (r.params.count("format") && r.params.find("format")->second == "metadata") {
      ++metadata;
      EXPECT_EQ(r.params, meta);
    }
  }
  EXPECT_EQ(metadata, 3);
  auto full = fullRequests();
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].path, "/gmail/v1/users/me/messages/b001");
  EXPECT_EQ(reqs.back().params,
            (std::multimap<std::string, std::string>{{"labelIds", "SENT"}, {"maxResults", "40"}}));
  auto sent = std::find_if(got.begin(), got.end(), [](const auto& e) { return e.IsSent; });
  ASSERT_NE(sent, got.end());
  EXPECT_EQ(sent->SentBody, "Words of message b 1.");
}

TEST_F(GmailPull, SecondTokenOnlyUnderTheCapAndForWhatIsLeft) {
  use({"tokA", "tokB"});
  fake.SetMailbox("tokA", mailbox("a", 50));
  fake.SetMailbox("tokB", mailbox("b", 60));
  auto got = fetchGmailAPIMessages(core::Context::Background());
  EXPECT_EQ(got.size(), 80u);
  int b = 0;
  for (const auto& r : fake.requests()) {
    if (r.authorization == "Bearer tokB" && r.path != "/gmail/v1/users/me/messages") ++b;
  }
  EXPECT_EQ(b, 30);
  EXPECT_EQ(fake.messageRequests("metadata"), 80);

  FakeGmail full;
  ASSERT_FALSE(full.Start());
  Settings s;
  s.gmailAPIURL = full.url();
  s.gmailAPITokens = {"tokA", "tokB"};
  setSettings(s);
  full.SetMailbox("tokA", mailbox("a", 90));
  full.SetMailbox("tokB", mailbox("b", 10));
  EXPECT_EQ(fetchGmailAPIMessages(core::Context::Background()).size(), 80u);
  for (const auto& r : full.requests()) EXPECT_EQ(r.authorization, "Bearer tokA");
}

TEST_F(GmailPull, FailedListSkipsTheTokenAndFailedMessagesAreLeftOut) {
  use({"tokA", "tokB"});
  fake.SetMailbox("tokA", mailbox("a", 5, {0}));
  fake.SetMailbox("tokB", mailbox("b", 4));
  fake.FailList("tokA", 500);
  fake.FailMessage("b002", 503);
  auto got = fetchGmailAPIMessages(core::Context::Background());
  EXPECT_EQ(got.size(), 3u);
  for (const auto& r : fake.requests()) {
    if (r.authorization == "Bearer tokA") {
      EXPECT_EQ(r.path, "/gmail/v1/users/me/messages");
    }
  }
}

TEST_F(GmailPull, NeverMoreThanSixInFlight) {
  use({"tokA"});
  fake.SetMailbox("tokA", mailbox("a", 40, {1, 3, 5, 7, 9, 11, 13, 15}));
  fake.SetDelay(std::chrono::milliseconds(30));
  EXPECT_EQ(fetchGmailAPIMessages(core::Context::Background()).size(), 40u);
  EXPECT_LE(fake.maxInFlight(), 6);
  EXPECT_GT(fake.maxInFlight(), 1);
}

TEST_F(GmailPull, FortyFullSentFetchesAcrossPassesAndTokens) {
  use({"tokA", "tokB"});
  // A: of the 80 listed, 40 are a shop's newsletters (dropped) and 10 sent; 5 older sent ones
  // follow for the sent folder. That spends 15 of the budget and leaves A at 45 signals, so B
  // lists 35 and has 25 of the budget for its 30 sent ones.
  auto boxA = mailbox("a", 85, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 80, 81, 82, 83, 84});
  for (int i = 40; i < 80; ++i) {
    boxA[static_cast<size_t>(i)] =
        GmailMessage("ad" + std::to_string(i), {"INBOX", "CATEGORY_PROMOTIONS"},
                     "Weekly deals inside, unsubscribe any time",
                     payloadOf(simpleMail("Shop <no-reply@shop.example>", "me@corp.example",
                                          "Newsletter " + std::to_string(i), "", "")));
  }
  std::set<int> sentB;
  for (int i = 5; i < 35; ++i) sentB.insert(i);
  fake.SetMailbox("tokA", boxA);
  fake.SetMailbox("tokB", mailbox("b", 40, sentB));
  auto got = fetchGmailAPIMessages(core::Context::Background());
  EXPECT_EQ(got.size(), 80u);

  std::map<std::string, int> full;  // by token
  int bLists = 0;
  for (const auto& r : fake.requests()) {
    auto f = r.params.find("format");
    if (f != r.params.end() && f->second == "full") ++full[r.authorization];
    if (r.authorization == "Bearer tokB" && r.path == "/gmail/v1/users/me/messages") ++bLists;
  }
  EXPECT_EQ(full["Bearer tokA"], 15);
  EXPECT_EQ(full["Bearer tokB"], 25);
  int withBody = 0;
  for (const auto& e : got) withBody += !e.SentBody.empty();
  EXPECT_EQ(withBody, 40);
  // B's sent folder is not asked for once the budget is spent.
  EXPECT_EQ(bLists, 1);
}

TEST_F(GmailPull, SentFolderSkipsWhatTheFirstPassTookAndMergesCopies) {
  use({"tokA"});
  // 85 messages: the first list takes 80, with three sent; five older sent ones follow, the
  // newest of them a sent copy of a received message (same subject and snippet).
  std::set<int> sent{2, 10, 40, 80, 81, 82, 83, 84};
  auto box = mailbox("a", 85, sent);
  box[80] = GmailMessage(
      "a080", {"SENT"}, "Numbers for review 7",
      payloadOf(simpleMail("Me <me@corp.example>", "Ana <ana@corp.example>, Bo <bo@corp.example>",
                           "Budget review a 7", "Tue, 01 Dec 2026 11:00:00 +0000",
                           "Here are my numbers.")));
  fake.SetMailbox("tokA", box);
  auto got = fetchGmailAPIMessages(core::Context::Background());
  EXPECT_EQ(got.size(), 84u);

  std::map<std::string, int> fullByPath;
  for (const auto& r : fullRequests()) ++fullByPath[r.path];
  EXPECT_EQ(fullByPath.size(), 8u);
  for (const auto& [path, n] : fullByPath) EXPECT_EQ(n, 1) << path;

  auto merged = std::find_if(got.begin(), got.end(),
                             [](const auto& e) { return e.Subject == "Budget review a 7"; });
  ASSERT_NE(merged, got.end());
  EXPECT_TRUE(merged->IsSent);
  EXPECT_FALSE(merged->IsUnreplied);
  EXPECT_EQ(merged->SentBody, "Here are my numbers.");
  EXPECT_EQ(merged->Sender, "Ana a <ana@corp.example>");  // the first record stays
}

TEST_F(GmailPull, EndsWithItsContext) {
  use({"tokA"});
  fake.SetMailbox("tokA", mailbox("a", 30));
  fake.SetDelay(std::chrono::milliseconds(300));
  auto [ctx, cancel] =
      core::Context::WithTimeout(core::Context::Background(), std::chrono::milliseconds(450));
  auto start = std::chrono::steady_clock::now();
  auto got = fetchGmailAPIMessages(ctx);
  cancel();
  EXPECT_LT(got.size(), 30u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tessaron::onboarding
