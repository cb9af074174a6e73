// The cleaners of synced text that the work bridge and the ticket helpers share.
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/workbridge.h"

namespace tessaron::pilotchat {
namespace {

bool isTokenByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

size_t wordCount(std::string_view s) {
  size_t n = 0;
  bool in = false;
  for (char c : s) {
    bool space = c == ' ' || c == '\t';
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

std::string_view trimTrailing(std::string_view s, std::string_view set) {
  return core::TrimRight(s, set);
}

// A line that only names a speaker in the meeting recorder's transcript markdown: "**Ana:**",
// "__Ana__:" or "Ana Lopez **".
bool isSpeakerHeader(std::string_view raw) {
  std::string_view line = core::TrimSpace(raw);
  if (line.empty()) return false;
  for (std::string_view mark : {std::string_view("**"), std::string_view("__")}) {
    if (!core::HasPrefix(line, mark)) continue;
    std::string_view rest = line.substr(2);
    std::string closeColon = std::string(":") + std::string(mark);
    std::string colonAfter = std::string(mark) + ":";
    if (!(core::HasSuffix(rest, mark) || core::HasSuffix(rest, closeColon) ||
          core::HasSuffix(rest, colonAfter))) {
      continue;
    }
    std::string cut = mark == "**" ? "*: " : "_: ";
    std::string_view name = trimTrailing(rest, cut);
    size_t runes = core::RuneCount(name);
    if (name.find(mark) == std::string_view::npos && runes >= 1 && runes <= 47 &&
        wordCount(name) <= 5) {
      return true;
    }
  }
  if (core::HasSuffix(line, "**")) {
    std::string_view head = line.substr(0, line.size() - 2);
    if (head.find("**") == std::string_view::npos) {
      std::string_view name = core::TrimSpace(trimTrailing(head, ": "));
      size_t runes = core::RuneCount(name);
      if (runes >= 1 && runes <= 39 && wordCount(name) <= 4 &&
          name.find_first_of(".!?()") == std::string_view::npos) {
        return true;
      }
    }
  }
  return false;
}

std::string_view dropHeading(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == '#') ++i;
  if (i == 0 || i > 6) return line;
  if (i == line.size()) return "";
  if (line[i] != ' ' && line[i] != '\t') return line;
  return core::TrimSpace(line.substr(i));
}

std::string_view dropListMarker(std::string_view line) {
  for (std::string_view m : {std::string_view("- "), std::string_view("* "), std::string_view("+ "),
                             std::string_view("\u2022 ")}) {
    if (core::HasPrefix(line, m)) return core::TrimSpace(line.substr(m.size()));
  }
  if (line == "-" || line == "*" || line == "+") return "";
  size_t i = 0;
  while (i < line.size() && i < 9 && line[i] >= '0' && line[i] <= '9') ++i;
  if (i > 0 && i + 1 < line.size() && (line[i] == '.' || line[i] == ')') &&
      (line[i + 1] == ' ' || line[i + 1] == '\t')) {
    return core::TrimSpace(line.substr(i + 2));
  }
  return line;
}

bool isWordByte(char c) { return c != ' ' && c != '\t' && c != '_'; }

// "**" deleted; "_word_" keeps its inner text; any other underscore becomes a blank.
std::string dropEmphasis(std::string_view line) {
  std::string s;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '*' && i + 1 < line.size() && line[i + 1] == '*') {
      ++i;
      continue;
    }
    s += line[i];
  }
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') {
      out += s[i];
      continue;
    }
    size_t run = i;
    while (run < s.size() && s[run] == '_') ++run;
    size_t width = run - i;
    bool opens = (i == 0 || !isWordByte(s[i - 1])) && run < s.size() && isWordByte(s[run]);
    if (opens) {
      std::string closer(width, '_');
      size_t close = s.find(closer, run);
      if (close != std::string::npos && close > run && isWordByte(s[close - 1]) &&
          (close + width == s.size() || !isWordByte(s[close + width]))) {
        out += s.substr(run, close - run);
        i = close + width - 1;
        continue;
      }
    }
    out += ' ';
    i = run - 1;
  }
  return out;
}

}  // namespace

std::string sanitizeFileToken(std::string_view text) {
  std::string out;
  bool gap = false;
  for (unsigned char c : std::string(core::TrimSpace(text))) {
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

std::string taskFileToken(std::string_view taskID) {
  std::string_view id = core::TrimSpace(taskID);
  std::string token = sanitizeFileToken(id);
  if (token == id) return token;
  // Cleaning maps many ids to one token ("t/2" and "t:2" both to "t_2"); the raw id's hash keeps
  // them apart. The "." that joins it is never part of an unchanged id's token.
  return token + "." + core::Sha256Hex(id).substr(0, 16);
}

std::string stripSyncMarkdown(std::string_view text) {
  if (core::TrimSpace(text).empty()) return "";
  std::vector<std::string> kept;
  std::string_view rest = text;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view raw = rest.substr(0, nl);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = core::TrimSpace(raw);
    if (!line.empty() && !isSpeakerHeader(line)) {
      line = dropHeading(line);
      for (std::string_view prev; prev != line;) {
        prev = line;
        line = dropListMarker(line);
      }
      if (!line.empty() && !isSpeakerHeader(line)) {
        std::string clean = dropEmphasis(line);
        std::string_view t = core::TrimSpace(clean);
        while (true) {
          if (core::HasPrefix(t, "*") || core::HasPrefix(t, " ")) {
            t.remove_prefix(1);
          } else if (core::HasPrefix(t, "\u2022")) {
            t.remove_prefix(3);
          } else {
            break;
          }
        }
        t = core::TrimSpace(t);
        if (!t.empty()) kept.emplace_back(t);
      }
    }
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  if (kept.empty()) return "";
  std::string out = kept[0];
  for (size_t i = 1; i < kept.size(); ++i) {
    char last = kept[i - 1].back();
    bool stop = last == '.' || last == '!' || last == '?' || last == ';' || last == '|';
    out += stop ? " " : "; ";
    out += kept[i];
  }
  return out;
}

}  // namespace tessaron::pilotchat
