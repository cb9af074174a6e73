// What the gateway's files share: the unnamed temporary files of staged uploads and content
// pages, the fence's context as an entry keeps it, the deps' clock, and the status errors the
// gateway makes.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/views/views.h"

namespace tessaron::views::internal {

// A temporary file with no name in the folder: made with O_TMPFILE where the folder allows it,
// otherwise made with a random name that is removed at once. Where that removal fails, `path`
// keeps the name, which goes when the file does. Closes itself.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
};
// In the system's temporary folder ($TMPDIR, else /tmp), owner-only (0600), with the name
// `prefix` + random + `suffix` when it needs one.
core::Result<std::shared_ptr<TempFile>> CreateUnnamedTemp(std::string_view prefix,
                                                          std::string_view suffix);
// All of data at offset; false on a failed write.
bool WriteAllAt(int fd, std::string_view data, int64_t offset);

core::Clock& ClockOf(const Deps& deps);

// The fence's context at the moment an entry is made (none without a fence), and whether the
// fence was paused or its context had already ended then.
struct FenceScope {
  std::optional<core::Context> ctx;
  bool closed = false;
};
FenceScope ReadFence(const Deps& deps);
// An entry's scope is alive while it has none or its context has not ended.
inline bool ScopeAlive(const std::optional<core::Context>& scope) {
  return !scope || !scope->Done();
}

core::Error Status(grpc::StatusCode code, std::string_view message);

}  // namespace tessaron::views::internal
