// The relauncher's readers of /proc: a process's identity from /proc/PID/status and its
// environment from /proc/PID/environ. Plain C++ with no other dependency, so the program that
// runs elevated stays small enough to audit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relauncher {

// The largest /proc file read, in bytes.
inline constexpr size_t kMaxProcBytes = 1 << 20;

struct ProcIdentity {
  uid_t uid[4] = {};  // real, effective, saved, file system
  gid_t gid[4] = {};
  std::vector<gid_t> groups;  // sorted, each once
  uint64_t cap_eff = 0;
  uint64_t cap_prm = 0;
};

// The Uid, Gid, Groups, CapEff and CapPrm lines of a status file. Nullopt when one of them is
// missing, repeated or malformed.
std::optional<ProcIdentity> ParseStatus(std::string_view text);

// NUL-separated NAME=value entries; an entry without "=" or with an empty name is skipped, and
// the first of a repeated name is kept (as getenv finds it).
std::map<std::string, std::string> ParseEnviron(std::string_view text);

// The whole of a file of at most limit bytes (nullopt on any failure, or when it is larger).
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit = kMaxProcBytes);

}  // namespace relauncher
