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

// The longest label of the table, in bytes; every one of them is ASCII.
constexpr size_t kLongestUIChromeWord = 20;
static_assert(std::all_of(kUIChromeWords.begin(), kUIChromeWords.end(),
                          [](std::string_view w) { return w.size() <= kLongestUIChromeWord; }));

// Whether text takes more than n steps of the lowering's walk (a character, or one byte that
// starts none): each step lowers to one character or keeps its byte, so to one byte at least.
bool longerThanSteps(std::string_view text, size_t n) {
  size_t steps = 0;
  for (size_t i = 0; i < text.size(); ++steps) {
    if (steps == n) return true;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    core::DecodeRune(text.substr(i), &len);
    i += len == 0 ? 1 : len;
  }
  return false;
}

bool isTokenByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

bool isUIChromeText(std::string_view text) {
  // Lowering maps each character to one character and makes or takes no white space, so a text
  // longer than the longest label that does not start as a pager does ("1") is none of them. Most
  // lines are such, and need no lowered copy.
  std::string_view raw = core::TrimSpace(text);
  if (!raw.empty() && raw.front() != '1' && longerThanSteps(raw, kLongestUIChromeWord)) {
    return false;
  }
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
