/*
 * Defines the errors callers match with core::Is, the helpers both stores share, and the in-memory
 * store. Each MemoryStore call takes the one mutex, then looks at its scripted failure, and only
 * then touches the map, so a failing call changes nothing.
 */
#include "platform/credstore/credstore.h"

#include "core/format.h"
#include "platform/credstore/internal.h"

namespace tessaron::credstore {

const core::Error ErrNotFound = core::Error::New("credstore: secret not found");
const core::Error ErrTooLarge = core::Error::New("credstore: secret too large");
const core::Error ErrUnavailable = core::Error::New("credstore: credential store unavailable");

// Joined without escaping: ("a:b", "c") and ("a", "b:c") both give "a:b:c". The stores therefore
// find entries by the two separate parts, and this text serves as a label.
std::string TargetName(std::string_view service, std::string_view account) {
  std::string t(service);
  t += ':';
  t += account;
  return t;
}

namespace internal {
// The limit itself is allowed: 2560 bytes pass, 2561 are refused.
core::Error CheckSecretSize(std::string_view secret) {
  if (secret.size() <= kMaxSecretBytes) return {};
  return core::Wrap(ErrTooLarge, core::Format("%d bytes exceed the %d-byte limit", secret.size(),
                                              kMaxSecretBytes));
}
}  // namespace internal

core::Result<std::string> MemoryStore::Get(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (fail_get_) return fail_get_;
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return ErrNotFound;
  return it->second;
}

core::Error MemoryStore::Set(std::string_view service, std::string_view account,
                             std::string_view secret) {
  // Needs no shared state, so it runs before the lock; an oversized secret gives ErrTooLarge even
  // while FailSet is in force.
  if (core::Error err = internal::CheckSecretSize(secret)) return err;
  std::lock_guard lock(mu_);
  if (fail_set_) return fail_set_;
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  // Replacing an entry counts too, so this can exceed size().
  ++writes_;
  return {};
}

core::Error MemoryStore::Delete(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (fail_delete_) return fail_delete_;
  if (entries_.erase({std::string(service), std::string(account)}) == 0) return ErrNotFound;
  return {};
}

// Passing an empty error ends the scripted failure, since Get tests it as a condition.
void MemoryStore::FailGet(core::Error err) {
  std::lock_guard lock(mu_);
  fail_get_ = std::move(err);
}
void MemoryStore::FailSet(core::Error err) {
  std::lock_guard lock(mu_);
  fail_set_ = std::move(err);
}
void MemoryStore::FailDelete(core::Error err) {
  std::lock_guard lock(mu_);
  fail_delete_ = std::move(err);
}

int MemoryStore::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

size_t MemoryStore::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace tessaron::credstore
