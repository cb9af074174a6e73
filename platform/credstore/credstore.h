// The per-user credential store: small secrets (refresh tokens, device credentials) kept by the
// operating system under a service name and an account name, persisted for the user on this
// machine. On Linux the store is the Secret Service (GNOME Keyring, KWallet) over D-Bus.
//
// An entry is identified by (service, account); its target name is service + ":" + account and
// its user name is the account. At most one secret is kept per entry: Set replaces it. A secret
// holds at most kMaxSecretBytes bytes; a larger one is refused and nothing is written.
//
// Implementations are thread-safe; calls may block briefly on the local D-Bus, never on the
// network. Secrets never appear in error texts.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace tessaron::credstore {

// The largest secret the store accepts, in bytes (the limit of the platform the system was
// first built for, kept so a secret that works here works everywhere).
inline constexpr size_t kMaxSecretBytes = 2560;

extern const core::Error ErrNotFound;     // "credstore: secret not found"
extern const core::Error ErrTooLarge;     // "credstore: secret too large"
extern const core::Error ErrUnavailable;  // "credstore: credential store unavailable"

// service + ":" + account.
std::string TargetName(std::string_view service, std::string_view account);

class Store {
 public:
  virtual ~Store() = default;
  // The secret, ErrNotFound when there is no entry, ErrUnavailable (wrapped) when the store
  // cannot be reached.
  virtual core::Result<std::string> Get(std::string_view service, std::string_view account) = 0;
  // Creates or replaces the entry. ErrTooLarge (wrapped) above kMaxSecretBytes.
  virtual core::Error Set(std::string_view service, std::string_view account,
                          std::string_view secret) = 0;
  // Removes the entry; ErrNotFound when there was none.
  virtual core::Error Delete(std::string_view service, std::string_view account) = 0;
};

// The Secret Service of the user's session bus, entries in the default (login) collection.
std::shared_ptr<Store> NewSecretServiceStore();

// An in-memory store for tests of other packages. Failures can be scripted: while set, every
// call of that kind fails with the given error (the store is left unchanged).
class MemoryStore : public Store {
 public:
  core::Result<std::string> Get(std::string_view service, std::string_view account) override;
  core::Error Set(std::string_view service, std::string_view account,
                  std::string_view secret) override;
  core::Error Delete(std::string_view service, std::string_view account) override;

  void FailGet(core::Error err);
  void FailSet(core::Error err);
  void FailDelete(core::Error err);

  // Number of successful Set calls so far.
  int writes() const;
  // Number of entries held.
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  core::Error fail_get_, fail_set_, fail_delete_;
  int writes_ = 0;
};

}  // namespace tessaron::credstore
