// Policy keys: how paused and excluded paths are stored, matched and removed again.
#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/internal.h"

namespace tessaron::localfs {

namespace fp = core::filepath;

// Each stored member and each path looked up against the set goes through this one function, so
// two spellings of a path compare equal. Cleaning works on the text alone; links are left to
// evalSymlinksExistingPrefix.
std::string normalizePolicyKey(std::string_view path) { return fp::Clean(path); }

bool sameNormalizedPath(std::string_view a, std::string_view b) {
  return normalizePolicyKey(a) == normalizePolicyKey(b);
}

// Resolves links in a path whose last parts may no longer exist. It climbs until an ancestor
// resolves, then appends the names it passed. With /a/link pointing to /b and x missing,
// /a/link/x/y collects y, then x, resolves /a/link and gives /b/x/y.
std::string evalSymlinksExistingPrefix(std::string_view path) {
  std::string cleaned = fp::Clean(path);
  auto absResult = fp::Abs(cleaned);
  std::string abs = absResult.ok() ? *absResult : cleaned;
  auto whole = fp::EvalSymlinks(abs);
  if (whole.ok() && !whole->empty()) return fp::Clean(*whole);
  std::deque<std::string> missing;
  std::string current = abs;
  for (;;) {
    std::string parent = fp::Dir(current);
    // The root is its own parent, so this ends the climb when nothing resolved; the absolute path
    // comes back with its links untouched.
    if (parent == current) return abs;
    // Names come off from the end, so each goes to the front to keep path order.
    missing.push_front(fp::Base(current));
    current = parent;
    auto resolved = fp::EvalSymlinks(current);
    if (resolved.ok() && !resolved->empty()) {
      std::vector<std::string> parts{fp::Clean(*resolved)};
      parts.insert(parts.end(), missing.begin(), missing.end());
      return fp::Join(parts);
    }
  }
}

namespace {

// The key or one of its lexical parents is among keys.
bool KeyOrAncestorIn(std::string key, const std::unordered_set<std::string>& keys) {
  // Looks up /a/b/c, then /a/b, /a and /, so the cost follows the path's depth and not the number
  // of keys.
  for (;;) {
    if (keys.count(key) > 0) return true;
    std::string parent = fp::Dir(key);
    if (parent.empty() || parent == key) return false;
    key = std::move(parent);
  }
}

}  // namespace

bool isPathInSetMap(std::string_view path, const std::set<std::string>& set) {
  if (set.empty() || core::TrimSpace(path).empty()) return false;
  std::unordered_set<std::string> keys;
  for (const auto& member : set) keys.insert(normalizePolicyKey(member));
  std::string key = normalizePolicyKey(path);
  if (KeyOrAncestorIn(key, keys)) return true;
  // Reached through a link into a paused or excluded folder.
  std::string resolved = evalSymlinksExistingPrefix(path);
  if (resolved.empty()) return false;
  std::string resolvedKey = normalizePolicyKey(resolved);
  // An unchanged key has already failed the lexical walk, so a second walk could not find anything
  // new.
  if (resolvedKey == key) return false;
  return KeyOrAncestorIn(resolvedKey, keys);
}

// Only the path itself counts here, not its ancestors. The scan normalizes every member, because a
// plain lookup would miss one stored in another spelling.
bool hasMatchingKey(const std::set<std::string>& set, std::string_view path) {
  if (set.empty()) return false;
  std::string key = normalizePolicyKey(path);
  return std::any_of(set.begin(), set.end(),
                     [&](const std::string& m) { return normalizePolicyKey(m) == key; });
}

// Removes every spelling of the path: /a/b and /a/./b both go in one call.
void deleteMatchingKey(std::set<std::string>& set, std::string_view path) {
  if (set.empty()) return;
  std::string key = normalizePolicyKey(path);
  std::erase_if(set, [&](const std::string& m) { return normalizePolicyKey(m) == key; });
}

core::Result<std::string> resolveForUnset(const std::vector<std::string>& roots,
                                          std::string_view path, const std::set<std::string>& set) {
  std::string trimmed(core::TrimSpace(path));
  if (trimmed.empty() || trimmed.find('\0') != std::string::npos)
    return core::Errorf("%w: empty or malformed path", ErrInvalidPath);
  if (IsDeniedPath(trimmed)) return core::Errorf("%w: %q", ErrDeniedPath, trimmed);
  auto validated = ValidateContainedPath(roots, trimmed);
  if (validated.ok()) return validated;
  // A denial is final; the fallback below must not turn it into a success.
  if (core::Is(validated.error(), ErrDeniedPath)) return validated.error();
  // The path may be gone: its existing prefix still leads to the stored key.
  std::string resolved = evalSymlinksExistingPrefix(trimmed);
  // The first check saw only the text given. Links may lead somewhere denied, so the resolved path
  // is checked again.
  if (IsDeniedPath(resolved)) return core::Errorf("%w: %q", ErrDeniedPath, resolved);
  // A stored key is accepted even when no root holds it, so an entry can still be removed after
  // its root is gone.
  if (hasMatchingKey(set, resolved)) return resolved;
  if (!core::Is(validated.error(), ErrOutsideRoots)) {
    for (const auto& root : roots) {
      if (isPathWithinRoot(root, resolved)) return resolved;
    }
  }
  return validated.error();
}

std::vector<std::string> removeNestedRoots(const std::vector<std::string>& roots) {
  if (roots.size() < 2) return roots;
  std::vector<std::string> out;
  for (const auto& entry : roots) {
    // Each entry is compared with the whole input, not with the output so far, so order does not
    // matter: {/a/b, /a} gives {/a}. Equal entries do not count as nested in each other.
    bool nested = std::any_of(roots.begin(), roots.end(), [&](const std::string& other) {
      return other != entry && isPathWithinRoot(other, entry);
    });
    if (!nested) out.push_back(entry);
  }
  return out;
}

// A pure text test, so both arguments must already be clean. For root /a/b, the path /a/b/c has a
// slash at index 4 and matches, while /a/bc has a c there and does not. A root ending in a slash,
// such as /, needs no further separator.
bool isCleanPathWithin(std::string_view root, std::string_view path) {
  if (root.empty() || !core::HasPrefix(path, root)) return false;
  if (path.size() == root.size()) return true;
  return root.back() == '/' || path[root.size()] == '/';
}

PathKeyMatcher::PathKeyMatcher(const std::set<std::string>& set) {
  keys_.reserve(set.size());
  for (const auto& member : set) {
    std::string key = normalizePolicyKey(member);
    if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(std::move(key));
  }
}

// Stored keys were normalized and deduplicated by the constructor, but the path is compared as
// given and no links are followed, unlike in isPathInSetMap. Callers must pass a clean path.
bool PathKeyMatcher::matches(std::string_view path) const {
  for (const auto& key : keys_) {
    if (isCleanPathWithin(key, path)) return true;
  }
  return false;
}

std::vector<std::string> sortedMapKeys(const std::set<std::string>& set) {
  // std::set keeps its keys in byte order already.
  return std::vector<std::string>(set.begin(), set.end());
}

}  // namespace tessaron::localfs
