/*
 * Builds small PDFs in memory and checks what extraction makes of them, from page texts to
 * finished chunks. Object bodies get their numbers from their place in a list, so the builders for
 * pages and fonts depend on one fixed order of objects. Tests of page text run a document through
 * the reader and then the page cleaner; tests of whole files call extractPDFBytes, which turns to
 * OCR when a document yields no text. A fake OCR provider returns a prepared answer and records
 * its input, so no engine is needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {
namespace {

// A well-formed PDF of the given object bodies, numbered from 1, with a cross-reference table.
// Object 1 must be the catalog.
std::string buildPDF(const std::vector<std::string>& bodies) {
  // The header takes 15 bytes, so object 1 starts at offset 15. The bytes above 127 in the second
  // line are the usual PDF mark of a binary file.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    // The offset is taken before the object is appended, because the cross-reference table must
    // point at the first byte of "N 0 obj".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The count is one more than the number of bodies: entry 0 is the head of the free list and has
  // no body.
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    std::string n = std::to_string(off);
    // Every entry must be exactly 20 bytes, since readers find entry N by multiplication. The
    // offset is padded to ten digits, so 15 becomes "0000000015 00000 n " and a newline.
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The length counts the data alone, not the newline put before "endstream".
std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// Helvetica is one of the standard PDF fonts, so the document needs no embedded font program.
constexpr char kHelvetica[] =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// A document of one page per content stream, every page with the font F1 (object 3).
std::string pagesPDF(const std::vector<std::string>& contents, const std::string& font = kHelvetica,
                     const std::vector<std::string>& extra = {}) {
  // Without extras the first page is object 4 and its content object 5, the next pair 6 and 7.
  // With two extras the first pair is 6 and 7.
  const size_t first = 4 + extra.size();  // objects 1-3, then the extras, then page/content pairs
  std::string kids;
  for (size_t i = 0; i < contents.size(); ++i) {
    kids += std::to_string(first + 2 * i) + " 0 R ";
  }
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>",
      font};
  // Extras start at object 4, which lets a font dictionary refer to them as "4 0 R" and "5 0 R".
  for (const std::string& e : extra) bodies.push_back(e);
  for (size_t i = 0; i < contents.size(); ++i) {
    // Page and content must be pushed in turn, in the same order as the numbers already written to
    // the kids list; another order would make those references point at the wrong objects.
    bodies.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
        ">> >> /Contents " +
        std::to_string(first + 2 * i + 1) + " 0 R >>");
    bodies.push_back(stream("", contents[i]));
  }
  return buildPDF(bodies);
}

// Blank pages are kept as empty strings, so the result also shows whether each page held its
// place.
std::vector<std::string> pageTexts(const std::string& bytes) {
  std::vector<std::string> out;
  for (const std::string& p : parsePDFPages(core::Context::Background(), bytes)) {
    out.push_back(cleanPDFPageText(p));
  }
  return out;
}

TEST(PDFPages, TextOfEveryPageInOrder) {
  const std::string bytes = pagesPDF({
      "BT /F1 12 Tf 72 712 Td (Hello) Tj ( World) Tj ET",
      "0 0 m 100 100 l S",  // a page with drawing only
      "BT /F1 12 Tf 72 712 Td (Third page) Tj 0 -14 Td (second line) Tj ET",
  });
  // The page with only a drawing gives an empty text instead of being left out. The two strings
  // shown on the first page join without an added blank, as the second brings its own.
  EXPECT_EQ(pageTexts(bytes),
            (std::vector<std::string>{"Hello World", "", "Third page\nsecond line"}));

  ExtractedFile f = extractPDFBytes({}, "doc.pdf", bytes, {});
  EXPECT_EQ(f.DocKind, "pdf");
  EXPECT_EQ(f.MediaType, "application/pdf");
  EXPECT_EQ(f.ExtractStatus, "ok");
  EXPECT_FALSE(f.OCRAttempted);
  // The empty page makes no chunk, yet the chunk after it still says page 3: the number comes from
  // the page's place in the document, not from the count of chunks.
  ASSERT_EQ(f.Chunks.size(), 2u);
  EXPECT_EQ(f.Chunks[0].ChunkKind, "pdf_page");
  EXPECT_EQ(f.Chunks[0].Body, "Hello World");
  EXPECT_EQ(f.Chunks[0].Locator, core::Json({{"page", 1}}));
  EXPECT_EQ(f.Chunks[1].Locator, core::Json({{"page", 3}}));
  // "Hello World" has 11 bytes; "Third page", a newline and "second line" make 10 + 1 + 11 = 22.
  EXPECT_EQ(f.ExtractedChars, 11 + 22);
}

// Two columns written line by line across the page: the left column must come out whole before
// the right one, as a person reads it.
TEST(PDFPages, TwoColumnsInReadingOrder) {
  std::string content = "BT /F1 10 Tf\n";
  for (int i = 0; i < 8; ++i) {
    // The baselines run from 700 down to 602 in steps of 14, and Tm places each piece absolutely,
    // at x 72 for the left column and x 340 for the right.
    const int y = 700 - 14 * i;
    content +=
        "1 0 0 1 72 " + std::to_string(y) + " Tm (left column line " + std::to_string(i) + ") Tj\n";
    content += "1 0 0 1 340 " + std::to_string(y) + " Tm (right column line " + std::to_string(i) +
               ") Tj\n";
  }
  content += "ET";
  const std::vector<std::string> pages = pageTexts(pagesPDF({content}));
  ASSERT_EQ(pages.size(), 1u);
  const std::string& text = pages[0];
  size_t lastLeft = text.find("left column line 7");
  size_t firstRight = text.find("right column line 0");
  ASSERT_NE(lastLeft, std::string::npos) << text;
  ASSERT_NE(firstRight, std::string::npos) << text;
  // The last left line coming before the first right line shows that the columns are not mixed;
  // the loop below then checks the order inside the left one.
  EXPECT_LT(lastLeft, firstRight) << text;
  for (int i = 0; i < 7; ++i) {
    EXPECT_LT(text.find("left column line " + std::to_string(i)),
              text.find("left column line " + std::to_string(i + 1)))
        << text;
  }
}

// A TrueType CID font as the documentation refcards use it: two-byte codes mapped to text only
// through a ToUnicode CMap, the font program not embedded.
std::string cidFontPDF(const std::string& hexCodes, const std::string& bfchars) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
      bfchars + "endcmap CMapName currentdict /CMap defineresource pop end end";
  // The two extras become objects 4 and 5, the descendant font and the CMap that the font
  // dictionary names by number. Changing their order would break both references.
  return pagesPDF(
      {"BT /F1 12 Tf 72 712 Td <" + hexCodes + "> Tj ET"},
      "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
      "/DescendantFonts [4 0 R] /ToUnicode 5 0 R >>",
      {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDToGIDMap /Identity "
       "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 600 >>",
       stream("", cmap)});
}

TEST(PDFPages, FontKindsAndLigatures) {
  // Codes 1 to 4 map to d, p, k and g, and code 5 to U+FB01, the fi ligature. That one must come
  // out as two letters, so 5, 1, 4 reads "fidg".
  const std::string cidBfchars =
      "5 beginbfchar\n<0001> <0064>\n<0002> <0070>\n<0003> <006B>\n<0004> <0067>\n"
      "<0005> <FB01>\nendbfchar\n";
  // All three codes draw the same glyph, so neither shape nor glyph name can tell them apart and
  // the text can come only from the ToUnicode map.
  const std::string type3 =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
      "0] /CharProcs << /a 4 0 R >> /Encoding << /Type /Encoding /Differences [65 /a 66 /a 67 /a] "
      ">> /FirstChar 65 /LastChar 67 /Widths [500 500 500] /ToUnicode 5 0 R /Resources << >> >>";
  // A, B and C map to T, 3 and U+FB03 (ffi), which gives "T3ffi" once the ligature is taken apart.
  const std::string type3CMap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "3 beginbfchar\n<41> <0054>\n<42> <0033>\n<43> <FB03>\nendbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  struct testCase {
    const char* name;
    std::string pdf;
    std::string want;
  };
  // The doubled backslash leaves an octal escape in the PDF string: \001 is code 1, which the
  // Differences array names /fi, and codes 2 and 3 are /ffi and /ffl.
  const testCase cases[] = {
      // TeX's Type 1 fonts name their ligature glyphs: fi, ffi and ffl must read as letters.
      {"type1 ligature glyphs",
       pagesPDF({"BT /F1 12 Tf 72 712 Td (Simpli\\001ed coe\\002cients, ba\\003e) Tj ET"},
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                "/BaseEncoding /WinAnsiEncoding /Differences [1 /fi /ffi /ffl] >> >>"),
       "Simplified coefficients, baffle"},
      {"cid font with ToUnicode", cidFontPDF("0001000200030004", cidBfchars), "dpkg"},
      {"cid ligature", cidFontPDF("000500010004", cidBfchars), "fidg"},
      {"type3 font",
       pagesPDF({"BT /F1 12 Tf 72 712 Td (ABC) Tj ET"}, type3,
                {stream("", "500 0 0 0 500 500 d1 0 0 500 500 re f"), stream("", type3CMap)}),
       "T3ffi"},
  };
  for (const testCase& c : cases) {
    EXPECT_EQ(pageTexts(c.pdf), std::vector<std::string>{c.want}) << c.name;
  }
  // U+FB00 to U+FB06 become ff, fi, fl, ffi, ffl, st and st. The next code point, U+FB07, a byte
  // order mark and a lone lead byte at the end must pass through unchanged.
  EXPECT_EQ(decomposeLigatures("\xEF\xAC\x80\xEF\xAC\x81\xEF\xAC\x82\xEF\xAC\x83\xEF\xAC\x84"
                               "\xEF\xAC\x85\xEF\xAC\x86 \xEF\xAC\x87 \xEF\xBB\xBF \xEF"),
            "fffiflffifflstst \xEF\xAC\x87 \xEF\xBB\xBF \xEF");
}

TEST(PDFAssembly, BoundedChunks) {
  std::string content = "BT /F1 7 Tf 20 770 Td 9 TL\n";
  for (int i = 0; i < 62; ++i) {
    // Each line is one repeated letter without blanks, so chunk sizes follow from the line count
    // alone.
    std::string line(80, static_cast<char>('a' + i % 26));
    content += "(" + line + ") Tj T*\n";
  }
  content += "ET";
  ExtractedFile f = extractPDFBytes({}, "long.pdf", pagesPDF({content}), {});
  ASSERT_EQ(f.Chunks.size(), 3u);
  // 24 lines of 80 bytes and 23 newlines make 1943; a 25th line would bring 2024. The last 14
  // lines give 1120 + 13 = 1133.
  EXPECT_EQ(f.Chunks[0].Body.size(), 1943u);
  EXPECT_EQ(f.Chunks[1].Body.size(), 1943u);
  EXPECT_EQ(f.Chunks[2].Body.size(), 1133u);
  for (const auto& c : f.Chunks) EXPECT_EQ(c.Locator.at("page"), 1);
  // The newlines at the two cuts belong to no chunk, so the sum is 5019 where the whole page text
  // has 5021 bytes.
  EXPECT_EQ(f.ExtractedChars, 1943 + 1943 + 1133);

  EXPECT_EQ(splitTextBounded("short", 10), (std::vector<std::string>{"short"}));
  // Fifteen letters are cut at 10; the remaining five continue as an ordinary line and take "b"
  // with them, as 5 + 1 + 1 fits the limit.
  EXPECT_EQ(splitTextBounded("aaaaaaaaaaaaaaa\nb", 10),
            (std::vector<std::string>{"aaaaaaaaaa", "aaaaa\nb"}));
  // Pieces of blanks are trimmed to empty strings but still returned, so a caller must expect
  // empty pieces.
  EXPECT_EQ(splitTextBounded("  \n        \nabcdefghij", 10),
            (std::vector<std::string>{"", "", "abcdefghij"}));
  // A leading byte order mark goes, a no-break space counts as a blank, runs of blanks shrink to
  // one and empty lines vanish. The invalid byte 0xFF is kept as text.
  EXPECT_EQ(cleanPDFPageText("\xEF\xBB\xBF a \t b\r\n\r\n\xC2\xA0 c \xFF d "), "a b\nc \xFF d");
  struct cleanCase {
    const char* in;
    const char* want;
  } cases[] = {
      {"lone\rbreak\r\n\r\nend", "lone\nbreak\nend"},
      {"\v\fa\v\fb\f", "a b"},
      // Unicode blanks inside a line (NEL, line separator) are blanks; a lone 0x85 byte is text.
      {"x\xC2\x85y\xE2\x80\xA8z \x85 w", "x y z \x85 w"},
      {"\xE2\x80\x83 \xE2\x80\x83\n\n\n  caf\xC3\xA9  \n", "caf\xC3\xA9"},
      {"cut \xE2\x80", "cut \xE2\x80"},  // a truncated sequence stays as it is
      {"\xEF\xBB\xBF", ""},
      {"", ""},
  };
  for (const cleanCase& c : cases) EXPECT_EQ(cleanPDFPageText(c.in), c.want) << c.in;
}

// Returns the same answer on every call and keeps what it was given, so a test can check that the
// file name and all the bytes arrived.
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
  // Drawing only (a scan would be an image), a file that is not a PDF, a truncated one and an
  // empty one: no text anywhere.
  const std::string scanned = pagesPDF({"q 0.5 g 0 0 612 792 re f Q", "q 0 0 m 10 10 l S Q"});
  // All four inputs must end alike: a readable PDF without text, and three that may not open at
  // all. The options hold no provider, so OCR counts as not attempted.
  for (const std::string& bytes : {scanned, std::string("not a pdf at all"),
                                   scanned.substr(0, scanned.size() / 3), std::string()}) {
    ExtractedFile f = extractPDFBytes({}, "scan.pdf", bytes, {});
    EXPECT_EQ(f.DocKind, "pdf");
    EXPECT_EQ(f.ExtractStatus, "needs_ocr");
    EXPECT_FALSE(f.OCRAttempted);
    // The placeholder chunk has a body, but its text is not counted as extracted.
    EXPECT_EQ(f.ExtractedChars, 0);
    ASSERT_EQ(f.Chunks.size(), 1u);
    EXPECT_EQ(f.Chunks[0].ChunkKind, "ocr_placeholder");
    EXPECT_EQ(f.Chunks[0].Locator, core::Json({{"page", 1}, {"needs_ocr", true}}));
    EXPECT_EQ(f.Chunks[0].Body,
              "Attachment scan.pdf (scanned PDF awaiting OCR; no embedded text layer)");
  }

  ExtractOptions o;
  // A page number of 0 means the place in the answer is used, so the last entry becomes page 3
  // even after one numbered 5. The entry of blanks makes no chunk.
  auto ocr = std::make_shared<fakeOCR>(
      std::vector<OCRPage>{{0, "first  page\ntext"}, {5, "   "}, {0, "third"}});
  o.OCR = ocr;
  ExtractedFile r = extractPDFBytes({}, "scan.pdf", scanned, o);
  EXPECT_EQ(ocr->calls, 1);
  EXPECT_EQ(ocr->gotName, "scan.pdf");
  EXPECT_EQ(ocr->gotBytes, scanned.size());
  EXPECT_EQ(r.ExtractStatus, "ok");
  EXPECT_TRUE(r.OCRAttempted);
  ASSERT_EQ(r.Chunks.size(), 2u);
  EXPECT_EQ(r.Chunks[0].Body, "first page\ntext");
  EXPECT_EQ(r.Chunks[0].Locator, core::Json({{"page", 1}, {"ocr", true}}));
  EXPECT_EQ(r.Chunks[1].Locator, core::Json({{"page", 3}, {"ocr", true}}));

  // A failed OCR run gives the same placeholder as no provider, and only OCRAttempted tells the
  // two apart.
  o.OCR = std::make_shared<fakeOCR>(core::Error::New("ocr: engine missing"));
  ExtractedFile failed = extractPDFBytes({}, "scan.pdf", scanned, o);
  EXPECT_EQ(failed.ExtractStatus, "needs_ocr");
  EXPECT_TRUE(failed.OCRAttempted);
  ASSERT_EQ(failed.Chunks.size(), 1u);
  EXPECT_EQ(failed.Chunks[0].ChunkKind, "ocr_placeholder");
}

}  // namespace
}  // namespace tessaron::extract
