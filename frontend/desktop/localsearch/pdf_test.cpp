/*
 * Tests PDF text extraction from single content streams up to whole files turned into chunks.
 * Small builders assemble PDF bytes in memory, and the tests pass them to parsePDFPages or
 * extractPDFBytes, or call the scanner and the stream decoders directly. Many expected texts have
 * gone through cleanPDFPageText, so they show the cleaned result and not the raw output of the
 * parser. OCR is played by a fake provider that gives a fixed answer and records its calls.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch {
namespace {

struct obj {
  int num;
  std::string dict;
  std::string stream;  // written with stream/endstream when not empty
  // This flag alone decides whether pdf() writes the stream keywords, so an object can also carry
  // an empty stream.
  bool hasStream = false;
};

obj plain(int num, std::string dict) { return {num, std::move(dict), "", false}; }
obj withStream(int num, std::string dict, std::string stream) {
  return {num, std::move(dict), std::move(stream), true};
}

// Writes the objects in the order given, all with generation 0, and no cross-reference table,
// since the reader finds objects by scanning. The CRLF after "stream" and the newline before
// "endstream" are not part of the data the scanner returns.
std::string pdf(const std::vector<obj>& objects) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  for (const obj& o : objects) {
    out += std::to_string(o.num) + " 0 obj\n" + o.dict + "\n";
    if (o.hasStream) out += "stream\r\n" + o.stream + "\nendstream\n";
    out += "endobj\n";
  }
  out += "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
  return out;
}

// A one-page document whose page holds the given content stream.
std::string onePage(const std::string& content, const std::string& contentDict = "<< >>",
                    std::vector<obj> extra = {}) {
  std::vector<obj> objects = {
      plain(1, "<< /Type /Catalog /Pages 2 0 R >>"),
      plain(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
      plain(3,
            "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R >>"),
      withStream(4, contentDict, content),
  };
  // Numbers 1 to 4 are taken, and the page's font F1 points to object 5. An extra object that
  // reused one of the first four numbers would replace it, because the later object wins.
  for (auto& e : extra) objects.push_back(std::move(e));
  return pdf(objects);
}

// With raw set, the negative window bits leave out the zlib header and checksum, which exercises
// the second attempt in inflatePDF.
std::string zlibCompress(const std::string& data, bool raw = false) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, raw ? -MAX_WBITS : MAX_WBITS, 8,
               Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so the single deflate call with Z_FINISH can
  // complete; the string is then cut to the bytes really written.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::vector<std::string> pageTexts(const std::string& bytes) {
  std::vector<std::string> out;
  for (const auto& p : parsePDFPages(bytes)) out.push_back(cleanPDFPageText(p));
  return out;
}

// Uses an empty code table, so codes in hex strings are not mapped through any CMap.
std::string contentText(const std::string& content) {
  return cleanPDFPageText(extractTextFromContentStream(content, pdfCodeTable{}));
}

// In a TJ array a shift of -20 adds no space and -250 does, but -300 adds none after text that
// already ends in one. In the operand case Tf discards the pending string, so the following Tj has
// nothing to show. In the nested case the second bracket drops (a).
TEST(PDFContent, TextOperators) {
  struct Case {
    const char* name;
    const char* content;
    const char* want;
  };
  const Case cases[] = {
      {"Tj", "BT /F1 12 Tf 72 712 Td (Hello) Tj ( World) Tj ET", "Hello World"},
      {"TJ spacing", "BT [(Hel) -20 (lo) -250 (there)] TJ ET", "Hello there"},
      {"TJ no double space", "BT [(a ) -300 (b)] TJ ET", "a b"},
      {"Td", "BT (Line one) Tj 0 -14 Td (Line two) Tj ET", "Line one\nLine two"},
      {"T*", "BT (Line one) Tj T* (Line two) Tj ET", "Line one\nLine two"},
      {"quote", "BT (Line one) Tj (Line two) ' ET", "Line one\nLine two"},
      {"double quote", "BT (a) Tj 1 2 (b) \" ET", "a\nb"},
      {"outside text object", "(hidden) Tj [(x)] TJ BT (shown) Tj ET", "shown"},
      {"operator clears operands", "BT (lost) 12 Tf Tj (kept) Tj ET", "kept"},
      {"comments and dicts", "BT % (no)\n<< /A (b) >> (c) Tj ET", "c"},
      {"nested array restarts", "BT [(a) [(b) -300 (c)] TJ ET", "b c"},
  };
  for (const Case& c : cases) EXPECT_EQ(contentText(c.content), c.want) << c.name;
}

// Each case is one way of writing a string. In the last hex case FEFF marks UTF-16, 00E9 is one
// character, D83D DE00 is a surrogate pair, and the lone D800 becomes the replacement character.
// In the escapes case the tab turns into a space during cleaning, and the unknown \q just loses
// its backslash.
TEST(PDFContent, StringReaders) {
  struct Case {
    const char* name;
    std::string content;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"utf16 mark", "BT (\\376\\377\\000H\\000i) Tj ET", "Hi"},
      {"octal latin", "BT (caf\\351) Tj ET", "caf\xC3\xA9"},
      {"backslash", "BT (a\\\\b) Tj ET", "a\\b"},
      {"nesting", "BT (nested (paren) ok) Tj ET", "nested (paren) ok"},
      {"continuation", "BT (a\\\nb\\\r\nc) Tj ET", "abc"},
      {"escapes", "BT (x\\ty\\q\\)) Tj ET", "x yq)"},
      {"octal wraps", "BT (\\501) Tj ET", "A"},  // 0o501 is 321, 65 modulo 256
      {"winansi", "BT (\x93q\x94 \x96 \x92) Tj ET", "\"q\" - '"},
      {"hex no table", "BT <00480069> Tj ET", "Hi"},
      {"hex odd and junk", "BT <4 8 6> Tj ET", "H`"},
      {"hex utf16", "BT <FEFF00E9D83DDE00D800> Tj ET", "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {"unterminated literal", "BT (open", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(contentText(c.content), c.want) << c.name;
  // Without a closing ET the text still counts.
  EXPECT_EQ(extractTextFromContentStream("BT (open) Tj", pdfCodeTable{}), "open");
}

TEST(PDFContent, Tokens) {
  // The stray closing brace, parenthesis and angle bracket produce no tokens, which leaves eight.
  std::vector<pdfToken> t = tokenizePDFContent("/F1 12 Tf [(a)<62>] } ) > TJ");
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0].val, "F1");
  EXPECT_EQ(t[1].val, "12");
  EXPECT_EQ(t[2].val, "Tf");
  EXPECT_EQ(t[3].kind, pdfTokenKind::arrayOpen);
  EXPECT_EQ(t[4].kind, pdfTokenKind::literalString);
  EXPECT_EQ(t[4].raw, "a");
  EXPECT_EQ(t[5].kind, pdfTokenKind::hexString);
  EXPECT_EQ(t[5].raw, "b");
  EXPECT_EQ(t[6].kind, pdfTokenKind::arrayClose);
  EXPECT_EQ(t[7].val, "TJ");
}

TEST(PDFPages, OnePage) {
  ExtractOptions o;
  o.ContextHeader = "Shared drive";
  ExtractedFile f = extractPDFBytes({}, "INV-77 report.pdf",
                                    onePage("BT /F1 12 Tf 72 712 Td (Hello) Tj ( World) Tj ET"), o);
  EXPECT_EQ(f.DocKind, "pdf");
  EXPECT_EQ(f.MediaType, "application/pdf");
  EXPECT_EQ(f.ExtractStatus, "ok");
  EXPECT_FALSE(f.OCRAttempted);
  ASSERT_EQ(f.Chunks.size(), 1u);
  EXPECT_EQ(f.Chunks[0].ChunkKind, "pdf_page");
  EXPECT_EQ(f.Chunks[0].Body, "Hello World");
  EXPECT_EQ(f.Chunks[0].Locator, core::Json({{"page", 1}}));
  EXPECT_EQ(f.Chunks[0].ContextHeader, "Shared drive");
  // "Hello World" has 11 characters; the context header is not counted.
  EXPECT_EQ(f.ExtractedChars, 11);
  // INV-77 is found in the file name, not in the page.
  EXPECT_EQ(f.EntityTokens, "INV-77 | Hello World");
}

TEST(PDFPages, CodeTableFromToUnicode) {
  // The CMap is stored uncompressed, so object 6 is reached both through the font's reference and
  // through its own keywords.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin\n"
      "2 beginbfchar\n<0048> <0048>\n<0069> <0069>\nendbfchar\n"
      "1 beginbfrange\n<0041> <0043> <005A>\nendbfrange\n"
      "1 beginbfrange\n<0050> <0051> [<0061> <0062>]\nendbfrange\nend\n";
  const std::string bytes = onePage("BT <00480069> Tj T* <00410043> Tj T* <0050> Tj ET", "<< >>",
                                    {plain(5, "<< /Type /Font /Subtype /Type0 /ToUnicode 6 0 R >>"),
                                     withStream(6, "<< /Length 1 >>", cmap)});
  // 0043 maps to 005A + 2, a backslash. 0050 is only in the array form of a range, which is not
  // read: no code of it is found, so the single-byte mapping gives P.
  EXPECT_EQ(pageTexts(bytes), (std::vector<std::string>{"Hi\nZ\\\nP"}));
}

TEST(PDFPages, CodeTableReadOnceForManyFonts) {
  std::vector<obj> objects = {
      plain(1, "<< /Type /Catalog /Pages 2 0 R >>"), plain(2, "<< /Type /Pages /Kids [3 0 R] >>"),
      plain(3, "<< /Type /Page /Contents 4 0 R >>"), withStream(4, "<< >>", "BT <0001> Tj ET"),
      withStream(5, "<< >>", "beginbfchar <0001> <263A> endbfchar")};
  // Numbering starts at 10 to stay clear of objects 1 to 5.
  for (int i = 0; i < 10'000; ++i) {
    objects.push_back(plain(10 + i, "<< /Type /Font /ToUnicode 5 0 R >>"));
  }
  pdfParseStats stats;
  std::vector<std::string> pages = parsePDFPages(pdf(objects), &stats);
  // All ten thousand fonts, and the keywords visible in object 5 itself, lead to the same stream,
  // yet it is read a single time.
  EXPECT_EQ(stats.cmapStreamsRead, 1);
  // These entries come straight from parsePDFPages without cleaning, so the line break at the end
  // is still there.
  EXPECT_EQ(pages, (std::vector<std::string>{"\xE2\x98\xBA\n"}));
}

// A one-byte destination is copied as a raw byte, which is not valid UTF-8 here. The chunk keeps
// it, and the replacement appears only when the chunk is written as JSON.
TEST(PDFPages, OneByteDestinationReachesJSONAsReplacement) {
  const std::string bytes = onePage("BT <41> Tj ET", "<< >>",
                                    {plain(5, "<< /ToUnicode 6 0 R >>"),
                                     withStream(6, "<< >>", "beginbfchar <41> <E9> endbfchar")});
  ExtractedFile f = extractPDFBytes({}, "a.pdf", bytes, {});
  ASSERT_EQ(f.Chunks.size(), 1u);
  EXPECT_EQ(f.Chunks[0].Body, "\xE9");
  EXPECT_NE(core::WriteJsonOrNull(ToJson(f.Chunks[0])).find(R"("body":"\ufffd")"),
            std::string::npos);
}

// The page objects are written in ascending order, so the expected order can only come from the
// tree. Node 2 gives 12 and 4, then node 20 is entered: 4 has been seen, 7 is new and 99 does not
// exist. Back in node 2, 9 comes last.
TEST(PDFPages, PageTreeOrder) {
  auto page = [](int n, const std::string& text) {
    return std::vector<obj>{
        plain(n, "<< /Type /Page /Contents " + std::to_string(n + 100) + " 0 R >>"),
        withStream(n + 100, "<< >>", "BT (" + text + ") Tj ET")};
  };
  std::vector<obj> objects = {plain(1, "<< /Type /Catalog /Pages 2 0 R >>"),
                              plain(2, "<< /Type /Pages /Kids [12 0 R 4 0 R 20 0 R 9 0 R] >>"),
                              plain(20, "<< /Type/Pages /Kids [4 0 R 7 0 R 99 0 R] >>")};
  for (auto [n, t] : std::vector<std::pair<int, std::string>>{
           {4, "four"}, {7, "seven"}, {9, "nine"}, {12, "twelve"}}) {
    for (auto& o : page(n, t)) objects.push_back(std::move(o));
  }
  EXPECT_EQ(pageTexts(pdf(objects)), (std::vector<std::string>{"twelve", "four", "seven", "nine"}));
}

// Covers the routes parsePDFPages takes when the page tree is missing. The image stream holds
// readable text operators on purpose, so its absence from the result shows that it was skipped by
// its subtype.
TEST(PDFPages, FallBacks) {
  // No /Pages node: page objects in ascending number.
  EXPECT_EQ(pageTexts(pdf({plain(7, "<< /Type /Page /Contents 8 0 R >>"),
                           withStream(8, "<< >>", "BT (seven) Tj ET"),
                           plain(3, "<< /Type /Page /Contents [4 0 R 5 0 R 6 0 R] >>"),
                           withStream(4, "<< >>", "BT (three) Tj ET"),
                           withStream(5, "<< >>", "BT (and more) Tj ET")})),
            (std::vector<std::string>{"three\nand more", "seven"}));
  // No page objects: every non-image stream in object order, blank results left out.
  EXPECT_EQ(pageTexts(pdf({withStream(9, "<< >>", "BT (nine) Tj ET"),
                           withStream(2, "<< /Subtype /Image >>", "BT (image) Tj ET"),
                           withStream(3, "<< >>", "q 1 0 0 1 0 0 cm Q"),
                           withStream(5, "<< /Subtype/Form >>", "BT (five) Tj ET")})),
            (std::vector<std::string>{"five", "nine"}));
  // No objects at all: the file is one content stream.
  EXPECT_EQ(pageTexts("BT (loose) Tj ET"), (std::vector<std::string>{"loose"}));
  // Neither objects nor text operators: the result has no entries, rather than one empty entry.
  EXPECT_TRUE(pageTexts("not a pdf").empty());
  // An empty page keeps its place.
  EXPECT_EQ(
      pageTexts(pdf({plain(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"),
                     plain(3, "<< /Type /Page >>"), plain(4, "<< /Type /Page /Contents 5 0 R >>"),
                     withStream(5, "<< >>", "BT (second) Tj ET")})),
      (std::vector<std::string>{"", "second"}));
}

TEST(PDFObjects, ScanRules) {
  // An incremental update: the later object 4 wins.
  std::string updated =
      onePage("BT (old) Tj ET") + "4 0 obj\n<< >>\nstream\nBT (new) Tj ET\nendstream\nendobj\n";
  EXPECT_EQ(pageTexts(updated), (std::vector<std::string>{"new"}));

  // No "endstream": no stream data at all.
  pdfObjectTable t = scanPDFObjects("4 0 obj\n<< >>\nstream\nBT (x) Tj ET\nendobj\n");
  // The object itself is still recorded; only its stream is absent.
  ASSERT_EQ(t.count(4), 1u);
  EXPECT_FALSE(t.at(4).hasStream);
  // "endstream" twice: the data ends at the last one, trailing line ends removed.
  t = scanPDFObjects("4 0 obj\n<< >>\nstream\r\nA endstream B\r\n\r\nendstream\nendobj");
  EXPECT_EQ(t.at(4).stream, "A endstream B");
  // The dictionary is everything between the header and the keyword, line breaks included.
  EXPECT_EQ(t.at(4).dict, "\n<< >>\n");
  // A number too large to read drops the object.
  t = scanPDFObjects("99999999999999999999 0 obj << >> endobj 5 0 obj << /A 1 >> endobj");
  // The dropped header still ends the first body, so object 5 is cut out correctly.
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.at(5).dict, " << /A 1 >> ");

  // The five bytes of "<< >>", nine of "endstream" and one newline put the accepted keyword at 15.
  EXPECT_EQ(findStreamKeyword("<< >>endstream\nstream\n"), 15u);
  EXPECT_EQ(findStreamKeyword("<< /Name /streamer >>"), std::string::npos);
  // Here the word is the last thing in the text, with no line end after it.
  EXPECT_EQ(findStreamKeyword("<< >> stream"), std::string::npos);
}

TEST(PDFStreams, Filters) {
  std::string out;
  const std::string content = "BT (packed) Tj ET";
  ASSERT_TRUE(decodePDFStream("<< /Filter /FlateDecode >>", zlibCompress(content), &out));
  EXPECT_EQ(out, content);
  // Without a zlib header the first attempt yields nothing and the raw one succeeds.
  ASSERT_TRUE(decodePDFStream("<< /Filter /FlateDecode >>", zlibCompress(content, true), &out));
  EXPECT_EQ(out, content);
  // Both attempts fail before writing a byte: the first two bytes are no zlib header, and read as
  // raw deflate the first one names an invalid block type.
  EXPECT_FALSE(decodePDFStream("<< /Filter /FlateDecode >>", "not deflate at all", &out));
  EXPECT_FALSE(decodePDFStream("<< /Filter /DCTDecode >>", content, &out));
  // A filter the decoder does not handle is no failure; the bytes come back unchanged.
  ASSERT_TRUE(decodePDFStream("<< /Filter /LZWDecode >>", content, &out));
  EXPECT_EQ(out, content);
  // The filter order of the file does not matter: hex, then base-85, then deflate.
  std::string hex;
  for (unsigned char c : zlibCompress(content))
    hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  ASSERT_TRUE(decodePDFStream("<< /Filter [/FlateDecode /ASCIIHexDecode] >>", hex + ">", &out));
  EXPECT_EQ(out, content);

  // Blanks and line breaks are skipped, the lone 7 before the end mark is read as 70, which is p,
  // and what follows the mark is ignored.
  EXPECT_EQ(decodeASCIIHex("48 65\n6c6C 6f7>ignored"), "Hellop");
  EXPECT_EQ(decodeASCII85("87cURD]i,\"Ebo7~>"), "Hello World");
  // The z adds four zero bytes. The last four characters form a short group and give the three
  // bytes "rld", without any end mark.
  EXPECT_EQ(decodeASCII85("z 87cURD]i,\"Ebo7"), std::string(4, '\0') + "Hello World");
  // x lies above u, the highest digit, and is skipped without disturbing the group around it.
  EXPECT_EQ(decodeASCII85("87cURD]i,\"Ebo7 x~>E"), "Hello World");
  EXPECT_EQ(decodeASCII85("s8W-!"), "\xFF\xFF\xFF\xFF");
  // Five times the highest digit is 4437053124; less 2^32 that leaves 142085828, or 0x08780EC4.
  EXPECT_EQ(decodeASCII85("uuuuu"), std::string("\x08\x78\x0e\xc4", 4));  // wraps modulo 2^32
}

TEST(PDFStreams, TruncatedAndOversizedDeflate) {
  std::string content;
  for (int i = 0; i < 400; ++i) content += "BT (line " + std::to_string(i) + " of many) Tj ET\n";
  std::string packed = zlibCompress(content);
  std::string out;
  // Half of the packed data still counts as success, and what comes out must be an exact beginning
  // of the content.
  ASSERT_TRUE(decodePDFStream("/FlateDecode", packed.substr(0, packed.size() / 2), &out));
  EXPECT_GT(out.size(), 0u);
  EXPECT_LT(out.size(), content.size());
  EXPECT_EQ(content.compare(0, out.size(), out), 0);

  // The string holds spaces, 17 MiB of them. Inflating stops at the cap and reports success, not
  // an error.
  std::string zeros(17 * 1024 * 1024, ' ');
  ASSERT_TRUE(decodePDFStream("/FlateDecode", zlibCompress(zeros), &out));
  EXPECT_EQ(out.size(), kPDFMaxStreamBytes);
}

// Lines of 80 characters are joined by newlines. 24 of them make 24 * 80 + 23 = 1943, while a 25th
// would bring the chunk to 2024. The 14 lines left after two chunks make 14 * 80 + 13 = 1133.
TEST(PDFAssembly, BoundedChunks) {
  std::string content = "BT\n";
  for (int i = 0; i < 62; ++i) {
    std::string line(80, static_cast<char>('a' + i % 26));
    content += "(" + line + ") Tj T*\n";
  }
  content += "ET";
  ExtractedFile f = extractPDFBytes({}, "long.pdf", onePage(content), {});
  ASSERT_EQ(f.Chunks.size(), 3u);
  EXPECT_EQ(f.Chunks[0].Body.size(), 1943u);
  EXPECT_EQ(f.Chunks[1].Body.size(), 1943u);
  EXPECT_EQ(f.Chunks[2].Body.size(), 1133u);
  // Splitting does not change the locator: all the pieces name the page they came from.
  for (const auto& c : f.Chunks) EXPECT_EQ(c.Locator.at("page"), 1);
  EXPECT_EQ(f.ExtractedChars, 1943 + 1943 + 1133);

  EXPECT_EQ(splitTextBounded("short", 10), (std::vector<std::string>{"short"}));
  // A line longer than the limit is cut at 10 characters, and its rest is joined with the next
  // line.
  EXPECT_EQ(splitTextBounded("aaaaaaaaaaaaaaa\nb", 10),
            (std::vector<std::string>{"aaaaaaaaaa", "aaaaa\nb"}));
  // The two blank lines take 2 + 1 + 8 = 11 characters, one too many for a single piece. They come
  // out as empty strings and are not dropped.
  EXPECT_EQ(splitTextBounded("  \n        \nabcdefghij", 10),
            (std::vector<std::string>{"", "", "abcdefghij"}));
  // The byte order mark goes, runs of blanks and the no-break space shrink to one space or vanish
  // at line edges, and the empty line is removed. The invalid byte 0xFF stays.
  EXPECT_EQ(cleanPDFPageText("\xEF\xBB\xBF a \t b\r\n\r\n\xC2\xA0 c \xFF d "), "a b\nc \xFF d");
}

// Gives the same answer on every call and keeps the file name and byte count it last received, so
// a test can check what was passed on.
class fakeOCR : public OCRProvider {
 public:
  explicit fakeOCR(core::Result<std::vector<OCRPage>> answer) : answer_(std::move(answer)) {}
  core::Result<std::vector<OCRPage>> ExtractText(const core::Context&, std::string_view bytes,
                                                 std::string_view fileName) override {
    ++calls;
    gotName = std::string(fileName);
    gotBytes = bytes.size();
    return answer_;
  }
  int calls = 0;
  std::string gotName;
  size_t gotBytes = 0;

 private:
  core::Result<std::vector<OCRPage>> answer_;
};

TEST(PDFAssembly, ScannedPlaceholderAndOCR) {
  // The page only draws an image, so there is no text to extract.
  const std::string scanned =
      onePage("q 612 0 0 792 0 0 cm /Im1 Do Q", "<< >>",
              {withStream(6, "<< /Subtype /Image /Filter /DCTDecode >>", "\xFF\xD8\xFF")});
  ExtractedFile f = extractPDFBytes({}, "scan.pdf", scanned, {});
  EXPECT_EQ(f.ExtractStatus, "needs_ocr");
  EXPECT_FALSE(f.OCRAttempted);
  EXPECT_EQ(f.ExtractedChars, 0);
  ASSERT_EQ(f.Chunks.size(), 1u);
  EXPECT_EQ(f.Chunks[0].ChunkKind, "ocr_placeholder");
  EXPECT_EQ(f.Chunks[0].Locator, core::Json({{"page", 1}, {"needs_ocr", true}}));
  EXPECT_EQ(f.Chunks[0].Body,
            "Attachment scan.pdf (scanned PDF awaiting OCR; no embedded text layer)");

  // A content stream marked as image data gives nothing either.
  EXPECT_EQ(extractPDFBytes({}, "x.pdf", onePage("BT (x) Tj ET", "<< /Filter /DCTDecode >>"), {})
                .ExtractStatus,
            "needs_ocr");

  ExtractOptions o;
  // The first and third pages carry the number 0, so their place in the list is used: 1 and 3. The
  // second is blank and yields no chunk, but it still counts as a place.
  auto ocr = std::make_shared<fakeOCR>(
      std::vector<OCRPage>{{0, "first  page\ntext"}, {5, "   "}, {0, "third"}});
  o.OCR = ocr;
  ExtractedFile r = extractPDFBytes({}, "scan.pdf", scanned, o);
  EXPECT_EQ(ocr->calls, 1);
  EXPECT_EQ(ocr->gotName, "scan.pdf");
  // The provider receives the whole PDF file, not the image inside it.
  EXPECT_EQ(ocr->gotBytes, scanned.size());
  EXPECT_EQ(r.ExtractStatus, "ok");
  EXPECT_TRUE(r.OCRAttempted);
  ASSERT_EQ(r.Chunks.size(), 2u);
  EXPECT_EQ(r.Chunks[0].Body, "first page\ntext");
  EXPECT_EQ(r.Chunks[0].Locator, core::Json({{"page", 1}, {"ocr", true}}));
  EXPECT_EQ(r.Chunks[1].Locator, core::Json({{"page", 3}, {"ocr", true}}));

  // A failed OCR run leaves the same placeholder as no OCR at all; only OCRAttempted tells the two
  // apart.
  o.OCR = std::make_shared<fakeOCR>(core::Error::New("ocr: engine missing"));
  ExtractedFile failed = extractPDFBytes({}, "scan.pdf", scanned, o);
  EXPECT_EQ(failed.ExtractStatus, "needs_ocr");
  EXPECT_TRUE(failed.OCRAttempted);
  ASSERT_EQ(failed.Chunks.size(), 1u);
  EXPECT_EQ(failed.Chunks[0].ChunkKind, "ocr_placeholder");
}

}  // namespace
}  // namespace tessaron::localsearch
