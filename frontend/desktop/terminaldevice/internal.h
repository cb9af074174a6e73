// The terminal device store's pieces for its own files, tests and fuzz targets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/result.h"
#include "frontend/desktop/terminaldevice/terminaldevice.h"

namespace tessaron::terminaldevice {

// A UUID in any of its usual written forms: canonical in either case, in braces, after
// "urn:uuid:" or as 32 digits without hyphens.
std::optional<core::Uuid> parseUuidAnyForm(std::string_view text);

// The epoch of a consent file's text (at most 512 bytes): exactly one object holding only
// "version" 1 and "epoch", member names matched without regard to case. ErrConsentUnavailable
// otherwise.
core::Result<std::string> decodeConsent(std::string_view text);
// The consent file's text for an epoch: compact, "epoch" first, no final line break.
std::string encodeConsent(std::string_view epoch);

// Stored credentials decoded leniently and validated: ErrDeviceInvalid when they do not pass.
core::Result<Credentials> decodeCredentials(std::string_view text);
// The checks Load makes of decoded credentials.
bool validCredentials(const Credentials& credentials);

// ReadArtifact with a hook run between the read and the second look at the file, where tests
// change the file under the reader.
core::Result<ArtifactFile> readArtifact(std::string_view path,
                                        const std::function<void()>& afterRead);

// The bare media type for a path's extension by the system's table, else
// "application/octet-stream"; nullopt when the table's entry is not a media type.
std::optional<std::string> mediaTypeFor(std::string_view path);

}  // namespace tessaron::terminaldevice
