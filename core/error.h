// Errors as values. An Error is either empty (success) or holds a text and an optional cause.
// Sentinels are named constant errors compared by identity through the chain of causes, so a
// wrapped sentinel stays testable:
//
//   const core::Error ErrPermissionDenied = core::Error::New("localsearch: permission denied");
//   return core::Wrapf(ErrPermissionDenied, "%s", path);      // "localsearch: permission denied:
//   /x" if (core::Is(err, ErrPermissionDenied)) ...
//
// Errors are immutable and cheap to copy; they are safe to share between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tessaron::core {

class [[nodiscard]] Error {
 public:
  // The empty error: success.
  Error() = default;

  // A new error with its own identity. Keep sentinels as namespace-scope constants.
  static Error New(std::string text);

  // A new error whose text is `text` and whose cause is `cause`. Is() sees through it.
  static Error WithCause(std::string text, Error cause);

  // True when this holds an error (like a non-nil error value).
  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The full text; empty for success.
  const std::string& text() const;
  const Error& cause() const;

  // Identity: the same created error, not the same text.
  bool SameAs(const Error& other) const { return rep_ == other.rep_; }

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

// True when err, or any error in its chain of causes, is target.
bool Is(const Error& err, const Error& target);

// "sentinel text: detail", with the sentinel as the cause.
Error Wrap(const Error& sentinel, std::string_view detail);

// "context: cause text", with cause kept (Go's fmt.Errorf("context: %w", err)).
Error Annotate(std::string_view context, const Error& cause);

}  // namespace tessaron::core
