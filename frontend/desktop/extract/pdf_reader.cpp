// The PDF reader: page texts through poppler in reading order. The only file of extraction that
// calls poppler; the program links the rest (the pool and what completes its answers) without
// loading poppler, whose libraries (NSS among them) the helpers alone need.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

// Poppler reports every damaged object on standard error; a hostile file would flood it.
void silencePoppler() {
  static std::once_flag once;
  std::call_once(
      once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::unique_ptr<poppler::document> openPDF(std::string_view data) {
  if (data.empty() || data.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  silencePoppler();
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc || doc->is_locked()) return nullptr;
  return doc;
}

}  // namespace

int64_t pdfPageCount(std::string_view data) {
  std::unique_ptr<poppler::document> doc = openPDF(data);
  return doc ? doc->pages() : 0;
}

std::vector<std::string> parsePDFPages(const core::Context& ctx, std::string_view data,
                                       int64_t first, int64_t last) {
  std::vector<std::string> pages;
  std::unique_ptr<poppler::document> doc = openPDF(data);
  if (!doc) return pages;
  const int64_t count = doc->pages();
  first = std::max<int64_t>(first, 1);
  last = std::min(last, count);
  size_t total = 0;
  for (int64_t i = first; i <= last; ++i) {
    if (ctx.Done()) break;
    std::unique_ptr<poppler::page> page(doc->create_page(static_cast<int>(i - 1)));
    std::string text;
    if (page) {
      poppler::byte_array utf8 =
          page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
      text = decomposeLigatures(std::string_view(utf8.data(), utf8.size()));
    }
    total += text.size();
    pages.push_back(std::move(text));
    if (total >= kPDFStopBytes) break;
  }
  return pages;
}

ExtractedFile extractPDFBytes(const core::Context& ctx, std::string_view fileName,
                              std::string_view bytes, const ExtractOptions& options) {
  ExtractedFile f = assemblePDFPages(fileName, parsePDFPages(ctx, bytes), 1, options);
  if (f.ExtractedChars > 0) return f;
  return recognisePDFText(ctx, fileName, bytes, options);
}

ExtractedFile extractPDFPageRange(const core::Context& ctx, std::string_view fileName,
                                  std::string_view bytes, const ExtractOptions& options,
                                  int64_t first, int64_t last) {
  first = std::max<int64_t>(first, 1);
  return assemblePDFPages(fileName, parsePDFPages(ctx, bytes, first, last), first, options);
}

}  // namespace tessaron::extract
