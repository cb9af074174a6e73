/*
 * Builds small zip archives in memory, reads them back through Archive and Entry, and feeds
 * entries and plain strings to ParseXML. Damaged archives are made by cutting the bytes or by
 * patching fields of the central directory, so each failure has one known cause. Recorder turns
 * the parser's callbacks into a list of strings that can be compared whole, while ReadAll drains
 * an entry and keeps its error apart from its bytes. The archive only refers to the bytes it was
 * opened on, so the string holding them has to outlive the archive and its entries.
 */
#include "platform/zipxml/zipxml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/zipxml/test_zip_writer.h"

namespace tessaron::zipxml {
namespace {

using testing::ZipWriter;

// Everything the handler saw, as one line per token.
class Recorder : public Handler {
 public:
  // A start tag is "<name attr=value", an end tag "/name" and text "#text". The first character
  // tells the kinds apart, and Text relies on that.
  std::vector<std::string> log;
  // Counts down once per start tag, and Fail is called when it reaches 0. A value of 2 therefore
  // fails at the second element, while the default of -1 moves away from 0.
  int fail_at_start = -1;

  void StartElement(std::string_view local, const Attributes& attrs) override {
    std::string line = "<" + std::string(local);
    for (size_t i = 0; i < attrs.size(); ++i) {
      Attributes::Attribute a = attrs[i];
      line += " " + std::string(a.prefixed ? "^" : "") + std::string(a.local) + "=" +
              std::string(a.value);
    }
    log.push_back(line);
    // The element is logged before this check, so the one that triggers the failure still shows in
    // the log.
    if (--fail_at_start == 0) Fail(core::Error::New("stop here"));
  }
  void EndElement(std::string_view local) override { log.push_back("/" + std::string(local)); }
  void Text(std::string_view text) override {
    // One text node may arrive in several pieces, split at references, CDATA or buffer ends.
    // Joining a piece to a preceding "#" entry keeps the log independent of where the splits fall.
    if (!log.empty() && log.back().rfind("#", 0) == 0) {
      log.back() += text;
    } else {
      log.push_back("#" + std::string(text));
    }
  }
};

// Collects data until Read returns 0. On an error the bytes read so far are returned and err is
// set; on success err is left alone, so a caller has to pass one that is still ok.
std::string ReadAll(Entry& e, core::Error* err) {
  std::string out;
  char buf[1000];
  for (;;) {
    core::Result<size_t> n = e.Read(buf, sizeof buf);
    if (!n.ok()) {
      *err = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// The offset of the central directory header of the first entry.
size_t CentralHeader(const std::string& zip) {
  // This signature marks a central header; the local header in front of an entry's data has a
  // different one, so the search passes over it.
  size_t at = zip.find(std::string("PK\x01\x02", 4));
  EXPECT_NE(at, std::string::npos);
  return at;
}

// Copied with memcpy because a header field may lie at any offset, aligned or not. Zip fields are
// little-endian, so these two helpers presume a host of the same byte order.
void PutU32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }
uint32_t GetU32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, &s[at], 4);
  return v;
}

TEST(ZipTest, ListsAndReadsEntries) {
  // A hundred times ReadAll's buffer, so the content has to be put together from many reads.
  std::string part(100000, 'x');
  std::string bytes = ZipWriter().Add("XL\\Workbook.xml", part).Add("b.txt", "hi", false).Build();
  core::Result<Archive> a = Archive::Open(bytes);
  ASSERT_TRUE(a.ok()) << a.error().text();
  ASSERT_EQ(a->size(), 2u);
  // The backslash has to survive, since names are returned as stored.
  EXPECT_EQ(a->Name(0), "XL\\Workbook.xml");
  EXPECT_EQ(a->Name(1), "b.txt");
  core::Result<Entry> e = a->Open(0, 1 << 20);
  ASSERT_TRUE(e.ok());
  core::Error err;
  EXPECT_EQ(ReadAll(*e, &err), part);
  EXPECT_TRUE(err.ok()) << err.text();
  core::Result<Entry> stored = a->Open(1, 1 << 20);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(ReadAll(*stored, &err), "hi");
}

TEST(ZipTest, LimitCutsTheEntryWithoutError) {
  std::string bytes = ZipWriter().Add("a", std::string(5000, 'y')).Build();
  core::Result<Archive> a = Archive::Open(bytes);
  ASSERT_TRUE(a.ok());
  // ReadAll gets at most 1000 bytes per read, and the limit stops it at 1234 in total. The next
  // Read returns 0 because nothing remains of the limit, before the comparison with the declared
  // 5000 bytes that would report an early end.
  core::Result<Entry> e = a->Open(0, 1234);
  ASSERT_TRUE(e.ok());
  core::Error err;
  EXPECT_EQ(ReadAll(*e, &err).size(), 1234u);
  EXPECT_TRUE(err.ok());
}

TEST(ZipTest, MalformedArchivesAreFormatErrors) {
  std::string bytes = ZipWriter().Add("a", std::string(5000, 'y')).Build();
  // The empty string is turned away before libzip sees it. The two cut archives fail because the
  // directory and its end record sit at the tail: half the bytes lose them, and one missing byte
  // leaves the end record incomplete.
  for (std::string data : {std::string(), std::string("not a zip at all"),
                           bytes.substr(0, bytes.size() / 2), bytes.substr(0, bytes.size() - 1)}) {
    core::Result<Archive> a = Archive::Open(data);
    ASSERT_FALSE(a.ok()) << data.size();
    EXPECT_TRUE(core::Is(a.error(), ErrFormat)) << a.error().text();
  }
}

TEST(ZipTest, DataErrorsWhileReading) {
  std::string content;
  // Steps through the alphabet by 15 letters, as 7919 % 26 is 15: a, p, e and so on, repeating
  // after 26.
  for (int i = 0; i < 50000; ++i) content += static_cast<char>('a' + (i * 7919) % 26);
  std::string good = ZipWriter().Add("a", content).Build();
  size_t cd = CentralHeader(good);

  struct Case {
    const char* name;
    // 16 is the CRC, 20 the compressed size and 24 the uncompressed size.
    size_t field;  // offset in the central header
    uint32_t (*change)(uint32_t);
    const core::Error* want;
  } cases[] = {
      {"checksum", 16, [](uint32_t v) { return v ^ 1u; }, &ErrChecksum},
      {"compressed stream ends early", 20, [](uint32_t v) { return v / 2; }, &ErrUnexpectedEOF},
      {"fewer bytes than declared", 24, [](uint32_t v) { return v * 2; }, &ErrUnexpectedEOF},
      {"more bytes than declared", 24, [](uint32_t v) { return v / 2; }, &ErrFormat},
  };
  // Every case patches a fresh copy, and Open must still succeed, as the damage shows only while
  // data is read. With 50000 bytes of content, doubling the declared size to 100000 makes the data
  // end early, and halving it to 25000 makes the stream exceed its promise. The flipped CRC bit
  // leaves both sizes right, so it stays a checksum error.
  for (const Case& c : cases) {
    std::string bad = good;
    PutU32(bad, cd + c.field, c.change(GetU32(bad, cd + c.field)));
    core::Result<Archive> a = Archive::Open(bad);
    ASSERT_TRUE(a.ok()) << c.name;
    // No effective limit, so the sizes in the directory alone decide the outcome.
    core::Result<Entry> e = a->Open(0, UINT64_MAX);
    ASSERT_TRUE(e.ok()) << c.name;
    core::Error err;
    ReadAll(*e, &err);
    EXPECT_TRUE(core::Is(err, *c.want)) << c.name << ": " << err.text();
  }
}

TEST(XmlTest, LocalNamesAttributesAndText) {
  Recorder r;
  core::Error err = ParseXML(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<x:workbook xmlns:x=\"urn:x\" xmlns:r=\"urn:r\"><x:sheet name=\"A&amp;B\" id=\"1\" "
      "r:id=\"rId1\"/><t>a &lt; b &#x20AC;<![CDATA[<raw>]]></t><a:b:c/></x:workbook>",
      r);
  ASSERT_TRUE(err.ok()) << err.text();
  // Namespace declarations come through as ordinary prefixed attributes. A name with two colons is
  // not of the form prefix:local and stays whole. The text entry joins decoded references and the
  // CDATA section, whose "<raw>" is not taken for markup.
  std::vector<std::string> want = {"<workbook ^x=urn:x ^r=urn:r",
                                   "<sheet name=A&B id=1 ^id=rId1",
                                   "/sheet",
                                   "<t",
                                   "#a < b \xE2\x82\xAC<raw>",
                                   "/t",
                                   "<a:b:c",
                                   "/a:b:c",
                                   "/workbook"};
  EXPECT_EQ(r.log, want);
}

TEST(XmlTest, RefusesOtherEncodingsAndBadDocuments) {
  // The encoding name is matched without regard to case, and a UTF-8 byte order mark is accepted.
  // The ISO-8859-1 document is refused for its declaration, although its byte would be valid
  // there; 0xFF can never occur in UTF-8.
  struct Case {
    const char* doc;
    bool ok;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", true},
      {"<?xml version=\"1.0\"?><a/>", true},
      {"\xEF\xBB\xBF<a/>", true},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", false},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", false},
      {"<a><b></a>", false},
      {"<a>", false},
      {"<a>\xFF</a>", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Recorder r;
    core::Error err = ParseXML(c.doc, r);
    EXPECT_EQ(err.ok(), c.ok) << c.doc << ": " << err.text();
    if (!c.ok) {
      EXPECT_TRUE(core::Is(err, ErrXMLSyntax)) << err.text();
    }
  }
}

TEST(XmlTest, HandlerFailureStopsTheRead) {
  Recorder r;
  r.fail_at_start = 2;
  core::Error err = ParseXML("<a><b/><c/><d/></a>", r);
  EXPECT_EQ(err.text(), "stop here");
  // expat still closes the empty element it was in; nothing after it is read.
  EXPECT_EQ(r.log, (std::vector<std::string>{"<a", "<b", "/b"}));
}

TEST(XmlTest, EntryCutAtTheLimitIsAnXmlError) {
  std::string doc = "<root>";
  for (int i = 0; i < 2000; ++i) doc += "<row>text</row>";
  doc += "</root>";
  std::string bytes = ZipWriter().Add("a.xml", doc).Build();
  core::Result<Archive> a = Archive::Open(bytes);
  ASSERT_TRUE(a.ok());
  {
    // A limit equal to the document's size, 6 + 2000 * 15 + 7 = 30013 bytes, cuts nothing off.
    core::Result<Entry> whole = a->Open(0, doc.size());
    ASSERT_TRUE(whole.ok());
    Recorder r;
    EXPECT_TRUE(ParseXML(*whole, r).ok());
  }
  // One byte less drops the final ">" and leaves the root's end tag unfinished.
  core::Result<Entry> cut = a->Open(0, doc.size() - 1);
  ASSERT_TRUE(cut.ok());
  Recorder r;
  core::Error err = ParseXML(*cut, r);
  EXPECT_TRUE(core::Is(err, ErrXMLSyntax)) << err.text();
}

TEST(XmlTest, ReadErrorOfTheEntryPassesThrough) {
  std::string doc = "<root>";
  for (int i = 0; i < 5000; ++i) doc += "<row>" + std::to_string(i * 7919) + "</row>";
  doc += "</root>";
  std::string bytes = ZipWriter().Add("a.xml", doc).Build();
  size_t cd = CentralHeader(bytes);
  // Halving the compressed size ends the data in the middle of the document. The broken XML would
  // be a syntax error too, so the test shows that the entry's own error takes precedence.
  PutU32(bytes, cd + 20, GetU32(bytes, cd + 20) / 2);
  core::Result<Archive> a = Archive::Open(bytes);
  ASSERT_TRUE(a.ok());
  core::Result<Entry> e = a->Open(0, UINT64_MAX);
  ASSERT_TRUE(e.ok());
  Recorder r;
  core::Error err = ParseXML(*e, r);
  EXPECT_TRUE(core::Is(err, ErrUnexpectedEOF)) << err.text();
}

// Nesting is refused past the limit on both roads (a zip entry and a document in memory), before
// the handler sees the element that goes too deep; a document at the limit is read whole.
TEST(XmlTest, NestingDeeperThanTheLimitIsRefused) {
  auto nested = [](int depth) {
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += "<a>";
    for (int i = 0; i < depth; ++i) doc += "</a>";
    return doc;
  };
  {
    Recorder r;
    EXPECT_TRUE(ParseXML(nested(kMaxXMLDepth), r).ok());
  }
  Recorder inMemory;
  core::Error err = ParseXML(nested(kMaxXMLDepth + 1), inMemory);
  EXPECT_TRUE(core::Is(err, ErrXMLSyntax)) << err.text();
  // The wording tells this refusal from other syntax errors, which share ErrXMLSyntax.
  EXPECT_NE(err.text().find("nested"), std::string::npos) << err.text();
  // 1024 start tags and nothing else: the 1025th stops the parse before any end tag is reached.
  EXPECT_EQ(inMemory.log.size(), static_cast<size_t>(kMaxXMLDepth));

  // A few hundred KB of compressed nesting unpacks to millions of open elements.
  std::string bomb(3 * 2'000'000, ' ');
  // Each replacement is as long as the three blanks it covers, so the string is filled in place
  // with 2,000,000 start tags.
  for (size_t i = 0; i < bomb.size(); i += 3) bomb.replace(i, 3, "<a>");
  std::string bytes = ZipWriter().Add("a.xml", bomb).Build();
  core::Result<Archive> a = Archive::Open(bytes);
  ASSERT_TRUE(a.ok());
  core::Result<Entry> e = a->Open(0, UINT64_MAX);
  ASSERT_TRUE(e.ok());
  Recorder streamed;
  err = ParseXML(*e, streamed);
  EXPECT_NE(err.text().find("nested"), std::string::npos) << err.text();
  EXPECT_EQ(streamed.log.size(), static_cast<size_t>(kMaxXMLDepth));
}

// The parser scans an unfinished token again with every piece it reads, so a token without end
// is refused once it passes the limit instead of taking minutes; long text, which the handler gets
// in pieces, and a token just under the limit are read whole.
TEST(XmlTest, OverlongTokenIsRefusedOnBothRoads) {
  // 8 MiB, eight times kMaxXMLToken.
  const std::string run(8 << 20, '0');
  struct Case {
    const char* name;
    std::string doc;
  };
  const Case refused[] = {
      {"a run of name characters before the root", run},
      {"an attribute value", "<a b=\"" + run + "\"/>"},
      {"a comment", "<a><!--" + run + "--></a>"},
      {"an attribute name", "<a b" + run},
  };
  // Results go out through pointers because gtest's ASSERT macros need a function that returns
  // void.
  auto parseBoth = [](const std::string& doc, Recorder& inMemory, Recorder& streamed,
                      core::Error* memoryErr, core::Error* streamedErr) {
    *memoryErr = ParseXML(doc, inMemory);
    std::string bytes = ZipWriter().Add("a.xml", doc).Build();
    core::Result<Archive> a = Archive::Open(bytes);
    ASSERT_TRUE(a.ok());
    core::Result<Entry> e = a->Open(0, UINT64_MAX);
    ASSERT_TRUE(e.ok());
    *streamedErr = ParseXML(*e, streamed);
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Recorder inMemory, streamed;
    core::Error memoryErr, streamedErr;
    parseBoth(c.doc, inMemory, streamed, &memoryErr, &streamedErr);
    for (const core::Error& err : {memoryErr, streamedErr}) {
      EXPECT_TRUE(core::Is(err, ErrXMLSyntax)) << err.text();
      // Two of the documents are malformed whatever their length, so ErrXMLSyntax alone would not
      // prove that the token limit was what stopped them.
      EXPECT_NE(err.text().find("longer than"), std::string::npos) << err.text();
    }
  }

  const std::string text = "<a>" + run + "</a>";
  // The tag adds 9 characters to the 1048476 of the value, 1048485 in all, which is 91 below the
  // limit.
  const std::string nearLimit =
      "<a b=\"" + std::string(static_cast<size_t>(kMaxXMLToken) - 100, 'x') + "\"/>";
  for (const std::string* doc : {&text, &nearLimit}) {
    Recorder inMemory, streamed;
    core::Error memoryErr, streamedErr;
    parseBoth(*doc, inMemory, streamed, &memoryErr, &streamedErr);
    EXPECT_TRUE(memoryErr.ok()) << memoryErr.text();
    EXPECT_TRUE(streamedErr.ok()) << streamedErr.text();
    EXPECT_EQ(inMemory.log, streamed.log);
  }
  Recorder r;
  ASSERT_TRUE(ParseXML(text, r).ok());
  ASSERT_EQ(r.log.size(), 3u);
  // The additional character is the "#" that Recorder puts in front of text.
  EXPECT_EQ(r.log[1].size(), run.size() + 1);
}

}  // namespace
}  // namespace tessaron::zipxml
