/*
 * Checks an Ed25519 signature over the contents of an archive. verifyFile opens the file, accepts
 * only a regular one with contents, maps it and passes the mapped bytes to verifyBytes. That
 * function decodes key and signature strictly before OpenSSL sees them, and reports success as an
 * empty error. The calls share nothing but one constant error value.
 */
#include "platform/updater/verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"

namespace tessaron::updater {
namespace {

const core::Error ErrBadSignature = core::Error::New("updates: the signature does not match");

// Strict: the padded standard alphabet only, and the text must be the canonical one of its bytes.
core::Result<std::string> strictBase64(std::string_view text, size_t want) {
  core::Result<std::string> raw = core::Base64Decode(text);
  // Encoding again catches second spellings. 32 bytes are 256 bits but 43 characters carry 258, so
  // two bits are spare, and a decoder that ignores them would take several texts for one key.
  if (!raw.ok() || raw->size() != want || core::Base64Encode(*raw) != text) {
    return core::Errorf("updates: malformed Base64 of %d bytes", static_cast<int>(want));
  }
  return raw;
}

}  // namespace

bool validPublicKey(std::string_view public_key_b64) {
  return strictBase64(public_key_b64, 32).ok();
}

core::Error verifyBytes(std::string_view data, std::string_view public_key_b64,
                        std::string_view signature_b64) {
  core::Result<std::string> key = strictBase64(public_key_b64, 32);
  if (!key.ok()) return core::Errorf("updates: the public key: %w", key.error());
  core::Result<std::string> sig = strictBase64(signature_b64, 64);
  if (!sig.ok()) return core::Errorf("updates: the signature: %w", sig.error());
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key->data()), 32),
      EVP_PKEY_free);
  if (!pkey) return core::Errorf("updates: the public key is not an Ed25519 key");
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument must be null and the message must go
  // through the one-shot EVP_DigestVerify, not in pieces.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return core::Errorf("updates: cannot start the signature check");
  }
  int ok =
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // OpenSSL returns 0 for a mismatch and may return a negative value for other failures, so only
  // exactly 1 counts as success.
  if (ok != 1) return ErrBadSignature;
  return {};
}

core::Error verifyFile(const std::filesystem::path& file, std::string_view public_key_b64,
                       std::string_view signature_b64) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return core::PathError("open", file.string(), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return core::PathError("stat", file.string(), e);
  }
  // An empty file must stop here, because mmap refuses a length of 0.
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return core::Errorf("updates: %s is not a downloaded archive", file.string());
  }
  size_t size = static_cast<size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // Saved before close, which may overwrite errno. The mapping stays valid without the descriptor.
  int map_errno = errno;
  ::close(fd);
  if (map == MAP_FAILED) return core::PathError("mmap", file.string(), map_errno);
  // Ed25519 hashes the message twice; the kernel may drop pages read once, so memory stays flat.
  ::madvise(map, size, MADV_SEQUENTIAL);
  core::Error err = verifyBytes(std::string_view(static_cast<const char*>(map), size),
                                public_key_b64, signature_b64);
  ::munmap(map, size);
  return err;
}

}  // namespace tessaron::updater
