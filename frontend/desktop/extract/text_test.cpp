/*
 * Exercises text and transcript extraction on inputs built in memory, from small helpers such as
 * type inference and newline cleanup up to whole extraction calls. The extraction tests pass a
 * file name, bytes and options, then check the returned chunks by body, locator and kind.
 * Generators build numbered lines and subtitle cues, so expected line ranges and time windows
 * follow from simple arithmetic. No state passes between tests, so they can run in any order. The
 * exact values pin section limits and JSON layout, so changing either means changing these
 * numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {
namespace {

// Each line ends in a line feed, the last one too, so a reader that counts what follows the final
// line end sees n + 1 lines.
std::string lines(int n, const std::string& prefix = "line ") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

// Gives "first-last", counted from 1 with both ends included, so a section of one line reads
// "1-1".
std::string locatorRange(const ChunkRecord& c) {
  return std::to_string(c.Locator.at("line_start").get<int64_t>()) + "-" +
         std::to_string(c.Locator.at("line_end").get<int64_t>());
}

TEST(FileTypes, SupportedExtensionsAndMediaTypes) {
  struct Case {
    const char* ext;
    bool want;
  };
  // Case, surrounding blanks and a missing leading dot do not matter, but the older .doc and .xls
  // and the short .htm are refused.
  for (const Case& c : std::vector<Case>{{"PDF", true},
                                         {" .Docx ", true},
                                         {".markdown", true},
                                         {"mbox", true},
                                         {"", false},
                                         {".doc", false},
                                         {".xls", false},
                                         {".htm", false}}) {
    EXPECT_EQ(IsSupportedFileExt(c.ext), c.want) << c.ext;
  }
  // The dot belongs to a directory, so the name has no extension and gets the generic type.
  EXPECT_EQ(InferMediaType("a/b.c/README"), "application/octet-stream");
  EXPECT_EQ(InferMediaType("Q3.XLSM"), "application/vnd.ms-excel.sheet.macroEnabled.12");
  EXPECT_EQ(InferMediaType("C:\\x.y\\notes.Txt"), "text/plain");
  EXPECT_EQ(InferMediaType("trailing."), "application/octet-stream");
  EXPECT_EQ(fileExtension("trailing."), ".");

  // The media type alone can decide the kind, whatever its case, and a PDF type outranks a .srt
  // name. With text/plain the .srt name decides, while text/vtt without a matching name stays a
  // document.
  EXPECT_EQ(inferDocKind("a.bin", "application/vnd.ms-spreadsheet"), "spreadsheet");
  EXPECT_EQ(inferDocKind("report.mbox", "application/mbox"), "email");
  EXPECT_EQ(inferDocKind("x", "APPLICATION/PDF"), "pdf");
  EXPECT_EQ(inferDocKind("talk.srt", "application/pdf"), "pdf");
  EXPECT_EQ(inferDocKind("talk.srt", "text/plain"), "transcript");
  EXPECT_EQ(inferDocKind("x", "text/vtt"), "document");
}

// Every piece stays within its bound: a line longer than the bound is cut at a blank in the
// second half of a piece, else at a character boundary, never inside a character.
TEST(BoundedPieces, LongLinesAreCut) {
  struct Case {
    std::string text;
    size_t limit;
    std::vector<std::string> want;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // In the first case the window "one two th" is cut at its blank, at byte 7. "three four" would
  // fit exactly, yet the cut falls at byte 5, the last blank inside the window. Four euro signs
  // take 12 bytes, so the cut moves back from 10 to 9. In the last case the remainder "xx" is
  // joined with the next line, as both fit.
  const Case cases[] = {
      {"one two three four five", 10, {"one two", "three", "four five"}},
      {"abcdefghijklmnopqrstuvwxyz", 10, {"abcdefghij", "klmnopqrst", "uvwxyz"}},
      {euro + euro + euro + euro, 10, {euro + euro + euro, euro}},
      {"head\n" + std::string(12, 'x') + "\ntail", 10, {"head", "xxxxxxxxxx", "xx\ntail"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitTextBounded(c.text, c.limit), c.want) << c.text;

  std::string huge(3 << 20, 'z');
  // Three bytes replace three bytes, so the size stays 3 MiB, and the step of 997 puts characters
  // at shifting offsets against the 1,800-byte cuts.
  for (size_t i = 0; i < huge.size(); i += 997) huge.replace(i, euro.size(), euro);
  std::vector<std::string> pieces = splitTextBounded(huge, 1'800);
  size_t total = 0;
  for (const std::string& p : pieces) {
    ASSERT_LE(p.size(), 1'800u);
    ASSERT_TRUE(core::ValidUTF8(p));
    total += p.size();
  }
  // The text holds no blanks or line ends that a cut could drop, so the pieces must add up to the
  // whole input.
  EXPECT_EQ(total, huge.size());
}

TEST(TimeText, FormatAndParse) {
  // Negative times clamp to zero, and minutes run past 59 instead of turning into hours: 3725 = 62
  // * 60 + 5.
  EXPECT_EQ(formatMMSS(-5), "00:00");
  EXPECT_EQ(formatMMSS(59), "00:59");
  EXPECT_EQ(formatMMSS(3725), "62:05");
  // The hour part may carry its colon: 1 * 3600 + 2 * 60 + 3 = 3723. An empty or unreadable hour
  // counts as zero, and minutes and seconds are not limited to 59.
  EXPECT_EQ(parseHMSSeconds("1:", "02", "03"), 3723);
  EXPECT_EQ(parseHMSSeconds("", "01", "02"), 62);
  EXPECT_EQ(parseHMSSeconds("x", "99", "99"), 99 * 60 + 99);
}

TEST(NormalizeNewlines, MarksAndLineEnds) {
  // The literal is split because the "a" would otherwise be read as another hex digit of the \xBF
  // escape.
  EXPECT_EQ(normalizeTextNewlines("\xEF\xBB\xBF"
                                  "a\r\nb\rc\n"),
            "a\nb\nc\n");
  EXPECT_EQ(normalizeTextNewlines("\xEF\xBB\xBF"), "");
  // Only the complete three-byte mark is removed; a partial one stays as text.
  EXPECT_EQ(normalizeTextNewlines("\xEF\xBB"), "\xEF\xBB");
  // The first CR stands alone and the second pairs with the LF, which makes two line ends, not
  // three.
  EXPECT_EQ(normalizeTextNewlines("\r\r\n"), "\n\n");
}

TEST(TextExtraction, SectionsOfPlainText) {
  std::string text = lines(100);
  text.pop_back();  // a final line end would make a 101st, empty line
  ExtractedFile f = extractTextBytes("notes.txt", text, {});
  EXPECT_EQ(f.DocKind, "document");
  EXPECT_EQ(f.MediaType, "text/plain");
  EXPECT_EQ(f.ExtractStatus, "ok");
  // A section closes after 45 lines, so 100 lines give 45, 45 and 10.
  ASSERT_EQ(f.Chunks.size(), 3u);
  EXPECT_EQ(locatorRange(f.Chunks[0]), "1-45");
  EXPECT_EQ(locatorRange(f.Chunks[1]), "46-90");
  EXPECT_EQ(locatorRange(f.Chunks[2]), "91-100");
  int64_t sum = 0;
  for (const auto& c : f.Chunks) {
    EXPECT_EQ(c.ChunkKind, "doc_section");
    EXPECT_FALSE(c.Locator.contains("heading"));
    sum += static_cast<int64_t>(c.Body.size());
  }
  // The count is the sum of the body sizes, so line ends dropped between sections are not in it.
  EXPECT_EQ(f.ExtractedChars, sum);
}

TEST(TextExtraction, MarkdownHeadings) {
  ExtractOptions o;
  o.ContextHeader = "Folder: plans";
  ExtractedFile f =
      extractTextBytes("plan.md", "intro\n# Plan\nstep one\n## Risks\nnone\n#hashtag\n", o);
  EXPECT_EQ(f.MediaType, "text/markdown");
  ASSERT_EQ(f.Chunks.size(), 3u);
  // Text before the first heading forms its own section, whose locator has no heading key at all.
  EXPECT_EQ(locatorRange(f.Chunks[0]), "1-1");
  EXPECT_FALSE(f.Chunks[0].Locator.contains("heading"));
  EXPECT_EQ(f.Chunks[0].Body, "intro");
  EXPECT_EQ(locatorRange(f.Chunks[1]), "2-3");
  EXPECT_EQ(f.Chunks[1].Locator.at("heading"), "Plan");
  // The heading line stays in the body with its marks, while the locator holds only the bare
  // title.
  EXPECT_EQ(f.Chunks[1].Body, "# Plan\nstep one");
  EXPECT_EQ(locatorRange(f.Chunks[2]), "4-7");  // #hashtag is no heading; the final empty line
  EXPECT_EQ(f.Chunks[2].Locator.at("heading"), "Risks");
  EXPECT_EQ(f.Chunks[2].Body, "## Risks\nnone\n#hashtag");
  for (const auto& c : f.Chunks) EXPECT_EQ(c.ContextHeader, "Folder: plans");

  // Without the last two lines and the final line end, the third section stops at 5 instead of 7.
  ExtractedFile five = extractTextBytes("plan.md", "intro\n# Plan\nstep one\n## Risks\nnone", {});
  ASSERT_EQ(five.Chunks.size(), 3u);
  EXPECT_EQ(locatorRange(five.Chunks[0]), "1-1");
  EXPECT_EQ(locatorRange(five.Chunks[1]), "2-3");
  EXPECT_EQ(locatorRange(five.Chunks[2]), "4-5");
  EXPECT_EQ(five.Chunks[2].Body, "## Risks\nnone");
}

TEST(TextExtraction, ByteBudgetClosesSections) {
  // 40 lines of 49 bytes: the running size reaches 1,600 on the 32nd line.
  std::string text;
  // Forty lines stay below the 45-line limit, so only the byte budget can close the first section.
  for (int i = 0; i < 40; ++i) text += std::string(49, 'a') + "\n";
  ExtractedFile f = extractTextBytes("a.txt", text, {});
  ASSERT_GE(f.Chunks.size(), 2u);
  EXPECT_EQ(locatorRange(f.Chunks[0]), "1-32");
  // One line longer than the budget stays whole.
  ExtractedFile big = extractTextBytes("b.txt", std::string(5000, 'x'), {});
  ASSERT_EQ(big.Chunks.size(), 1u);
  EXPECT_EQ(big.Chunks[0].Body.size(), 5000u);
}

TEST(TextExtraction, CRLineEndsWithMarkSplitLikeLF) {
  // Fifty lines pass the 45-line limit, so the comparison covers a section boundary as well as the
  // text.
  std::string lf = lines(50);
  std::string cr = "\xEF\xBB\xBF" + lf;
  for (char& c : cr) {
    if (c == '\n') c = '\r';
  }
  ExtractedFile a = extractTextBytes("a.txt", lf, {});
  ExtractedFile b = extractTextBytes("a.txt", cr, {});
  ASSERT_EQ(a.Chunks.size(), b.Chunks.size());
  for (size_t i = 0; i < a.Chunks.size(); ++i) {
    EXPECT_EQ(a.Chunks[i].Body, b.Chunks[i].Body);
    EXPECT_EQ(a.Chunks[i].Locator, b.Chunks[i].Locator);
  }
}

TEST(TextExtraction, BlankFileAndBlankSections) {
  ExtractedFile f = extractTextBytes("INV-2044 notes.txt", "\n \n\t\n\n", {});
  EXPECT_EQ(f.ExtractStatus, "ok");
  EXPECT_TRUE(f.Chunks.empty());
  // The file name holds a token, but a file without chunks reports none.
  EXPECT_TRUE(f.EntityTokens.empty());
  EXPECT_EQ(f.ExtractedChars, 0);

  // 45 blank lines make an empty section that adds no chunk; the text after it counts from 46.
  ExtractedFile g = extractTextBytes("INV-2044 notes.txt", std::string(45, '\n') + "tail", {});
  ASSERT_EQ(g.Chunks.size(), 1u);
  EXPECT_EQ(locatorRange(g.Chunks[0]), "46-46");
  // The body is only "tail", so both tokens come from the file name: the full reference and its
  // number part.
  EXPECT_EQ(g.EntityTokens, "INV-2044 | 2044");
}

// Cue i starts at i * every seconds and ends length seconds and a half later. The hour is fixed at
// 00, so times must stay below one hour.
std::string srtCues(int n, int every, int length) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    int s = i * every, e = s + length;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d\n00:%02d:%02d,000 --> 00:%02d:%02d,500\ncue %d\n\n", i + 1,
                  s / 60, s % 60, e / 60, e % 60, i);
    out += buf;
  }
  return out;
}

TEST(TranscriptExtraction, WindowsByTimeAndCount) {
  // Cues start 5 seconds apart, so a 60-second window holds 12. The twelfth starts at 55 and ends
  // at 59.5, which is cut to 59; the last of the 30 ends at 149.5, shown as 02:29.
  ExtractedFile f = extractTranscriptBytes("call.srt", srtCues(30, 5, 4), {});
  EXPECT_EQ(f.DocKind, "transcript");
  EXPECT_EQ(f.MediaType, "application/x-subrip");
  ASSERT_EQ(f.Chunks.size(), 3u);
  const char* stamps[] = {"00:00-00:59", "01:00-01:59", "02:00-02:29"};
  const size_t counts[] = {12, 12, 6};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f.Chunks[i].ChunkKind, "transcript_window");
    EXPECT_EQ(f.Chunks[i].Locator.at("timestamp"), stamps[i]);
    // The body has no final line end, so its line count is the number of line feeds plus one.
    EXPECT_EQ(
        static_cast<size_t>(std::count(f.Chunks[i].Body.begin(), f.Chunks[i].Body.end(), '\n')) + 1,
        counts[i]);
  }
  EXPECT_EQ(f.Chunks[0].Locator.at("start_sec"), 0);
  EXPECT_EQ(f.Chunks[0].Locator.at("end_sec"), 59);
  EXPECT_TRUE(f.Chunks[0].Body.rfind("[00:00] cue 0\n[00:05] cue 1", 0) == 0);

  // Starts within 20 seconds: the 24-line cap closes the windows.
  ExtractedFile g = extractTranscriptBytes("fast.srt", srtCues(30, 0, 1), {});
  ASSERT_EQ(g.Chunks.size(), 2u);
  EXPECT_EQ(std::count(g.Chunks[0].Body.begin(), g.Chunks[0].Body.end(), '\n') + 1, 24);
  EXPECT_EQ(std::count(g.Chunks[1].Body.begin(), g.Chunks[1].Body.end(), '\n') + 1, 6);
}

TEST(TranscriptExtraction, VTTCuesAndOddTimings) {
  const char* vtt =
      "WEBVTT\n\nNOTE a comment\n\n"
      "00:01:02.500 --> 00:01:04.000 align:start\n<v Host>Hello <b>all</b>\n\n"
      "00:01:10.000 --> 00:01:05.000\n<v   >just text\n<i></i>\n\n"
      "00:01:20.000 --> 00:01:21.000\n00:01:22.000 --> 00:01:23.000\nafter\n";
  // A voice tag becomes a speaker prefix, but a blank voice name adds none. Other tags are
  // stripped, and a line left empty by that is dropped. The cue at 01:20 has no text before the
  // next timing line, so it adds nothing.
  ExtractedFile f = extractTranscriptBytes("t.vtt", vtt, {});
  ASSERT_EQ(f.Chunks.size(), 1u);
  EXPECT_EQ(f.Chunks[0].Body, "[01:02] Host: Hello all\n[01:10] just text\n[01:22] after");
  EXPECT_EQ(f.Chunks[0].Locator.at("start_sec"), 62);
  EXPECT_EQ(f.Chunks[0].Locator.at("end_sec"), 83);  // the backwards cue ends at its start
  EXPECT_EQ(f.Chunks[0].Locator.at("timestamp"), "01:02-01:23");

  ExtractedFile backwards =
      extractTranscriptBytes("b.vtt", "00:00:30.000 --> 00:00:10.000\nlate\n", {});
  ASSERT_EQ(backwards.Chunks.size(), 1u);
  EXPECT_EQ(backwards.Chunks[0].Locator.at("end_sec"), 30);

  // With no cues to read, the text is split into document sections, while the file keeps its
  // transcript kind and media type.
  ExtractedFile plain = extractTranscriptBytes("notes.vtt", "WEBVTT\n\njust words\n", {});
  EXPECT_EQ(plain.DocKind, "transcript");
  EXPECT_EQ(plain.MediaType, "text/vtt");
  ASSERT_EQ(plain.Chunks.size(), 1u);
  EXPECT_EQ(plain.Chunks[0].ChunkKind, "doc_section");
}

TEST(Records, ChunkJSON) {
  ChunkRecord c;
  c.ChunkKind = "pdf_page";
  c.Locator["page"] = 2;
  c.Body = "a<b";
  // The whole string is compared, so key order counts. Unset fields such as title and thread_key
  // are left out, while doc_id and visibility_scope are written even when empty.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(c)),
            R"({"id":"","doc_id":"","occurred_at":"0001-01-01T00:00:00Z","visibility_scope":"",)"
            R"("owner_subject_id":"","chunk_kind":"pdf_page","ordinal":0,"locator":{"page":2},)"
            R"("body":"a\u003cb"})");
  c.ID = "c1";
  c.DocID = "d1";
  c.ParentDocID = "p";
  c.ThreadKey = "thr_x";
  c.TenantID = "t";
  // The 250 milliseconds print as .25, without the trailing zero.
  c.OccurredAt = core::FromUnixMillis(1'700'000'000'250);
  c.Title = "T";
  c.ContextHeader = "H";
  c.SHA256 = "ab";
  // An empty locator object is left out of the JSON, unlike the one with a page above.
  c.Locator = core::Json::object();
  EXPECT_EQ(
      core::WriteJsonOrNull(ToJson(c)),
      R"({"id":"c1","doc_id":"d1","parent_doc_id":"p","thread_key":"thr_x","tenant_id":"t",)"
      R"("occurred_at":"2023-11-14T22:13:20.25Z","visibility_scope":"","owner_subject_id":"",)"
      R"("chunk_kind":"pdf_page","ordinal":0,"title":"T","context_header":"H","body":"a\u003cb",)"
      R"("sha256":"ab"})");
}

TEST(Records, OptionDefaults) {
  ExtractOptions o;
  o.MaxBytes = -1;
  o.RowsPerChunk = 7;
  // A negative limit is replaced by the default of 64 MiB and an unset one gets its own default,
  // while a positive value is kept.
  ExtractOptions d = o.withDefaults();
  EXPECT_EQ(d.MaxBytes, 67'108'864);
  EXPECT_EQ(d.MaxRowChunks, 150);
  EXPECT_EQ(d.RowsPerChunk, 7);
}

}  // namespace
}  // namespace tessaron::extract
