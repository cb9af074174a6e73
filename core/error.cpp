/*
 * Implements errors as shared, immutable nodes that form a tree through their causes. The factory
 * functions build a Rep once and never change it, so copying an Error only shares a pointer, and
 * that pointer is also its identity. Is and ErrnoOf walk the tree depth first, while Wrap and
 * Annotate add a node on top.
 */
#include "core/error.h"

namespace tessaron::core {

struct Error::Rep {
  std::string text;
  // Holds no empty errors: each factory drops them before building the node.
  std::vector<Error> causes;
  int code = 0;
  std::shared_ptr<const void> detail;
  // Null when there is no detail.
  const std::type_info* detailType = nullptr;
};

Error Error::New(std::string text) {
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(text), {}, 0});
  return e;
}

Error Error::WithCause(std::string text, Error cause) {
  std::vector<Error> causes;
  if (cause) causes.push_back(std::move(cause));
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(text), std::move(causes), 0});
  return e;
}

Error Error::WithCauses(std::string text, std::vector<Error> causes) {
  std::erase_if(causes, [](const Error& c) { return c.ok(); });
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(text), std::move(causes), 0});
  return e;
}

Error Error::FromErrno(std::string text, int code, Error cause) {
  std::vector<Error> causes;
  if (cause) causes.push_back(std::move(cause));
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(text), std::move(causes), code});
  return e;
}

Error Error::WithDetailOf(std::string text, Error cause, std::shared_ptr<const void> detail,
                          const std::type_info& type) {
  std::vector<Error> causes;
  if (cause) causes.push_back(std::move(cause));
  Error e;
  e.rep_ = std::make_shared<const Rep>(
      Rep{std::move(text), std::move(causes), 0, std::move(detail), &type});
  return e;
}

const void* Error::detailOf(const std::type_info& type) const {
  // Needs an exact type match, because detail<T>() casts the returned pointer straight to T.
  if (!rep_ || rep_->detailType == nullptr || *rep_->detailType != type) return nullptr;
  return rep_->detail.get();
}

const std::string& Error::text() const {
  // A static gives the empty error something to return by reference.
  static const std::string kEmpty;
  return rep_ ? rep_->text : kEmpty;
}

const Error& Error::cause() const {
  static const Error kNone;
  return rep_ && !rep_->causes.empty() ? rep_->causes.front() : kNone;
}

const std::vector<Error>& Error::causes() const {
  static const std::vector<Error> kNone;
  return rep_ ? rep_->causes : kNone;
}

int Error::own_errno() const { return rep_ ? rep_->code : 0; }

bool Is(const Error& err, const Error& target) {
  // An empty target means success, which only an empty err matches.
  if (!target) return !err;
  if (!err) return false;
  if (err.SameAs(target)) return true;
  for (const Error& c : err.causes()) {
    if (Is(c, target)) return true;
  }
  return false;
}

int ErrnoOf(const Error& err) {
  if (!err) return 0;
  // The outermost code wins over any code deeper in the tree.
  if (err.own_errno() != 0) return err.own_errno();
  for (const Error& c : err.causes()) {
    if (int code = ErrnoOf(c); code != 0) return code;
  }
  return 0;
}

Error Wrap(const Error& sentinel, std::string_view detail) {
  std::string text = sentinel.text();
  text += ": ";
  text += detail;
  return Error::WithCause(std::move(text), sentinel);
}

// An empty cause still produces an error, with the text "context: " and no causes, so check for
// failure before calling.
Error Annotate(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.text();
  return Error::WithCause(std::move(text), cause);
}

}  // namespace tessaron::core
