// Paths as text, the way the rest of the system reasons about them: lexical helpers that never
// touch the disk (Clean, Join, Dir, Base, Ext, Rel, IsAbs), and the three that ask the file
// system (Abs reads the current folder, Readlink reads one link, EvalSymlinks resolves every
// link along a path).
//
// The rules are those of Go's path/filepath on Unix, which the system's texts assume: "/" is the
// only separator, there are no volume names, and a backslash is an ordinary character. Cleaning
// is purely lexical, so Clean("/a/link/..") is "/a" even when link points elsewhere; resolve
// links first when that matters.
//
// EvalSymlinks differs from std::filesystem::weakly_canonical on purpose: every element must
// exist and every link must resolve, or it fails with the system's error (a missing element is
// "lstat /x/y: no such file or directory", recognisable as ErrNotExist and by its errno).
//
// All functions are pure or read-only and safe to call from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaron::core::filepath {

// The shortest path that names the same place lexically: repeated slashes become one, "."
// elements go, ".." removes the element before it (and is dropped at the root: "/.." is "/"),
// no trailing slash except for "/". An empty path is ".".
std::string Clean(std::string_view path);

// The non-empty elements joined with "/" and cleaned; "" when all elements are empty.
std::string Join(std::initializer_list<std::string_view> elements);
std::string Join(const std::vector<std::string>& elements);

// Everything but the last element, cleaned ("/a/b" gives "/a", "b" gives ".", "/" gives "/").
std::string Dir(std::string_view path);

// The last element after trailing slashes are removed; "." for "", "/" for a path of slashes.
std::string Base(std::string_view path);

// The extension of the last element, from its last dot on (".gz" of "a.tar.gz"); "" if none.
std::string Ext(std::string_view path);

bool IsAbs(std::string_view path);

// A relative path that, joined to base, names target, computed from the texts alone (both are
// cleaned first). Fails with "Rel: can't make <target> relative to <base>" when one is absolute
// and the other not, or when base would have to climb out through a "..".
Result<std::string> Rel(std::string_view base, std::string_view target);

// The path made absolute against the current folder and cleaned. An absolute path is only
// cleaned. Fails when the current folder cannot be read ("getwd: …").
Result<std::string> Abs(std::string_view path);

// The immediate target of the link at path, as stored ("readlink /x: invalid argument" when
// path is not a link).
Result<std::string> Readlink(std::string_view path);

// The path with every link resolved, element by element, and cleaned. A relative path stays
// relative to the current folder. Fails on the first element that is missing or unreadable
// (the system's "lstat …" error), on an element that is not a folder but has elements after it
// ("not a directory"), and after 255 links ("too many levels of symbolic links").
Result<std::string> EvalSymlinks(std::string_view path);

}  // namespace tessaron::core::filepath
