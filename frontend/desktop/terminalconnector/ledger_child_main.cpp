// A second process for the ledger's tests:
//   write-loop DIR   records an input and its growing byte count until it is killed, printing
//                    each count once its write has returned
//   open DIR         tries to open the folder and prints the outcome and its milliseconds
//   migrate DIR N    goes through the steps of carrying an older journal over and kills itself
//                    after step N (0: a temporary file left beside, 1: the journal's copy,
//                    2: the store made, 3: the migration committed, 4: the guard written)
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/crypto.h"
#include "core/files.h"
#include "core/time.h"
#include "frontend/desktop/terminalconnector/internal.h"

namespace tc = tessaron::terminalconnector;
namespace core = tessaron::core;

namespace {

const core::Context kCtx;

int Fail(const std::string& what) {
  std::printf("error %s\n", what.c_str());
  std::fflush(stdout);
  return 1;
}

int WriteLoop(const tc::fs::path& dir) {
  auto ledger = tc::openLedger(dir, {});
  if (!ledger.ok()) return Fail(ledger.error().text());
  tc::Ledger& l = **ledger;
  tc::Scope owner{"subject", "company", "device", "grant"};
  std::vector<tc::Session> sessions;
  for (int i = 0; i < 3; ++i) {
    tc::Session s{.ID = core::NewUuidV4().String(),
                  .OperationID = core::NewUuidV4().String(),
                  .Owner = owner,
                  .State = std::string(tc::kStateStarting),
                  .CreatedAt = core::SystemClock().Now()};
    if (auto p = l.PrepareCreate(kCtx, s); !p.ok()) return Fail(p.error().text());
    s.State = std::string(tc::kStateRunning);
    s.PID = 1000 + i;
    if (core::Error err = l.PutSession(kCtx, s)) return Fail(err.text());
    sessions.push_back(s);
  }
  tc::LedgerOperation op{.ID = core::NewUuidV4().String(),
                         .SessionID = sessions[0].ID,
                         .Owner = owner,
                         .Action = std::string(tc::kActionInput),
                         .State = std::string(tc::kOutcomeUnknown),
                         .AcceptedAt = core::SystemClock().Now()};
  if (auto p = l.PrepareEffect(kCtx, op); !p.ok()) return Fail(p.error().text());
  std::printf("op %s\n", op.ID.c_str());
  std::fflush(stdout);
  for (int64_t bytes = 1; bytes <= tc::kMaxEffectBytes; ++bytes) {
    op.Bytes = bytes;
    if (core::Error err = l.PutEffect(kCtx, op)) return Fail(err.text());
    std::printf("%lld\n", static_cast<long long>(bytes));
    std::fflush(stdout);
  }
  return 0;
}

int Open(const tc::fs::path& dir) {
  auto started = std::chrono::steady_clock::now();
  auto ledger = tc::openLedger(dir, {});
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::printf("%s\n%lld\n", ledger.ok() ? "opened" : ledger.error().text().c_str(),
              static_cast<long long>(took.count()));
  std::fflush(stdout);
  return ledger.ok() ? 0 : 1;
}

int Migrate(const tc::fs::path& dir, int step) {
  auto stopAfter = [step](int done) {
    if (done == step) ::raise(SIGKILL);
  };
  auto unlock = tc::lockDirectory(dir);
  if (!unlock.ok()) return Fail(unlock.error().text());
  auto journal = tc::ledgerReadFile(dir / tc::kGuardFile);
  tc::LedgerLoad load{.journal = tc::LedgerLoad::Journal::kLegacy};
  if (!journal.ok() || tc::ledgerDecode(journal->content, &load.legacy)) return Fail("journal");
  // A replacement interrupted before its move leaves its temporary file.
  if (core::Error err = core::WriteFileAtomic(dir / (std::string(tc::kTempPrefix) + "partial"),
                                              journal->content.substr(0, 10))) {
    return Fail(err.text());
  }
  stopAfter(0);
  if (tc::ledgerAtomicFile(dir / tc::kBackupFile, journal->content)) return Fail("backup");
  load.backupPresent = true;
  stopAfter(1);
  auto ledger = tc::openLedgerDB(dir / tc::kStoreFile, core::NewUuidV4().String(), true);
  if (!ledger.ok()) return Fail(ledger.error().text());
  stopAfter(2);
  if (core::Error err = tc::LedgerAccess::Of(**ledger).write(
          kCtx, [&](tc::LedgerTx& tx) { return tc::ledgerMigrate(tx, load); })) {
    return Fail(err.text());
  }
  stopAfter(3);
  tc::LedgerGuard guard{.Version = 2, .LedgerID = (*ledger)->ID()};
  if (tc::ledgerAtomicFile(dir / tc::kGuardFile, core::WriteJsonOrNull(tc::ToJson(guard)))) {
    return Fail("guard");
  }
  stopAfter(4);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "write-loop") == 0) return WriteLoop(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "open") == 0) return Open(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "migrate") == 0)
    return Migrate(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: %s write-loop|open DIR | migrate DIR STEP\n", argv[0]);
  return 2;
}
