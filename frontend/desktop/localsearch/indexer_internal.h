// Internals of the folder indexer shared between its files: the configuration a run copies, the
// checked read of one file and the steps that turn a file into documents.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch {

inline constexpr char kDefaultLocalSourceID[] = "local_fs:default";
inline constexpr size_t kIndexBatchSize = 24;
inline constexpr int kDefaultIndexMaxDepth = 12;

// A file the walk or a single-file call admitted: its canonical path, the granted folder it lies
// in with the path relative to it, and the metadata it was admitted with. The read opens it
// beneath that folder's descriptor, never by the path string, and checks by device and inode
// that it opened that same file.
struct AdmittedFile {
  std::string path;
  std::string name;  // the last element of path
  std::shared_ptr<const GrantedRoot> root;
  std::string rel;  // path relative to root
  int64_t size = 0;
  int64_t mtimeUnix = 0;  // whole seconds, rounded down
  core::Time modTime{};
  dev_t dev = 0;
  ino_t ino = 0;
};

AdmittedFile admittedFromStat(std::string path, const struct stat& st);

// Admits the canonical path of a file inside one of the roots: opens it beneath its root (no
// component a link) and takes the metadata from that descriptor. ErrUnsupportedFileFormat for
// what is not a regular file.
core::Result<AdmittedFile> admitBeneathRoot(const std::vector<std::string>& roots,
                                            const std::string& path);

// Whether the name ends in ".eml" or ".mbox", in any case.
bool isMailFileName(std::string_view name);

// Reads the whole file through one descriptor opened beneath its granted folder with no link in
// any component, after checking with fstat that it is the regular file admitted. At most
// limit + 1 bytes are read: a file that grew past the limit is ErrFileTooLarge; one replaced
// since it was admitted, or reached through a link, is ErrPathDenied.
core::Result<std::string> readAdmittedFile(const AdmittedFile& file, int64_t limit);

// A file read for extraction: what was admitted, the document it updates (empty: a new one),
// its bytes and their SHA-256.
struct PendingFile {
  AdmittedFile file;
  std::string existingDocID;
  std::string bytes;
  std::string digest;
};

// The counts of one mail file.
struct MailFileCounts {
  int64_t mails = 0;
  int64_t sensitive = 0;
  int64_t needsOCR = 0;
  std::vector<std::string> lost;  // messages their reader could not read, with the reason
};

// After every message of a mail file was written: tombstones the source's active documents of
// that path which the pass did not write (with their attachments), and the attachments of the
// written mails that it did not write; then stamps the written mails with the file's
// modification second and size, so an unchanged file is skipped next time. One transaction.
// When the pass was not complete (a message could not be read) no message is tombstoned and
// nothing stamped. The number of documents tombstoned.
core::Result<int> finishMailFile(Store& store, const core::Context& ctx, std::string_view sourceID,
                                 const AdmittedFile& file, const std::vector<std::string>& mailIDs,
                                 const std::vector<std::string>& attachmentIDs,
                                 bool complete = true);

// The progress of one run, kept on the run's thread. A change is reported once the interval has
// passed since the last report; one held back goes with the next change or tick, and finish
// always reports.
class ProgressMeter {
 public:
  ProgressMeter(const IndexProgressFn& fn, std::chrono::milliseconds interval)
      : fn_(fn), interval_(interval) {}
  void found() {
    ++p_.FilesFound;
    changed();
  }
  void done() {
    ++p_.FilesDone;
    changed();
  }
  void mailFile(std::string path) {
    p_.MailFile = std::move(path);
    changed();
  }
  void mailFileDone() {
    p_.MailFile.clear();
    done();
  }
  void tick() {
    if (held_) changed();
  }
  void finish() {
    if (!fn_ || finished_) return;
    finished_ = true;
    p_.MailFile.clear();
    p_.Finished = true;
    send();
  }

 private:
  void changed() {
    if (!fn_ || finished_) return;
    held_ = true;
    const auto now = std::chrono::steady_clock::now();
    if (sent_ && now - last_ < interval_) return;
    send();
  }
  void send() {
    held_ = false;
    sent_ = true;
    last_ = std::chrono::steady_clock::now();
    fn_(p_);
  }

  const IndexProgressFn& fn_;
  const std::chrono::milliseconds interval_;
  IndexProgress p_;
  std::chrono::steady_clock::time_point last_{};
  bool sent_ = false;
  bool held_ = false;
  bool finished_ = false;
};

struct IndexerInternals {
  // What a run or a single-file call copies under the read lock.
  struct ConfigSnapshot {
    std::vector<std::string> roots;
    std::string sourceID;
    std::string tenantID;
    std::string ownerSubjectID;
    GuardrailPolicy policy;
    std::shared_ptr<OCRProvider> ocr;
    PathPredicate isPaused;
    PathPredicate isExcluded;
  };
  static ConfigSnapshot copy(const Indexer& ix);
  static int64_t sizeLimit(const Indexer& ix, int64_t maxFileSizeBytes);

  // The checked read of one file, then its extraction in the indexer's pool.
  static core::Result<UpsertItem> prepareLocalFileItem(const Indexer& ix, const core::Context& ctx,
                                                       const AdmittedFile& file,
                                                       const std::string& existingDocID,
                                                       bool* needsOCR);
  static core::Result<PendingFile> readLocalFile(const Indexer& ix, const AdmittedFile& file,
                                                 const std::string& existingDocID);
  // Safe to call from many threads at once.
  static core::Result<UpsertItem> extractLocalFile(const Indexer& ix, const core::Context& ctx,
                                                   PendingFile pending, bool* needsOCR);
  static int extractionWidth(const Indexer& ix);
  // between (may be empty) is called after each message, so a long file lets the run report.
  static core::Error indexLocalEmailFile(const Indexer& ix, const core::Context& ctx,
                                         const AdmittedFile& file, MailFileCounts* counts,
                                         const std::function<void()>& between = {});
  static std::chrono::milliseconds progressInterval(const Indexer& ix) {
    return ix.progressInterval_;
  }
  static Store& store(const Indexer& ix) { return *ix.store_; }
};

// Extracts the files a folder run has read on as many threads as the extraction pool has
// helpers, and hands the results to the sink on the run's own thread, in the order the files
// were submitted. At most twice the width of files, and 256 MiB of their bytes beyond the first
// file, wait at a time, so the run's memory stays bounded whatever the folder holds.
class ParallelPreparer {
 public:
  // name is the file's name; item its document or the reason it was not extracted.
  using Sink = std::function<core::Error(const std::string& name, core::Result<UpsertItem> item,
                                         bool needsOCR)>;
  ParallelPreparer(const Indexer& ix, const core::Context& ctx, Sink sink);
  ~ParallelPreparer();
  ParallelPreparer(const ParallelPreparer&) = delete;
  ParallelPreparer& operator=(const ParallelPreparer&) = delete;

  // Hands a read file over (or the reason it could not be read, which reaches the sink in its
  // turn), then delivers every result that is ready. The sink's error, or the context's when it
  // ends while the run waits for room.
  core::Error submit(const std::string& name, core::Result<PendingFile> file);
  // Delivers every result, waiting for the files still being extracted.
  core::Error drain();

  struct Job;

 private:
  core::Error deliver(bool all);

  const Indexer& ix_;
  const core::Context& ctx_;
  Sink sink_;
  size_t width_ = 1;
  core::Mutex mu_;
  core::CondVar cv_;
  std::deque<std::shared_ptr<Job>> todo_ TESSARON_GUARDED_BY(mu_);
  bool closing_ TESSARON_GUARDED_BY(mu_) = false;
  std::deque<std::shared_ptr<Job>> order_;  // the run's thread only
  size_t waitingBytes_ = 0;                 // the run's thread only
  std::vector<core::Task> tasks_;
};

// Writes a folder run's batches on a task of its own, in the order they were handed over, so
// the walk and the extraction go on while the database takes a batch. At most two batches wait
// beside the one being written. After a failed write nothing more is written.
class BatchWriter {
 public:
  BatchWriter(Store& store, const core::Context& ctx);
  ~BatchWriter();
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // Hands a batch over, waiting while two wait. The error of a failed write (the batch is then
  // not taken), or the context's when it ends the wait.
  core::Error submit(std::vector<UpsertItem> items);
  // Waits until every batch handed over is written; the error of a failed write.
  core::Error drain();
  // Stops the task: a write under way is interrupted and rolled back, batches still waiting
  // are dropped. Called before the run commits its write group, so no write follows it.
  void stop();

 private:
  Store& store_;
  const core::Context& ctx_;
  core::Mutex mu_;
  core::CondVar cv_;
  std::deque<std::vector<UpsertItem>> waiting_ TESSARON_GUARDED_BY(mu_);
  bool writing_ TESSARON_GUARDED_BY(mu_) = false;
  bool closing_ TESSARON_GUARDED_BY(mu_) = false;
  core::Error failed_ TESSARON_GUARDED_BY(mu_);
  core::Task task_;
};

}  // namespace tessaron::localsearch
