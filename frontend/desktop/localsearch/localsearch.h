// Document extraction for local search: turns the bytes of a granted file or of a harvested
// message into an ExtractedFile (a document kind, a media type, a status and located chunks with
// entity tokens) or into EmailInput records for the mail indexer.
//
//   auto f = localsearch::ExtractBytes(ctx, "Q3.xlsx", "", bytes, {});  // chunks, tokens, status
//   auto r = localsearch::OpenSpreadsheetRange("/home/ana/Q3.xlsx", "Plan", 37, 71);
//
// Extraction is pure computation on bytes already in memory: it opens no file, touches no index
// and keeps no state between calls. It never fails for content reasons; too large, unsupported
// and text-less inputs come back as records with a status ("too_large", "unsupported",
// "needs_ocr"). Errors are for packages and messages that cannot be read at all: a workbook or
// document that is no zip package or lacks its main part, XML that breaks off, a mail header
// that does not parse. OpenSpreadsheetRange is the one function that reads a file, after the
// deny rules and the placeholder test, and never through a link.
//
// Thread-safety: every function may be called from many threads at once. They share only
// regular expressions and tables built once and read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::localsearch {

// Sentinels of the package; refusals wrap them, so core::Is finds them inside longer texts.
extern const core::Error ErrInvalidArgument;        // "localsearch: invalid argument"
extern const core::Error ErrNotFound;               // "localsearch: resource not found"
extern const core::Error ErrUnsupportedFileFormat;  // "localsearch: unsupported file format"
// "localsearch: file exceeds maximum allowed size"
extern const core::Error ErrFileTooLarge;
// "localsearch: path matched non-overridable security denylist"
extern const core::Error ErrPathDenied;
// "localsearch: cloud-only placeholder skipped without hydrating"
extern const core::Error ErrCloudPlaceholder;

// One page of text recognition output. A Page below 1 stands for the page's position in the
// list, counted from 1.
struct OCRPage {
  int Page = 0;
  std::string Text;
};

// Text recognition for PDFs without a text layer. The program configures none; the seam lets a
// provider be plugged in without changing extraction.
class OCRProvider {
 public:
  virtual ~OCRProvider() = default;
  virtual core::Result<std::vector<OCRPage>> ExtractText(const core::Context& ctx,
                                                         std::string_view bytes,
                                                         std::string_view fileName) = 0;
};

struct ExtractOptions {
  int64_t MaxBytes = 0;  // largest input accepted; 64 MiB when below 1
  int MaxRowChunks = 0;  // row chunks of one sheet at most; 150 when below 1
  int RowsPerChunk = 0;  // rows per row chunk; 35 when below 1
  std::shared_ptr<OCRProvider> OCR;
  std::string ContextHeader;  // empty: chunks keep what their extractor gave them
  std::string Title;          // blank: the base name of the file name

  // A copy with the defaults in place of values below 1.
  ExtractOptions withDefaults() const;
};

inline constexpr int64_t kDefaultMaxBytes = 67'108'864;
inline constexpr int kDefaultMaxRowChunks = 150;
inline constexpr int kDefaultRowsPerChunk = 35;

// One chunk of a document: the row of the index's chunk table. The extractor fills the kind, the
// locator, the context header and the body; the indexer fills the identities.
struct ChunkRecord {
  std::string ID;
  std::string DocID;
  std::string ParentDocID;
  std::string ThreadKey;
  std::string TenantID;
  core::Time OccurredAt{};  // core::Time{} is "unset" and is written as 0001-01-01T00:00:00Z
  std::string VisibilityScope;
  std::string OwnerSubjectID;
  std::string ChunkKind;
  int Ordinal = 0;
  core::Json Locator = core::Json::object();  // integers, texts or true
  std::string Title;
  std::string ContextHeader;
  std::string Body;
  std::string SHA256;
};

// The index's JSON form: keys in field order, "occurred_at" always written, the optional keys
// left out when empty.
core::Json ToJson(const ChunkRecord& chunk);

struct ExtractedFile {
  std::string DocKind;  // "document", "spreadsheet", "pdf", "email" or "transcript"
  std::string MediaType;
  std::string ExtractStatus;   // "ok", "too_large", "unsupported" or "needs_ocr"
  int64_t ExtractedChars = 0;  // UTF-8 bytes of the chunk bodies made from the content
  bool OCRAttempted = false;
  std::string EntityTokens;
  std::vector<ChunkRecord> Chunks;
};

// Whether the folder indexer considers a file with this extension at all. The argument is
// trimmed and lower-cased; a missing leading "." is supplied.
bool IsSupportedFileExt(std::string_view ext);
// The media type of a file name by its extension; "application/octet-stream" when unknown.
std::string InferMediaType(std::string_view fileName);

// The one entry from a file's bytes to an ExtractedFile. The media type may be empty (it is then
// inferred from the name); the name may be a base name or a path. Inputs over MaxBytes come back
// "too_large", types without an extractor "unsupported", both without error. An extractor's
// error is returned with an empty record. Chunk titles default to the trimmed Title option or
// the base name, empty context headers take the ContextHeader option, and ordinals count from 0
// over all chunks. The context reaches only PDF text recognition and single-message extraction.
core::Result<ExtractedFile> ExtractBytes(const core::Context& ctx, std::string_view fileName,
                                         std::string_view mediaType, std::string_view bytes,
                                         const ExtractOptions& options);

// A row range of one sheet, read back for a search hit opened with its context.
struct SpreadsheetRange {
  std::string FilePath;  // the cleaned path that was read
  std::string Sheet;     // for CSV and TSV, the name made from the file name
  int64_t StartRow = 0;
  int64_t EndRow = 0;
  std::vector<std::string> Headers;            // row 1
  std::vector<std::vector<std::string>> Rows;  // the rows of the range, in row order
  std::string RangeRef;                        // 'Sheet name'!A10:F59
  int64_t TotalRows = 0;
};
// Keys "file_path", "sheet", "start_row", "end_row", "headers" (left out when empty), "rows",
// "range_ref", "total_rows".
core::Json ToJson(const SpreadsheetRange& range);

// Reads rows startRow..endRow (at most 200; 50 from startRow when endRow is below it; row 1 when
// startRow is below 1) of a sheet of a local .csv, .tsv, .xlsx or .xlsm file. The sheet is found
// ignoring case; an empty name takes the first sheet. Refusals: ErrInvalidArgument (blank path),
// ErrPathDenied (a denied path, or a link), ErrCloudPlaceholder, ErrUnsupportedFileFormat (not a
// regular file, another extension), ErrFileTooLarge (over 64 MiB, also when the file grew before
// it was read), ErrNotFound (no such sheet); the system's errors pass through unchanged. The file
// is opened without following a link and checked again once open.
core::Result<SpreadsheetRange> OpenSpreadsheetRange(std::string_view filePath,
                                                    std::string_view sheet, int64_t startRow,
                                                    int64_t endRow);

// True when local search must never read the path: the deny rules of local file access, a
// folder of secret stores and financial records at any depth, or a file name of a password
// export, key, wallet, statement or identity document. Never touches the disk; a blank path is
// not denied.
bool IsO5DeniedPath(std::string_view path);

// Identifiers, addresses, dates, amounts and names of a text, joined with " | ". Reads at most
// the first 24,000 bytes and keeps at most 1,600 bytes of tokens.
std::string ExtractEntityTokens(std::string_view text);

// One attachment of a parsed message.
struct AttachmentInput {
  std::string FileName;
  std::string MediaType;  // declared, lower case
  std::string Content;    // decoded bytes; base64 in JSON
  std::string FilePath;
  std::string ExternalURI;
};

// One message to index.
struct EmailInput {
  std::string SourceID;
  std::string TenantID;
  std::string MessageID;
  std::string InReplyTo;
  std::vector<std::string> References;
  std::string ThreadKey;
  std::string From;
  std::vector<std::string> To;
  std::vector<std::string> Cc;
  std::string Subject;
  core::Time Date{};  // core::Time{} when unknown
  std::string Body;
  std::string ExternalURI;
  std::string FilePath;
  std::string VisibilityScope;
  std::string OwnerSubjectID;
  std::vector<std::string> AllowedSubjects;
  std::vector<AttachmentInput> Attachments;
  core::Json Provenance = core::Json::object();
};

core::Json ToJson(const AttachmentInput& attachment);
core::Json ToJson(const EmailInput& email);
// Reads the forms ToJson writes. Missing keys and nulls leave the field empty; a key of the
// wrong kind, content that is not base64 and unknown keys are errors naming the key.
core::Error FromJson(const core::Json& j, AttachmentInput* out);
core::Error FromJson(const core::Json& j, EmailInput* out);

// Parses one RFC 5322 message. Errors: "localsearch: parse eml: %w" when the header cannot be
// read; "localsearch: parse eml body: %w" when the MIME structure fails before any body or
// attachment was collected.
core::Result<EmailInput> ParseEMLBytes(std::string_view bytes);

struct MboxResult {
  std::vector<EmailInput> messages;  // the messages that parsed, in file order
  core::Error err;                   // a line longer than 32 MiB stopped the reading
};
// Splits an mbox at its "From " lines and parses each message; messages that do not parse are
// skipped. On a line longer than 32 MiB it stops and reports that with the messages before it.
MboxResult ParseMboxBytes(std::string_view bytes);

// The message's thread key: the caller's, or "thr_" and a short hash of its first reference, its
// In-Reply-To, its Message-ID, or else its subject and people.
std::string ComputeThreadKey(const EmailInput& email);

}  // namespace tessaron::localsearch
