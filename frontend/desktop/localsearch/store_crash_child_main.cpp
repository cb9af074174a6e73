// A child for the crash test: writes one batch of 24 documents, then a second one during which
// it kills itself with SIGKILL at a chosen write to the write-ahead log, half-way through that
// write (a torn write, as a power cut leaves it). When the second batch commits before the
// chosen write, it is killed right after.
//
//   localsearch_store_crash_child DBPATH WRITE_NUMBER
//
// It prints "first" once the first batch committed and "armed" before the second begins.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace {

namespace ls = tessaron::localsearch;

// The default VFS as it stood before the shim was registered; main sets it first, since shimOpen
// forwards each open to it.
sqlite3_vfs* g_real = nullptr;
// One-based: 1 kills at the first log write after arming. atol turns text that is not a number
// into 0, which also kills at that first write.
long g_killAt = 0;
long g_walWrites = 0;
bool g_armed = false;

// SQLite hands out one block of szOsFile bytes per file and knows it only as sqlite3_file*, so
// base must stay the first member for the casts to hold. The real VFS's own file object lies in
// the same block, right behind this struct.
struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool wal;
};

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

int shimClose(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int shimRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  return real(f)->pMethods->xRead(real(f), p, n, off);
}
// The order of the tests matters: the counter moves only for log files and only once armed. With
// g_killAt 3, two log writes pass whole; the third, if 4096 bytes long, puts down 2048 and the
// process dies.
int shimWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  if (reinterpret_cast<ShimFile*>(f)->wal && g_armed && ++g_walWrites >= g_killAt) {
    // The half goes through the real xWrite, so the operating system already holds it when the
    // process dies.
    real(f)->pMethods->xWrite(real(f), p, n / 2, off);
    ::kill(::getpid(), SIGKILL);
  }
  return real(f)->pMethods->xWrite(real(f), p, n, off);
}
int shimTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return real(f)->pMethods->xTruncate(real(f), size);
}
int shimSync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int shimFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int shimLock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int shimUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int shimCheckReservedLock(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int shimFileControl(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int shimSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int shimDeviceCharacteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int shimShmMap(sqlite3_file* f, int pg, int sz, int extend, void volatile** pp) {
  return real(f)->pMethods->xShmMap(real(f), pg, sz, extend, pp);
}
int shimShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void shimShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int shimShmUnmap(sqlite3_file* f, int deleteFlag) {
  return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
int shimFetch(sqlite3_file* f, sqlite3_int64 off, int amt, void** pp) {
  return real(f)->pMethods->xFetch(real(f), off, amt, pp);
}
int shimUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return real(f)->pMethods->xUnfetch(real(f), off, p);
}

// Filled by position, so the order must match SQLite's struct. Version 3 announces the
// shared-memory methods, which write-ahead logging uses, and xFetch/xUnfetch; the real file must
// offer them too.
sqlite3_io_methods g_methods = {3,
                                shimClose,
                                shimRead,
                                shimWrite,
                                shimTruncate,
                                shimSync,
                                shimFileSize,
                                shimLock,
                                shimUnlock,
                                shimCheckReservedLock,
                                shimFileControl,
                                shimSectorSize,
                                shimDeviceCharacteristics,
                                shimShmMap,
                                shimShmLock,
                                shimShmBarrier,
                                shimShmUnmap,
                                shimFetch,
                                shimUnfetch};

// SQLite calls xClose after a failed open if pMethods is set, so the shim sets its table only when
// the real file has one.
int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* s = reinterpret_cast<ShimFile*>(f);
  s->real = reinterpret_cast<sqlite3_file*>(s + 1);
  s->wal = (flags & SQLITE_OPEN_WAL) != 0;
  int rc = g_real->xOpen(g_real, name, s->real, flags, outFlags);
  s->base.pMethods = s->real->pMethods != nullptr ? &g_methods : nullptr;
  return rc;
}

// SQLite keeps the pointer it is given at registration, so this must live as long as the process.
sqlite3_vfs g_shim;

// The prefix keeps the batches' IDs apart ("a-0" to "a-23", then "b-0" onwards), while both share
// the tokens INV-1000 to INV-1023. The text is the same on each run. For i=1, c=2, w=0 the word
// index is (7+6+0)%10=3, "invoice", followed by "a65" from 31+34+0.
std::vector<ls::UpsertItem> batch(const std::string& prefix) {
  static const char* const words[] = {"quarterly", "revenue", "forecast", "invoice",  "shipment",
                                      "budget",    "review",  "schedule", "approved", "delayed"};
  std::vector<ls::UpsertItem> items;
  for (int i = 0; i < 24; ++i) {
    ls::UpsertItem item;
    item.Document.ID = prefix + "-" + std::to_string(i);
    item.Document.Title = "Document " + item.Document.ID;
    item.Document.EntityTokens = "INV-" + std::to_string(1000 + i);
    for (int c = 0; c < 3; ++c) {
      ls::ChunkRecord chunk;
      std::string body;
      for (int w = 0; body.size() < 1500; ++w) {
        body += words[(i * 7 + c * 3 + w) % 10];
        body += " " + prefix + std::to_string(i * 31 + c * 17 + w) + " ";
      }
      chunk.Body = body;
      item.Chunks.push_back(chunk);
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DBPATH WRITE_NUMBER\n", argv[0]);
    return 2;
  }
  g_killAt = std::atol(argv[2]);
  g_real = sqlite3_vfs_find(nullptr);
  // The copy keeps the real VFS's other entry points, such as delete and access; only opening is
  // diverted.
  g_shim = *g_real;
  g_shim.zName = "crash-shim";
  g_shim.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real->szOsFile;
  g_shim.xOpen = shimOpen;
  // The 1 makes the shim the default, so connections that name no VFS go through it.
  sqlite3_vfs_register(&g_shim, 1);

  auto ctx = tessaron::core::Context::Background();
  auto store = ls::OpenStore(ctx, {.DBPath = argv[1], .TenantID = "t", .SubjectID = "s"});
  if (!store.ok()) {
    std::fprintf(stderr, "%s\n", store.error().text().c_str());
    return 1;
  }
  if (auto err = (*store)->UpsertBatch(ctx, batch("a"))) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }
  std::printf("first\narmed\n");
  // SIGKILL runs no exit handlers, so text still buffered for a pipe would be lost.
  std::fflush(stdout);
  // Set only now so that WRITE_NUMBER leaves out the log writes of opening and of the first batch.
  g_armed = true;
  (void)(*store)->UpsertBatch(ctx, batch("b"));
  ::kill(::getpid(), SIGKILL);
  // The kill comes before the store's destructor could run Close, which would checkpoint and
  // truncate the log.
  return 3;
}
