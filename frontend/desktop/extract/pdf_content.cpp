// PDF text after its reader: ligatures spelt out, page clean-up, bounded splitting and the
// assembly of the extracted record. Poppler itself is in pdf_reader.cpp, so that a program that
// only joins and completes the helpers' answers (the extraction pool) does not load it.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

constexpr size_t kPDFChunkLimit = 2'000;
constexpr size_t kPDFEntityTextCap = 12'000;

// The presentation forms U+FB00 to U+FB06 that poppler passes through for ligature glyphs, in
// the letters they stand for, so "coefficients" is found where the page shows the ffi glyph.
std::string_view ligatureLetters(char32_t r) {
  switch (r) {
    case 0xFB00:
      return "ff";
    case 0xFB01:
      return "fi";
    case 0xFB02:
      return "fl";
    case 0xFB03:
      return "ffi";
    case 0xFB04:
      return "ffl";
    case 0xFB05:
    case 0xFB06:
      return "st";
    default:
      return {};
  }
}

}  // namespace

std::string decomposeLigatures(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Every ligature form is three bytes in UTF-8 starting EF AC.
    size_t next = text.find('\xEF', i);
    if (next == std::string_view::npos) break;
    out.append(text.substr(i, next - i));
    size_t len = 0;
    char32_t r = core::DecodeRune(text.substr(next), &len);
    std::string_view letters = ligatureLetters(r);
    if (!letters.empty()) {
      out.append(letters);
    } else {
      out.append(text.substr(next, len == 0 ? 1 : len));
    }
    i = next + (len == 0 ? 1 : len);
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

std::string cleanPDFPageText(std::string_view text) {
  // One pass over the page: line breaks normalised, runs of white space in a line made one
  // blank, lines trimmed and empty ones dropped. ASCII, nearly all of most pages, goes by runs
  // of bytes; only other bytes are decoded.
  if (text.size() > 2 && core::HasPrefix(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  bool lineHasText = false;
  bool pendingSpace = false;
  auto emit = [&](std::string_view piece) {
    if (!lineHasText) {
      if (!out.empty()) out.push_back('\n');
      lineHasText = true;
    } else if (pendingSpace) {
      out.push_back(' ');
    }
    pendingSpace = false;
    out.append(piece);
  };
  auto asciiText = [](unsigned char c) {
    return c < 0x80 && c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r';
  };
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') {
      i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
      lineHasText = false;
      pendingSpace = false;
    } else if (asciiText(c)) {
      // Words with single blanks between them are already clean: one append for the run.
      size_t j = i + 1;
      while (j < text.size()) {
        if (asciiText(static_cast<unsigned char>(text[j]))) {
          ++j;
        } else if (text[j] == ' ' && j + 1 < text.size() &&
                   asciiText(static_cast<unsigned char>(text[j + 1]))) {
          j += 2;
        } else {
          break;
        }
      }
      emit(text.substr(i, j - i));
      i = j;
    } else if (c < 0x80) {
      pendingSpace = lineHasText;
      ++i;
    } else {
      size_t len = 0;
      const char32_t r = core::DecodeRune(text.substr(i), &len);
      if (len == 0) len = 1;
      // Invalid bytes are no space: they pass through as they are.
      if (!(len == 1 && r == core::kRuneError) && core::IsSpaceRune(r)) {
        pendingSpace = lineHasText;
      } else {
        emit(text.substr(i, len));
      }
      i += len;
    }
  }
  const std::string_view trimmed = core::TrimSpace(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

namespace {

// The chunks of one page's text, with the record's counts and the entity text.
struct pdfAssembly {
  const ExtractOptions& options;
  ExtractedFile out;
  std::string entity;

  explicit pdfAssembly(const ExtractOptions& o) : options(o) {
    out.DocKind = "pdf";
    out.MediaType = "application/pdf";
  }
  void addPage(std::string_view pageText, int64_t page, bool ocr) {
    std::string cleaned = cleanPDFPageText(pageText);
    if (cleaned.empty()) return;
    for (std::string& part : splitTextBounded(cleaned, kPDFChunkLimit)) {
      ChunkRecord c;
      c.ChunkKind = "pdf_page";
      c.Locator["page"] = page;
      if (ocr) c.Locator["ocr"] = true;
      c.ContextHeader = options.ContextHeader;
      out.ExtractedChars += static_cast<int64_t>(part.size());
      if (entity.size() < kPDFEntityTextCap) {
        entity += part;
        entity += '\n';
      }
      c.Body = std::move(part);
      out.Chunks.push_back(std::move(c));
    }
  }
  ExtractedFile finish(std::string_view fileName, bool ocr) {
    out.ExtractStatus = "ok";
    out.OCRAttempted = ocr;
    out.EntityTokens = ExtractEntityTokens(std::string(fileName) + " " + entity);
    return std::move(out);
  }
};

}  // namespace

ExtractedFile recognisePDFText(const core::Context& ctx, std::string_view fileName,
                               std::string_view bytes, const ExtractOptions& options) {
  if (options.OCR != nullptr) {
    auto recognised = options.OCR->ExtractText(ctx, bytes, fileName);
    if (recognised.ok() && !recognised->empty()) {
      pdfAssembly a(options);
      for (size_t i = 0; i < recognised->size(); ++i) {
        const OCRPage& p = (*recognised)[i];
        a.addPage(p.Text, p.Page < 1 ? static_cast<int64_t>(i) + 1 : p.Page, true);
      }
      if (a.out.ExtractedChars > 0) return a.finish(fileName, true);
    }
  }

  ExtractedFile placeholder;
  placeholder.DocKind = "pdf";
  placeholder.MediaType = "application/pdf";
  placeholder.ExtractStatus = "needs_ocr";
  placeholder.OCRAttempted = options.OCR != nullptr;
  placeholder.EntityTokens =
      ExtractEntityTokens(std::string(fileName) + " " + options.ContextHeader);
  ChunkRecord c;
  c.ChunkKind = "ocr_placeholder";
  c.Locator["page"] = 1;
  c.Locator["needs_ocr"] = true;
  c.ContextHeader = options.ContextHeader;
  c.Body =
      core::Format("Attachment %s (scanned PDF awaiting OCR; no embedded text layer)", fileName);
  placeholder.Chunks.push_back(std::move(c));
  return placeholder;
}

ExtractedFile assemblePDFPages(std::string_view fileName, const std::vector<std::string>& pages,
                               int64_t first, const ExtractOptions& options) {
  pdfAssembly a(options);
  for (size_t i = 0; i < pages.size(); ++i) {
    a.addPage(pages[i], first + static_cast<int64_t>(i), false);
  }
  return a.finish(fileName, false);
}

ExtractedFile joinPDFPageRanges(const core::Context& ctx, std::string_view fileName,
                                std::string_view bytes, const ExtractOptions& options,
                                std::vector<ExtractedFile> ranges) {
  pdfAssembly a(options);
  size_t total = 0;
  int64_t lastPage = 0;
  for (ExtractedFile& r : ranges) {
    for (ChunkRecord& c : r.Chunks) {
      auto at = c.Locator.find("page");
      const int64_t page =
          at != c.Locator.end() && at->is_number_integer() ? at->get<int64_t>() : 0;
      // The same stop as one reader's: after the page on which the text reaches 8 MiB.
      if (total >= kPDFStopBytes && page != lastPage) break;
      lastPage = page;
      total += c.Body.size();
      a.out.ExtractedChars += static_cast<int64_t>(c.Body.size());
      if (a.entity.size() < kPDFEntityTextCap) {
        a.entity += c.Body;
        a.entity += '\n';
      }
      a.out.Chunks.push_back(std::move(c));
    }
  }
  if (a.out.ExtractedChars > 0) return a.finish(fileName, false);
  return recognisePDFText(ctx, fileName, bytes, options);
}

}  // namespace tessaron::extract
