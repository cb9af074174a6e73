// The check of a downloaded archive: an Ed25519 signature over the file's exact bytes, made with
// the private half of the key the program passed. The file is read through a read-only mapping,
// so a large archive is neither copied into memory nor read twice. Thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace tessaron::updater {

// Base64 of a 32-byte Ed25519 public key, and of a 64-byte signature. Any failure (unreadable
// file, malformed key or signature, a signature that does not match) is an error; success only
// when the signature verifies.
core::Error verifyFile(const std::filesystem::path& file, std::string_view public_key_b64,
                       std::string_view signature_b64);

// The same check over bytes already in memory (the feed reader's tests, the driver).
core::Error verifyBytes(std::string_view data, std::string_view public_key_b64,
                        std::string_view signature_b64);

// True for the canonical padded Base64 text of exactly 32 bytes.
bool validPublicKey(std::string_view public_key_b64);

}  // namespace tessaron::updater
