// A temporary home for a test: a private folder with the home and the XDG base folders in it,
// the variables that steer them pointing there while it lives.
//
//   testing::TempHome home;  // HOME=<root>/home, XDG_CONFIG_HOME=<root>/config, ...
//   home.Set("TESSARON_CHANNEL", "local");  // put back with the rest when the home goes
//
// On destruction every variable it changed gets its earlier value back (or is unset again when it
// had none) and the folder is removed, so one test's home never leaks into the next.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace tessaron::testing {

class TempHome {
 public:
  TempHome() {
    // Short, under /tmp: a runtime folder holds Unix sockets, whose paths are limited to 108 bytes.
    char tmpl[] = "/tmp/tsh-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    root_ = tmpl;
    for (const char* d : {"home", "config", "data", "cache", "state", "run", "work"}) {
      std::filesystem::create_directories(root_ / d);
    }
    // The runtime folder must be the owner's alone (as XDG asks), or programs refuse it.
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    Set("HOME", home().string());
    Set("XDG_CONFIG_HOME", config().string());
    Set("XDG_DATA_HOME", (root_ / "data").string());
    Set("XDG_CACHE_HOME", cache().string());
    Set("XDG_STATE_HOME", (root_ / "state").string());
    Set("XDG_RUNTIME_DIR", (root_ / "run").string());
  }
  ~TempHome() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (root_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // Sets a variable for this process (and so for its children) until the home goes.
  void Set(const std::string& name, const std::string& value) {
    if (!saved_.count(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // The private folder everything is in; path(rel) is a place inside it.
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(const std::string& rel) const { return root_ / rel; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path cache() const { return root_ / "cache"; }
  // A folder beside the home for a test's own files (a working folder, files to grant).
  std::filesystem::path work() const { return root_ / "work"; }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// One environment variable set (or, with no value, unset) for a scope, and put back as it was
// when the scope ends, for tests that need the variable but not a home.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(std::string name, const char* value)
      : ScopedEnv(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tessaron::testing
