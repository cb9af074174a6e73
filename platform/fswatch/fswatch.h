// File-change notification for single folders: a Notifier watches the entries of each folder it
// is given (not the folders below it) and delivers, in the order they happened, one Event per
// change with the changed path and its kinds, and the errors of its reader on the same stream.
// On Linux one Notifier is one inotify instance, read by a task of its own.
//
//   auto n = fswatch::Notifier::New();
//   if (core::Error err = (*n)->Add("/home/ana/Reports")) ...   // a folder, never a link
//   for (;;) {
//     core::Result<fswatch::Event> ev = (*n)->Next(ctx);
//     if (!ev.ok()) { if (ctx.Done() || core::Is(ev.error(), fswatch::ErrClosed)) break;
//                     continue; }                                 // a reader error: go on
//     ... ev->Path, ev->Has(fswatch::kWrite) ...
//   }
//
// Kinds: a new entry or one moved in is kCreate; data written or a file closed after writing,
// kWrite; an entry deleted, kRemove; an entry moved away (its old name), kRename; permissions,
// owner, times or links changed, kAttribute. A watched folder that is deleted, moved or
// unmounted gives kRemove with its own path, and its watch is then forgotten. kOverflow, with an
// empty path, says events were lost (the kernel's queue overflowed); a reader rescans.
//
// Limits: Add fails with the system's error; EMFILE, ENFILE and ENOSPC (the per-user watch limit,
// fs.inotify.max_user_watches) mean the system has no more watches to give. A link is refused
// (ENOTDIR), so a watch never follows one.
//
// Thread-safety: every method may be called from any thread. Add and Remove never wait for the
// reader or for a consumer to take events, so they may be called under a lock that the consumer
// also takes. Events wait in a bounded queue; while it is full the reader stops reading and the
// kernel keeps the events, until it overflows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"

namespace tessaron::fswatch {

extern const core::Error ErrClosed;      // "fswatch: notifier is closed"
extern const core::Error ErrNotWatched;  // "fswatch: folder is not watched"

enum Op : uint32_t {
  kCreate = 1u << 0,
  kWrite = 1u << 1,
  kRemove = 1u << 2,
  kRename = 1u << 3,
  kAttribute = 1u << 4,
  kOverflow = 1u << 5,
};

struct Event {
  std::string Path;  // the folder as added, joined with the entry's name; "" for kOverflow
  uint32_t Ops = 0;
  bool Has(Op op) const { return (Ops & op) != 0; }
};

// "CREATE|WRITE", in the order of Op; "" for none.
std::string OpsString(uint32_t ops);

inline constexpr size_t kDefaultQueueCapacity = 4096;

class Notifier {
 public:
  // The inotify instance and its reader task. Fails with the system's error (EMFILE when the
  // per-user instance limit is reached).
  static core::Result<std::unique_ptr<Notifier>> New(size_t queueCapacity = kDefaultQueueCapacity);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Watches the entries of one folder, reporting paths under the folder's cleaned text. Adding a
  // folder again keeps one watch. Errors: "inotify_add_watch PATH: …" with its errno
  // (core::ErrNotExist for a missing folder), ErrClosed.
  core::Error Add(std::string_view dir);
  // Ends the watch of a folder added before: ErrNotWatched when it is not (or no longer) watched.
  core::Error Remove(std::string_view dir);
  // The next event or reader error. ErrClosed once the notifier is closed or its reader ended;
  // the context's error when ctx ends first.
  core::Result<Event> Next(const core::Context& ctx);
  // Stops the reader, ends every watch and releases the instance; later calls of Next fail with
  // ErrClosed. A second Close returns no error.
  core::Error Close();

  // The number of folders watched.
  size_t WatchCount() const;

  struct Impl;

 private:
  explicit Notifier(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaron::fswatch
