// Registry-like values for the whole program, kept in one JSON file: values named within keys,
// a key named by a path of backslash-separated parts ("Software\Tessaron\Notifications"), each
// value a string or an unsigned number. The per-user file is AppConfigDir()/"settings.json";
// machine-wide files of the same form may lie under $XDG_CONFIG_DIRS and are opened read-only.
//
//   {"Software\\Tessaron\\Notifications": {"DeviceID": "0f8e…"}}
//
// Every call reads the file afresh (another process may have written it since) and every change
// writes the whole file atomically with mode 0600, its folder created owner-only. A missing file
// is an empty store. The reader is strict and bounded: a file over kMaxFileBytes, one that is not
// exactly this shape (an object of keys, each an object of values, each a string or an integer
// from 0 to 2^64-1), or one naming a key or value twice is refused with ErrMalformed, and a
// refused file is never overwritten by a change, so nothing the user had is lost.
//
// Key paths and value names are compared exactly (letter case included). A key path must be
// one or more non-empty parts without control characters; a value name must be non-empty
// without control characters (ErrInvalidName otherwise).
//
// Thread-safety: one Store may be used from any thread; changes through it are serialised.
// Two processes changing the file at the same moment: the later rename wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/mutex.h"
#include "core/result.h"

namespace tessaron::settings {

// The largest settings file read, in bytes.
inline constexpr size_t kMaxFileBytes = 1 << 20;

extern const core::Error ErrMalformed;    // "settings: malformed settings file"
extern const core::Error ErrWrongType;    // "settings: value has another type"
extern const core::Error ErrInvalidName;  // "settings: invalid key path or value name"
extern const core::Error ErrReadOnly;     // "settings: store is read-only"

// One value: a string, or an unsigned number (32- and 64-bit values share the form; a 32-bit read
// of a number above 2^32-1 is ErrWrongType).
using Value = std::variant<std::string, uint64_t>;
// Key path → value name → value.
using Values = std::map<std::string, std::map<std::string, Value>>;

// Reads the file's text. Fails with ErrMalformed (wrapped, saying what) for anything but the
// shape above, and for more than kMaxFileBytes bytes.
core::Result<Values> ParseValues(std::string_view text);
// The file's text for values (keys and names in order, two-space indent, ending in a newline).
std::string FormatValues(const Values& values);

// AppConfigDir()/"settings.json".
core::Result<std::filesystem::path> DefaultPath();
// <dir>/Tessaron/settings.json for every absolute folder of $XDG_CONFIG_DIRS ("/etc/xdg" when
// unset or empty), most important first: the machine-wide files, for OpenReadOnly.
std::vector<std::filesystem::path> MachinePaths();

class Store {
 public:
  // A store that reads and writes path.
  explicit Store(std::filesystem::path path);
  // A store that only reads path: every change fails with ErrReadOnly.
  static Store OpenReadOnly(std::filesystem::path path);

  Store(Store&& other) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool readOnly() const { return read_only_; }

  // The value, or nullopt when the file, the key or the value is missing. A value of the other
  // kind is ErrWrongType; a refused file ErrMalformed; a failed read the system's error.
  core::Result<std::optional<std::string>> GetString(std::string_view key_path,
                                                     std::string_view name);
  core::Result<std::optional<uint32_t>> GetUint32(std::string_view key_path, std::string_view name);
  core::Result<std::optional<uint64_t>> GetUint64(std::string_view key_path, std::string_view name);
  // Whether the value exists, whatever its kind.
  core::Result<bool> Has(std::string_view key_path, std::string_view name);

  // Creates the key as needed and sets the value, replacing one of either kind.
  core::Error SetString(std::string_view key_path, std::string_view name, std::string_view value);
  core::Error SetUint32(std::string_view key_path, std::string_view name, uint32_t value);
  core::Error SetUint64(std::string_view key_path, std::string_view name, uint64_t value);
  // Removes the value (a key left with no values goes too). A missing value is no error.
  core::Error Delete(std::string_view key_path, std::string_view name);

 private:
  Store(std::filesystem::path path, bool read_only);
  core::Result<std::optional<Value>> get(std::string_view key_path, std::string_view name);
  core::Error set(std::string_view key_path, std::string_view name, Value value);

  std::filesystem::path path_;
  bool read_only_ = false;
  // Serialises this store's read-change-write sequences.
  core::Mutex mu_;
};

}  // namespace tessaron::settings
