// Mail files of the granted folders: one document per message, and the documents of messages no
// longer in the file tombstoned once the whole file was written.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/indexer_internal.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

core::Error IndexerInternals::indexLocalEmailFile(const Indexer& ix, const core::Context& ctx,
                                                  const AdmittedFile& file, MailFileCounts* counts,
                                                  const std::function<void()>& between) {
  *counts = {};
  ConfigSnapshot cfg = copy(ix);
  if (!ix.extraction_) return ix.extractionUnavailable_;
  auto bytes = readAdmittedFile(file, sizeLimit(ix, cfg.policy.MaxFileSizeBytes));
  if (!bytes.ok()) return bytes.error();
  const bool mbox = core::ToLower(fileExtension(file.name)) == ".mbox";

  // The messages go out in batches of up to 24 items, each message whole with its attachments
  // in one batch; a message only counts once its batch is written.
  std::vector<std::string> mailIDs;
  std::vector<std::string> attachmentIDs;
  std::vector<UpsertItem> batch;
  MailFileCounts pending;
  auto flush = [&]() -> core::Error {
    if (batch.empty()) return {};
    std::vector<UpsertItem> items;
    items.swap(batch);
    if (core::Error err = store(ix).upsertBatchGrouped(ctx, std::move(items))) return err;
    counts->mails += pending.mails;
    counts->needsOCR += pending.needsOCR;
    pending = {};
    return {};
  };
  // The file is parsed in the extraction helpers, a run of messages at a time, and each run is
  // indexed as it comes, its attachments extracted in the helpers too.
  auto indexPiece = [&](ExtractionPool::MailPiece piece) -> core::Error {
    for (std::string& lost : piece.lost) counts->lost.push_back(std::move(lost));
    for (EmailInput& mail : piece.messages) {
      if (between) between();
      mail.SourceID = cfg.sourceID;
      mail.TenantID = cfg.tenantID;
      mail.OwnerSubjectID = cfg.ownerSubjectID;
      mail.VisibilityScope = "private";
      mail.FilePath = file.path;
      if (mail.Date == core::Time{}) mail.Date = file.modTime;
      if (!mail.Provenance.is_object()) mail.Provenance = core::Json::object();
      mail.Provenance["source_kind"] = "local_fs";
      mail.Provenance["local_only"] = true;
      std::vector<UpsertItem> items;
      auto built =
          buildEmailItems(store(ix), ctx, cfg.policy, cfg.ocr, mail, &items, ix.extraction_.get());
      if (!built.ok()) {
        if (core::Is(built.error(), ErrSensitiveExcluded)) {
          ++counts->sensitive;
          continue;
        }
        if (core::Error err = flush()) return err;
        return built.error();
      }
      if (!batch.empty() && batch.size() + items.size() > kIndexBatchSize) {
        if (core::Error err = flush()) return err;
      }
      for (UpsertItem& item : items) batch.push_back(std::move(item));
      ++pending.mails;
      pending.needsOCR += built->NeedsOCRCount;
      mailIDs.push_back(built->EmailDocID);
      attachmentIDs.insert(attachmentIDs.end(), built->AttachmentDocIDs.begin(),
                           built->AttachmentDocIDs.end());
    }
    return {};
  };
  if (core::Error err = ix.extraction_->ParseMail(ctx, file.name, *bytes, mbox, indexPiece)) {
    if (core::Error flushed = flush()) return flushed;
    return err;
  }
  bytes->clear();
  if (core::Error err = flush()) return err;
  auto finished = finishMailFile(store(ix), ctx, cfg.sourceID, file, mailIDs, attachmentIDs,
                                 counts->lost.empty());
  return finished.ok() ? core::Error() : finished.error();
}

core::Result<int> finishMailFile(Store& store, const core::Context& ctx, std::string_view sourceID,
                                 const AdmittedFile& file, const std::vector<std::string>& mailIDs,
                                 const std::vector<std::string>& attachmentIDs, bool complete) {
  const std::set<std::string, std::less<>> written = [&] {
    std::set<std::string, std::less<>> s(mailIDs.begin(), mailIDs.end());
    s.insert(attachmentIDs.begin(), attachmentIDs.end());
    return s;
  }();
  // Part of the run's write group, like the file's batches before it: a commit per mail file
  // would write every page it touches once more.
  core::MutexLock write(store.state().writeMu);
  const int64_t now = unixSeconds(store.now());
  // The step holds copies of what it needs: a group of a first index may run it again.
  auto tombstoned = std::make_shared<int>(0);
  core::Error err = inWriteGroup(
      store.state(), ctx,
      [written, source = std::string(sourceID), path = file.path, mtime = file.mtimeUnix,
       size = file.size, mailIDs, complete, now,
       tombstoned](ConnLease& db, const core::Context& stepCtx) -> core::Error {
        *tombstoned = 0;
        ConnLease* lease = &db;
        auto atPath =
            SqlStmt::prepare(db,
                             "SELECT id FROM search_documents WHERE source_id = ? AND "
                             "file_path = ? AND parent_doc_id = '' AND deleted_at IS NULL");
        if (!atPath.ok()) return atPath.error();
        atPath->bind(1, source);
        atPath->bind(2, path);
        std::vector<std::string> stale;  // top-level documents of the path this pass did not write
        std::vector<std::string> kept;
        int rc;
        while ((rc = atPath->step()) == SQLITE_ROW) {
          std::string id = atPath->text(0);
          (written.count(id) != 0 ? kept : stale).push_back(std::move(id));
        }
        if (rc != SQLITE_DONE) return lease->error(rc);

        auto children = SqlStmt::prepare(
            db, "SELECT id FROM search_documents WHERE parent_doc_id = ? AND deleted_at IS NULL");
        if (!children.ok()) return children.error();
        auto writes = DocumentTombstone::prepare(db);
        if (!writes.ok()) return writes.error();
        auto tombstone = [&](const std::string& id) -> core::Error {
          if (stepCtx.Done()) return stepCtx.Err();
          return writes->apply(id, now);
        };
        auto childrenOf = [&](const std::string& id, std::vector<std::string>* out) -> core::Error {
          children->bind(1, id);
          int step;
          while ((step = children->step()) == SQLITE_ROW) out->push_back(children->text(0));
          children->reset();
          return step == SQLITE_DONE ? core::Error() : lease->error(step);
        };

        // A message its reader could not read may be one of these: they are kept until a pass
        // reads the whole file.
        if (!complete) stale.clear();
        for (const std::string& id : stale) {
          std::vector<std::string> attached;
          if (core::Error e = childrenOf(id, &attached)) return e;
          if (core::Error e = tombstone(id)) return e;
          for (const std::string& child : attached) {
            if (core::Error e = tombstone(child)) return e;
          }
          ++*tombstoned;
        }
        // A message that stayed may have lost or changed an attachment: its old one goes too.
        for (const std::string& id : kept) {
          std::vector<std::string> attached;
          if (core::Error e = childrenOf(id, &attached)) return e;
          for (const std::string& child : attached) {
            if (written.count(child) != 0) continue;
            if (core::Error e = tombstone(child)) return e;
            ++*tombstoned;
          }
        }

        // Left unstamped, the file counts as changed and is read again on the next run.
        if (!complete) return {};
        auto stamp = SqlStmt::prepare(
            db, "UPDATE search_documents SET mtime_unix = ?, file_size = ? WHERE id = ?");
        if (!stamp.ok()) return stamp.error();
        for (const std::string& id : mailIDs) {
          stamp->bind(1, mtime);
          stamp->bind(2, size);
          stamp->bind(3, id);
          if (core::Error e = stamp->run()) return e;
        }
        return {};
      });
  if (err) return err;
  return *tombstoned;  // the query cache is wiped when the group is committed
}

}  // namespace tessaron::localsearch
