// Errors as values. An Error is either empty (success) or holds a text and its causes (none,
// one, or several for an error that joins two failures). Sentinels are named constant errors
// compared by identity through every cause, so a wrapped sentinel stays testable:
//
//   const core::Error ErrPermissionDenied = core::Error::New("localsearch: permission denied");
//   return core::Wrap(ErrPermissionDenied, path);  // "localsearch: permission denied: /x"
//   if (core::Is(err, ErrPermissionDenied)) ...
//
// An error made from a system call also carries its errno (see core/files.h), found by ErrnoOf
// anywhere among the causes.
//
// Errors are immutable and cheap to copy; they are safe to share between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace tessaron::core {

class [[nodiscard]] Error {
 public:
  // The empty error: success.
  Error() = default;

  // A new error with its own identity. Keep sentinels as namespace-scope constants.
  static Error New(std::string text);

  // A new error whose text is `text` and whose cause is `cause`. Is() sees through it.
  static Error WithCause(std::string text, Error cause);

  // A new error with several causes, in order (empty ones are dropped); Is() finds each of them.
  // This is what a message with two "%w" makes: "localfs: invalid root directory: lstat /x: …"
  // is both the sentinel and the system error.
  static Error WithCauses(std::string text, std::vector<Error> causes);

  // A system call's failure: the text, the errno, and an optional cause (a sentinel such as
  // ErrNotExist). Prefer ErrnoError/PathError of core/files.h.
  static Error FromErrno(std::string text, int code, Error cause = Error());
  // An error that also carries a value of its own type (the fields of an error type: a status
  // code, a retry-after); As<T> finds it anywhere among the causes, as Go's errors.As does.
  template <typename T>
  static Error WithDetail(std::string text, T detail, Error cause = Error()) {
    return WithDetailOf(std::move(text), std::move(cause),
                        std::make_shared<const T>(std::move(detail)), typeid(T));
  }

  // True when this holds an error (like a non-nil error value).
  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The full text; empty for success.
  const std::string& text() const;
  // The first cause (empty when there is none) and all of them.
  const Error& cause() const;
  const std::vector<Error>& causes() const;
  // The errno this error itself was made with; 0 for an error that is not a system call's.
  int own_errno() const;

  // Identity: the same created error, not the same text.
  bool SameAs(const Error& other) const { return rep_ == other.rep_; }

  // The value of type T this error itself carries (WithDetail), or null.
  template <typename T>
  const T* detail() const {
    return static_cast<const T*>(detailOf(typeid(T)));
  }

 private:
  static Error WithDetailOf(std::string text, Error cause, std::shared_ptr<const void> detail,
                            const std::type_info& type);
  const void* detailOf(const std::type_info& type) const;

  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

// True when err, or any error among its causes (depth first, every branch), is target.
bool Is(const Error& err, const Error& target);

// The value of type T carried by err or the first of its causes that carries one (depth
// first), or null.
template <typename T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (const T* d = err.detail<T>()) return d;
  for (const Error& c : err.causes()) {
    if (const T* d = As<T>(c)) return d;
  }
  return nullptr;
}

// The errno of the first system-call error among err and its causes (depth first); 0 if none.
int ErrnoOf(const Error& err);

// "sentinel text: detail", with the sentinel as the cause.
Error Wrap(const Error& sentinel, std::string_view detail);

// "context: cause text", with cause kept (Go's fmt.Errorf("context: %w", err)).
Error Annotate(std::string_view context, const Error& cause);

}  // namespace tessaron::core
