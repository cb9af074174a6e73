// Fixtures of the ledger's tests: a private folder that goes with the test, and sessions and
// effects that pass the ledger's rules unless a test changes them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/crypto.h"
#include "core/files.h"
#include "core/time.h"
#include "frontend/desktop/terminalconnector/internal.h"
#include "testing/wait.h"

namespace tessaron::terminalconnector::testing {

using namespace tessaron::testing;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ledger-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline Scope Owner(std::string_view grant = "grant") {
  return Scope{"subject", "company", "device", std::string(grant)};
}

// A session created `n` seconds after a fixed time, so order keys follow n.
inline Session NewSession(int n, const Scope& owner = Owner()) {
  return Session{.ID = core::NewUuidV4().String(),
                 .OperationID = core::NewUuidV4().String(),
                 .Owner = owner,
                 .PID = 0,
                 .State = std::string(kStateStarting),
                 .CreatedAt = core::FromUnixSeconds(1'740'000'000 + n) +
                              std::chrono::nanoseconds(120'000'000)};
}

inline LedgerOperation NewEffect(const Session& s, std::string_view action = kActionInput) {
  return LedgerOperation{.ID = core::NewUuidV4().String(),
                         .SessionID = s.ID,
                         .Owner = s.Owner,
                         .Action = std::string(action),
                         .State = std::string(kOutcomeUnknown),
                         .Bytes = 0,
                         .AcceptedAt = s.CreatedAt + std::chrono::seconds(1)};
}

inline std::unique_ptr<Ledger> Open(const std::filesystem::path& dir,
                                    std::vector<std::string> expected = {}) {
  core::Result<std::unique_ptr<Ledger>> l = openLedger(dir, expected);
  EXPECT_TRUE(l.ok()) << l.error().text();
  return l.ok() ? std::move(*l) : nullptr;
}

inline std::string Read(const std::filesystem::path& p) { return core::ReadFile(p).value_or(""); }

}  // namespace tessaron::terminalconnector::testing
