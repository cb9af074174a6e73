#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include "core/crypto.h"
#include "core/filepath.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/terminaldevice/internal.h"
#include "frontend/desktop/terminaldevice/terminaldevice.h"

namespace tessaron::terminaldevice {

const core::Error ErrInvalidArtifact = core::Error::New("invalid terminal artifact");

namespace {

// The system's table of media types by extension, read once (bounded: it is a system file,
// but nothing read from disk is trusted to be small).
constexpr const char* kMimeTypesFile = "/etc/mime.types";
constexpr size_t kMaxMimeTypesBytes = 4 << 20;

using MimeTable = std::map<std::string, std::string, std::less<>>;

MimeTable loadMimeTable() {
  MimeTable table;
  auto text = core::ReadFileBounded(kMimeTypesFile, kMaxMimeTypesBytes);
  if (!text.ok()) return table;
  for (std::string_view line : core::Split(*text, '\n')) {
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::string_view type;
    size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
      size_t end = at;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') {
        ++end;
      }
      if (end == at) break;
      std::string_view word = line.substr(at, end - at);
      at = end;
      if (type.empty()) {
        type = word;
      } else {
        table.emplace("." + core::ToLower(word), std::string(type));
      }
    }
  }
  return table;
}

const MimeTable& mimeTable() {
  static const MimeTable table = loadMimeTable();
  return table;
}

bool tokenChar(char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!tokenChar(c)) return false;
  }
  return true;
}

// The bare type of a media type text, lower case, its parameters dropped.
std::optional<std::string> bareMediaType(std::string_view text) {
  std::string_view type = core::TrimSpace(text.substr(0, text.find(';')));
  size_t slash = type.find('/');
  std::string_view major = type.substr(0, slash);
  if (!isToken(major)) return std::nullopt;
  if (slash != std::string_view::npos && !isToken(type.substr(slash + 1))) return std::nullopt;
  return core::ToLower(type);
}

struct Look {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  bool operator==(const Look& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// The file at path itself (a link is not followed): a regular file within the bound.
std::optional<Look> look(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > kMaxArtifactBytes) return std::nullopt;
  return Look{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

}  // namespace

std::optional<std::string> mediaTypeFor(std::string_view path) {
  std::string ext;
  if (size_t dot = path.rfind('.'); dot != std::string_view::npos) {
    std::string_view tail = path.substr(dot);
    if (tail.find_first_of("/\\") == std::string_view::npos) ext = core::ToLower(tail);
  }
  const MimeTable& table = mimeTable();
  auto it = ext.empty() ? table.end() : table.find(ext);
  return bareMediaType(it == table.end() ? kDefaultMediaType : std::string_view(it->second));
}

core::Result<ArtifactFile> readArtifact(std::string_view path,
                                        const std::function<void()>& afterRead) {
  if (!core::filepath::IsAbs(path) || path.find('\0') != std::string_view::npos)
    return ErrInvalidArtifact;
  std::string file(path);
  auto before = look(file);
  if (!before) return ErrInvalidArtifact;
  // No link is followed and a pipe or device is refused without waiting on it; the read stops
  // one byte past the bound.
  auto content = core::ReadFileBounded(file, kMaxArtifactBytes);
  if (!content.ok()) return ErrInvalidArtifact;
  if (afterRead) afterRead();
  auto after = look(file);
  // The same file, of the size read and not modified since the first look.
  if (!after || !(*after == *before) || static_cast<off_t>(content->size()) != before->size) {
    return ErrInvalidArtifact;
  }
  auto mediaType = mediaTypeFor(path);
  if (!mediaType) return ErrInvalidArtifact;
  ArtifactFile out;
  out.Name = core::filepath::Base(path);
  out.MediaType = std::move(*mediaType);
  out.SHA256 = core::Sha256Hex(*content);
  out.Content = std::move(*content);
  return out;
}

core::Result<ArtifactFile> ReadArtifact(std::string_view path) { return readArtifact(path, {}); }

}  // namespace tessaron::terminaldevice
