/*
 * Makes temporary files that keep no name in their folder, writes whole buffers into them at given
 * offsets, and reads the clock and the fence out of Deps. CreateUnnamedTemp hands its descriptor
 * to a TempFile, whose destructor closes it, so the bytes last as long as the last shared pointer
 * to it. ReadFence takes one snapshot and derives both of its results from it.
 */
#include "frontend/desktop/views/internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "backend/grpccall/grpccall.h"
#include "core/files.h"

namespace tessaron::views::internal {

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

core::Result<std::shared_ptr<TempFile>> CreateUnnamedTemp(std::string_view prefix,
                                                          std::string_view suffix) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return std::make_shared<TempFile>(fd, std::string());
  // mkostemps wants the six X directly before the suffix and overwrites them in `name`, so the
  // unlink below sees the real path.
  std::string name = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);  // 0600
  if (fd < 0) return core::ErrnoError(errno);
  std::string keep;
  if (::unlink(name.c_str()) != 0) keep = name;
  return std::make_shared<TempFile>(fd, std::move(keep));
}

bool WriteAllAt(int fd, std::string_view data, int64_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    // An interrupted write consumed nothing and is tried again; a result of 0 counts as failure,
    // so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return true;
}

core::Clock& ClockOf(const Deps& deps) { return deps.clock ? *deps.clock : core::SystemClock(); }

FenceScope ReadFence(const Deps& deps) {
  FenceScope out;
  if (deps.fence == nullptr) return out;
  connection::RpcScope::State st = deps.fence->current();
  out.ctx = st.ctx;
  out.closed = st.paused || st.ctx.Done();
  return out;
}

core::Error Status(grpc::StatusCode code, std::string_view message) {
  return grpccall::StatusError(grpc::Status(code, std::string(message)));
}

}  // namespace tessaron::views::internal
