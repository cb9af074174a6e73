// Interface labels, file-name tokens and the first configured value.
#include <algorithm>
#include <array>
#include <string>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::synctext {
namespace {

// The labels of web mail and chat applications that a page snapshot reads as text.
constexpr std::array<std::string_view, 52> kUIChromeWords = {
    "compose",
    "inbox",
    "starred",
    "snoozed",
    "sent",
    "drafts",
    "more",
    "less",
    "spam",
    "trash",
    "bin",
    "archive",
    "all mail",
    "categories",
    "social",
    "updates",
    "forums",
    "promotions",
    "primary",
    "settings",
    "search",
    "search mail",
    "search in mail",
    "new mail",
    "mail",
    "calendar",
    "contacts",
    "people",
    "to do",
    "channels",
    "direct messages",
    "threads",
    "activity",
    "chat",
    "teams",
    "files",
    "calls",
    "apps",
    "help",
    "sign out",
    "skip to content",
    "skip to main content",
    "refresh",
    "select all",
    "mark as read",
    "delete",
    "reply",
    "reply all",
    "forward",
    "unread",
    "focused",
    "other",
};

bool isTokenByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

bool isUIChromeText(std::string_view text) {
  std::string lower = core::ToLower(text);
  std::string_view t = core::TrimSpace(lower);
  if (t.size() < 4) return true;
  if (core::HasPrefix(t, "1-") || core::HasPrefix(t, "1–")) return true;
  return std::find(kUIChromeWords.begin(), kUIChromeWords.end(), t) != kUIChromeWords.end();
}

std::string sanitizeFileToken(std::string_view text) {
  std::string out;
  bool gap = false;
  for (unsigned char c : core::TrimSpace(text)) {
    if (isTokenByte(c)) {
      out += static_cast<char>(c);
      gap = false;
    } else if (!gap) {
      out += '_';
      gap = true;
    }
  }
  std::string_view t = core::Trim(out, "_");
  if (t.empty()) return "site";
  return std::string(t.substr(0, 48));
}

std::string firstNonEmptySync(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    std::string_view t = core::TrimSpace(v);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

std::string firstNonEmptySync(const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    std::string_view t = core::TrimSpace(v);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

}  // namespace tessaron::synctext
