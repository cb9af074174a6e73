// The hard deny list of local search over paths and file names: secret stores, financial
// records and identity documents that no setting lets the index read.
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::extract {

// Expects a name already in lower case, since each comparison is byte for byte; IsNeverIndexedPath
// folds its segments before calling.
bool isNeverIndexedFileNameLower(std::string_view name) {
  if (name.empty()) return false;
  for (std::string_view fragment : neverIndexedNameFragments()) {
    if (name.find(fragment) != std::string_view::npos) return true;
  }
  // The word alone does not deny a name: "password-list.xlsx" matches here through "list", while
  // "password-reset-howto.md" does not.
  if (name.find("password") != std::string_view::npos) {
    for (std::string_view word : {"export", "vault", "backup", "list"}) {
      if (name.find(word) != std::string_view::npos) return true;
    }
  }
  // Tax forms and identity numbers as people name their scans.
  for (std::string_view prefix :
       {"w2_", "w-2_", "w2-", "w-2-", "1099_", "1099-", "1040_", "1040-", "ssn_"}) {
    // Anchored at the start, so "w2_2023.pdf" matches and "my_w2_2023.pdf" does not.
    if (core::HasPrefix(name, prefix)) return true;
  }
  return name.find("_ssn.") != std::string_view::npos ||
         name.find("-ssn.") != std::string_view::npos;
}

bool IsNeverIndexedPath(std::string_view path) {
  if (core::TrimSpace(path).empty()) return false;
  // The local file access rules get the path as given, before separators and drive are rewritten
  // below.
  if (localfs::IsDeniedPath(path)) return true;
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::string_view rest = text;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    // Without this, "D:lockbox\note.txt" would yield the segment "d:lockbox", which a whole-name
    // lookup of "lockbox" misses.
    rest.remove_prefix(2);
  }
  std::vector<std::string> segments;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view piece = core::TrimSpace(rest.substr(0, slash));
    // Skipping empty pieces keeps a doubled or trailing slash from becoming the last segment,
    // which is judged as the file name.
    if (!piece.empty() && piece != ".") segments.push_back(core::ToLower(piece));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (segments.empty()) return false;
  const auto& dirs = neverIndexedDirNames();
  for (const std::string& segment : segments) {
    // Segments must match whole, and the last one counts too, so "/home/ana/credit_cards/" is
    // denied.
    if (dirs.count(segment) != 0) return true;
  }
  return isNeverIndexedFileNameLower(segments.back());
}

}  // namespace tessaron::extract
