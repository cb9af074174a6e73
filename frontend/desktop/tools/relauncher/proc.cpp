#include "frontend/desktop/tools/relauncher/proc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace relauncher {

namespace {

// Splits on blanks and tabs.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

template <typename T>
bool decimal(std::string_view s, T* out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if (v > static_cast<uint64_t>(static_cast<T>(-1))) return false;
  *out = static_cast<T>(v);
  return true;
}

bool hex64(std::string_view s, uint64_t* out) {
  if (s.empty() || s.size() > 16) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out, 16);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::optional<ProcIdentity> ParseStatus(std::string_view text) {
  ProcIdentity id;
  bool seen_uid = false, seen_gid = false, seen_groups = false, seen_eff = false, seen_prm = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    auto values = fields(line.substr(colon + 1));
    if (key == "Uid" || key == "Gid") {
      bool& seen = key == "Uid" ? seen_uid : seen_gid;
      if (seen || values.size() != 4) return std::nullopt;
      seen = true;
      for (size_t i = 0; i < 4; ++i) {
        bool ok = key == "Uid" ? decimal(values[i], &id.uid[i]) : decimal(values[i], &id.gid[i]);
        if (!ok) return std::nullopt;
      }
    } else if (key == "Groups") {
      if (seen_groups) return std::nullopt;
      seen_groups = true;
      for (auto v : values) {
        gid_t g = 0;
        if (!decimal(v, &g)) return std::nullopt;
        id.groups.push_back(g);
      }
      std::sort(id.groups.begin(), id.groups.end());
      id.groups.erase(std::unique(id.groups.begin(), id.groups.end()), id.groups.end());
    } else if (key == "CapEff" || key == "CapPrm") {
      bool& seen = key == "CapEff" ? seen_eff : seen_prm;
      if (seen || values.size() != 1) return std::nullopt;
      seen = true;
      if (!hex64(values[0], key == "CapEff" ? &id.cap_eff : &id.cap_prm)) return std::nullopt;
    }
  }
  if (!seen_uid || !seen_gid || !seen_groups || !seen_eff || !seen_prm) return std::nullopt;
  return id;
}

std::map<std::string, std::string> ParseEnviron(std::string_view text) {
  std::map<std::string, std::string> env;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\0', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return std::nullopt;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace relauncher
