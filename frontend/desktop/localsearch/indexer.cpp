// The folder indexer: its configuration, the single-file re-index, the watch events and the
// checked read and preparation of one file. The folder run is in indexer_walk.cpp, mail files
// in indexer_mail.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/indexer_internal.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

namespace {

// An unset predicate matches no path, so callers need not test for one before asking.
bool holds(const PathPredicate& p, std::string_view path) { return p && p(path); }

}  // namespace

// The counters are written even when zero, but unreadable_folders and errors appear only when
// there is something to report, so a reader must accept their absence.
core::Json ToJson(const IndexReport& r) {
  core::Json j = core::Json::object();
  j["source_id"] = r.SourceID;
  j["indexed"] = r.Indexed;
  j["skipped_unchanged"] = r.SkippedUnchanged;
  j["skipped_cloud_placeholder"] = r.SkippedCloudPlaceholder;
  j["skipped_denied"] = r.SkippedDenied;
  j["skipped_sensitive"] = r.SkippedSensitive;
  j["skipped_unsupported"] = r.SkippedUnsupported;
  j["needs_ocr"] = r.NeedsOCR;
  j["tombstoned"] = r.Tombstoned;
  if (r.UnreadableFolders > 0) j["unreadable_folders"] = r.UnreadableFolders;
  if (!r.Errors.empty()) j["errors"] = r.Errors;
  j["elapsed_ms"] = r.ElapsedMs;
  return j;
}

// Fills in what stat knows and leaves root and rel to the caller; without a root, readAdmittedFile
// refuses the file.
AdmittedFile admittedFromStat(std::string path, const struct stat& st) {
  AdmittedFile f;
  // The name must be taken before the next line moves path away.
  f.name = core::filepath::Base(path);
  f.path = std::move(path);
  f.size = static_cast<int64_t>(st.st_size);
  f.mtimeUnix = static_cast<int64_t>(st.st_mtim.tv_sec);
  f.modTime = core::Time(std::chrono::duration_cast<core::Time::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  return f;
}

// The extension is compared in lower case, so "Inbox.MBOX" counts as mail.
bool isMailFileName(std::string_view name) {
  std::string ext = core::ToLower(fileExtension(name));
  return ext == ".eml" || ext == ".mbox";
}

// Opens the file again beneath its granted folder and reads it only if it is still the one that
// was admitted. The identity comes from fstat on the open descriptor, so the check and the read
// concern the same file even if the path changes in between.
core::Result<std::string> readAdmittedFile(const AdmittedFile& file, int64_t limit) {
  if (!file.root) return core::Errorf("%w: %q has no granted folder", ErrPathDenied, file.name);
  // O_NONBLOCK: should a FIFO take the file's place, opening it must not hang the run.
  auto fd = openBeneath(file.root->fd(), file.rel, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd.ok()) return fd.error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return core::PathError("fstat", file.path, errno);
  // Device and inode together identify the file. One renamed into its place has another inode and
  // is refused; an edit in place keeps both and is read.
  if (!S_ISREG(st.st_mode) || st.st_dev != file.dev || st.st_ino != file.ino) {
    return core::Errorf("%w: %q is no longer the file that was checked", ErrPathDenied, file.name);
  }
  return readWholeDescriptor(fd->get(), file.name, limit);
}

// Splits the path into a granted root and the rest, then opens the rest relative to the root's
// descriptor. The path must already be canonical, because links on the way are not accepted.
core::Result<AdmittedFile> admitBeneathRoot(const std::vector<std::string>& roots,
                                            const std::string& path) {
  std::string rootPath, rel;
  if (!splitUnderRoot(roots, path, &rootPath, &rel)) {
    return core::Errorf("%w: %q", ErrPathOutsideRoots, core::filepath::Base(path));
  }
  auto root = GrantedRoot::open(rootPath);
  if (!root.ok()) return root.error();
  // O_PATH: the metadata comes from the descriptor without opening the file for reading.
  auto fd = openBeneath((*root)->fd(), rel, O_PATH);
  if (!fd.ok()) return fd.error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return core::PathError("fstat", path, errno);
  if (!S_ISREG(st.st_mode)) return core::Errorf("%w: not a regular file", ErrUnsupportedFileFormat);
  AdmittedFile file = admittedFromStat(path, st);
  // The file keeps the root it was admitted under, so readAdmittedFile can repeat the opening from
  // the same folder descriptor with the same relative path.
  file.root = std::move(*root);
  file.rel = std::move(rel);
  return file;
}

// ---- Configuration ------------------------------------------------------------------------

core::Result<std::shared_ptr<Indexer>> NewIndexer(IndexerOptions options) {
  if (!options.Store) return core::Errorf("%w: store is required", ErrInvalidArgument);
  std::shared_ptr<Indexer> ix(new Indexer(options.Store));
  std::string source(core::TrimSpace(options.SourceID));
  {
    // The block ends before SetRoots is called below, because SetRoots takes mu_ itself.
    core::WriterLock lock(ix->mu_);
    ix->sourceID_ = source.empty() ? kDefaultLocalSourceID : source;
    ix->tenantID_ = std::string(core::TrimSpace(options.TenantID));
    // A blank tenant falls back to the store's own, and so does a blank owner below.
    if (ix->tenantID_.empty()) ix->tenantID_ = options.Store->tenantID();
    ix->ownerSubjectID_ = std::string(core::TrimSpace(options.OwnerSubjectID));
    if (ix->ownerSubjectID_.empty()) ix->ownerSubjectID_ = options.Store->subjectID();
    ix->policy_ = options.Policy;
    ix->ocr_ = std::move(options.OCR);
    ix->isPaused_ = std::move(options.IsPaused);
    ix->isExcluded_ = std::move(options.IsExcluded);
  }
  ix->progressInterval_ = options.ProgressInterval;
  // A pool passed in by the caller wins; otherwise one with default options is created. Failure to
  // create it does not fail construction.
  if (options.Extraction) {
    ix->extraction_ = std::move(options.Extraction);
  } else if (auto pool = ExtractionPool::New({}); pool.ok()) {
    ix->extraction_ = std::move(*pool);
  } else {
    // Without its helper the indexer still walks and keeps what it has; every file it would
    // extract is reported with this reason.
    ix->extractionUnavailable_ = pool.error();
  }
  // Without roots the indexer is still created and can get them later through SetRoots; a refused
  // root fails construction.
  if (!options.Roots.empty()) {
    if (core::Error err = ix->SetRoots(options.Roots)) return err;
  }
  return ix;
}

// Builds the new list aside and swaps it in at the end, so one bad root leaves the previous list
// in force. The lock is held for the swap alone, not during the file system calls.
core::Error Indexer::SetRoots(const std::vector<std::string>& roots) {
  std::vector<std::string> next;
  for (const std::string& raw : roots) {
    if (IsNeverIndexedPath(raw)) return core::Errorf("%w: root %q", ErrPathDenied, raw);
    auto canonical = localfs::CanonicalRoot(raw);
    if (!canonical.ok()) return canonical.error();
    // Checked again after resolving, since a harmless-looking root may be a link to a denied
    // folder.
    if (IsNeverIndexedPath(*canonical))
      return core::Errorf("%w: root %q", ErrPathDenied, *canonical);
    // Two spellings of one folder have the same canonical form; the first is kept and the order
    // stays as given.
    bool dup = false;
    for (const std::string& have : next) dup = dup || have == *canonical;
    if (!dup) next.push_back(std::move(*canonical));
  }
  core::WriterLock lock(mu_);
  roots_ = std::move(next);
  return {};
}

// Replaces both predicates under one lock, so a snapshot never pairs an old one with a new one.
// Work that already holds a snapshot goes on with the old pair.
void Indexer::SetPathPolicy(PathPredicate isPaused, PathPredicate isExcluded) {
  core::WriterLock lock(mu_);
  isPaused_ = std::move(isPaused);
  isExcluded_ = std::move(isExcluded);
}

std::string Indexer::SourceID() const {
  core::ReaderLock lock(mu_);
  return sourceID_;
}

std::vector<std::string> Indexer::AuthorizedRoots() const {
  core::ReaderLock lock(mu_);
  return roots_;
}

// Copies the settings under one reader lock, so they belong together. Callers then work from the
// copy without holding mu_ through slow reads or extraction, and later setter calls do not affect
// it.
IndexerInternals::ConfigSnapshot IndexerInternals::copy(const Indexer& ix) {
  core::ReaderLock lock(ix.mu_);
  return ConfigSnapshot{ix.roots_,  ix.sourceID_, ix.tenantID_, ix.ownerSubjectID_,
                        ix.policy_, ix.ocr_,      ix.isPaused_, ix.isExcluded_};
}

// A positive policy value wins; zero or less selects the store's limit. With a policy of 0 and a
// store limit of 500, the result is 500.
int64_t IndexerInternals::sizeLimit(const Indexer& ix, int64_t maxFileSizeBytes) {
  return maxFileSizeBytes > 0 ? maxFileSizeBytes : ix.store_->maxBytes();
}

// ---- One file -----------------------------------------------------------------------------

core::Result<UpsertItem> IndexerInternals::prepareLocalFileItem(const Indexer& ix,
                                                                const core::Context& ctx,
                                                                const AdmittedFile& file,
                                                                const std::string& existingDocID,
                                                                bool* needsOCR) {
  // Reading and extraction are separate steps joined by PendingFile, which carries the bytes and
  // their digest, so the second step does not go back to the disk.
  auto pending = readLocalFile(ix, file, existingDocID);
  if (!pending.ok()) return pending.error();
  return extractLocalFile(ix, ctx, std::move(*pending), needsOCR);
}

// The digest is taken from the very bytes that are handed on to extraction, so the stored hash
// describes the content that was indexed.
core::Result<PendingFile> IndexerInternals::readLocalFile(const Indexer& ix,
                                                          const AdmittedFile& file,
                                                          const std::string& existingDocID) {
  ConfigSnapshot cfg = copy(ix);
  const int64_t limit = sizeLimit(ix, cfg.policy.MaxFileSizeBytes);
  auto bytes = readAdmittedFile(file, limit);
  if (!bytes.ok()) return bytes.error();
  std::string digest = sha256Hex(*bytes);
  return PendingFile{file, existingDocID, std::move(*bytes), std::move(digest)};
}

// Without a pool the width is 1, not 0, so a caller sizing its work by it still makes progress and
// gets the stored reason from extractLocalFile.
int IndexerInternals::extractionWidth(const Indexer& ix) {
  return ix.extraction_ ? ix.extraction_->Workers() : 1;
}

// Turns bytes already read into a document, its blob record and its chunks. Nothing is written to
// the store here; the caller decides when to upsert the item.
core::Result<UpsertItem> IndexerInternals::extractLocalFile(const Indexer& ix,
                                                            const core::Context& ctx,
                                                            PendingFile pending, bool* needsOCR) {
  ConfigSnapshot cfg = copy(ix);
  const int64_t limit = sizeLimit(ix, cfg.policy.MaxFileSizeBytes);
  // These refer into pending, which this function owns by value, so they stay valid until it
  // returns.
  const AdmittedFile& file = pending.file;
  const std::string& existingDocID = pending.existingDocID;
  const std::string& digest = pending.digest;
  const std::string* bytes = &pending.bytes;
  ExtractOptions options;
  options.MaxBytes = limit;
  options.MaxRowChunks = cfg.policy.MaxRowChunksPerSheet;
  options.RowsPerChunk = 0;
  options.OCR = cfg.ocr;
  options.Title = file.name;
  if (!ix.extraction_) return ix.extractionUnavailable_;
  auto extracted =
      ix.extraction_->Extract(ctx, file.name, InferMediaType(file.name), *bytes, options);
  if (!extracted.ok()) return extracted.error();
  ExtractedFile& ex = *extracted;

  UpsertItem item;
  DocumentRecord& d = item.Document;
  // A file already known keeps its document ID, so indexing it again updates that document.
  // Otherwise the ID is derived from source and path: source "s" and path "/a/b.txt" give the key
  // "file:s:/a/b.txt", and the same key gives the same ID on a later run.
  if (!existingDocID.empty()) {
    d.ID = existingDocID;
  } else {
    std::string slashed = file.path;
    for (char& c : slashed) c = c == '\\' ? '/' : c;
    d.ID = deterministicUUID("file:" + cfg.sourceID + ":" + slashed);
  }
  d.SourceID = cfg.sourceID;
  d.TenantID = cfg.tenantID;
  d.DocKind = ex.DocKind;
  d.BlobSHA256 = digest;
  d.FilePath = file.path;
  d.FileName = file.name;
  d.Title = file.name;
  d.MtimeUnix = file.mtimeUnix;
  d.FileSize = file.size;
  d.OccurredAt = file.modTime;
  d.EntityTokens = ex.EntityTokens;
  // Local files start out private, and local_only is a JSON boolean because EnforceVisibility
  // ignores the string "true".
  d.VisibilityScope = "private";
  d.OwnerSubjectID = cfg.ownerSubjectID;
  d.Provenance = core::Json::object(
      {{"source_kind", "local_fs"}, {"local_only", true}, {"extract_status", ex.ExtractStatus}});
  item.Blob = BlobRecord{.SHA256 = digest,
                         .MediaType = ex.MediaType,
                         .ByteSize = static_cast<int64_t>(bytes->size()),
                         .ExtractStatus = ex.ExtractStatus,
                         .ExtractedChars = ex.ExtractedChars,
                         .OCRAttempted = ex.OCRAttempted};
  item.Chunks = std::move(ex.Chunks);
  // Needing OCR is not an error: the item is still returned and the flag lets the caller count it.
  // The pointer may be null.
  if (needsOCR != nullptr) *needsOCR = ex.ExtractStatus == "needs_ocr";
  return item;
}

// Re-indexes one file in a fixed order: exclusion, admission, pause, file type, then opening
// beneath the root. Mail files take their own path; other files are extracted and upserted as a
// batch of one.
core::Error Indexer::IndexFile(const core::Context& ctx, std::string_view path) {
  IndexerInternals::ConfigSnapshot cfg = IndexerInternals::copy(*this);
  const int64_t limit = IndexerInternals::sizeLimit(*this, cfg.policy.MaxFileSizeBytes);
  // Asked before the disk is touched, and asked again below for the canonical path, since a link
  // outside an excluded folder may lead into it.
  if (holds(cfg.isExcluded, path)) {
    return core::Errorf("%w: %q", ErrPathDenied, core::filepath::Base(path));
  }
  std::string canonical;
  localfs::FileInfo info;
  if (core::Error err = ValidateLocalFileForIndex(cfg.roots, path, limit, &canonical, &info)) {
    return err;
  }
  if (holds(cfg.isExcluded, canonical)) {
    return core::Errorf("%w: %q", ErrPathDenied, core::filepath::Base(canonical));
  }
  // A paused path is a quiet success, unlike an excluded one, which is an error. Denied or
  // oversized files have already been reported by this point.
  if (holds(cfg.isPaused, path) || holds(cfg.isPaused, canonical)) return {};
  const std::string base = core::filepath::Base(canonical);
  std::string_view ext = fileExtension(base);
  if (!IsSupportedFileExt(ext)) return core::Errorf("%w: %s", ErrUnsupportedFileFormat, ext);

  // From here on the file is reached only beneath its granted folder, with no link on the way.
  auto admitted = admitBeneathRoot(cfg.roots, canonical);
  if (!admitted.ok()) return admitted.error();
  AdmittedFile file = std::move(*admitted);

  if (isMailFileName(file.name)) {
    MailFileCounts counts;
    core::Error err = IndexerInternals::indexLocalEmailFile(*this, ctx, file, &counts);
    core::Error committed = store_->commitWriteGroup();  // its batches are grouped
    // The group is committed even after a failure, so batches already handed over are not left
    // waiting; the indexing error takes precedence over a commit error.
    return err ? err : committed;
  }
  // Looked up by canonical path to find the document ID of an earlier run; an empty ID makes
  // extractLocalFile derive one.
  auto known = store_->loadIndexedFilesForSource(ctx, cfg.sourceID);
  if (!known.ok()) return known.error();
  auto it = known->find(file.path);
  auto item = IndexerInternals::prepareLocalFileItem(
      *this, ctx, file, it == known->end() ? std::string() : it->second.DocID, nullptr);
  if (!item.ok()) return item.error();
  std::vector<UpsertItem> items;
  items.push_back(std::move(*item));
  return store_->UpsertBatch(ctx, std::move(items));
}

// ---- Watch events -------------------------------------------------------------------------

core::Error Indexer::HandleWatchEvent(const core::Context& ctx, std::string_view name,
                                      const core::Json& payload) {
  // Other events, and payloads without a usable file_path string, are ignored with success, so a
  // watcher may pass on whatever it receives.
  if (name != localwatch::kEventDashboardUpdated || !payload.is_object()) return {};
  auto it = payload.find("file_path");
  if (it == payload.end() || !it->is_string()) return {};
  std::string path(core::TrimSpace(it->get<std::string>()));
  if (path.empty()) return {};
  return IndexFile(ctx, path);
}

core::Error Indexer::HandleWatchEvent(const core::Context& ctx, std::string_view name,
                                      const localwatch::UpdateEvent& event) {
  return HandleWatchEvent(ctx, name, &event);
}

// A null event is ignored like a foreign event name. The reference overload above forwards here,
// so the rules for typed events stand in one place.
core::Error Indexer::HandleWatchEvent(const core::Context& ctx, std::string_view name,
                                      const localwatch::UpdateEvent* event) {
  if (name != localwatch::kEventDashboardUpdated || event == nullptr) return {};
  std::string path(core::TrimSpace(event->FilePath));
  if (path.empty()) return {};
  return IndexFile(ctx, path);
}

}  // namespace tessaron::localsearch
