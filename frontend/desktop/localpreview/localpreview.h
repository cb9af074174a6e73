// The interface's preview cache: the last preview of each of the web interface's collections,
// kept per signed-in identity in one private file, $XDG_CONFIG_HOME/Tessaron/ui-previews/
// <SHA-256 of the identity, 64 hex digits>.json. The file holds one JSON object from collection
// name to the preview's JSON text as the interface sent it; the program never looks inside a
// preview beyond checking that it is JSON.
//
// Every failure is one of the fixed sentences below; what the system said is not passed on.
// A failed write leaves the earlier file as it was and no temporary file behind.
//
// restrictPreviewAccess is the owner-only access of the program's private folders and files
// (0700 and 0600, owned by the running user); the approved reply drafts and the execution
// receipts use it too.
//
// Thread-safety: the functions keep no state; callers serialise the read-change-write of one
// file (App holds its lock across it).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/result.h"

namespace tessaron::localpreview {

// A collection's text at most, and the whole file at most.
inline constexpr size_t kMaxPreviewBytes = 4 * 1024 * 1024;
inline constexpr size_t kMaxPreviewFileBytes = 8 * 1024 * 1024;

extern const core::Error ErrSignedOut;          // "sign in before saving local previews"
extern const core::Error ErrUnavailable;        // "local preview storage is unavailable"
extern const core::Error ErrNotLoaded;          // "local previews could not be loaded"
extern const core::Error ErrUnreadable;         // "local previews could not be read"
extern const core::Error ErrUnknownCollection;  // "unknown local preview collection"
extern const core::Error ErrInvalidData;        // "invalid local preview data"
extern const core::Error ErrTooLarge;           // "local previews exceed the storage limit"
extern const core::Error ErrNotSaved;           // "local preview could not be saved"
extern const core::Error ErrNotErased;          // "local previews could not be erased"

using Previews = std::map<std::string, std::string>;

// The file of an identity (its bytes exactly as given, NUL and all). An empty identity is
// ErrSignedOut; no configuration folder is ErrUnavailable.
core::Result<std::string> previewPath(std::string_view identity);

// The file's bytes decoded: a JSON object of strings (null reads as empty). Anything else, and
// more than kMaxPreviewFileBytes, is ErrUnreadable.
core::Result<Previews> decodePreviewFile(std::string_view bytes);
// A missing file reads as empty; a file that cannot be read is ErrNotLoaded; decodePreviewFile's
// refusal otherwise.
core::Result<Previews> readPreviewFile(const std::string& path);

// Writes the map compactly, keys in byte order, "<" ">" "&" escaped, through a temporary file
// made owner-only before its first byte and renamed over the file. Errors: ErrTooLarge,
// ErrUnavailable (the folder), ErrNotSaved. beforeWrite, for tests, is called with the
// temporary file's path once it is restricted and still empty.
core::Error writePreviewFile(const std::string& path, const Previews& previews,
                             const std::function<void(const std::string&)>& beforeWrite = nullptr);

// Erases the file (overwritten with zeros, flushed, removed; a link is never followed). A
// missing file is fine; anything left behind is ErrNotErased.
core::Error erasePreviewFile(const std::string& path);

// Whether the collection is one of "folders", "views" and "work".
bool isPreviewCollection(std::string_view collection);
// The checks of a save before any file is touched: ErrUnknownCollection, ErrInvalidData (longer
// than kMaxPreviewBytes or not one JSON value).
core::Error checkPreviewSave(std::string_view collection, std::string_view data);

// Makes a folder 0700 or a file 0600. Refuses a path owned by another user, a link, and a
// folder that is not one (or a file that is not a regular file), with the system's error or a
// plain sentence.
core::Error restrictPreviewAccess(const std::string& path, bool isFolder);

}  // namespace tessaron::localpreview
