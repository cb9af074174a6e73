// Hashes, secure random bytes and UUIDs (OpenSSL underneath). All functions are thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaron::core {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);                         // lower-case hex
std::string Sha1Hex(std::string_view data);                           // lower-case hex
std::string HmacSha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string HexEncode(std::string_view bytes);                        // lower case
std::string HexEncode(const Sha256Digest& d);

// Incremental SHA-256 for data that does not fit in memory at once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Update(std::string_view data);
  Sha256Digest Finish();
  std::string FinishHex();

 private:
  void* ctx_;
};

// Secure random bytes. An injectable source lets tests make them repeatable.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void Fill(uint8_t* out, size_t n) = 0;
};
RandomSource& SecureRandom();
std::string RandomBytes(size_t n, RandomSource& source = SecureRandom());

// base64 (standard alphabet, padded) and its URL-safe unpadded form. Decoding takes either
// alphabet, padded or not (padding only as the complete last quantum), but not both alphabets
// in one text.
std::string Base64Encode(std::string_view bytes);
std::string Base64UrlEncode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // Canonical lower-case 8-4-4-4-12 text.
  std::string String() const;
  bool IsNil() const;
  int Version() const { return bytes[6] >> 4; }
  // Accepts the canonical form in either case (and only that form).
  static Result<Uuid> Parse(std::string_view text);
  bool operator==(const Uuid&) const = default;
};

extern const Uuid kNamespaceDNS;
extern const Uuid kNamespaceURL;
extern const Uuid kNamespaceOID;

Uuid NewUuidV4(RandomSource& source = SecureRandom());
// Name-based with SHA-1 (RFC 9562 version 5).
Uuid NewUuidV5(const Uuid& ns, std::string_view name);
// Time-ordered (version 7): 48-bit Unix milliseconds, then random bits.
Uuid NewUuidV7(int64_t unix_millis, RandomSource& source = SecureRandom());
Uuid NewUuidV7();

}  // namespace tessaron::core
