// The sentinel errors of extraction.
#include "frontend/desktop/extract/extract.h"

namespace tessaron::extract {

// A const object at namespace scope is private to its file unless declared extern first, so these
// definitions need the header's declarations to be visible elsewhere. Static initialization of
// other files must not count on them being set already.
const core::Error ErrInvalidArgument = core::Error::New("localsearch: invalid argument");
const core::Error ErrNotFound = core::Error::New("localsearch: resource not found");
const core::Error ErrUnsupportedFileFormat =
    core::Error::New("localsearch: unsupported file format");
const core::Error ErrFileTooLarge =
    core::Error::New("localsearch: file exceeds maximum allowed size");
const core::Error ErrPathOutsideRoots =
    core::Error::New("localsearch: path is outside authorized roots");
const core::Error ErrPathDenied =
    core::Error::New("localsearch: path matched non-overridable security denylist");
const core::Error ErrCloudPlaceholder =
    core::Error::New("localsearch: cloud-only placeholder skipped without hydrating");
// This and the next three texts read as the end of a sentence about the file, so they carry no
// "localsearch: " prefix.
const core::Error ErrExtractionTimedOut = core::Error::New("took too long to read");
const core::Error ErrExtractionMemory = core::Error::New("needs too much memory");
const core::Error ErrExtractionCrashed = core::Error::New("could not be read: its reader stopped");
const core::Error ErrExtractionTooMuchText =
    core::Error::New("gives more text than can be indexed");
// Concerns the helper, not one file's content, so the prefix returns.
const core::Error ErrExtractionUnavailable =
    core::Error::New("localsearch: the extraction helper cannot be started");
const core::Error ErrExtractionAnswer =
    core::Error::New("localsearch: the extraction helper gave a malformed answer");

}  // namespace tessaron::extract
