/*
 * Checks mail reading from small helpers up to whole extracted files, mostly by feeding literal
 * messages to the parsers and comparing the resulting fields. The first tests fix thread keys,
 * ids, subjects, address lists and encoded words. The next ones parse full messages through
 * mustParse, covering bodies, attachments, charsets, nesting and damaged input. The mbox tests
 * build their files from message() and compare the splitter with the parser, and the last two
 * cover chunked extraction and the JSON form. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {
namespace {

// A failed parse is recorded with its error text, and an empty EmailInput comes back. The calling
// test then goes on to its own checks instead of reading a value that is not there.
EmailInput mustParse(const std::string& eml) {
  auto r = ParseEMLBytes(eml);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : EmailInput{};
}

TEST(MailKeys, ThreadKeys) {
  EXPECT_EQ(shortHash("abc"), "ba7816bf8f01cfea");
  // All three id fields are set, and the first reference decides. Its brackets are taken off
  // before hashing, so the key is the hash of "abc" checked above.
  EmailInput refs;
  refs.References = {"<abc>", "later"};
  refs.InReplyTo = "other";
  refs.MessageID = "self";
  EXPECT_EQ(ComputeThreadKey(refs), "thr_ba7816bf8f01cfea");
  // A message that starts a thread has only its own id, and gets the key that replies naming it
  // first will get.
  EmailInput root;
  root.MessageID = " <abc> ";
  EXPECT_EQ(ComputeThreadKey(root), "thr_ba7816bf8f01cfea");
  // "<>" is blank once normalized, so the key comes from In-Reply-To.
  EmailInput emptyFirst;
  emptyFirst.References = {"<>", "abc"};
  emptyFirst.InReplyTo = "<abc>";
  EXPECT_EQ(ComputeThreadKey(emptyFirst), "thr_ba7816bf8f01cfea");
  // The copy still has its message id, but a key given by the caller goes before it and is not
  // hashed.
  EmailInput given = root;
  given.ThreadKey = "  thr_mine ";
  EXPECT_EQ(ComputeThreadKey(given), "thr_mine");

  EmailInput a;
  a.Subject = "Re: FW: Budget";
  a.From = "Ann <ann@x.com>";
  a.To = {"bob@y.com", "carl@z.com"};
  a.Cc = {"dee@w.com"};
  EmailInput b;
  b.Subject = "budget";
  b.From = "Ann <ann@x.com>";
  b.To = {"dee@w.com"};
  b.Cc = {"carl@z.com", "bob@y.com", "BOB@y.com"};
  EXPECT_EQ(ComputeThreadKey(a), ComputeThreadKey(b));
  // The first removal drops the duplicate, which alone would not alter the key. The second drops
  // Bob himself, leaving three people and so another key.
  b.Cc.pop_back();
  b.Cc.pop_back();
  EXPECT_NE(ComputeThreadKey(a), ComputeThreadKey(b));
  // The sorted order is by byte value, which puts the capital "A" before the lower-case addresses.
  std::string people = "Ann <ann@x.com>,bob@y.com,carl@z.com,dee@w.com";
  EXPECT_EQ(ComputeThreadKey(a), "thr_" + shortHash("budget|" + people));

  // "ann" and "bob" repeat earlier names in another case, so the first spellings stay and the
  // empty entry vanishes.
  EXPECT_EQ(collectParticipants(" Ann ", {"ann", "", "Bob"}, {"bob", "Cy"}),
            (std::vector<std::string>{"Ann", "Bob", "Cy"}));
}

TEST(MailKeys, SubjectsIdsAndReferences) {
  EXPECT_EQ(normalizeEmailSubject("RE: Fwd: re: Plan"), "plan");
  // "AW:" is not among the prefixes taken off, so it stays, in lower case.
  EXPECT_EQ(normalizeEmailSubject("AW: Plan"), "aw: plan");
  EXPECT_EQ(normalizeEmailSubject("  Fw:fwd:RE:  "), "");
  // One bracket goes from each end, and the inner pair is kept.
  EXPECT_EQ(normalizeMessageID("  <<a@b>>  "), "<a@b>");
  EXPECT_EQ(parseReferencesHeader("<a> \r\n\t<b>"), (std::vector<std::string>{"a", "b"}));
  // References are divided by white space alone. Two ids written together are one field, which
  // loses just its outer brackets.
  EXPECT_EQ(parseReferencesHeader("<a><b>"), (std::vector<std::string>{"a><b"}));
  EXPECT_EQ(parseReferencesHeader(" <> "), (std::vector<std::string>{}));
}

TEST(MailAddresses, ListsAndFallBack) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"\"Lee, Ann\" <ann@x.com>, bob@y.org", {"Lee, Ann <ann@x.com>", "bob@y.org"}},
      {"Alice Smith, Bob", {"Alice Smith", "Bob"}},
      {"ann@x.com, Bob Smith", {"ann@x.com", "Bob Smith"}},
      {"Team: a@x.com, b@y.com;", {"a@x.com", "b@y.com"}},
      {"a@b.co,,c@d.co", {"a@b.co", "c@d.co"}},
      {"undisclosed-recipients:;", {"undisclosed-recipients:;"}},
      {"   ", {}},
      {"Ann Lee <ann>", {"Ann Lee <ann>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitAddressList(c.text), c.want) << c.text;
}

TEST(MailHeaders, EncodedWords) {
  struct Case {
    const char* in;
    const char* want;
    bool ok;
  };
  // White space between two adjacent encoded words is dropped, so the space in the first result
  // comes from the "_" inside the second word. An unknown encoding letter leaves the word as
  // written and succeeds, whereas an unknown charset is an error. Some expected strings are split
  // in two because a hex escape would take a following "b" or "d" as another digit.
  const Case cases[] = {
      {"=?UTF-8?B?SsO2cmc=?= =?utf-8?q?_M=C3=BCller?=", "J\xC3\xB6rg M\xC3\xBCller", true},
      {"=?iso-8859-1?q?caf=E9?= ok", "caf\xC3\xA9 ok", true},
      {"=?us-ascii?q?a=FFb?=",
       "a\xEF\xBF\xBD"
       "b",
       true},
      {"plain =?utf-8?x?bad?= text", "plain =?utf-8?x?bad?= text", true},
      // Other charsets go through iconv, as bodies do.
      {"=?windows-1252?q?=93quoted=94_=80?=", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC", true},
      {"=?ISO-8859-2?Q?=A3=F3d=BC?=",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       true},
      {"=?koi8-r?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
      // A character split between two adjacent words of one charset is joined.
      {"=?utf-8?q?M=C3?= =?utf-8?q?=BCller?=", "M\xC3\xBCller", true},
      {"=?x-no-such-charset?q?x?=", "", false},
  };
  for (const Case& c : cases) {
    auto got = decodeRFC2047(c.in);
    // Stops the test on a mismatch, as the value read below exists only on success.
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

TEST(MailParse, HeaderFields) {
  // The To header is folded over two lines and must be joined before the list is read. The date
  // ends in a zone comment that must not disturb it.
  EmailInput e = mustParse(
      "From: =?utf-8?q?J=C3=B6rg?= <j@x.de>\r\n"
      "To: Ann <ann@x.com>,\r\n bob@y.org\r\n"
      "Cc: \"Lee, C\" <c@z.com>\r\n"
      "Subject: =?x-no-such-charset?q?Caf=E9?= plan\r\n"
      "Message-ID: <m1@x.de>\r\n"
      "In-Reply-To: <root@x.de>\r\n"
      "References: <root@x.de> <m0@x.de>\r\n"
      "Date: Tue, 1 Jul 2003 10:52:37 +0200 (CEST)\r\n"
      "\r\n"
      "Hello.\r\n");
  EXPECT_EQ(e.From, "J\xC3\xB6rg <j@x.de>");
  EXPECT_EQ(e.To, (std::vector<std::string>{"Ann <ann@x.com>", "bob@y.org"}));
  EXPECT_EQ(e.Cc, (std::vector<std::string>{"Lee, C <c@z.com>"}));
  EXPECT_EQ(e.Subject, "=?x-no-such-charset?q?Caf=E9?= plan");  // an unknown charset keeps it whole
  EXPECT_EQ(e.MessageID, "m1@x.de");
  EXPECT_EQ(e.InReplyTo, "root@x.de");
  EXPECT_EQ(e.References, (std::vector<std::string>{"root@x.de", "m0@x.de"}));
  // 10:52:37 at +0200 is 08:52:37 in UTC.
  EXPECT_EQ(core::FormatRFC3339(e.Date), "2003-07-01T08:52:37Z");
  EXPECT_EQ(e.Body, "Hello.");
  // The first reference gives the key, although the message has an id of its own.
  EXPECT_EQ(e.ThreadKey, "thr_" + shortHash("root@x.de"));

  // An unreadable date does not fail the message. It leaves the zero time, which extraction later
  // shows as "unknown-date".
  EmailInput nodate = mustParse("Subject: x\nDate: someday\n\nbody");
  EXPECT_EQ(nodate.Date, core::Time{});

  auto bad = ParseEMLBytes("this line has no colon\n\nbody");
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the error text open.
  EXPECT_EQ(bad.error().text().rfind("localsearch: parse eml: malformed MIME header line", 0), 0u)
      << bad.error().text();
  EXPECT_FALSE(ParseEMLBytes("").ok());
}

TEST(MailParse, BodiesAndAttachments) {
  const std::string alternative =
      "Subject: alt\nMIME-Version: 1.0\n"
      "Content-Type: multipart/alternative; boundary=\"b1\"\n\n"
      "preamble\n--b1\nContent-Type: text/plain\n\nplain words\n"
      "--b1\nContent-Type: text/html\n\n<p>html words</p>\n--b1--\nepilogue\n";
  // Both forms were collected, but the plain text is not empty and the HTML is passed over. The
  // preamble and epilogue belong to no part.
  EXPECT_EQ(mustParse(alternative).Body, "plain words");

  const std::string htmlOnly =
      "Subject: h\nContent-Type: multipart/alternative; boundary=b2\n\n"
      "--b2\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: "
      "quoted-printable\r\n\r\n<html><head><style>p{x:1}</style><script>var a=1;</script>"
      "</head><body><h1>Title</h1><p>One &amp; two=\r\n three</p><div>caf&eacute;&nbsp;&#8364;"
      "</div><ul><li>a</li><li>b</li></ul></body></html>\r\n--b2--\r\n";
  // The "=" at a line end is a soft break, so "two" and " three" join on one line. Style and
  // script contents are gone, block elements start new lines, and the non-breaking space is
  // expected as an ordinary one.
  EXPECT_EQ(mustParse(htmlOnly).Body, "Title\nOne & two three\ncaf\xC3\xA9 \xE2\x82\xAC\na\nb");

  const std::string mixed =
      "Subject: m\nContent-Type: multipart/mixed; boundary=mx\n\n"
      "--mx\nContent-Type: text/plain\n\nsee attached\n"
      "--mx\nContent-Type: image/png; name=\"chart.png\"\nContent-Disposition: inline\n"
      "Content-Transfer-Encoding: base64\n\niVBORw0K\nGgo=\n"
      "--mx\nContent-Type: image/gif\nContent-Disposition: inline\n\nGIF89a\n"
      "--mx\nContent-Type: text/plain\nContent-Disposition: attachment; "
      "filename*=utf-8''notes%20v2.txt\n\nattached text\n"
      "--mx\nContent-Type: application/pdf\nContent-Disposition: attachment; "
      "filename=\"C:\\\\Users\\\\ann\\\\Q3.pdf\"\nContent-Transfer-Encoding: base64\n\n"
      "JVBERi0\n"
      "--mx--\n";
  EmailInput m = mustParse(mixed);
  EXPECT_EQ(m.Body, "see attached");
  // Of the five parts the first is the body and three are attachments. The inline GIF has no file
  // name and is in neither.
  ASSERT_EQ(m.Attachments.size(), 3u);
  EXPECT_EQ(m.Attachments[0].FileName, "chart.png");
  EXPECT_EQ(m.Attachments[0].MediaType, "image/png");
  // The base64 text is broken over two lines and must still give these 8 bytes.
  EXPECT_EQ(m.Attachments[0].Content, std::string("\x89PNG\r\n\x1a\n", 8));
  // The name arrives in the percent-encoded filename* form.
  EXPECT_EQ(m.Attachments[1].FileName, "notes v2.txt");
  EXPECT_EQ(m.Attachments[1].MediaType, "text/plain");
  EXPECT_EQ(m.Attachments[1].Content, "attached text");
  // A full path in the file name is cut to its last element.
  EXPECT_EQ(m.Attachments[2].FileName, "Q3.pdf");
  EXPECT_EQ(m.Attachments[2].Content, "%PDF-");  // unpadded base64 still decodes
}

// A header of many broken words is read in one pass: this 560 KB subject, whose words all end
// at its far end, took minutes when each failed word searched to the end again.
TEST(MailHeaders, ManyBrokenEncodedWords) {
  // Each opening is 11 bytes long, so the loop stops after 50,910 of them, at 560,010 bytes. The
  // single "?=" added at the end is the closing mark they all run to.
  std::string subject;
  while (subject.size() < 560'000) subject += "=?utf-8?q?\x01";
  subject += "?=";
  auto got = decodeRFC2047(subject);
  ASSERT_TRUE(got.ok());
  // None of the words decodes, so the text must come back byte for byte.
  EXPECT_EQ(*got, subject);
  // The same subject must also pass through the header reader and decodedHeader unchanged.
  EmailInput e = mustParse("Subject: " + subject + "\n\nbody\n");
  EXPECT_EQ(e.Subject, subject);
}

TEST(MailParse, DecodingLimitsAndFailures) {
  // A base64 body that decodes in neither form is kept as written.
  EXPECT_EQ(mustParse("Content-Transfer-Encoding: base64\n\nnot*base64!\n").Body, "not*base64!");
  // A quoted-printable error with nothing collected fails the message...
  auto failed = ParseEMLBytes(
      "Content-Type: multipart/mixed; boundary=q\n\n--q\nContent-Transfer-Encoding: "
      "quoted-printable\n\nbad \x01 byte\n--q--\n");
  ASSERT_FALSE(failed.ok());
  // The inner decoding error is carried along behind the prefix ParseEMLBytes adds.
  EXPECT_EQ(failed.error().text(),
            "localsearch: parse eml body: quotedprintable: invalid unescaped byte 0x01 in body");
  // ...and otherwise the broken part alone is lost: the parts before and after it are kept.
  EmailInput kept = mustParse(
      "Content-Type: multipart/mixed; boundary=q\n\n--q\n\nfirst part\n--q\n"
      "Content-Transfer-Encoding: quoted-printable\n\nbad \x01 byte\n--q\n\nlast part\n"
      "--q--\n");
  // Here the walk fails too, but text was collected, so the error is let go. The two remaining
  // parts are joined by a blank line.
  EXPECT_EQ(kept.Body, "first part\n\nlast part");
  // A multipart body that ends before its closing delimiter keeps every part, the last one
  // running to the end.
  EXPECT_EQ(
      mustParse("Content-Type: multipart/mixed; boundary=t\n\n--t\n\nwhole\n--t\n\ncut off").Body,
      "whole\n\ncut off");
  // A boundary that is declared but never appears in the body is an error.
  EXPECT_FALSE(ParseEMLBytes("Content-Type: multipart/mixed; boundary=t\n\nno parts here\n").ok());
  // Without a boundary nothing is collected, and that is no error.
  EXPECT_EQ(mustParse("Content-Type: multipart/mixed\n\n--x\n\nhidden\n--x--\n").Body, "");
  // An unreadable content type is plain text.
  EXPECT_EQ(mustParse("Content-Type: text/html; charset\n\n<b>kept</b>\n").Body, "<b>kept</b>");
}

// Mail that mail readers take, read as Python's email package reads it: an envelope line
// before the header, nested multiparts whose closing delimiters are missing, and parts whose
// header is cut short by a line of text.
TEST(MailParse, TheFormsMailReadersTake) {
  // The first line has no field name before its colons, yet it is passed over instead of failing
  // the header.
  EmailInput enveloped = mustParse(
      "From MAILER-DAEMON Fri Apr 06 16:46:09 2001\nSubject: Returned mail\n"
      "From: Mail Delivery Subsystem <MAILER-DAEMON@example.com>\n\nThe message bounced.\n");
  EXPECT_EQ(enveloped.Subject, "Returned mail");
  // The sender comes from the header field, not from the envelope line.
  EXPECT_EQ(enveloped.From, "Mail Delivery Subsystem <MAILER-DAEMON@example.com>");
  EXPECT_EQ(enveloped.Body, "The message bounced.");

  // A delimiter is two dashes and the boundary, so "----- =_a0" appears with seven dashes. The
  // outer delimiter ends the inner multipart, which was never closed. After that "------- =_a1--"
  // is no longer a delimiter and stays in the text. Delimiters followed by a space still count,
  // and the parts that start with plain text have no header to lose.
  const std::string unclosed =
      "Subject: tricky\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"----- =_a0\"\n\n"
      "------- =_a0\nContent-Type: multipart/alternative; boundary=\"----- =_a1\"\n\n"
      "------- =_a1\nContent-Type: text/plain\n\nfirst text\n"
      "------- =_a1 \nand\n"
      "------- =_a0 \nbut puts them: at the start\nof a line\n"
      "------- =_a1--\n\nlast words\n"
      "------- =_a0--\n";
  EXPECT_EQ(mustParse(unclosed).Body,
            "first text\n\nand\n\nbut puts them: at the start\nof a line\n------- =_a1--\n\n"
            "last words");
  // One part alone, never closed, is its whole body.
  EXPECT_EQ(mustParse("Content-Type: multipart/mixed; boundary=z\n\n--z\nContent-Type: "
                      "text/plain\n\nonly part\n")
                .Body,
            "only part");
}

// Builds a message from the inside out: the leaf comes first and the loop wraps it in one
// multipart per level, ending with n1 outermost. Only the innermost round writes a text/plain
// header, because in later rounds the wrapped body already starts with its own Content-Type. Each
// level has its own boundary, so an inner delimiter cannot end an outer part.
std::string nested(int depth) {
  std::string body = "deep text\n";
  for (int d = depth; d >= 1; --d) {
    std::string b = "n" + std::to_string(d);
    body = "Content-Type: multipart/mixed; boundary=" + b + "\n\n--" + b + "\n" +
           (d == depth ? "Content-Type: text/plain\n\n" : "") + body + "--" + b + "--\n";
  }
  return "Subject: deep\n" + body;
}

TEST(MailParse, DepthLimit) {
  // The leaf of eight nested multiparts is at depth 8; one level more is ignored.
  EXPECT_EQ(mustParse(nested(8)).Body, "deep text");
  // The message still parses. Going too deep leaves the body empty and is no error.
  EXPECT_EQ(mustParse(nested(9)).Body, "");
}

TEST(MailParse, DeclaredCharsetsBecomeUTF8) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::string want;
  };
  // Bytes 0x93 and 0x94 under ISO-8859-1 are expected as curly quotes, which is how windows-1252
  // reads them. An unknown charset leaves the bytes as they came, here without making them valid
  // UTF-8.
  const std::vector<Case> cases = {
      {"ISO-8859-1", "caf\xE9 \x93quoted\x94", "caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"windows-1252", "\x80 5 \x96 done", "\xE2\x82\xAC 5 \xE2\x80\x93 done"},
      {"Shift_JIS", "\x93\xfa\x96\x7b\x8c\xea", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"utf-8", "d\xC3\xA9j\xC3\xA0", "d\xC3\xA9j\xC3\xA0"},
      {"x-unknown-charset", "raw\xE9", "raw\xE9"},
  };
  for (const Case& c : cases) {
    EmailInput e = mustParse(std::string("Content-Type: text/plain; charset=\"") + c.charset +
                             "\"\nContent-Transfer-Encoding: 8bit\n\n" + c.bytes + "\n");
    EXPECT_EQ(e.Body, c.want) << c.charset;
  }
  // Two steps have to work in order: quoted-printable gives the bytes FC and DF, and the charset
  // then turns them into two letters in UTF-8.
  EmailInput html = mustParse(
      "Content-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: "
      "quoted-printable\n\n<p>Gr=FC=DFe</p>\n");
  EXPECT_EQ(html.Body,
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  // A byte the charset does not define becomes one replacement character.
  EXPECT_EQ(convertCharsetToUTF8("a\x81"
                                 "b",
                                 "windows-1252"),
            "a\xEF\xBF\xBD"
            "b");
}

// Leaves out the "From " envelope line, which the mbox tests add where they want one. The closing
// newline makes sure that line begins a line of its own.
std::string message(const std::string& subject, const std::string& body) {
  return "From: a@x.com\nSubject: " + subject + "\n\n" + body + "\n";
}

TEST(Mbox, SplitsAndUnescapes) {
  std::string mbox = "From a@x.com Mon Jan  1 00:00:00 2024\r\n" + message("one", "first") +
                     "\nFrom b@x.com Mon Jan  1 00:00:00 2024\n" + "no colon here\n\nbody\n" +
                     "\nFrom c@x.com Mon Jan  1 00:00:00 2024\n" +
                     message("three", ">From here\n>>From there\nFrom-less line");
  MboxResult r = ParseMboxBytes(mbox);
  // The second message has no valid header and is missing from the result, but err reports only
  // over-long lines.
  EXPECT_TRUE(r.err.ok());
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[0].Subject, "one");
  EXPECT_EQ(r.messages[0].Body, "first");
  EXPECT_EQ(r.messages[1].Subject, "three");
  // Only the exact ">From " start loses its mark. "From-less" has no space after "From", so it
  // neither splits the message nor changes.
  EXPECT_EQ(r.messages[1].Body, "From here\n>>From there\nFrom-less line");

  // Input without an envelope line is read as one message.
  MboxResult single = ParseMboxBytes(message("solo", "no From line at all"));
  ASSERT_EQ(single.messages.size(), 1u);
  EXPECT_EQ(single.messages[0].Subject, "solo");
  EXPECT_TRUE(ParseMboxBytes("").messages.empty());
}

TEST(Mbox, LineLimit) {
  std::string head = "From x\n" + message("before", "kept") + "From y\nSubject: long\n\n";
  // The limit leaves out the line ending, so a line of exactly kMboxMaxLine bytes followed by CRLF
  // still fits.
  std::string fits = head + std::string(kMboxMaxLine, 'a') + "\r\n";
  MboxResult ok = ParseMboxBytes(fits);
  EXPECT_TRUE(ok.err.ok());
  ASSERT_EQ(ok.messages.size(), 2u);
  EXPECT_EQ(ok.messages[1].Body.size(), kMboxMaxLine);

  // The message holding an over-long line is lost alone; the one after it is read.
  std::string tooLong = head + std::string(kMboxMaxLine + 1, 'a') + "\nmore of long\nFrom z\n" +
                        message("after", "still read");
  // "more of long" is dropped with its message, since skipping lasts until "From z". The error
  // comes together with the messages that were read, so a caller has to look at both.
  MboxResult skipped = ParseMboxBytes(tooLong);
  ASSERT_FALSE(skipped.err.ok());
  EXPECT_EQ(skipped.err.text().rfind("localsearch:", 0), 0u);
  ASSERT_EQ(skipped.messages.size(), 2u);
  EXPECT_EQ(skipped.messages[0].Subject, "before");
  EXPECT_EQ(skipped.messages[1].Subject, "after");
  EXPECT_EQ(skipped.messages[1].Body, "still read");
}

// The helpers read an mbox in runs of whole messages: parsing the pieces one by one must give
// what parsing the file gives, whatever ends its lines.
TEST(Mbox, SplitPiecesParseAsTheWholeFile) {
  // Five bytes over the limit, so it must neither end the message before it nor start a new one.
  const std::string longFrom = "From " + std::string(kMboxMaxLine, 'f') + "\n";
  const std::vector<std::string> boxes = {
      "",
      message("solo", "no From line at all"),
      "\n\nFrom a\n" + message("one", "1") + "From b\r\n" + message("two", ">From x\nFrom"),
      "junk before\nFrom a\n" + message("one", "1") + "\nFrom  b\n" + message("two", "2"),
      // An over-long line ends no message, even one beginning "From ".
      "From a\n" + message("one", "1") + longFrom + "From c\n" + message("three", "3"),
  };
  // In the last box the over-long line takes message "one" with it. Both ways of reading must
  // therefore give just "three".
  for (const std::string& box : boxes) {
    SCOPED_TRACE(box.size());
    std::vector<std::string> whole;
    for (const EmailInput& m : ParseMboxBytes(box).messages) whole.push_back(m.Subject + m.Body);
    std::vector<std::string> pieces;
    size_t covered = 0;
    for (std::string_view piece : splitMboxMessages(box)) {
      // Compares addresses, not text: a piece must be a view into the box that starts where the
      // one before it ended.
      EXPECT_EQ(piece.data(), box.data() + covered);
      covered += piece.size();
      for (const EmailInput& m : ParseMboxBytes(piece).messages) {
        pieces.push_back(m.Subject + m.Body);
      }
    }
    // With the address check above, this shows that no byte is left out, even from text before the
    // first envelope line.
    EXPECT_EQ(covered, box.size());
    EXPECT_EQ(pieces, whole);
  }
  // The "From " line at the very start must not produce an empty piece in front.
  EXPECT_EQ(splitMboxMessages("From a\nx\nFrom b\ny\n").size(), 2u);
}

TEST(MailExtraction, SingleFile) {
  ExtractOptions o;
  o.ContextHeader = "Mailbox: archive";
  std::string body;
  // 30 lines of 100 bytes make 3,000 bytes, more than one piece of at most 1,800 can take, so two
  // chunks are expected.
  for (int i = 0; i < 30; ++i) body += std::string(99, 'w') + "\n";
  auto r = extractEMLAsSingleExtractedFile(
      {}, "m.eml",
      "From: Ann <ann@x.com>\nSubject: Q3 plan PO-4411\nDate: Wed, 3 Jan 2024 23:30:00 -0500\n\n" +
          body,
      o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->DocKind, "email");
  EXPECT_EQ(r->MediaType, "message/rfc822");
  ASSERT_EQ(r->Chunks.size(), 2u);
  // The caller's header goes in front. The day is the one in UTC: 23:30 on 3 January at -0500 is
  // 04:30 on 4 January.
  EXPECT_EQ(r->Chunks[0].ContextHeader,
            "Mailbox: archive \xC2\xB7 From: Ann <ann@x.com> \xC2\xB7 Subject: Q3 plan PO-4411 "
            "\xC2\xB7 Date: 2024-01-04");
  EXPECT_EQ(r->Chunks[0].Title, "Q3 plan PO-4411");
  // Parts are numbered from 1, so the second chunk has part 2.
  EXPECT_EQ(r->Chunks[1].Locator, core::Json({{"part", 2}}));
  EXPECT_EQ(r->ExtractedChars,
            static_cast<int64_t>(r->Chunks[0].Body.size() + r->Chunks[1].Body.size()));
  EXPECT_EQ(r->EntityTokens.rfind("PO-4411 | 4411 | ann@x.com", 0), 0u) << r->EntityTokens;

  // A message with no body still gives one chunk, which carries the subject and header. The
  // missing sender leaves two spaces after "From:".
  auto undated = extractEMLAsSingleExtractedFile({}, "u.eml", "Subject: s\n\n", {});
  ASSERT_TRUE(undated.ok());
  ASSERT_EQ(undated->Chunks.size(), 1u);
  EXPECT_EQ(undated->Chunks[0].Body, "");
  EXPECT_EQ(undated->Chunks[0].ContextHeader,
            "From:  \xC2\xB7 Subject: s \xC2\xB7 Date: unknown-date");

  // The first line is no header field, so the mail parse fails and the text extractor takes over.
  // The kinds checked below are its own.
  auto text = extractEMLAsSingleExtractedFile({}, "broken.eml", "no header here\nat all\n", {});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->DocKind, "document");
  ASSERT_EQ(text->Chunks.size(), 1u);
  EXPECT_EQ(text->Chunks[0].ChunkKind, "doc_section");
}

TEST(MailRecords, JSONRoundTrip) {
  EmailInput e;
  e.MessageID = "m1";
  e.From = "a@x.com";
  e.Subject = "s";
  e.Body = "b";
  AttachmentInput a;
  a.FileName = "x.bin";
  // The length is given because the first byte is NUL, which would otherwise end the string at
  // once. The two bytes 00 FF appear as "AP8=" in the JSON.
  a.Content = std::string("\x00\xFF", 2);
  e.Attachments.push_back(a);
  std::string text = core::WriteJsonOrNull(ToJson(e));
  // Fields such as the recipients are left out when empty, but the owner is written even so, and
  // an unset date appears as year 1.
  EXPECT_EQ(
      text,
      R"({"message_id":"m1","from":"a@x.com","subject":"s","date":"0001-01-01T00:00:00Z",)"
      R"("body":"b","owner_subject_id":"","attachments":[{"file_name":"x.bin","content":"AP8="}]})");
  auto parsed = core::ParseJson(text);
  ASSERT_TRUE(parsed.ok());
  EmailInput back;
  ASSERT_TRUE(FromJson(*parsed, &back).ok());
  // Writing the record again and comparing the text covers all written fields at once, including
  // the binary content and the unset date.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(back)), text);

  e.Date = core::FromUnixSeconds(1'704'326'400);
  auto dated = core::ParseJson(core::WriteJsonOrNull(ToJson(e)));
  ASSERT_TRUE(dated.ok());
  ASSERT_TRUE(FromJson(*dated, &back).ok());
  EXPECT_EQ(back.Date, e.Date);

  // A key the record does not know is refused rather than skipped.
  auto unknown = core::ParseJson(R"({"from":"a","bogus":1})");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(FromJson(*unknown, &back).ok());
  // "**" is not base64, and an attachment that cannot be decoded fails the whole record.
  auto badContent = core::ParseJson(R"({"attachments":[{"file_name":"x","content":"**"}]})");
  ASSERT_TRUE(badContent.ok());
  EXPECT_FALSE(FromJson(*badContent, &back).ok());
}

}  // namespace
}  // namespace tessaron::extract
