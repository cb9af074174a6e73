#include "backend/services/terminal/api/command.h"

#include <array>

#include "backend/services/terminal/api/exchange.h"
#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::terminalapi {

const core::Error ErrInvalidRequest = core::Error::New("invalid terminal request");

namespace {

constexpr std::array<std::string_view, 13> kKeyNames = {
    "enter", "tab",  "backspace", "delete", "escape", "up",    "down",
    "right", "left", "ctrl_c",    "ctrl_d", "ctrl_z", "ctrl_l"};

core::Error Invalid(std::string_view detail) { return core::Wrap(ErrInvalidRequest, detail); }

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

core::Error CheckSize(const v1::Command& c) {
  if (c.columns() < kMinCells || c.columns() > kMaxCells) {
    return Invalid(core::Format("columns %d outside 2 to 1000", c.columns()));
  }
  if (c.rows() < kMinCells || c.rows() > kMaxCells) {
    return Invalid(core::Format("rows %d outside 2 to 1000", c.rows()));
  }
  if (static_cast<uint64_t>(c.columns()) * c.rows() > kMaxArea) {
    return Invalid(core::Format("%d × %d cells exceed 20000", c.columns(), c.rows()));
  }
  return core::Error();
}

core::Error CheckSession(const v1::Command& c) {
  if (c.session_id().empty()) return Invalid("no session id");
  return core::Error();
}

bool AbsolutePath(std::string_view p) { return !p.empty() && p.front() == '/'; }

}  // namespace

bool KnownKeyName(std::string_view key) {
  for (auto k : kKeyNames) {
    if (k == key) return true;
  }
  return false;
}

bool ActionObserves(v1::Action action) {
  return action == v1::ACTION_READ || action == v1::ACTION_ARTIFACT;
}

core::Error ValidateCommand(const v1::Command& c) {
  switch (c.action()) {
    case v1::ACTION_CREATE: {
      // Sessions are only ever started under UUID ids.
      if (!IsCanonicalUuid(c.session_id())) return Invalid("session id is not a UUID");
      size_t bytes = c.executable().size();
      if (HasNul(c.executable())) return Invalid("NUL in the executable");
      for (const auto& a : c.args()) {
        if (HasNul(a)) return Invalid("NUL in an argument");
        bytes += a.size();
      }
      if (bytes > kMaxCreateBytes) {
        return Invalid(core::Format("command line of %d bytes exceeds 131072", bytes));
      }
      if (!c.cwd().empty() && (!AbsolutePath(c.cwd()) || HasNul(c.cwd()))) {
        return Invalid("working folder is not an absolute path");
      }
      return CheckSize(c);
    }
    case v1::ACTION_LIST:
      if (!core::ValidUTF8(c.page_token()) ||
          core::RuneCount(c.page_token()) > kMaxPageTokenChars) {
        return Invalid("page token too long");
      }
      if (c.page_size() > kMaxPageSize) {
        return Invalid(core::Format("page size %d exceeds 128", c.page_size()));
      }
      return core::Error();
    case v1::ACTION_READ:
      if (auto err = CheckSession(c)) return err;
      if (c.max_bytes() != 0 && c.max_bytes() < kMinReadBytes) {
        return Invalid(core::Format("max bytes %d below 4", c.max_bytes()));
      }
      return core::Error();
    case v1::ACTION_SEND:
    case v1::ACTION_KEY:
      if (auto err = CheckSession(c)) return err;
      if (!c.key().empty()) {
        if (!c.text().empty()) return Invalid("both key and text");
        if (!KnownKeyName(c.key())) return Invalid(core::Format("unknown key %q", c.key()));
        return core::Error();
      }
      if (c.text().empty() || c.text().size() > kMaxTextBytes) {
        return Invalid(core::Format("text of %d bytes outside 1 to 65536", c.text().size()));
      }
      return core::Error();
    case v1::ACTION_RESIZE:
      if (auto err = CheckSession(c)) return err;
      return CheckSize(c);
    case v1::ACTION_INTERRUPT:
    case v1::ACTION_STATUS:
    case v1::ACTION_CLOSE:
      return CheckSession(c);
    case v1::ACTION_ARTIFACT:
      if (auto err = CheckSession(c)) return err;
      if (!AbsolutePath(c.path()) || HasNul(c.path())) {
        return Invalid("artifact path is not an absolute path");
      }
      return core::Error();
    default:
      return Invalid(core::Format("action %d", static_cast<int>(c.action())));
  }
}

uint32_t EffectiveReadBytes(const v1::Command& c) {
  return (c.max_bytes() == 0 || c.max_bytes() > kMaxReadBytes) ? kMaxReadBytes : c.max_bytes();
}

uint32_t EffectiveWaitMs(const v1::Command& c) {
  return c.wait_ms() > kMaxWaitMs ? kMaxWaitMs : c.wait_ms();
}

uint32_t EffectivePageSize(const v1::Command& c) {
  return c.page_size() == 0 ? kDefaultPageSize : c.page_size();
}

std::string TypedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\r';
      ++i;
    } else if (text[i] == '\n') {
      out += '\r';
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tessaron::terminalapi
