/*
 * Converts settings between JSON text and a map of keys and values, and builds typed reads and
 * changes of one file on top. Reads go through Store::get; changes go through Store::set or
 * Delete. Each checks the names, takes the store's mutex and loads the whole file into a map of
 * its own, so nothing is cached between calls. A change edits that map and writes all of it back.
 * Parsing and the store's calls apply the same name rules, so a change cannot add a name that the
 * next load would refuse.
 */
#include "platform/settings/settings.h"

#include <cstdlib>
#include <utility>

#include "core/files.h"
#include "core/json.h"
#include "core/utf8.h"

namespace tessaron::settings {

namespace fs = std::filesystem;

const core::Error ErrMalformed = core::Error::New("settings: malformed settings file");
const core::Error ErrWrongType = core::Error::New("settings: value has another type");
const core::Error ErrInvalidName = core::Error::New("settings: invalid key path or value name");
const core::Error ErrReadOnly = core::Error::New("settings: store is read-only");

namespace {

// The bytes are read as unsigned so that those of non-ASCII letters pass: "é" is 0xC3 0xA9, which
// as signed chars would be negative and so below 0x20.
bool hasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A backslash is allowed here; it separates parts only in key paths.
bool validName(std::string_view name) {
  return !name.empty() && !hasControl(name) && core::ValidUTF8(name);
}

// Walks the parts between backslashes. For "A\B" the first part ends at 1, the second starts at 2
// and ends at 3, the size, so the path is valid. For "A\" the second part starts and ends at 2 and
// is refused, which is why the empty-part test comes before the end test.
bool validKeyPath(std::string_view path) {
  if (!validName(path)) return false;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end == start) return false;  // an empty part: leading, trailing or doubled backslash
    if (end == path.size()) return true;
    start = end + 1;
  }
}

core::Error checkNames(std::string_view key_path, std::string_view name) {
  if (!validKeyPath(key_path)) return core::Wrap(ErrInvalidName, "key path");
  if (!validName(name)) return core::Wrap(ErrInvalidName, "value name");
  return {};
}

// The file's values; a missing file is none.
core::Result<Values> load(const fs::path& path) {
  auto text = core::ReadFileBounded(path, kMaxFileBytes);
  if (!text.ok()) {
    // Only a missing file counts as empty. Any other failure, such as a denied read, is returned,
    // so that a change stops instead of replacing values it could not see.
    if (core::Is(text.error(), core::ErrNotExist)) return Values{};
    // Reported like the size check in ParseValues, so callers meet one error for a file that is
    // too large.
    if (core::Is(text.error(), core::ErrFileTooLarge)) {
      return core::Wrap(ErrMalformed, "larger than the limit");
    }
    return text.error();
  }
  return ParseValues(*text);
}

}  // namespace

core::Result<Values> ParseValues(std::string_view text) {
  if (text.size() > kMaxFileBytes) return core::Wrap(ErrMalformed, "larger than the limit");
  core::JsonReadOptions options;
  // The map can hold only one value per name, so accepting a duplicate would lose the other one at
  // the next change.
  options.refuse_duplicate_keys = true;
  options.max_depth = 3;
  auto doc = core::ParseJson(text, options);
  if (!doc.ok()) return core::Wrap(ErrMalformed, doc.error().text());
  if (!doc->is_object()) return core::Wrap(ErrMalformed, "not an object");
  Values values;
  for (const auto& [key_path, key] : doc->items()) {
    if (!validKeyPath(key_path)) return core::Wrap(ErrMalformed, "invalid key path");
    if (!key.is_object()) return core::Wrap(ErrMalformed, "a key is not an object");
    // Creates the key even if its object is empty, so {"A": {}} keeps its key A when the file is
    // written again.
    auto& out = values[key_path];
    for (const auto& [name, value] : key.items()) {
      if (!validName(name)) return core::Wrap(ErrMalformed, "invalid value name");
      if (value.is_string()) {
        out.emplace(name, value.get<std::string>());
      } else if (value.is_number_unsigned()) {
        out.emplace(name, value.get<uint64_t>());
      } else {
        // Reached by -1, 1.5, true and null, for instance; one such value refuses the whole file.
        return core::Wrap(ErrMalformed, "a value is neither a string nor an unsigned number");
      }
    }
  }
  return values;
}

std::string FormatValues(const Values& values) {
  core::Json doc = core::Json::object();
  for (const auto& [key_path, key] : values) {
    core::Json k = core::Json::object();
    for (const auto& [name, value] : key) {
      if (const auto* s = std::get_if<std::string>(&value)) {
        k[name] = *s;
      } else {
        k[name] = std::get<uint64_t>(value);
      }
    }
    doc[key_path] = std::move(k);
  }
  core::JsonWriteOptions options;
  options.escape_html = false;
  options.indent = 2;
  return core::WriteJsonOrNull(doc, options) + "\n";
}

core::Result<fs::path> DefaultPath() {
  auto dir = core::AppConfigDir();
  if (!dir.ok()) return dir.error();
  return *dir / "settings.json";
}

std::vector<fs::path> MachinePaths() {
  const char* env = std::getenv("XDG_CONFIG_DIRS");
  std::string_view dirs = env != nullptr && *env != '\0' ? env : "/etc/xdg";
  std::vector<fs::path> out;
  size_t start = 0;
  // Each round takes the part up to the next ':' or the end. With "/a:/b" start goes 0, 3, 6 and
  // the loop stops, as 6 exceeds the size 5. After a trailing ':' start equals the size, and the
  // empty part found there is dropped as not absolute.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    fs::path dir(std::string(dirs.substr(start, end - start)));
    // A relative entry is to be ignored (XDG): it would name a file that depends on the folder
    // the program happens to start in.
    if (dir.is_absolute()) out.push_back(dir / "Tessaron" / "settings.json");
    start = end + 1;
  }
  return out;
}

Store::Store(fs::path path) : Store(std::move(path), false) {}
Store::Store(fs::path path, bool read_only) : path_(std::move(path)), read_only_(read_only) {}
// A mutex cannot be moved, so the new store gets its own. The other store's lock is not taken, so
// no other thread may be using it during the move.
Store::Store(Store&& other) noexcept
    : path_(std::move(other.path_)), read_only_(other.read_only_) {}

Store Store::OpenReadOnly(fs::path path) { return Store(std::move(path), true); }

// An empty optional means the file, key or name is missing, while failures come back as errors.
// The value is copied out, because the loaded map is gone when the call returns.
core::Result<std::optional<Value>> Store::get(std::string_view key_path, std::string_view name) {
  if (auto err = checkNames(key_path, name)) return err;
  core::MutexLock lock(mu_);
  auto values = load(path_);
  if (!values.ok()) return values.error();
  auto key = values->find(std::string(key_path));
  if (key == values->end()) return std::optional<Value>();
  auto value = key->second.find(std::string(name));
  if (value == key->second.end()) return std::optional<Value>();
  return std::optional<Value>(value->second);
}

core::Result<std::optional<std::string>> Store::GetString(std::string_view key_path,
                                                          std::string_view name) {
  auto v = get(key_path, name);
  if (!v.ok()) return v.error();
  if (!v->has_value()) return std::optional<std::string>();
  // v holds a Result around an optional around the variant: two dereferences reach the variant,
  // and get_if needs its address.
  const auto* s = std::get_if<std::string>(&**v);
  if (s == nullptr) return ErrWrongType;
  return std::optional<std::string>(*s);
}

core::Result<std::optional<uint64_t>> Store::GetUint64(std::string_view key_path,
                                                       std::string_view name) {
  auto v = get(key_path, name);
  if (!v.ok()) return v.error();
  if (!v->has_value()) return std::optional<uint64_t>();
  const auto* n = std::get_if<uint64_t>(&**v);
  if (n == nullptr) return ErrWrongType;
  return std::optional<uint64_t>(*n);
}

core::Result<std::optional<uint32_t>> Store::GetUint32(std::string_view key_path,
                                                       std::string_view name) {
  auto v = GetUint64(key_path, name);
  if (!v.ok()) return v.error();
  if (!v->has_value()) return std::optional<uint32_t>();
  // Refused rather than cut down: 4294967296 would otherwise come back as 0.
  if (**v > UINT32_MAX) return ErrWrongType;
  return std::optional<uint32_t>(static_cast<uint32_t>(**v));
}

// An unreadable or malformed file gives an error, not false, so callers can tell it from a missing
// value.
core::Result<bool> Store::Has(std::string_view key_path, std::string_view name) {
  auto v = get(key_path, name);
  if (!v.ok()) return v.error();
  return v->has_value();
}

core::Error Store::set(std::string_view key_path, std::string_view name, Value value) {
  // Tested before the names, so a read-only store answers ErrReadOnly even for an invalid name.
  if (read_only_) return ErrReadOnly;
  if (auto err = checkNames(key_path, name)) return err;
  // Held from the load to the write. If it were released between them, two threads could start
  // from the same values and the later write would undo the earlier change.
  core::MutexLock lock(mu_);
  auto values = load(path_);
  if (!values.ok()) return values.error();
  (*values)[std::string(key_path)][std::string(name)] = std::move(value);
  // A missing folder is made owner-only; one that exists is left as its owner set it.
  std::error_code ec;
  if (!fs::is_directory(path_.parent_path(), ec)) {
    if (auto err = core::MkdirPrivate(path_.parent_path())) return err;
  }
  return core::WriteFileAtomic(path_, FormatValues(*values), 0600);
}

core::Error Store::SetString(std::string_view key_path, std::string_view name,
                             std::string_view value) {
  // The explicit copy is needed because a string_view does not convert to std::string, and so to
  // Value, by itself.
  return set(key_path, name, std::string(value));
}

core::Error Store::SetUint32(std::string_view key_path, std::string_view name, uint32_t value) {
  // Widened because Value has a single number form; GetUint32 checks the range when reading it
  // back.
  return set(key_path, name, static_cast<uint64_t>(value));
}

core::Error Store::SetUint64(std::string_view key_path, std::string_view name, uint64_t value) {
  return set(key_path, name, value);
}

core::Error Store::Delete(std::string_view key_path, std::string_view name) {
  if (read_only_) return ErrReadOnly;
  if (auto err = checkNames(key_path, name)) return err;
  core::MutexLock lock(mu_);
  auto values = load(path_);
  if (!values.ok()) return values.error();
  auto key = values->find(std::string(key_path));
  // erase returns how many entries it removed. At 0 the call succeeds without writing, so deleting
  // a missing value neither creates nor rewrites the file.
  if (key == values->end() || key->second.erase(std::string(name)) == 0) return {};
  if (key->second.empty()) values->erase(key);
  // Unlike set, this makes no folder: a value was found, so the file had just been read from an
  // existing one.
  return core::WriteFileAtomic(path_, FormatValues(*values), 0600);
}

}  // namespace tessaron::settings
