// Opening one indexed item with the context a reader needs to check a citation: its document,
// parent and attachments, the chunks around the focal one, spreadsheet rows and a receipt.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/open_internal.h"

namespace tessaron::localsearch {

namespace {

// Neighbours are chosen among this many leading chunks of a document, counted by ordinal.
constexpr int kMaxOpenChunks = 500;
// Chunks on each side of the focal one when the request names no positive window, so up to five in
// all.
constexpr int64_t kDefaultContextWindow = 2;
constexpr int kReceiptQuoteBytes = 240;
constexpr int64_t kTranscriptSlackSeconds = 60;

// The statement must have a single placeholder, which receives param. A step that fails midway
// returns the error and drops the rows gathered so far, so callers never see a partial list.
core::Result<std::vector<DocumentRecord>> loadDocuments(const ConnLease& lease,
                                                        const std::string& sql,
                                                        std::string_view param) {
  auto stmt = SqlStmt::prepare(lease, sql);
  if (!stmt.ok()) return stmt.error();
  stmt->bind(1, param);
  std::vector<DocumentRecord> out;
  for (;;) {
    int rc = stmt->step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return stmt->error(rc);
    out.push_back(scanDocumentRecord(*stmt));
  }
  return out;
}

bool isRegularFileNoFollow(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself instead of its target, so a path ending in a link is refused, as
  // are folders and missing files.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

// The locator value printed as plain text: texts as they are, other values as JSON.
std::string locatorText(const core::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

// Decides whether an attachment's chunk came from a spreadsheet. A sheet that prints as non-blank
// text is enough, so the number 3 counts; failing that, a positive start_row does, as in {"sheet":
// " ", "start_row": 4}.
bool hasSheetLocator(const std::optional<ChunkRecord>& focal) {
  if (!focal || !focal->Locator.is_object() || focal->Locator.empty()) return false;
  auto it = focal->Locator.find("sheet");
  if (it != focal->Locator.end() && !core::TrimSpace(locatorText(*it)).empty()) return true;
  return locatorInt(focal->Locator, "start_row") > 0;
}

}  // namespace

// ---- Loaders ------------------------------------------------------------------------------------

core::Result<DocWithSourceKind> loadDocumentByID(const ConnLease& lease, std::string_view id) {
  // The left join keeps a document whose source row is gone. Deleted documents are returned as
  // well, so the caller has to check DeletedAt.
  auto stmt = SqlStmt::prepare(lease, std::string("SELECT ") + kDocWithSourceKindColumns +
                                          " FROM search_documents d LEFT JOIN search_sources src "
                                          "ON src.id = d.source_id WHERE d.id = ?");
  if (!stmt.ok()) return stmt.error();
  stmt->bind(1, id);
  auto row = scanDocWithSourceKind(*stmt);
  // Only the absence of a row becomes ErrNotFound; database errors pass through unchanged.
  if (!row.ok() && core::Is(row.error(), errNoRows)) return ErrNotFound;
  return row;
}

// Makes no deletion or access check: OpenContext settles both through the document the chunk
// belongs to.
core::Result<ChunkRecord> loadChunkByID(const ConnLease& lease, std::string_view id) {
  auto stmt = SqlStmt::prepare(
      lease, std::string("SELECT ") + kChunkColumns + " FROM search_chunks WHERE id = ?");
  if (!stmt.ok()) return stmt.error();
  stmt->bind(1, id);
  int rc = stmt->step();
  if (rc == SQLITE_DONE) return ErrNotFound;
  if (rc != SQLITE_ROW) return stmt->error(rc);
  return scanChunkRecord(*stmt);
}

core::Result<std::vector<DocumentRecord>> loadChildDocuments(const ConnLease& lease,
                                                             std::string_view parentID) {
  // The id breaks ties between equal file names, which keeps the order stable from call to call.
  return loadDocuments(lease,
                       std::string("SELECT ") + kDocumentColumns +
                           " FROM search_documents WHERE parent_doc_id = ? AND deleted_at IS "
                           "NULL ORDER BY file_name ASC, id ASC",
                       parentID);
}

core::Result<std::vector<DocumentRecord>> loadThreadAttachments(const ConnLease& lease,
                                                                std::string_view threadKey) {
  return loadDocuments(lease,
                       std::string("SELECT ") + kDocumentColumns +
                           " FROM search_documents WHERE thread_key = ? AND doc_kind = "
                           "'attachment' AND deleted_at IS NULL ORDER BY occurred_at ASC, "
                           "file_name ASC, id ASC",
                       threadKey);
}

// The order by ordinal matters to selectSurroundingChunks, which treats neighbouring positions in
// this list as neighbouring text.
core::Result<std::vector<ChunkRecord>> loadTopChunksForDoc(const ConnLease& lease,
                                                           std::string_view docID, int limit) {
  auto stmt = SqlStmt::prepare(lease, std::string("SELECT ") + kChunkColumns +
                                          " FROM search_chunks WHERE doc_id = ? ORDER BY "
                                          "ordinal ASC LIMIT ?");
  if (!stmt.ok()) return stmt.error();
  stmt->bind(1, docID);
  stmt->bind(2, static_cast<int64_t>(limit));
  std::vector<ChunkRecord> out;
  for (;;) {
    int rc = stmt->step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return stmt->error(rc);
    out.push_back(scanChunkRecord(*stmt));
  }
  return out;
}

// ---- Neighbours ---------------------------------------------------------------------------------

std::vector<ChunkRecord> selectSurroundingChunks(const std::vector<ChunkRecord>& chunks,
                                                 int64_t window, const ChunkRecord& focal) {
  // Transcript pieces are chosen by time, not position, and the window is ignored. A focal piece
  // from 300 to 360 seconds gives bounds of 240 and 420, so one covering 180 to 240 is kept and
  // one starting at 421 is not.
  if (focal.ChunkKind == "transcript_window") {
    const int64_t s = locatorInt(focal.Locator, "start_sec");
    const int64_t e = locatorInt(focal.Locator, "end_sec");
    std::vector<ChunkRecord> kept;
    for (const ChunkRecord& c : chunks) {
      // Saturating bounds: a locator near the 64-bit limits must not wrap around.
      const int64_t lo =
          s < INT64_MIN + kTranscriptSlackSeconds ? INT64_MIN : s - kTranscriptSlackSeconds;
      const int64_t hi =
          e > INT64_MAX - kTranscriptSlackSeconds ? INT64_MAX : e + kTranscriptSlackSeconds;
      if (locatorInt(c.Locator, "end_sec") >= lo && locatorInt(c.Locator, "start_sec") <= hi) {
        kept.push_back(c);
      }
    }
    // When no piece overlaps the range, selection falls through to positions in the list.
    if (!kept.empty()) return kept;
  }
  // An empty list must leave here, because n - 1 below would wrap around.
  if (chunks.empty()) return {};
  // Stays 0 when the focal ID is not in the list, which centres the window on the first chunk.
  size_t i = 0;
  for (size_t k = 0; k < chunks.size(); ++k) {
    if (chunks[k].ID == focal.ID) {
      i = k;
      break;
    }
  }
  const size_t n = chunks.size();
  // Capping the window at the list length before the cast keeps i + w from overflowing on a huge
  // request.
  const size_t w = window < 0 ? 0 : static_cast<size_t>(std::min<int64_t>(window, n));
  // Both ends are clamped to the list. With 10 chunks, the focal one at index 1 and a window of 2,
  // the range runs from 0 to 3, giving four chunks.
  const size_t from = i > w ? i - w : 0;
  const size_t to = std::min(n - 1, i + w);
  // The upper index is inclusive while a vector's end iterator is not, hence the added one.
  return std::vector<ChunkRecord>(chunks.begin() + static_cast<std::ptrdiff_t>(from),
                                  chunks.begin() + static_cast<std::ptrdiff_t>(to) + 1);
}

// ---- OpenContext --------------------------------------------------------------------------------

core::Result<OpenResponse> Store::OpenContext(const core::Context& ctx, const OpenRequest& request,
                                              const PathAllowedFn& rangeAllowed) {
  const std::string subject(core::TrimSpace(request.CallerSubjectID));
  // A caller without an identity is turned away before a connection is leased.
  if (subject.empty()) return core::Wrap(ErrPermissionDenied, "caller_subject_id is required");
  std::string tenant(core::TrimSpace(request.CallerTenantID));
  if (tenant.empty()) tenant = tenantID();

  auto lease = s_->lease(ctx);
  if (!lease.ok()) return lease.error();

  std::optional<ChunkRecord> focal;
  if (!core::TrimSpace(request.ChunkID).empty()) {
    auto chunk = loadChunkByID(*lease, request.ChunkID);
    if (!chunk.ok()) return chunk.error();
    focal = std::move(*chunk);
  }

  std::string docID(core::TrimSpace(request.DocID));
  // A document named in the request takes precedence; the chunk's own document is used only when
  // none was given.
  if (docID.empty() && focal) docID = focal->DocID;
  if (docID.empty()) return core::Wrap(ErrInvalidArgument, "doc_id or chunk_id is required");

  auto loaded = loadDocumentByID(*lease, docID);
  if (!loaded.ok()) return loaded.error();
  OpenResponse out;
  out.Document = std::move(loaded->doc);
  const std::string sourceKind = std::move(loaded->sourceKind);
  // Refers to the record inside the response, since the loaded copy has just been moved from.
  const DocumentRecord& doc = out.Document;
  // Nothing about the document has been returned up to this point; deletion and access are both
  // settled before its context is gathered.
  if (doc.DeletedAt) return ErrNotFound;
  if (!allowsCaller(tenant, subject, doc)) return ErrPermissionDenied;

  // A chunk from a different document puts that document's text into the response, so the caller
  // needs access to it as well. A failed load, a deletion and a refusal all give the same error.
  if (focal && focal->DocID != doc.ID) {
    auto own = loadDocumentByID(*lease, focal->DocID);
    if (!own.ok() || own->doc.DeletedAt || !allowsCaller(tenant, subject, own->doc)) {
      return ErrPermissionDenied;
    }
  }

  const std::string parentID(core::TrimSpace(doc.ParentDocID));
  if (!parentID.empty()) {
    auto parent = loadDocumentByID(*lease, parentID);
    // The parent is optional context: if it cannot be loaded, is deleted or is closed to this
    // caller, it is left out and the open still succeeds.
    if (parent.ok() && !parent->doc.DeletedAt && allowsCaller(tenant, subject, parent->doc)) {
      out.ParentDocument = std::move(parent->doc);
    }
  }

  // One set of keys over both lists, so an attachment reached as a child and again through the
  // thread, or two copies of one file, is listed once.
  std::set<std::string, std::less<>> seen;
  auto addAttachments = [&](const std::vector<DocumentRecord>& docs) {
    for (const DocumentRecord& d : docs) {
      // Access is tested before the key is recorded, so a copy the caller may not see cannot
      // suppress an identical one that they may.
      if (d.DeletedAt || !allowsCaller(tenant, subject, d)) continue;
      // With a content hash, the same name and bytes under two IDs count as one attachment, while
      // equal bytes under different names stay separate. Without a hash, the ID is the key.
      std::string key = !d.BlobSHA256.empty() ? d.FileName + "|" + d.BlobSHA256 : d.ID;
      if (!seen.insert(std::move(key)).second) continue;
      out.ChildAttachments.push_back(d);
    }
  };
  // For a document that has a parent, this lists the parent's children, so opening one attachment
  // also shows its siblings. Each is checked for access on its own, even if the parent was
  // withheld.
  if (auto children = loadChildDocuments(*lease, !parentID.empty() ? parentID : doc.ID);
      children.ok()) {
    addAttachments(*children);
  }
  if (!core::TrimSpace(doc.ThreadKey).empty()) {
    // Children were added first, so for duplicates their record is the one kept. A failed query
    // here leaves the list as it stands.
    if (auto thread = loadThreadAttachments(*lease, doc.ThreadKey); thread.ok()) {
      addAttachments(*thread);
    }
  }

  auto chunks = loadTopChunksForDoc(*lease, doc.ID, kMaxOpenChunks);
  if (chunks.ok() && !chunks->empty()) {
    const int64_t window =
        request.ContextWindow < 1 ? kDefaultContextWindow : request.ContextWindow;
    // A request that named only a document takes its first chunk as the focal one, and the row
    // lookup and receipt below then use it too.
    if (!focal) focal = chunks->front();
    out.SurroundingChunks = selectSurroundingChunks(*chunks, window, *focal);
  }
  out.FocalChunk = focal;

  // Rows are wanted for a spreadsheet, for an attachment whose focal chunk has a sheet locator, or
  // whenever the request itself names a sheet or a start row.
  const bool wantsRange = doc.DocKind == "spreadsheet" ||
                          (doc.DocKind == "attachment" && hasSheetLocator(focal)) ||
                          !request.Sheet.empty() || request.StartRow >= 1;
  // The file on disk is touched only after the stored path is known to be non-empty. An unset
  // rangeAllowed adds no condition of its own.
  if (wantsRange && !doc.FilePath.empty() && isRegularFileNoFollow(doc.FilePath) &&
      (!rangeAllowed || rangeAllowed(doc.FilePath))) {
    const bool hasLocator = focal && focal->Locator.is_object() && !focal->Locator.empty();
    // The request wins field by field and the locator fills the gaps: a request for start row 5
    // without an end row, on a chunk whose end_row is 20, gives rows 5 to 20.
    std::string sheet = request.Sheet;
    if (sheet.empty() && hasLocator) {
      auto it = focal->Locator.find("sheet");
      if (it != focal->Locator.end() && it->is_string()) sheet = it->get<std::string>();
    }
    int64_t startRow = request.StartRow;
    if (startRow < 1 && hasLocator) startRow = locatorInt(focal->Locator, "start_row");
    int64_t endRow = request.EndRow;
    if (endRow < 1 && hasLocator) endRow = locatorInt(focal->Locator, "end_row");
    auto range = OpenSpreadsheetRange(doc.FilePath, sheet, startRow, endRow);
    // An unreadable range is left out without failing the open, so the remaining context still
    // reaches the caller.
    if (range.ok()) out.SpreadsheetRange = std::move(*range);
  }

  // Points into the local focal chunk, which outlives the receipt call; null means the document
  // yielded no chunk, and the quote is then empty.
  const ChunkRecord* focalPtr = focal ? &*focal : nullptr;
  const std::string quote =
      focalPtr != nullptr ? buildSnippet(focalPtr->Body, {}, kReceiptQuoteBytes) : std::string();
  out.Receipt = buildReceipt(doc, focalPtr, sourceKind, quote);
  return out;
}

}  // namespace tessaron::localsearch
