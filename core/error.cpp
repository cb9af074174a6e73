#include "core/error.h"

namespace tessaron::core {

struct Error::Rep {
  std::string text;
  Error cause;
};

Error Error::New(std::string text) {
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(text), Error()});
  return e;
}

Error Error::WithCause(std::string text, Error cause) {
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(text), std::move(cause)});
  return e;
}

const std::string& Error::text() const {
  static const std::string kEmpty;
  return rep_ ? rep_->text : kEmpty;
}

const Error& Error::cause() const {
  static const Error kNone;
  return rep_ ? rep_->cause : kNone;
}

bool Is(const Error& err, const Error& target) {
  if (!target) return !err;
  for (const Error* e = &err; *e; e = &e->cause()) {
    if (e->SameAs(target)) return true;
  }
  return false;
}

Error Wrap(const Error& sentinel, std::string_view detail) {
  std::string text = sentinel.text();
  text += ": ";
  text += detail;
  return Error::WithCause(std::move(text), sentinel);
}

Error Annotate(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.text();
  return Error::WithCause(std::move(text), cause);
}

}  // namespace tessaron::core
