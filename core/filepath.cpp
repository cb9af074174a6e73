/*
 * Handles slash-separated paths, partly as pure text and partly by asking the system. Clean is the
 * base of the text side: Join, Dir, Rel and Abs pass their paths through it, so they agree on one
 * normal form without doubled slashes or "." elements. Abs, Readlink and EvalSymlinks make system
 * calls and return failures as errors. Clean removes ".." by text alone, whereas EvalSymlinks
 * resolves each link before climbing, so the two can differ on a path that contains links.
 */
#include "core/filepath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/format.h"

namespace tessaron::core::filepath {

namespace {

template <typename It>
std::string JoinRange(It begin, It end) {
  std::string out;
  bool any = false;
  for (It it = begin; it != end; ++it) {
    std::string_view e(*it);
    if (e.empty()) continue;
    if (any) out += '/';
    out += e;
    any = true;
  }
  // With nothing but empty elements the result is empty, not the "." that Clean would give.
  // Otherwise "a", "" and "../b" join to "a/../b" and clean to "b".
  return any ? Clean(out) : std::string();
}

}  // namespace

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  // out[0, dotdot) can never be removed by "..": the root, or the leading ".." of a relative
  // path that already climbed out.
  size_t dotdot = 0;
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      // Reading path[r + 1] is in range here, since a "." at the very end was taken by the branch
      // before.
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Drops the last element and its slash: "a/b" is cut at index 1 and leaves "a". The scan
      // stops at dotdot, which protects the root and any leading "..".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        // With nothing left to remove, a rooted path ignores the "..", so "/../x" becomes "/x",
        // while a relative one keeps it.
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      // Adds a separator unless out is empty or is just the root, which already ends in a slash.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) out = ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> elements) {
  return JoinRange(elements.begin(), elements.end());
}

std::string Join(const std::vector<std::string>& elements) {
  return JoinRange(elements.begin(), elements.end());
}

std::string Dir(std::string_view path) {
  size_t i = path.rfind('/');
  if (i == std::string_view::npos) return ".";
  // Keeps the slash so that "/a" yields "/" rather than an empty string; a trailing slash counts,
  // so "a/b/" gives "a/b".
  return Clean(path.substr(0, i + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Only slashes were given, so the answer is the root.
  if (path.empty()) return "/";
  size_t i = path.rfind('/');
  if (i != std::string_view::npos) path.remove_prefix(i + 1);
  return std::string(path);
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    // A dot in a parent directory is no extension: "a.d/b" gives an empty string.
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  // The current directory counts as no elements; otherwise the code below would climb out of it.
  if (base == ".") base.clear();
  auto fail = [&] {
    return Error::New("Rel: can't make " + std::string(targpath) + " relative to " +
                      std::string(basepath));
  };
  const bool base_slashed = !base.empty() && base[0] == '/';
  const bool targ_slashed = !targ.empty() && targ[0] == '/';
  if (base_slashed != targ_slashed) return fail();
  // Place base[b0, bi) and targ[t0, ti) at the first elements that differ.
  const size_t bl = base.size();
  const size_t tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0))
      break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The name of the directory that ".." left is unknown, so there is no way to go back down into
  // it.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return fail();
  // From "a/b/c" to "a/d" the paths part at index 2: "b/c" needs "../..", then "d" is added,
  // giving "../../d".
  if (b0 != bl) {
    // Elements of base are left: climb out of each before going down into target.
    std::string out = "..";
    for (size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out += "/..";
    }
    if (t0 != tl) {
      out += '/';
      out += targ.substr(t0);
    }
    return out;
  }
  return targ.substr(t0);
}

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  std::string wd(4096, '\0');
  while (::getcwd(wd.data(), wd.size()) == nullptr) {
    if (errno != ERANGE) {
      // Saved first, as building the message could change errno.
      int e = errno;
      return Error::WithCause("getwd: " + ErrnoText(e), ErrnoError(e));
    }
    wd.resize(wd.size() * 2);
  }
  // The string still has the full buffer size, so cut it at the terminator that getcwd wrote.
  wd.resize(wd.find('\0'));
  return Join({wd, path});
}

Result<std::string> Readlink(std::string_view path) {
  std::string p(path);
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("readlink", p, errno);
    }
    // The readlink call adds no terminator and cuts long targets silently, so a completely full
    // buffer may be a partial result and is retried at double the size.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> EvalSymlinks(std::string_view input) {
  // Walks the path element by element, keeping the resolved prefix in dest; a link's target
  // replaces the link's element and the rest of the path is walked after it, so ".." after a
  // link climbs from where the link leads, not from where it stands.
  std::string path(input);
  size_t vol_len = (!path.empty() && path[0] == '/') ? 1 : 0;
  std::string dest = path.substr(0, vol_len);
  int links_walked = 0;
  for (size_t start = vol_len, end = vol_len; start < path.size(); start = end) {
    while (start < path.size() && path[start] == '/') ++start;
    end = start;
    while (end < path.size() && path[end] != '/') ++end;
    std::string_view elem = std::string_view(path).substr(start, end - start);
    if (elem.empty()) break;
    if (elem == ".") continue;
    // The prefix in dest is already resolved, so removing its last element reaches the real
    // parent.
    if (elem == "..") {
      size_t r = dest.size();
      while (r > vol_len && dest[r - 1] != '/') --r;
      std::string_view last = std::string_view(dest).substr(r);
      if (last.empty()) {
        // At the root its parent is the root; a relative path starts climbing out.
        if (vol_len == 0) dest = "..";
      } else if (last == "..") {
        dest += "/..";
      } else {
        dest.resize(r > vol_len ? r - 1 : vol_len);
      }
      continue;
    }
    if (!dest.empty() && dest.back() != '/') dest += '/';
    // Must come before path is reassigned below, because elem points into it.
    dest += elem;

    struct stat st {};
    if (::lstat(dest.c_str(), &st) != 0) return PathError("lstat", dest, errno);
    if (!S_ISLNK(st.st_mode)) {
      // Something follows a non-directory, even if only a trailing slash, so the path cannot be
      // walked further.
      if (!S_ISDIR(st.st_mode) && end < path.size()) {
        return PathError("lstat", dest + path.substr(end), ENOTDIR);
      }
      continue;
    }
    // Bounds the walk, since links that point at each other would otherwise loop forever.
    if (++links_walked > 255) return PathError("evalsymlinks", std::string(input), ELOOP);
    auto link = Readlink(dest);
    if (!link.ok()) return link.error();
    // The remainder is empty or starts with a slash, so it can be appended directly.
    path = *link + path.substr(end);
    if (!link->empty() && (*link)[0] == '/') {
      dest = "/";
      vol_len = 1;
      end = 1;
    } else {
      // A relative target replaces the link's own element.
      size_t r = dest.size();
      while (r > vol_len && dest[r - 1] != '/') --r;
      // With dest "/a/link" and target "x/y", dest goes back to "/a" and the walk restarts at the
      // beginning of the new path.
      dest.resize(r > vol_len ? r - 1 : vol_len);
      end = 0;
    }
  }
  // Turns an empty dest, as left by "a/..", into ".".
  return Clean(dest);
}

}  // namespace tessaron::core::filepath
