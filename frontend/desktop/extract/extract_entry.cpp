// The one entry from a file's bytes to an extracted document: defaults, the size bound and the
// choice of extractor in a fixed order. The titles, context headers and ordinals of the chunks
// are set in records.cpp, which the pool shares without pulling every extractor in.
#include <string>
#include <string_view>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

// none is not a failure: ExtractBytes answers it with an "unsupported" record instead of an error.
enum class extractor { xlsx, csv, pdf, docx, transcript, text, eml, none };

// First match wins; a media type can send a file past its extension (notes.txt declared as
// application/pdf is read as PDF).
extractor chooseExtractor(std::string_view ext, std::string_view media) {
  // The comparisons below are exact, so both arguments must arrive lower-cased and the media type
  // trimmed, as the two callers do. The substring test is for the long Office media types, which
  // carry these words in the middle.
  auto contains = [&](std::string_view s) { return media.find(s) != std::string_view::npos; };
  if (ext == ".xlsx" || ext == ".xlsm" || contains("spreadsheetml")) return extractor::xlsx;
  if (ext == ".csv" || ext == ".tsv" || media == "text/csv" ||
      media == "text/tab-separated-values") {
    return extractor::csv;
  }
  // The order decides how far a declared type reaches: data.csv declared as application/pdf has
  // already left as csv above, while notes.txt with the same type gets here before the text test.
  if (ext == ".pdf" || media == "application/pdf") return extractor::pdf;
  if (ext == ".docx" || contains("wordprocessingml")) return extractor::docx;
  if (ext == ".vtt" || ext == ".srt" || media == "text/vtt" || media == "application/x-subrip") {
    return extractor::transcript;
  }
  // A prefix match lets parameters through, so "text/plain; charset=utf-8" still counts as text.
  if (ext == ".txt" || ext == ".md" || ext == ".markdown" || core::HasPrefix(media, "text/plain") ||
      core::HasPrefix(media, "text/markdown")) {
    return extractor::text;
  }
  if (ext == ".eml" || media == "message/rfc822") return extractor::eml;
  return extractor::none;
}

// Builds a record that carries a status and no chunks. The media type is kept as the caller
// spelled it, since the lower-cased form serves only the choice of extractor.
ExtractedFile statusRecord(std::string_view fileName, const std::string& media,
                           const char* status) {
  ExtractedFile f;
  f.DocKind = inferDocKind(fileName, media);
  f.MediaType = media;
  f.ExtractStatus = status;
  return f;
}

}  // namespace

// Normalises its input just as ExtractBytes does, so the two agree on what is a PDF. It knows
// nothing of size; the helper tests MaxBytes beside it before counting or splitting pages.
bool extractsAsPDF(std::string_view fileName, std::string_view mediaType) {
  const std::string media = mediaType.empty() ? InferMediaType(fileName) : std::string(mediaType);
  return chooseExtractor(core::ToLower(fileExtension(fileName)),
                         core::ToLower(core::TrimSpace(media))) == extractor::pdf;
}

// A file that is too large or of no known kind is a successful result with a status; an error
// comes only from the xlsx, docx and eml readers.
core::Result<ExtractedFile> ExtractBytes(const core::Context& ctx, std::string_view fileName,
                                         std::string_view mediaType, std::string_view bytes,
                                         const ExtractOptions& options) {
  const ExtractOptions opts = options.withDefaults();
  const std::string media = mediaType.empty() ? InferMediaType(fileName) : std::string(mediaType);
  const std::string cmp = core::ToLower(core::TrimSpace(media));
  const std::string ext = core::ToLower(fileExtension(fileName));

  // Checked before the choice of extractor, so an oversized file of unknown kind reports
  // "too_large". A file of exactly MaxBytes passes.
  if (static_cast<uint64_t>(bytes.size()) > static_cast<uint64_t>(opts.MaxBytes)) {
    return statusRecord(fileName, media, "too_large");
  }
  ExtractedFile f;
  switch (chooseExtractor(ext, cmp)) {
    case extractor::xlsx: {
      auto r = extractXLSXBytes(fileName, bytes, opts);
      if (!r.ok()) return r.error();
      f = std::move(*r);
      break;
    }
    case extractor::csv:
      f = extractCSVBytes(fileName, bytes, opts);
      break;
    case extractor::pdf:
      f = extractPDFBytes(ctx, fileName, bytes, opts);
      break;
    case extractor::docx: {
      auto r = extractDOCXBytes(fileName, bytes, opts);
      if (!r.ok()) return r.error();
      f = std::move(*r);
      break;
    }
    case extractor::transcript:
      f = extractTranscriptBytes(fileName, bytes, opts);
      break;
    case extractor::text:
      f = extractTextBytes(fileName, bytes, opts);
      break;
    case extractor::eml: {
      auto r = extractEMLAsSingleExtractedFile(ctx, fileName, bytes, opts);
      if (!r.ok()) return r.error();
      f = std::move(*r);
      break;
    }
    case extractor::none:
      return statusRecord(fileName, media, "unsupported");
  }

  // The extractor's own media type wins, and the declared or inferred one only fills a gap.
  if (f.MediaType.empty()) f.MediaType = media;
  // Both status returns above skip this step. The helper calls it itself for a PDF page range,
  // which does not pass through here.
  finishExtractedFile(&f, fileName, opts);
  return f;
}

}  // namespace tessaron::extract
