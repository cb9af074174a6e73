/*
 * Looks for a .env file upwards from two starting folders and turns its lines into environment
 * variables. loadLocalEnv collects the folders, loadFirstEnv tries them in order, and loadEnvFile
 * checks the opened file and reads it line by line, splitting each entry into a name for
 * validEnvKey and a value for parseEnvValue. The kind of error steers the search: ErrNotExist
 * means go on, while success or another error stops it. Variables are set as lines are read, so a
 * failure partway leaves the earlier ones in place.
 */
#include "frontend/desktop/localenv/localenv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "platform/process/process.h"

namespace tessaron::localenv {

namespace fs = std::filesystem;

namespace {

// Counts the starting folder itself, so 12 means the start and 11 ancestors.
constexpr size_t kMaxFoldersPerStart = 12;
constexpr size_t kMaxLineBytes = 65536;

const core::Error ErrInvalidSyntax = core::Error::New("invalid syntax");

// Lexical clean, like a path normaliser that never touches the disk.
fs::path Clean(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // lexically_normal keeps a trailing slash, and "/a/b/" would then differ from "/a/b" in the
  // string comparison of AddWalk. The size test keeps "/" itself intact.
  std::string s = n.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? fs::path(".") : fs::path(s);
}

// Both walks append to the same list, so a folder found by the first is not added again by the
// second. A folder already seen still uses up one of the 12 steps, and the climb goes on past it.
void AddWalk(std::vector<fs::path>* out, const fs::path& start) {
  fs::path dir = Clean(start);
  for (size_t i = 0; i < kMaxFoldersPerStart; ++i) {
    bool seen = false;
    for (const auto& d : *out) {
      if (d.string() == dir.string()) {
        seen = true;
        break;
      }
    }
    if (!seen) out->push_back(dir);
    // The climb ends when the parent equals the folder: "/" is its own parent, and a relative path
    // of one part, whose parent is empty, is made its own parent here.
    fs::path parent = Clean(dir.parent_path().empty() ? dir : dir.parent_path());
    if (parent.string() == dir.string()) break;
    dir = parent;
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A double-quoted literal with backslash escapes; the quotes are already known to be there.
core::Result<std::string> UnquoteDouble(std::string_view s) {
  std::string out;
  // Taking two off the size needs at least two characters, which parseEnvValue checks before it
  // calls.
  std::string_view body = s.substr(1, s.size() - 2);
  size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    // The outer quotes are already gone, so a bare quote here means text such as "in"side", which
    // is refused rather than cut short.
    if (c == '"' || c == '\n') return ErrInvalidSyntax;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return ErrInvalidSyntax;
    char e = body[i + 1];
    i += 2;
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // i already stands behind the first octal digit, so exactly two more must follow. For \101
        // the value goes 1, then 1*8+0 = 8, then 8*8+1 = 65, the letter A.
        if (i + 2 > body.size()) return ErrInvalidSyntax;
        int v = e - '0';
        for (int k = 0; k < 2; ++k) {
          char d = body[i + static_cast<size_t>(k)];
          if (d < '0' || d > '7') return ErrInvalidSyntax;
          v = v * 8 + (d - '0');
        }
        // Three octal digits reach 511 (\777), but the result must fit one byte.
        if (v > 255) return ErrInvalidSyntax;
        out.push_back(static_cast<char>(v));
        i += 2;
        break;
      }
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > body.size()) return ErrInvalidSyntax;
        // Eight hex digits fill 32 bits exactly, so the longest form cannot overflow v.
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) {
          int h = Hex(body[i + k]);
          if (h < 0) return ErrInvalidSyntax;
          v = v * 16 + static_cast<uint32_t>(h);
        }
        i += n;
        if (e == 'x') {
          out.push_back(static_cast<char>(v));
        } else {
          // Surrogates and values above 0x10FFFF are not characters and have no valid UTF-8 form.
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return ErrInvalidSyntax;
          core::AppendRune(&out, v);
        }
        break;
      }
      default:
        return ErrInvalidSyntax;
    }
  }
  return out;
}

// A file someone else could have written is not ours to trust.
bool Trusted(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// A name is a letter or underscore followed by letters, digits or underscores, with letters taken
// from all of Unicode: LÉ_ACCENT passes, 1LE and LE-A do not.
bool validEnvKey(std::string_view name) {
  if (name.empty()) return false;
  size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    size_t len;
    char32_t r = core::DecodeRune(name.substr(i), &len);
    // The length tells a malformed byte from a real U+FFFD in the text, which decodes to the same
    // rune but is three bytes long.
    if (r == core::kRuneError && len == 1) return false;
    bool ok = r == '_' || core::IsLetterRune(r) || (!first && core::IsDigitRune(r));
    if (!ok) return false;
    first = false;
    i += len;
  }
  return true;
}

// The first character picks the form: single quotes keep the text as it is, double quotes allow
// escapes, and a bare value may end in a comment. The caller trims first, so a closing quote has
// to be the last character.
core::Result<std::string> parseEnvValue(std::string_view raw) {
  if (raw.empty()) return std::string();
  if (raw[0] == '\'') {
    // The size test catches a lone quote, which would otherwise count as both the opening and the
    // closing one.
    if (raw.size() < 2 || raw.back() != '\'')
      return core::Error::New("unterminated single-quoted value");
    return std::string(raw.substr(1, raw.size() - 2));
  }
  if (raw[0] == '"') {
    if (raw.size() < 2 || raw.back() != '"')
      return core::Error::New("unterminated double-quoted value");
    return UnquoteDouble(raw);
  }
  // Only a space followed by # starts a comment, so we#rd stays whole, as does a value that begins
  // with #.
  size_t cut = raw.find(" #");
  if (cut != std::string_view::npos) raw = raw.substr(0, cut);
  return std::string(core::TrimSpace(raw));
}

core::Error loadEnvFile(const fs::path& path) {
  // The e flag closes the file on exec, so a program started meanwhile does not inherit the
  // handle.
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) {
    // Only a missing file lets the search go on; one that exists but cannot be opened ends it.
    if (errno == ENOENT) return core::Wrap(core::ErrNotExist, path.string());
    return core::Errorf("open %s: %s", path.string(), std::string(std::strerror(errno)));
  }
  struct stat st {};
  // The checks use the open handle, not the path, so they describe the very file that is read even
  // if the path is replaced in between.
  if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || !Trusted(st)) {
    std::fclose(f);
    return core::Wrap(core::ErrNotExist, path.string() + " (not trusted)");
  }
  core::Error result;
  std::string line;
  int number = 0;
  bool eof = false;
  while (!eof && !result) {
    line.clear();
    int c;
    bool too_long = false;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
      line.push_back(static_cast<char>(c));
      // The test comes after the push, so 65535 bytes is the longest line accepted. It also bounds
      // the memory that a file without newlines can take.
      if (line.size() >= kMaxLineBytes) {
        too_long = true;
        break;
      }
    }
    if (too_long) {
      result = core::Error::New("line too long");
      break;
    }
    // A last line without a newline is still processed: eof only stops the next round, and only an
    // empty remainder leaves at once.
    if (c == EOF) {
      eof = true;
      if (std::ferror(f)) {
        result = core::Errorf("read %s: %s", path.string(), std::string(std::strerror(errno)));
        break;
      }
      if (line.empty()) break;
    }
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view text = line;
    if (core::HasPrefix(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    text = core::TrimSpace(text);
    if (text.empty() || text[0] == '#') continue;
    // The prefix needs its space, so export=v sets a variable named export, while "export LE_A"
    // loses the prefix and then fails for want of an equals sign.
    if (text.size() > 6 && core::HasPrefix(text, "export ")) {
      text.remove_prefix(7);
      text = core::TrimSpace(text);
    }
    size_t eq = text.find('=');
    std::string_view name =
        eq == std::string_view::npos ? text : core::TrimSpace(text.substr(0, eq));
    if (eq == std::string_view::npos || !validEnvKey(name)) {
      result = core::Errorf("invalid environment entry on line %d", number);
      break;
    }
    std::string key(name);
    // Comes before the value is parsed, so a broken value for a variable that is already set
    // raises no error. It also makes the first of two lines with the same name win.
    if (core::HasEnv(key.c_str())) continue;
    auto value = parseEnvValue(core::TrimSpace(text.substr(eq + 1)));
    if (!value.ok()) {
      result = core::Errorf("invalid value for %s on line %d: %w", key, number, value.error());
      break;
    }
    // Escapes such as \x00 can put a NUL into the value, and c_str() would silently end there.
    if (value->find('\0') != std::string::npos || ::setenv(key.c_str(), value->c_str(), 0) != 0) {
      result = core::Errorf("setenv %s: invalid argument", key);
      break;
    }
    // Reached only for variables set here; one the user had already is skipped above, is not
    // recorded, and still reaches child processes.
    process::RecordProgramVariable(key);
  }
  std::fclose(f);
  return result;
}

std::vector<fs::path> envSearchRootsFrom(const fs::path& working, const fs::path& executable_dir) {
  std::vector<fs::path> out;
  if (!working.empty()) AddWalk(&out, working);
  if (!executable_dir.empty()) AddWalk(&out, executable_dir);
  return out;
}

std::vector<fs::path> envSearchRoots() {
  // The error_code form does not throw, so a working folder that was deleted just drops out of the
  // search.
  std::error_code ec;
  fs::path wd = fs::current_path(ec);
  if (ec) wd.clear();
  fs::path exe = core::ExecutablePath();
  return envSearchRootsFrom(wd, exe.empty() ? fs::path() : exe.parent_path());
}

void loadLocalEnv() { loadFirstEnv(envSearchRoots()); }

void loadFirstEnv(const std::vector<fs::path>& folders) {
  for (const auto& dir : folders) {
    core::Error err = loadEnvFile(dir / ".env");
    if (core::Is(err, core::ErrNotExist)) continue;
    return;  // loaded, or failed: either way the search ends, silently
  }
}

}  // namespace tessaron::localenv
