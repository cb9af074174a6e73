// Document extraction: turns the bytes of a granted file or of a harvested message into an
// ExtractedFile (a document kind, a media type, a status and located chunks with entity tokens)
// or into EmailInput records for the mail indexer, and reads a row range of a local spreadsheet
// back. The index (frontend/desktop/localsearch) stores what extraction gives; extraction knows
// nothing of it.
//
//   auto f = extract::ExtractBytes(ctx, "Q3.xlsx", "", bytes, {});  // chunks, tokens, status
//   auto r = extract::OpenSpreadsheetRange("/home/ana/Q3.xlsx", "Plan", 37, 71);
//
// Extraction is pure computation on bytes already in memory: it opens no file, touches no index
// and keeps no state between calls. It never fails for content reasons; too large, unsupported
// and text-less inputs come back as records with a status ("too_large", "unsupported",
// "needs_ocr"). Errors are for packages and messages that cannot be read at all: a workbook or
// document that is no zip package or lacks its main part, XML that breaks off, a mail header
// that does not parse. OpenSpreadsheetRange is the one function that reads a file, after the
// deny rules and the placeholder test, and never through a link; the opens beneath a granted
// folder that it uses are offered to the index too (the last section).
//
// ExtractionPool runs ExtractBytes in helper processes, so a file that harms its reader costs a
// helper and not the program.
//
// Thread-safety: every function may be called from many threads at once. They share only
// regular expressions and tables built once and read-only afterwards. The pool's own rules are
// given with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"

namespace re2 {
class RE2;
}

namespace tessaron::extract {

// Sentinels of extraction; refusals wrap them, so core::Is finds them inside longer texts. The
// index refuses with the same ones, so their texts name local search.
extern const core::Error ErrInvalidArgument;        // "localsearch: invalid argument"
extern const core::Error ErrNotFound;               // "localsearch: resource not found"
extern const core::Error ErrUnsupportedFileFormat;  // "localsearch: unsupported file format"
extern const core::Error ErrFileTooLarge;      // "localsearch: file exceeds maximum allowed size"
extern const core::Error ErrPathOutsideRoots;  // "localsearch: path is outside authorized roots"
// "localsearch: path matched non-overridable security denylist"
extern const core::Error ErrPathDenied;
// "localsearch: cloud-only placeholder skipped without hydrating"
extern const core::Error ErrCloudPlaceholder;
// Why a file could not be extracted in its helper process, in words shown beside the file.
extern const core::Error ErrExtractionTimedOut;     // "took too long to read"
extern const core::Error ErrExtractionMemory;       // "needs too much memory"
extern const core::Error ErrExtractionCrashed;      // "could not be read: its reader stopped"
extern const core::Error ErrExtractionTooMuchText;  // "gives more text than can be indexed"
// "localsearch: the extraction helper cannot be started"
extern const core::Error ErrExtractionUnavailable;
// "localsearch: the extraction helper gave a malformed answer"
extern const core::Error ErrExtractionAnswer;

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
// Those extensions, lower case with their dot, in a fixed order (the page names every other
// kind of file as not searched, from the same list).
const std::vector<std::string>& SupportedFileExts();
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

// ==== Extraction in helper processes ===========================================================
//
// ExtractionPool runs ExtractBytes in a few helper processes (the executable tessaron-extract,
// started with posix_spawn), so a file that crashes its reader, loops or asks for unbounded
// memory costs one helper and not the program. Each helper works under an address-space limit
// set in the helper before any file is read; each file under a CPU-time limit, a wall-clock limit
// and a bound on the size of the answer. A helper that dies, overruns or answers out of form is
// killed and reaped; the next file starts a fresh one. The parent reads the file and writes its
// bytes to the helper; the helper's answer is checked field by field before it is believed.
//
//   auto pool = extract::ExtractionPool::New({});
//   auto record = (*pool)->Extract(ctx, "plan.pdf", "", bytes, options);  // or ErrExtraction…
//
// Thread-safety: Extract may be called from many threads at once; at most Workers() files are
// extracted at a time and further callers wait. The OCR option is not sent to the helper: a
// "needs_ocr" answer is completed by the caller's provider in this process. A helper idle for
// IdleExit is ended by the pool's own task, which runs only while helpers wait. Destroying the
// pool ends every helper (a bounded wait, then SIGKILL).

inline constexpr int kMaxExtractionWorkers = 16;
inline constexpr int64_t kDefaultExtractionMemoryBytes = 1'073'741'824;  // address space, 1 GiB
inline constexpr int64_t kDefaultExtractionCPUMillis = 30'000;
inline constexpr int64_t kDefaultExtractionOutputBytes = 134'217'728;  // 128 MiB
inline constexpr int64_t kDefaultSplitPDFPages = 200;
inline constexpr std::chrono::milliseconds kDefaultExtractionIdleExit{30'000};

struct ExtractionPoolOptions {
  std::string HelperPath;        // empty: FindExtractionHelper()
  int Workers = 0;               // below 1: the cores this process may run on, at most 16
  int64_t MemoryLimitBytes = 0;  // below 1: 1 GiB
  int64_t CPULimitMillis = 0;    // per file; below 1: 30 s. The wall-clock bound is twice it + 2 s
  int64_t OutputLimitBytes = 0;  // a helper's answer for one file; below 1: 128 MiB
  std::vector<std::string> HelperArguments;  // further arguments (the tests' misbehaviours)
  // A PDF with more pages is read by several helpers at once (with more than one worker), in
  // parts of at least half as many pages; below 1: 200.
  int64_t SplitPDFPages = 0;
  // A helper left without work this long ends, so an idle program holds no helper's memory;
  // below 1: 30 s.
  std::chrono::milliseconds IdleExit{0};
};

struct EmailInput;
struct ExtractRequest;

// The helper beside the running executable, else (in builds with tests) the one in the build
// tree. ErrExtractionUnavailable when neither is an executable file.
core::Result<std::string> FindExtractionHelper();

class ExtractionPool {
 public:
  // Finds the helper when none is named; no helper is started before the first Extract.
  static core::Result<std::shared_ptr<ExtractionPool>> New(ExtractionPoolOptions options);
  ~ExtractionPool();
  ExtractionPool(const ExtractionPool&) = delete;
  ExtractionPool& operator=(const ExtractionPool&) = delete;

  // ExtractBytes in a helper. Besides its results: ErrExtractionTimedOut, ErrExtractionMemory,
  // ErrExtractionCrashed, ErrExtractionTooMuchText, ErrExtractionAnswer,
  // ErrExtractionUnavailable, or the context's error when it ends first.
  core::Result<ExtractedFile> Extract(const core::Context& ctx, std::string_view fileName,
                                      std::string_view mediaType, std::string_view bytes,
                                      const ExtractOptions& options);

  // A run of a mail file's messages as the helpers read them: the messages that parsed, in file
  // order, and those that could not be read, each as "message N: reason" (N counts the file's
  // messages from 1).
  struct MailPiece {
    std::vector<EmailInput> messages;
    std::vector<std::string> lost;
  };
  using MailSink = std::function<core::Error(MailPiece piece)>;
  // Parses a mail file in helpers: one message (ParseEMLBytes), or with mbox the messages of an
  // mbox (ParseMboxBytes), cut at its "From " lines into runs of about 4 MiB that several
  // helpers read side by side, each run under the limits of one file. A run whose helper fails
  // is read again a message at a time, so a message that harms its reader is lost alone. The
  // sink gets the pieces in file order on the caller's thread. Errors: for one message,
  // ParseEMLBytes's or its helper's (as Extract's); for an mbox, ErrExtractionUnavailable; the
  // sink's error, or the context's.
  core::Error ParseMail(const core::Context& ctx, std::string_view fileName, std::string_view bytes,
                        bool mbox, const MailSink& sink);
  int Workers() const { return workers_; }
  // Helpers started so far (a replaced helper counts again).
  int64_t HelpersStarted() const;
  // Helpers alive now: lent out or waiting for work.
  int64_t HelpersRunning() const;

  struct State;

 private:
  ExtractionPool(ExtractionPoolOptions options, int workers);
  // One exchange with a helper: the pages from firstPage to lastPage of a PDF when firstPage is
  // above 0; with splitPages above 0, a longer PDF sets *pageCount and gives an empty record.
  core::Result<ExtractedFile> extractOnce(const core::Context& ctx, std::string_view fileName,
                                          std::string_view mediaType, std::string_view bytes,
                                          const ExtractOptions& options, int64_t firstPage,
                                          int64_t lastPage, int64_t splitPages, int64_t* pageCount);
  core::Result<std::vector<EmailInput>> parseMailOnce(const core::Context& ctx,
                                                      std::string_view fileName,
                                                      std::string_view bytes, bool mbox);
  // Sends one request (its limits filled in here) and the bytes to a helper and hands the answer
  // frame to decode; the helper is kept for the next request unless the answer was out of form.
  core::Error exchangeOnce(const core::Context& ctx, ExtractRequest& q, std::string_view bytes,
                           const std::function<core::Error(std::string_view frame)>& decode);
  // Ends the helpers idle past IdleExit, until none waits.
  void reapIdle(const core::Context& ctx);
  const ExtractionPoolOptions options_;
  const int workers_;
  std::unique_ptr<State> s_;
};

// A hook of the tests' helper that may answer a request itself on out: true when it did.
using ExtractionHelperHook =
    std::function<bool(const std::string& fileName, std::string_view bytes, int out)>;

// Runs the helper's side on descriptors in and out until in ends: the program tessaron-extract.
// args are its command-line arguments after the program name ("--memory-limit=BYTES"). The
// exit status.
int RunExtractionHelper(int in, int out, const std::vector<std::string>& args,
                        const ExtractionHelperHook& hook = {});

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
bool IsNeverIndexedPath(std::string_view path);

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
  core::Error err;                   // messages that held a line longer than 32 MiB were skipped
};
// Splits an mbox at its "From " lines and parses each message; messages that do not parse are
// skipped. A message holding a line longer than 32 MiB is skipped too, reported in err; the
// messages after it are read.
MboxResult ParseMboxBytes(std::string_view bytes);

// The message's thread key: the caller's, or "thr_" and a short hash of its first reference, its
// In-Reply-To, its Message-ID, or else its subject and people.
std::string ComputeThreadKey(const EmailInput& email);

// ==== What the index shares with extraction ====================================================
//
// Helpers of extraction that the index applies to the same names, texts and mail, so both read
// them alike, and the opens beneath a granted folder through which the folder indexer and the
// sheet ranges read every local file.

// The extension of a name: from its last dot to the end, unless a slash or backslash follows the
// dot. Empty when there is none; "." for a name ending in a dot. Not lower-cased.
std::string_view fileExtension(std::string_view name);
// The part of a name after its last slash or backslash.
std::string_view baseName(std::string_view name);
std::string normalizeTextNewlines(std::string_view text);
// The text in pieces of at most limit bytes, cut at line ends where a piece still fits and
// inside a longer line at a blank or a character boundary; each piece trimmed.
std::vector<std::string> splitTextBounded(std::string_view text, size_t limit);
// Successive non-overlapping matches of re in text, at most max (all when max is below 0); each
// match as its whole text followed by its groups (an unmatched group is a null view).
std::vector<std::vector<std::string_view>> findAllSubmatch(const re2::RE2& re,
                                                           std::string_view text, int max);
// An address GMime read that has a local part, a domain and no blank or control byte.
bool plausibleAddrSpec(const char* addr);
std::vector<std::string> collectParticipants(std::string_view from,
                                             const std::vector<std::string>& to,
                                             const std::vector<std::string>& cc);

// Folder names that are never indexed, lower case.
const std::set<std::string, std::less<>>& neverIndexedDirNames();
// Fragments of file names that are never indexed, lower case; a name containing one is denied.
const std::vector<std::string_view>& neverIndexedNameFragments();
// The file-name rules of IsNeverIndexedPath over a name already in lower case.
bool isNeverIndexedFileNameLower(std::string_view lowerName);
// Mailbox local parts whose mail is held back as sensitive, lower case.
const std::set<std::string, std::less<>>& sensitiveLocalParts();

// OpenSpreadsheetRange for a path inside one of the canonical roots, read beneath it.
core::Result<SpreadsheetRange> openSpreadsheetRangeWithin(const std::vector<std::string>& roots,
                                                          std::string_view filePath,
                                                          std::string_view sheet, int64_t startRow,
                                                          int64_t endRow);

// Opening files and folders beneath a granted folder so that nothing outside it is ever read:
// every open starts from the granted folder's descriptor and refuses a path any of whose
// components is a link or leads out of it, so a folder swapped for a link between a check and
// the open cannot redirect the read.

// A granted folder, opened once for a run or a call. Shared by the files admitted under it;
// closed when the last of them goes.
class GrantedRoot {
 public:
  // Opens the folder at a canonical path (its last component must not be a link).
  static core::Result<std::shared_ptr<const GrantedRoot>> open(std::string path);
  ~GrantedRoot();
  GrantedRoot(const GrantedRoot&) = delete;
  GrantedRoot& operator=(const GrantedRoot&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  GrantedRoot(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// A descriptor closed when it goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  ~OwnedFd();
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens rel beneath the folder dirfd: rel is names joined by "/" (empty or "." for the folder
// itself), without ".." and without a leading "/". No component may be a link and the open may
// not leave the folder: then it fails with ErrPathDenied. flags apply to the last component
// (O_NOFOLLOW and O_CLOEXEC are added). Uses openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, and where the kernel lacks it, one openat with O_NOFOLLOW per component.
core::Result<OwnedFd> openBeneath(int dirfd, std::string_view rel, int flags);
// The second road alone, for tests of a kernel without openat2.
core::Result<OwnedFd> openBeneathByComponents(int dirfd, std::string_view rel, int flags);

// The longest of the canonical roots that holds the canonical path, and the path relative to
// it ("" for the root itself). False when no root holds it.
bool splitUnderRoot(const std::vector<std::string>& roots, std::string_view path, std::string* root,
                    std::string* rel);

// Reads a whole regular file from its descriptor: at most limit + 1 bytes, so a file that grew
// past the limit is told apart (ErrFileTooLarge). name is for messages.
core::Result<std::string> readWholeDescriptor(int fd, std::string_view name, int64_t limit);

}  // namespace tessaron::extract
