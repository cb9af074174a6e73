// The Linux notifier: one inotify instance, an eventfd that wakes its reader for shut-down, and
// a bounded queue between the reader and the consumer.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/mutex.h"
#include "core/task.h"
#include "platform/fswatch/fswatch.h"

namespace tessaron::fswatch {

const core::Error ErrClosed = core::Error::New("fswatch: notifier is closed");
const core::Error ErrNotWatched = core::Error::New("fswatch: folder is not watched");

std::string OpsString(uint32_t ops) {
  static constexpr std::pair<Op, const char*> kNames[] = {
      {kCreate, "CREATE"}, {kWrite, "WRITE"},         {kRemove, "REMOVE"},
      {kRename, "RENAME"}, {kAttribute, "ATTRIBUTE"}, {kOverflow, "OVERFLOW"}};
  std::string out;
  for (const auto& [op, name] : kNames) {
    if ((ops & op) == 0) continue;
    if (!out.empty()) out += '|';
    out += name;
  }
  return out;
}

namespace {

// Changes of the folder's entries, and of the folder itself. A link is never followed and
// anything but a folder is refused, so a watch always lies on the folder that was meant.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE |
                                IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW;

uint32_t OpsOf(uint32_t mask) {
  uint32_t ops = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= kCreate;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) ops |= kWrite;
  if (mask & IN_DELETE) ops |= kRemove;
  if (mask & IN_MOVED_FROM) ops |= kRename;
  if (mask & IN_ATTRIB) ops |= kAttribute;
  return ops;
}

}  // namespace

struct Notifier::Impl {
  struct Item {
    Event event;
    core::Error err;
  };

  size_t capacity = kDefaultQueueCapacity;

  // Guards the instance's descriptor and the watch tables; never held across a wait.
  mutable core::Mutex watchMu;
  int fd TESSARON_GUARDED_BY(watchMu) = -1;
  std::unordered_map<int, std::string> pathOf TESSARON_GUARDED_BY(watchMu);
  std::unordered_map<std::string, int> wdOf TESSARON_GUARDED_BY(watchMu);

  int wakeFd = -1;  // read only by the reader; written to wake it

  core::Mutex queueMu;
  core::CondVar queueCv;
  std::deque<Item> queue TESSARON_GUARDED_BY(queueMu);
  bool closed TESSARON_GUARDED_BY(queueMu) = false;      // Close was called
  bool readerDone TESSARON_GUARDED_BY(queueMu) = false;  // the reader has ended

  core::Task reader;

  ~Impl() {
    if (fd >= 0) ::close(fd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void wake() {
    uint64_t one = 1;
    ssize_t n = ::write(wakeFd, &one, sizeof one);
    (void)n;  // a full counter still wakes the reader
  }

  // Translates one buffer of inotify records.
  void translateLocked(const char* buf, size_t len, std::vector<Event>& out)
      TESSARON_REQUIRES(watchMu) {
    size_t off = 0;
    while (off + sizeof(inotify_event) <= len) {
      inotify_event header;
      std::memcpy(&header, buf + off, sizeof header);
      const inotify_event* ev = &header;
      const char* rawName = buf + off + sizeof(inotify_event);
      off += sizeof(inotify_event) + ev->len;
      if (off > len) break;  // the kernel never splits a record; a short one is not read
      if (ev->mask & IN_Q_OVERFLOW) {
        out.push_back(Event{"", kOverflow});
        continue;
      }
      auto found = pathOf.find(ev->wd);
      if (found == pathOf.end()) continue;  // a watch removed since the kernel queued this
      std::string name = ev->len > 0 ? std::string(rawName, ::strnlen(rawName, ev->len)) : "";
      if (name.empty() && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
        out.push_back(Event{found->second, kRemove});
        // A folder moved away is still watched by the kernel under a name we no longer know;
        // its watch ends here. The IN_IGNORED that follows finds no path and is dropped.
        if (ev->mask & IN_MOVE_SELF) ::inotify_rm_watch(fd, ev->wd);
        wdOf.erase(found->second);
        pathOf.erase(found);
        continue;
      }
      uint32_t ops = OpsOf(ev->mask);
      if (ops == 0) continue;
      std::string path = name.empty() ? found->second : core::filepath::Join({found->second, name});
      out.push_back(Event{std::move(path), ops});
    }
  }

  // Queues one item, waiting while the queue is full. False when the reader should end.
  bool push(Item item, const core::Context& ctx) {
    core::MutexLock lock(queueMu);
    while (queue.size() >= capacity && !closed && !ctx.Done()) queueCv.Wait(queueMu);
    if (closed || ctx.Done()) return false;
    queue.push_back(std::move(item));
    queueCv.NotifyAll();
    return true;
  }

  void read(const core::Context& ctx) {
    core::ScopedOnDone onDone(ctx, [this] {
      wake();
      core::MutexLock lock(queueMu);
      queueCv.NotifyAll();
    });
    int inotifyFd;
    {
      core::MutexLock lock(watchMu);
      inotifyFd = fd;
    }
    std::vector<char> buf(64 * 1024);
    std::vector<Event> events;
    bool running = true;
    while (running && !ctx.Done()) {
      pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        push(Item{{}, core::Annotate("fswatch: poll", core::ErrnoError(errno))}, ctx);
        break;
      }
      if (fds[1].revents != 0 || ctx.Done()) break;
      if (fds[0].revents & (POLLNVAL | POLLERR)) break;
      if ((fds[0].revents & POLLIN) == 0) continue;
      ssize_t len = ::read(inotifyFd, buf.data(), buf.size());
      if (len < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        push(Item{{}, core::Annotate("fswatch: read", core::ErrnoError(errno))}, ctx);
        break;
      }
      events.clear();
      {
        core::MutexLock lock(watchMu);
        translateLocked(buf.data(), static_cast<size_t>(len), events);
      }
      for (auto& ev : events) {
        if (!push(Item{std::move(ev), {}}, ctx)) {
          running = false;
          break;
        }
      }
    }
    core::MutexLock lock(queueMu);
    readerDone = true;
    queueCv.NotifyAll();
  }
};

Notifier::Notifier(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Notifier::~Notifier() { (void)Close(); }

core::Result<std::unique_ptr<Notifier>> Notifier::New(size_t queueCapacity) {
  auto impl = std::make_shared<Impl>();
  impl->capacity = queueCapacity > 0 ? queueCapacity : kDefaultQueueCapacity;
  {
    core::MutexLock lock(impl->watchMu);
    impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->fd < 0) return core::Annotate("inotify_init1", core::ErrnoError(errno));
  }
  impl->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->wakeFd < 0) return core::Annotate("eventfd", core::ErrnoError(errno));
  impl->reader.Start(core::Context::Background(), "fswatch-reader",
                     [impl](const core::Context& ctx) { impl->read(ctx); });
  return std::unique_ptr<Notifier>(new Notifier(std::move(impl)));
}

core::Error Notifier::Add(std::string_view dir) {
  std::string path = core::filepath::Clean(dir);
  if (dir.empty() || path.find('\0') != std::string::npos) {
    return core::PathError("inotify_add_watch", dir, EINVAL);
  }
  core::MutexLock lock(impl_->watchMu);
  if (impl_->fd < 0) return ErrClosed;
  int wd = ::inotify_add_watch(impl_->fd, path.c_str(), kWatchMask);
  if (wd < 0) return core::PathError("inotify_add_watch", path, errno);
  // The same folder under another spelling (a bind mount) shares the kernel's watch.
  auto old = impl_->pathOf.find(wd);
  if (old != impl_->pathOf.end() && old->second != path) impl_->wdOf.erase(old->second);
  impl_->pathOf[wd] = path;
  impl_->wdOf[path] = wd;
  return core::Error();
}

core::Error Notifier::Remove(std::string_view dir) {
  std::string path = core::filepath::Clean(dir);
  core::MutexLock lock(impl_->watchMu);
  if (impl_->fd < 0) return ErrClosed;
  auto found = impl_->wdOf.find(path);
  if (found == impl_->wdOf.end()) return core::Errorf("%w: %s", ErrNotWatched, path);
  int wd = found->second;
  impl_->wdOf.erase(found);
  impl_->pathOf.erase(wd);
  if (::inotify_rm_watch(impl_->fd, wd) != 0)
    return core::PathError("inotify_rm_watch", path, errno);
  return core::Error();
}

core::Result<Event> Notifier::Next(const core::Context& ctx) {
  core::ScopedOnDone onDone(ctx, [impl = impl_.get()] {
    core::MutexLock lock(impl->queueMu);
    impl->queueCv.NotifyAll();
  });
  core::MutexLock lock(impl_->queueMu);
  while (impl_->queue.empty() && !impl_->closed && !impl_->readerDone && !ctx.Done()) {
    impl_->queueCv.Wait(impl_->queueMu);
  }
  if (ctx.Done()) return ctx.Err();
  if (impl_->closed || impl_->queue.empty()) return ErrClosed;
  Impl::Item item = std::move(impl_->queue.front());
  impl_->queue.pop_front();
  impl_->queueCv.NotifyAll();
  if (item.err) return item.err;
  return std::move(item.event);
}

core::Error Notifier::Close() {
  {
    core::MutexLock lock(impl_->queueMu);
    if (impl_->closed) return core::Error();
    impl_->closed = true;
    impl_->queue.clear();
    impl_->queueCv.NotifyAll();
  }
  impl_->reader.Stop();
  core::MutexLock lock(impl_->watchMu);
  int fd = impl_->fd;
  impl_->fd = -1;
  impl_->pathOf.clear();
  impl_->wdOf.clear();
  if (::close(fd) != 0) return core::Annotate("fswatch: close", core::ErrnoError(errno));
  return core::Error();
}

size_t Notifier::WatchCount() const {
  core::MutexLock lock(impl_->watchMu);
  return impl_->pathOf.size();
}

}  // namespace tessaron::fswatch
