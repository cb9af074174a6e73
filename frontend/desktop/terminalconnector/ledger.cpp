// The session ledger's operations: each write one transaction with its rules, the reads, the
// recovery at start and the owner's pages.
#include "core/format.h"
#include "frontend/desktop/terminalconnector/internal.h"

namespace tessaron::terminalconnector {

namespace {

// The outcomes a write or read hands back as they are; anything else means the store cannot be
// trusted.
bool PassesRead(const core::Error& err) {
  return !err || core::Is(err, ErrSessionUnavailable) || core::Is(err, ErrInvalidRequest) ||
         core::Is(err, core::ErrCanceled) || core::Is(err, core::ErrDeadlineExceeded);
}

bool PassesWrite(const core::Error& err) { return PassesRead(err) || core::Is(err, ErrInputBusy); }

constexpr size_t kIdleReaders = 4;

template <typename T>
core::Result<T> Decoded(const std::optional<std::string>& value, std::string_view key) {
  if (!value) return ErrSessionUnavailable;
  core::Result<core::Json> j = core::ParseJson(*value);
  if (!j.ok()) return ErrMetadataUnavailable;
  T record;
  if (FromJson(*j, &record)) return ErrMetadataUnavailable;
  if (record.ID != key) return ErrMetadataUnavailable;
  return record;
}

}  // namespace

// ---- Records inside a transaction ------------------------------------------------------------

core::Result<Session> LedgerTx::GetSession(std::string_view id) {
  core::Result<std::optional<std::string>> value = Get(Bucket::kSessions, id);
  if (!value.ok()) return value.error();
  core::Result<Session> s = Decoded<Session>(*value, id);
  if (s.ok() && !ledgerSessionValid(*s)) return ErrMetadataUnavailable;
  return s;
}

core::Result<LedgerOperation> LedgerTx::GetOperation(std::string_view id) {
  core::Result<std::optional<std::string>> value = Get(Bucket::kOperations, id);
  if (!value.ok()) return value.error();
  core::Result<LedgerOperation> o = Decoded<LedgerOperation>(*value, id);
  if (o.ok() && !ledgerOperationValid(*o)) return ErrMetadataUnavailable;
  return o;
}

core::Error LedgerTx::PutSession(const Session& s) {
  if (core::Error err = Put(Bucket::kSessions, s.ID, core::WriteJsonOrNull(ToJson(s)))) return err;
  if (core::Error err = PutScope(ledgerScope(s.Owner), ledgerOrder(s), s.ID)) return err;
  return IsActive(s) ? Put(Bucket::kActive, s.ID, "") : Delete(Bucket::kActive, s.ID);
}

core::Error LedgerTx::PutOperation(const LedgerOperation& o) {
  return Put(Bucket::kOperations, o.ID, core::WriteJsonOrNull(ToJson(o)));
}

// ---- Transactions ------------------------------------------------------------------------------

Ledger::Impl::Impl(std::string ledgerID, fs::path path, int64_t maxBytes,
                   std::unique_ptr<LedgerStore> writer)
    : id(std::move(ledgerID)),
      path_(std::move(path)),
      maxBytes_(maxBytes),
      writer_(std::move(writer)) {}

void Ledger::Impl::setUnlock(std::function<void()> unlock) {
  core::MutexLock lock(mu);
  unlock_ = std::move(unlock);
}

core::Error Ledger::Impl::write(const core::Context& ctx, const TxFn& fn) {
  core::MutexLock lock(mu);
  if (fault_) return fault_;
  if (ctx.Done()) return ctx.Err();
  core::Error err = writer_->Exec("BEGIN IMMEDIATE");
  if (!err) {
    LedgerTx tx(*writer_);
    if (ctx.Done()) err = ctx.Err();
    if (!err) err = fn(tx);
    if (!err && ctx.Done()) err = ctx.Err();
    if (!err) err = writer_->Exec("COMMIT");
    // A store that cannot even roll back is no longer trusted, whatever the first error was.
    if (err && writer_->InTransaction() && writer_->Exec("ROLLBACK") && PassesWrite(err)) {
      err = ErrMetadataUnavailable;
    }
  }
  if (PassesWrite(err)) return err;
  fault_ = core::Is(err, ErrStoreFull) ? ErrMetadataFull : ErrMetadataUnavailable;
  return fault_;
}

std::unique_ptr<LedgerStore> Ledger::Impl::takeReader() {
  {
    core::MutexLock lock(poolMu);
    if (poolClosed_) return nullptr;
    if (!idle_.empty()) {
      std::unique_ptr<LedgerStore> reader = std::move(idle_.back());
      idle_.pop_back();
      return reader;
    }
  }
  core::Result<std::unique_ptr<LedgerStore>> opened =
      LedgerStore::Open(path_, maxBytes_, /*reader=*/true);
  return opened.ok() ? std::move(*opened) : nullptr;
}

void Ledger::Impl::giveBack(std::unique_ptr<LedgerStore> reader) {
  {
    core::MutexLock lock(poolMu);
    if (!poolClosed_ && idle_.size() < kIdleReaders) {
      idle_.push_back(std::move(reader));
      return;
    }
  }
  reader.reset();  // closed outside the lock
}

core::Error Ledger::Impl::read(const core::Context& ctx, const TxFn& fn) {
  if (ctx.Done()) return ctx.Err();
  std::unique_ptr<LedgerStore> reader = takeReader();
  if (!reader) return ErrMetadataUnavailable;
  core::Error err = reader->Exec("BEGIN");
  bool sound = !err;
  if (!err) {
    LedgerTx tx(*reader);
    err = fn(tx);
    sound = !reader->InTransaction() || !reader->Exec(err ? "ROLLBACK" : "COMMIT");
    if (!sound && !err) err = ErrMetadataUnavailable;
  }
  if (sound) {
    giveBack(std::move(reader));
  } else {
    reader.reset();
  }
  return PassesRead(err) ? err : ErrMetadataUnavailable;
}

core::Error Ledger::Impl::close() {
  std::unique_ptr<LedgerStore> writer;
  std::function<void()> unlock;
  {
    core::MutexLock lock(mu);
    if (closed_) return {};
    closed_ = true;
    fault_ = ErrMetadataUnavailable;
    writer = std::move(writer_);
    unlock = std::move(unlock_);
    unlock_ = nullptr;
  }
  std::vector<std::unique_ptr<LedgerStore>> idle;
  {
    core::MutexLock lock(poolMu);
    poolClosed_ = true;
    idle.swap(idle_);
  }
  // The writer closes last: the last connection folds the write-ahead log into the file.
  idle.clear();
  core::Error err = writer ? writer->Close() : core::Error();
  if (unlock) unlock();
  return err;
}

// ---- Operations --------------------------------------------------------------------------------

Ledger::Ledger(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Ledger::~Ledger() { (void)impl_->close(); }

const std::string& Ledger::ID() const { return impl_->id; }

core::Error Ledger::Close() { return impl_->close(); }

core::Result<PreparedSession> Ledger::PrepareCreate(const core::Context& ctx,
                                                    const terminalconnector::Session& session) {
  if (!ledgerSessionValid(session) || session.State != kStateStarting) return ErrInvalidRequest;
  PreparedSession out{false, session};
  core::Error err = impl_->write(ctx, [&](LedgerTx& tx) -> core::Error {
    core::Result<LedgerOperation> op = tx.GetOperation(session.OperationID);
    if (op.ok()) {
      if (op->Owner != session.Owner) return ErrSessionUnavailable;
      if (op->Action != kActionCreate || op->SessionID != session.ID) return ErrInvalidRequest;
      core::Result<terminalconnector::Session> stored = tx.GetSession(session.ID);
      if (!stored.ok()) return stored.error();
      out = PreparedSession{true, std::move(*stored)};
      return {};
    }
    if (!core::Is(op.error(), ErrSessionUnavailable)) return op.error();
    core::Result<terminalconnector::Session> taken = tx.GetSession(session.ID);
    if (taken.ok())
      return taken->Owner != session.Owner ? ErrSessionUnavailable : ErrInvalidRequest;
    if (!core::Is(taken.error(), ErrSessionUnavailable)) return taken.error();
    core::Result<int64_t> active = tx.Count(Bucket::kActive);
    if (!active.ok()) return active.error();
    if (*active >= kMaxActiveSessions) return ErrInputBusy;
    if (core::Error e = tx.PutSession(session)) return e;
    // The creation's outcome is told by the session record; this one stays "unknown".
    return tx.PutOperation(LedgerOperation{.ID = session.OperationID,
                                           .SessionID = session.ID,
                                           .Owner = session.Owner,
                                           .Action = std::string(kActionCreate),
                                           .State = std::string(kOutcomeUnknown),
                                           .Bytes = 0,
                                           .AcceptedAt = session.CreatedAt});
  });
  if (err) return err;
  return out;
}

core::Result<terminalconnector::Session> Ledger::Session(const core::Context& ctx,
                                                         std::string_view id) {
  std::optional<terminalconnector::Session> out;
  core::Error err = impl_->read(ctx, [&](LedgerTx& tx) -> core::Error {
    core::Result<terminalconnector::Session> s = tx.GetSession(id);
    if (!s.ok()) return s.error();
    out = std::move(*s);
    return {};
  });
  if (err) return err;
  return std::move(*out);
}

core::Error Ledger::PutSession(const core::Context& ctx,
                               const terminalconnector::Session& session) {
  if (!ledgerSessionValid(session)) return ErrInvalidRequest;
  return impl_->write(ctx, [&](LedgerTx& tx) -> core::Error {
    core::Result<terminalconnector::Session> stored = tx.GetSession(session.ID);
    if (!stored.ok()) return stored.error();
    if (stored->Owner != session.Owner) return ErrSessionUnavailable;
    bool allowed = stored->OperationID == session.OperationID &&
                   stored->CreatedAt == session.CreatedAt &&
                   (stored->PID == 0 || stored->PID == session.PID) &&
                   (IsActive(*stored) || !IsActive(session)) &&
                   (!stored->ExitCode || stored->ExitCode == session.ExitCode);
    if (!allowed) return ErrInvalidRequest;
    return tx.PutSession(session);
  });
}

core::Result<PreparedEffect> Ledger::PrepareEffect(const core::Context& ctx,
                                                   const LedgerOperation& operation) {
  if (operation.Action == kActionCreate || !ledgerOperationValid(operation) ||
      operation.State != kOutcomeUnknown || operation.Bytes != 0) {
    return ErrInvalidRequest;
  }
  PreparedEffect out{false, operation};
  core::Error err = impl_->write(ctx, [&](LedgerTx& tx) -> core::Error {
    core::Result<terminalconnector::Session> s = tx.GetSession(operation.SessionID);
    if (!s.ok()) return s.error();
    if (s->Owner != operation.Owner) return ErrSessionUnavailable;
    core::Result<LedgerOperation> stored = tx.GetOperation(operation.ID);
    if (!stored.ok()) {
      if (!core::Is(stored.error(), ErrSessionUnavailable)) return stored.error();
      return tx.PutOperation(operation);
    }
    if (stored->Owner != operation.Owner) return ErrSessionUnavailable;
    if (stored->Action != operation.Action || stored->SessionID != operation.SessionID) {
      return ErrInvalidRequest;
    }
    out = PreparedEffect{true, std::move(*stored)};
    return {};
  });
  if (err) return err;
  return out;
}

core::Error Ledger::PutEffect(const core::Context& ctx, const LedgerOperation& operation) {
  if (operation.Action == kActionCreate || !ledgerOperationValid(operation)) {
    return ErrInvalidRequest;
  }
  return impl_->write(ctx, [&](LedgerTx& tx) -> core::Error {
    core::Result<LedgerOperation> stored = tx.GetOperation(operation.ID);
    if (!stored.ok()) return stored.error();
    if (stored->Owner != operation.Owner) return ErrSessionUnavailable;
    bool allowed = stored->Action == operation.Action && stored->SessionID == operation.SessionID &&
                   stored->AcceptedAt == operation.AcceptedAt && operation.Bytes >= stored->Bytes &&
                   (stored->State != kOutcomeDelivered ||
                    (operation.State == kOutcomeDelivered && operation.Bytes == stored->Bytes));
    if (!allowed) return ErrInvalidRequest;
    return tx.PutOperation(operation);
  });
}

core::Result<LedgerOperation> Ledger::Effect(const core::Context& ctx, std::string_view id) {
  std::optional<LedgerOperation> out;
  core::Error err = impl_->read(ctx, [&](LedgerTx& tx) -> core::Error {
    core::Result<LedgerOperation> o = tx.GetOperation(id);
    if (!o.ok()) return o.error();
    out = std::move(*o);
    return {};
  });
  if (err) return err;
  return std::move(*out);
}

core::Result<std::vector<terminalconnector::Session>> Ledger::RecoverActive(
    const core::Context& ctx) {
  std::vector<terminalconnector::Session> lost;
  core::Error err = impl_->write(ctx, [&](LedgerTx& tx) -> core::Error {
    lost.clear();
    core::Result<int64_t> n = tx.Count(Bucket::kActive);
    if (!n.ok()) return n.error();
    if (*n > kMaxActiveSessions) return ErrMetadataUnavailable;
    std::vector<std::string> keys;
    core::Error walked = tx.ForEach(Bucket::kActive, [&](std::string_view key, std::string_view) {
      keys.emplace_back(key);
      return core::Error();
    });
    if (walked) return walked;
    for (const std::string& key : keys) {
      core::Result<terminalconnector::Session> s = tx.GetSession(key);
      if (!s.ok()) return s.error();
      s->State = std::string(kStateLost);
      s->ExitCode.reset();
      s->OutputIncomplete = true;
      // The owner's entry stays as it is; the session is written alone.
      if (core::Error e = tx.Put(Bucket::kSessions, key, core::WriteJsonOrNull(ToJson(*s)))) {
        return e;
      }
      lost.push_back(std::move(*s));
    }
    return tx.ClearActive();
  });
  if (err) return err;
  return lost;
}

core::Result<SessionPage> Ledger::PageSessions(const core::Context& ctx, std::string_view pageToken,
                                               int64_t pageSize, const Scope& owner) {
  if (!owner.Complete() || pageSize < 0 || pageSize > kMaxPageSize ||
      pageToken.size() > kMaxPageTokenBytes) {
    return ErrInvalidRequest;
  }
  size_t limit = static_cast<size_t>(pageSize == 0 ? kDefaultPageSize : pageSize);
  std::optional<std::string> cursor;
  if (!pageToken.empty()) {
    core::Result<std::string> c = ledgerPageCursor(pageToken, owner);
    if (!c.ok()) return c.error();
    cursor = std::move(*c);
  }
  SessionPage page;
  core::Error err = impl_->read(ctx, [&](LedgerTx& tx) -> core::Error {
    page = SessionPage{};
    if (ctx.Done()) return ctx.Err();
    size_t total = 0;
    std::string last;
    bool leftOver = false;
    core::Error walked =
        tx.WalkScope(ledgerScope(owner), cursor,
                     [&](std::string_view order, std::string_view id) -> core::Result<bool> {
                       if (ctx.Done()) return ctx.Err();
                       core::Result<terminalconnector::Session> s = tx.GetSession(id);
                       if (!s.ok()) return s.error();
                       if (s->Owner != owner) return ErrMetadataUnavailable;
                       total += core::WriteJsonOrNull(ToJson(*s)).size();
                       if (page.Sessions.size() < limit && total <= kPageBytes) {
                         page.Sessions.push_back(std::move(*s));
                         last = order;
                         return true;
                       }
                       leftOver = true;
                       return false;
                     });
    if (walked) return walked;
    if (leftOver) {
      // A valid record is far below the budget, so a page always takes at least one.
      if (page.Sessions.empty()) return ErrMetadataUnavailable;
      page.Truncated = page.Sessions.size() < limit;
      page.NextPageToken = ledgerPageToken(owner, last);
    }
    return {};
  });
  if (err) return err;
  return page;
}

// ---- For the driver ----------------------------------------------------------------------------

core::Result<std::string> ledgerMeta(Ledger& ledger, const core::Context& ctx,
                                     std::string_view key) {
  std::string out;
  core::Error err = LedgerAccess::Of(ledger).read(ctx, [&](LedgerTx& tx) -> core::Error {
    core::Result<std::optional<std::string>> v = tx.Get(Bucket::kMeta, key);
    if (!v.ok()) return v.error();
    out = v->value_or("");
    return {};
  });
  if (err) return err;
  return out;
}

core::Result<std::vector<Scope>> ledgerOwners(Ledger& ledger, const core::Context& ctx) {
  std::map<std::string, Scope> owners;
  core::Error err = LedgerAccess::Of(ledger).read(ctx, [&](LedgerTx& tx) -> core::Error {
    owners.clear();
    return tx.ForEach(Bucket::kSessions, [&](std::string_view key, std::string_view) {
      core::Result<terminalconnector::Session> s = tx.GetSession(key);
      if (!s.ok()) return s.error();
      owners.emplace(ledgerScope(s->Owner), s->Owner);
      return core::Error();
    });
  });
  if (err) return err;
  std::vector<Scope> out;
  for (auto& [key, owner] : owners) out.push_back(std::move(owner));
  return out;
}

}  // namespace tessaron::terminalconnector
