// The package's sentinel errors.
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch {

const core::Error ErrInvalidArgument = core::Error::New("localsearch: invalid argument");
const core::Error ErrNotFound = core::Error::New("localsearch: resource not found");
const core::Error ErrUnsupportedFileFormat =
    core::Error::New("localsearch: unsupported file format");
const core::Error ErrFileTooLarge =
    core::Error::New("localsearch: file exceeds maximum allowed size");
const core::Error ErrPathDenied =
    core::Error::New("localsearch: path matched non-overridable security denylist");
const core::Error ErrCloudPlaceholder =
    core::Error::New("localsearch: cloud-only placeholder skipped without hydrating");

}  // namespace tessaron::localsearch
