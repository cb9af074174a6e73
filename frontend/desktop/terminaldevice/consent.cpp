#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/terminaldevice/internal.h"
#include "frontend/desktop/terminaldevice/terminaldevice.h"

namespace tessaron::terminaldevice {

namespace fs = std::filesystem;

const core::Error ErrConsentUnavailable = core::Error::New("terminal consent is unavailable");

namespace {

// 32 hexadecimal digits with hyphens allowed only at the canonical places.
std::optional<core::Uuid> parseHexUuid(std::string_view text, bool hyphens) {
  core::Uuid out;
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = core::HexDigitValue(text[i]);
    if (v < 0 || digit >= 32) return std::nullopt;
    if (digit % 2 == 0) {
      out.bytes[digit / 2] = static_cast<uint8_t>(v << 4);
    } else {
      out.bytes[digit / 2] |= static_cast<uint8_t>(v);
    }
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return out;
}

bool validCanonicalUuid(std::string_view text) {
  auto id = parseUuidAnyForm(text);
  return id && !id->IsNil() && id->String() == text;
}

}  // namespace

std::optional<core::Uuid> parseUuidAnyForm(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  switch (text.size()) {
    case 36:
      return parseHexUuid(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parseHexUuid(text.substr(1, 36), true);
    case 45:
      if (!core::EqualFold(text.substr(0, kUrn.size()), kUrn)) return std::nullopt;
      return parseHexUuid(text.substr(kUrn.size()), true);
    case 32:
      return parseHexUuid(text, false);
    default:
      return std::nullopt;
  }
}

bool validConsentEpoch(std::string_view text) { return validCanonicalUuid(text); }

bool validLedgerID(std::string_view text) { return text.empty() || validCanonicalUuid(text); }

core::Result<std::string> decodeConsent(std::string_view text) {
  if (text.size() > kMaxConsentBytes) return ErrConsentUnavailable;
  // The parser refuses a name given twice; names that differ only in case are caught below.
  auto parsed = core::ParseJson(text, {.refuse_duplicate_keys = true, .max_depth = 8});
  if (!parsed.ok() || !parsed->is_object()) return ErrConsentUnavailable;
  const core::Json* version = nullptr;
  const core::Json* epoch = nullptr;
  for (const auto& [key, value] : parsed->items()) {
    const core::Json** slot = nullptr;
    if (core::EqualFold(key, "version")) {
      slot = &version;
    } else if (core::EqualFold(key, "epoch")) {
      slot = &epoch;
    }
    if (slot == nullptr || *slot != nullptr) return ErrConsentUnavailable;
    *slot = &value;
  }
  if (version == nullptr || epoch == nullptr) return ErrConsentUnavailable;
  if (!version->is_number_integer() || version->get<int64_t>() != 1) return ErrConsentUnavailable;
  if (!epoch->is_string()) return ErrConsentUnavailable;
  std::string value = epoch->get<std::string>();
  if (!validConsentEpoch(value)) return ErrConsentUnavailable;
  return value;
}

std::string encodeConsent(std::string_view epoch) {
  core::Json j = core::Json::object();
  j["epoch"] = std::string(epoch);
  j["version"] = 1;
  return core::WriteJsonOrNull(j);
}

ConsentStore::ConsentStore(fs::path directory) : directory_(std::move(directory)) {}

core::Result<std::string> ConsentStore::Current() {
  core::MutexLock lock(mu_);
  fs::path path = directory_ / kConsentFileName;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxConsentBytes) {
    return ErrConsentUnavailable;
  }
  // The read itself is bounded and follows no link, should the file be swapped after the look.
  auto text = core::ReadFileBounded(path, kMaxConsentBytes);
  if (!text.ok()) return ErrConsentUnavailable;
  return decodeConsent(*text);
}

namespace {

// mkdir -p with 0700 for every folder it makes.
bool makeFolders(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The move onto the consent file, on disk when it returns: the rename, then the folder's entry
// flushed.
bool replaceConsentDurably(const fs::path& from, const fs::path& to, const fs::path& dir) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (dfd < 0) return false;
  bool ok = ::fsync(dfd) == 0;
  ::close(dfd);
  return ok;
}

}  // namespace

core::Result<std::string> ConsentStore::Rotate() {
  core::MutexLock lock(mu_);
  if (!directory_.is_absolute()) return ErrConsentUnavailable;
  if (!makeFolders(directory_)) return ErrConsentUnavailable;
  struct stat st {};
  if (::lstat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ErrConsentUnavailable;

  std::string epoch = core::NewUuidV4().String();
  std::string text = encodeConsent(epoch);

  std::string temp = (directory_ / ".consent-XXXXXX").string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return ErrConsentUnavailable;
  struct RemoveTemp {
    const std::string& path;
    ~RemoveTemp() { ::unlink(path.c_str()); }
  } removeTemp{temp};
  bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) return ErrConsentUnavailable;
  if (!replaceConsentDurably(temp, directory_ / kConsentFileName, directory_)) {
    return ErrConsentUnavailable;
  }
  return epoch;
}

}  // namespace tessaron::terminaldevice
