// Opening a ledger: the folder's lock, the decision table over the guard, the older journal,
// its backup and the store, the check of the store, and the one migration of an older journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "core/crypto.h"
#include "core/files.h"
#include "frontend/desktop/terminalconnector/internal.h"

namespace tessaron::terminalconnector {

namespace {

// What a session of an older journal becomes in the ledger: nothing of its output is held here,
// and a session that journal left active ended with that program's run.
Session Imported(Session s) {
  s.OutputIncomplete = true;
  // Only active sessions change state. The exit code is cleared with it, since a lost session has
  // no known ending.
  if (IsActive(s)) {
    s.State = std::string(kStateLost);
    s.ExitCode.reset();
  }
  return s;
}

// The session's own OperationID becomes the key of its create record, so a repeat of that creation
// can be found. The outcome is recorded as unknown and the accepted time is the session's creation
// time.
LedgerOperation CreationOf(const Session& s) {
  return LedgerOperation{.ID = s.OperationID,
                         .SessionID = s.ID,
                         .Owner = s.Owner,
                         .Action = std::string(kActionCreate),
                         .State = std::string(kOutcomeUnknown),
                         .Bytes = 0,
                         .AcceptedAt = s.CreatedAt};
}

// Every session and operation record reads back and holds up.
core::Error CheckRecords(LedgerTx& tx) {
  // The walk supplies only the keys; the typed read does the decoding, and its error becomes the
  // error of the walk.
  if (core::Error err = tx.ForEach(Bucket::kSessions, [&](std::string_view key, std::string_view) {
        core::Result<Session> s = tx.GetSession(key);
        return s.ok() ? core::Error() : s.error();
      })) {
    return err;
  }
  return tx.ForEach(Bucket::kOperations, [&](std::string_view key, std::string_view) {
    core::Result<LedgerOperation> o = tx.GetOperation(key);
    return o.ok() ? core::Error() : o.error();
  });
}

// Runs fn in one transaction of a store that has no ledger around it yet.
core::Error InTransaction(LedgerStore& store, std::string_view begin,
                          const std::function<core::Error(LedgerTx&)>& fn) {
  // When BEGIN fails there is no transaction, so this returns before the commit and rollback
  // below.
  core::Error err = store.Exec(begin);
  if (err) return err;
  LedgerTx tx(store);
  err = fn(tx);
  if (!err) err = store.Exec("COMMIT");
  // Some errors end the transaction inside the store already, so it is asked first. A failed
  // rollback is ignored and the first error is the one returned.
  if (err && store.InTransaction()) (void)store.Exec("ROLLBACK");
  return err;
}

}  // namespace

// With create set, the file is made and given its tables and identifier. Otherwise the store must
// already be there, is checked in full, and must hold the given identifier; an empty identifier
// accepts whichever one is stored. Each failure is reported as ErrMetadataUnavailable, whatever
// its cause.
core::Result<std::unique_ptr<Ledger>> openLedgerDB(const fs::path& path,
                                                   std::string_view identifier, bool create,
                                                   int64_t maxBytes) {
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link fails the regular-file check below instead
  // of being followed.
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return ErrMetadataUnavailable;
  if (!exists && !create) return ErrMetadataUnavailable;
  if (exists && (!S_ISREG(st.st_mode) || (!create && st.st_size == 0))) {
    return ErrMetadataUnavailable;
  }
  if (!exists) {
    // A log left without its store belongs to no store; the new one must not take it for its own.
    for (const char* suffix : {"-wal", "-shm"}) ::unlink((path.string() + suffix).c_str());
    // The file is made here, before the store opens it, so that it has mode 0600 from its first
    // moment. O_EXCL makes the call fail if something has appeared at the path since the lstat.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ErrMetadataUnavailable;
    // The process umask can take bits away from the mode given to open; fchmod sets exactly 0600.
    bool made = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!made) return ErrMetadataUnavailable;
  }
  core::Result<std::unique_ptr<LedgerStore>> store =
      LedgerStore::Open(path, maxBytes, /*reader=*/false);
  if (!store.ok()) return ErrMetadataUnavailable;
  if (!create) {
    // A damaged store is refused before anything is written to it.
    core::Error err = InTransaction(**store, "BEGIN", [](LedgerTx& tx) -> core::Error {
      if (core::Error e = tx.CheckIntegrity()) return e;
      if (core::Error e = tx.CheckBuckets()) return e;
      return CheckRecords(tx);
    });
    if (err) return ErrMetadataUnavailable;
  }
  // Holds the given identifier at first; for an existing store the transaction below replaces it
  // with the stored one before it moves into the ledger.
  std::string id(identifier);
  core::Error err = InTransaction(**store, "BEGIN IMMEDIATE", [&](LedgerTx& tx) -> core::Error {
    // The tables and the identifier are committed together, so a crash cannot leave tables without
    // an identifier.
    if (create) {
      if (core::Error e = tx.CreateBuckets()) return e;
      return tx.Put(Bucket::kMeta, "id", id);
    }
    if (core::Error e = tx.CheckBuckets()) return e;
    core::Result<std::optional<std::string>> stored = tx.Get(Bucket::kMeta, "id");
    if (!stored.ok()) return stored.error();
    if (!*stored || !ledgerIdentifier(**stored)) return ErrMetadataUnavailable;
    // The identifier is empty when loadLedger finds a store but no guard; then there is nothing to
    // compare with and the stored one is taken over.
    if (!id.empty() && **stored != id) return ErrMetadataUnavailable;
    id = **stored;
    return {};
  });
  if (err) return ErrMetadataUnavailable;
  return LedgerAccess::Make(
      std::make_unique<Ledger::Impl>(std::move(id), path, maxBytes, std::move(*store)));
}

// Sessions go first because receipts are checked against them. Nothing is written here, so
// loadLedger can refuse a bad journal before it touches the folder.
core::Error validateLedgerLegacy(const LedgerJournal& journal) {
  std::set<std::string, std::less<>> ids, operations;
  std::map<std::string, const Session*, std::less<>> byID;
  for (const Session& s : journal.Sessions) {
    // insert(...).second is false for a value already in the set, which catches a repeated session
    // id or operation id.
    if (!ledgerSessionValid(s) || !ids.insert(s.ID).second ||
        !operations.insert(s.OperationID).second) {
      return ErrInvalidRequest;
    }
    byID[s.ID] = &s;
  }
  for (const auto& [key, r] : journal.Receipts) {
    // Receipt keys are distinct already: a repeated member name never decodes.
    if (r.ID != key || !ledgerUUID(key) || operations.contains(key) ||
        !byID.contains(r.SessionID) ||
        (r.State != kOutcomeUnknown && r.State != kOutcomeDelivered) || r.Bytes < 0 ||
        r.Bytes > kMaxEffectBytes || r.AcceptedAt == core::Time{}) {
      return ErrInvalidRequest;
    }
  }
  return {};
}

// Expects a journal that validateLedgerLegacy has accepted: the owner lookup below would otherwise
// give an empty Scope for an unknown session. Each session yields two records, itself and its
// creation, and each receipt yields one.
core::Error importLedgerLegacy(LedgerTx& tx, const LedgerJournal& journal) {
  std::map<std::string, Scope, std::less<>> owners;
  for (const Session& s : journal.Sessions) {
    Session imported = Imported(s);
    if (core::Error err = tx.PutSession(imported)) return err;
    if (core::Error err = tx.PutOperation(CreationOf(imported))) return err;
    owners[s.ID] = s.Owner;
  }
  for (const auto& [key, r] : journal.Receipts) {
    // Receipts become input operations, and their owner is taken from the session they name.
    LedgerOperation op{.ID = key,
                       .SessionID = r.SessionID,
                       .Owner = owners[r.SessionID],
                       .Action = std::string(kActionInput),
                       .State = r.State,
                       .Bytes = r.Bytes,
                       .AcceptedAt = r.AcceptedAt};
    if (core::Error err = tx.PutOperation(op)) return err;
  }
  return {};
}

core::Error verifyLedgerLegacy(LedgerTx& tx, const LedgerJournal& journal) {
  // Two sessions and one receipt must give two session records and three operations. Counting
  // first catches records that the journal does not explain, which the lookups below would not
  // notice.
  core::Result<int64_t> sessions = tx.Count(Bucket::kSessions);
  core::Result<int64_t> operations = tx.Count(Bucket::kOperations);
  if (!sessions.ok() || !operations.ok() ||
      *sessions != static_cast<int64_t>(journal.Sessions.size()) ||
      *operations != static_cast<int64_t>(journal.Sessions.size() + journal.Receipts.size())) {
    return ErrMetadataUnavailable;
  }
  for (const Session& s : journal.Sessions) {
    // The stored session is compared with its imported form, not with the journal's own, because
    // the import marks output as incomplete and turns active sessions into lost ones.
    core::Result<Session> stored = tx.GetSession(s.ID);
    if (!stored.ok() ||
        core::WriteJsonOrNull(ToJson(*stored)) != core::WriteJsonOrNull(ToJson(Imported(s)))) {
      return ErrMetadataUnavailable;
    }
  }
  for (const auto& [key, r] : journal.Receipts) {
    core::Result<LedgerOperation> stored = tx.GetOperation(key);
    if (!stored.ok() || stored->Action != kActionInput || stored->SessionID != r.SessionID ||
        stored->State != r.State || stored->Bytes != r.Bytes ||
        stored->AcceptedAt != r.AcceptedAt) {
      return ErrMetadataUnavailable;
    }
  }
  return {};
}

// Decides by two facts: which journal the folder held and whether the store is marked ready. With
// a guard the store must be ready. Without one, a ready store is only verified, and an unready one
// must be empty before it is filled and marked.
core::Error ledgerMigrate(LedgerTx& tx, const LedgerLoad& load) {
  core::Result<std::optional<std::string>> ready = tx.Get(Bucket::kMeta, "ready");
  if (!ready.ok()) return ready.error();
  bool isReady = *ready && **ready == "1";
  if (load.journal == LedgerLoad::Journal::kGuard) {
    core::Result<std::optional<std::string>> migration = tx.Get(Bucket::kMeta, "migration");
    if (!migration.ok()) return migration.error();
    // The copy of a migrated journal must not have gone.
    bool legacy = *migration && **migration == kMigrationLegacy;
    if (!isReady || (legacy && !load.backupPresent)) return ErrMetadataUnavailable;
    return {};
  }
  core::Result<int64_t> sessions = tx.Count(Bucket::kSessions);
  if (!sessions.ok()) return sessions.error();
  core::Result<int64_t> operations = tx.Count(Bucket::kOperations);
  if (!operations.ok()) return operations.error();
  bool empty = *sessions == 0 && *operations == 0;
  bool legacy = load.journal == LedgerLoad::Journal::kLegacy;
  if (isReady) {
    // An earlier start committed this transaction but did not write the guard.
    if (legacy) return verifyLedgerLegacy(tx, load.legacy);
    // loadLedger hands out a ledger only after the guard is written, so a ready store that has
    // neither guard nor older journal cannot have taken records yet and must be empty.
    return empty ? core::Error() : ErrMetadataUnavailable;
  }
  // The import and the ready mark share one transaction, so records without the mark did not come
  // from a migration that was cut short.
  if (!empty) return ErrMetadataUnavailable;
  if (legacy) {
    if (core::Error err = importLedgerLegacy(tx, load.legacy)) return err;
  }
  if (core::Error err =
          tx.Put(Bucket::kMeta, "migration", legacy ? kMigrationLegacy : kMigrationFresh)) {
    return err;
  }
  // Committed along with the imported records: a store that says ready holds all of them.
  return tx.Put(Bucket::kMeta, "ready", "1");
}

// Refusals that the files alone can decide come before the first write. The writes then go in a
// fixed order: the journal's copy, the store, the migration, and last the guard that replaces the
// journal. A crash before the guard leaves the older journal in place, and the next start verifies
// the store against it.
core::Result<std::unique_ptr<Ledger>> loadLedger(const fs::path& directory,
                                                 std::string_view expected) {
  const fs::path journalPath = directory / kGuardFile;
  const fs::path backupPath = directory / kBackupFile;
  const fs::path storePath = directory / kStoreFile;
  core::Result<LedgerFile> journal = ledgerReadFile(journalPath);
  if (!journal.ok()) return journal.error();
  core::Result<LedgerFile> backup = ledgerReadFile(backupPath);
  if (!backup.ok()) return backup.error();

  LedgerLoad load;
  LedgerGuard guard;
  if (journal->present) {
    std::optional<int64_t> version = ledgerVersion(journal->content);
    if (!version) return ErrInvalidRequest;
    if (*version == 1) {
      // Both calls return an error that is true on failure, so either one refuses the journal.
      if (ledgerDecode(journal->content, &load.legacy) || validateLedgerLegacy(load.legacy)) {
        return ErrInvalidRequest;
      }
      load.journal = LedgerLoad::Journal::kLegacy;
    } else if (*version == 2) {
      // Version 2 says a ledger was already set up here, so a guard that does not read counts as
      // unavailable metadata, not as an invalid request.
      if (ledgerDecode(journal->content, &guard) || !ledgerIdentifier(guard.LedgerID)) {
        return ErrMetadataUnavailable;
      }
      load.journal = LedgerLoad::Journal::kGuard;
    } else {
      return ErrInvalidRequest;
    }
  }

  struct stat st {};
  bool storeExists = ::lstat(storePath.c_str(), &st) == 0;
  if (!storeExists && errno != ENOENT) return ErrMetadataUnavailable;
  if (storeExists && (!S_ISREG(st.st_mode) || st.st_size == 0)) return ErrMetadataUnavailable;

  bool isGuard = load.journal == LedgerLoad::Journal::kGuard;
  // A caller that names a ledger gets it only from a folder already set up; a fresh folder or an
  // older journal is refused even if it could be opened without a name.
  if (!expected.empty() && (!storeExists || !isGuard || guard.LedgerID != expected)) {
    return ErrMetadataUnavailable;
  }
  if (isGuard && !storeExists) return ErrMetadataUnavailable;
  // The copy is made while the journal is still there, and the guard later takes the journal's
  // place, so a copy alone means that file has gone.
  if (!journal->present && backup->present) return ErrMetadataUnavailable;

  load.backupPresent = backup->present;
  if (load.journal == LedgerLoad::Journal::kLegacy) {
    // The journal's copy exists before anything is taken from it.
    if (backup->present) {
      // The comparison is byte for byte; one added space is enough to refuse.
      if (backup->content != journal->content) return ErrMetadataUnavailable;
    } else {
      if (ledgerAtomicFile(backupPath, journal->content)) return ErrMetadataUnavailable;
      load.backupPresent = true;
    }
  }

  // For a store without a guard this is the empty string, which tells openLedgerDB to accept the
  // stored identifier. A new store gets a fresh one.
  std::string id = storeExists ? guard.LedgerID : core::NewUuidV4().String();
  core::Result<std::unique_ptr<Ledger>> ledger = openLedgerDB(storePath, id, !storeExists);
  if (!ledger.ok()) return ledger.error();
  // openLedgerDB has already committed the identifier in its own transaction. A crash between the
  // two leaves an empty store without the ready mark, which ledgerMigrate fills at the next start.
  core::Error err = LedgerAccess::Of(**ledger).write(
      core::Context::Background(), [&](LedgerTx& tx) { return ledgerMigrate(tx, load); });
  if (err) {
    (void)(*ledger)->Close();
    return err;
  }
  if (!isGuard) {
    // The identifier is asked of the ledger, because the local one is empty when the store was
    // found without a guard.
    LedgerGuard written{.Version = 2, .LedgerID = (*ledger)->ID()};
    if (ledgerAtomicFile(journalPath, core::WriteJsonOrNull(ToJson(written)))) {
      (void)(*ledger)->Close();
      return ErrMetadataUnavailable;
    }
  }
  return ledger;
}

// Takes at most one expected identifier, and an empty string counts as none. The folder is checked
// or made, then locked, and only then are its files read, so the decisions in loadLedger do not
// rest on files that another opening is changing.
core::Result<std::unique_ptr<Ledger>> openLedger(const fs::path& directory,
                                                 const std::vector<std::string>& expected) {
  if (!directory.is_absolute() || expected.size() > 1) return ErrInvalidRequest;
  std::string want = expected.empty() ? std::string() : expected.front();
  if (!want.empty() && !ledgerUUID(want)) return ErrInvalidRequest;
  struct stat st {};
  bool exists = ::lstat(directory.c_str(), &st) == 0;
  // A ledger is expected there: a missing folder is not made anew.
  if (!want.empty() && !exists) return ErrMetadataUnavailable;
  if (!exists && core::MkdirPrivate(directory)) return ErrMetadataUnavailable;
  // Looks again because the folder may just have been made. A symbolic link to a folder is refused
  // as well, since lstat reports the link.
  if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ErrMetadataUnavailable;
  core::Result<std::function<void()>> unlock = lockDirectory(directory);
  if (!unlock.ok()) return ErrMetadataUnavailable;
  core::Result<std::unique_ptr<Ledger>> ledger = loadLedger(directory, want);
  // Until a ledger exists the lock belongs to this function, so a failed load has to release it
  // here; on success the release function moves into the ledger.
  if (!ledger.ok()) {
    (*unlock)();
    return ledger.error();
  }
  LedgerAccess::Of(**ledger).setUnlock(std::move(*unlock));
  return ledger;
}

}  // namespace tessaron::terminalconnector
