/*
 * Computes digests, HMACs, hex, base64 and UUIDs, leaving the hashing and the default random bytes
 * to OpenSSL and doing the text encoding by hand. Digest helpers pass raw bytes to HexEncode for
 * their text form, and Uuid::String does the same before inserting dashes. Code that needs
 * randomness takes a RandomSource, with SecureRandom supplying the shared default. The UUID makers
 * fill all 16 bytes first and stamp the version and variant bits last, because the fill would
 * overwrite them. Sha256Stream keeps an OpenSSL context between calls and is fed through Update
 * before a single Finish.
 */
#include "core/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdlib>

namespace tessaron::core {

namespace {

// Holds no state of its own, so the one instance behind SecureRandom can serve every caller.
class OpenSslRandom : public RandomSource {
 public:
  void Fill(uint8_t* out, size_t n) override {
    // RAND_bytes only fails when the system has no entropy source at all; continuing with
    // predictable bytes would be worse than stopping.
    if (n > 0 && RAND_bytes(out, static_cast<int>(n)) != 1) std::abort();
  }
};

// Returns -1 for a character that is not a hex digit, which lets Uuid::Parse test both halves of a
// byte before combining them.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the value without looking at ok(), so pass only literals that are known to parse.
Uuid FromText(const char* text) { return Uuid::Parse(text).value(); }

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest d;
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return d;
}

std::string HexEncode(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Iterating as unsigned char matters: a byte of 0x80 or more in a signed char would give a
  // negative index into kHex. The byte 0xAB gives index 10, then 11, so "ab".
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::string HexEncode(const Sha256Digest& d) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string Sha256Hex(std::string_view data) { return HexEncode(Sha256(data)); }

std::string Sha1Hex(std::string_view data) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  // Sized for the largest digest OpenSSL can produce; len reports how much was really written, and
  // only that part is returned.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

// The header holds the context as a void pointer, so each method casts it back to EVP_MD_CTX
// before use.
Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
// Copying is deleted in the class, so the context has one owner and is freed once.
Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256Stream::Update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}
// Finalizes the context without initializing it again, so call this or FinishHex once, after the
// last Update.
Sha256Digest Sha256Stream::Finish() {
  Sha256Digest d;
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
  return d;
}
std::string Sha256Stream::FinishHex() { return HexEncode(Finish()); }

RandomSource& SecureRandom() {
  // A function-local static is built on first use, with thread-safe initialization, so it is ready
  // even for callers that run during static initialization.
  static OpenSslRandom r;
  return r;
}

std::string RandomBytes(size_t n, RandomSource& source) {
  std::string out(n, '\0');
  source.Fill(reinterpret_cast<uint8_t*>(out.data()), n);
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  static const char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The uint8_t casts stop a negative char from being sign-extended over the neighbouring bytes.
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                 (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlpha[(v >> 18) & 63]);
    out.push_back(kAlpha[(v >> 12) & 63]);
    out.push_back(kAlpha[(v >> 6) & 63]);
    out.push_back(kAlpha[v & 63]);
  }
  size_t rest = bytes.size() - i;
  // One byte left fills two characters, the second with four zero bits at its end: "f" is 0x66,
  // giving indexes 25 and 32, so "Zg==".
  if (rest == 1) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out.push_back(kAlpha[(v >> 18) & 63]);
    out.push_back(kAlpha[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out.push_back(kAlpha[(v >> 18) & 63]);
    out.push_back(kAlpha[(v >> 12) & 63]);
    out.push_back(kAlpha[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string s = Base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

Result<std::string> Base64Decode(std::string_view text) {
  // One alphabet per text, as a decoder of either would read it.
  if (text.find_first_of("-_") != std::string_view::npos &&
      text.find_first_of("+/") != std::string_view::npos) {
    return Error::New("illegal base64 data: standard and URL-safe alphabets mixed");
  }
  // Maps both alphabets to the same values; the check above has already refused a text that mixes
  // them.
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad > 0) return Error::New("illegal base64 data: data after padding");
    int v = val(c);
    if (v < 0) return Error::New("illegal base64 data at input byte " + std::to_string(i));
    // Old bits run off the top of acc harmlessly, since they have already been written out; at
    // most 12 bits are pending at any time.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // A lone last character carries 6 bits, too few for a byte, hence the refusal of remainder 1.
  // Padding, when present, must complete a group of four: "YQ==" has 2 + 2, while "ab=" has 2 + 1
  // and fails. Leftover bits below a full byte are dropped without a check.
  size_t data_chars = text.size() - pad;
  if (data_chars % 4 == 1 || pad > 2 || (pad > 0 && (data_chars + pad) % 4 != 0))
    return Error::New("illegal base64 data: bad length");
  return out;
}

std::string Uuid::String() const {
  std::string hex = HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

bool Uuid::IsNil() const {
  for (auto b : bytes) {
    if (b) return false;
  }
  return true;
}

Result<Uuid> Uuid::Parse(std::string_view text) {
  // The length is tested first so that the fixed dash positions can be indexed.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return Error::New("invalid UUID format");
  Uuid u;
  size_t k = 0;
  for (size_t i = 0; i < 36;) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return Error::New("invalid UUID format");
    u.bytes[k++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return u;
}

const Uuid kNamespaceDNS = FromText("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
const Uuid kNamespaceURL = FromText("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
const Uuid kNamespaceOID = FromText("6ba7b812-9dad-11d1-80b4-00c04fd430c8");

Uuid NewUuidV4(RandomSource& source) {
  Uuid u;
  source.Fill(u.bytes.data(), 16);
  // Keeps the low four random bits and sets the high four to 4, so 0xAB becomes 0x4B. Version()
  // reads this half-byte back.
  u.bytes[6] = (u.bytes[6] & 0x0F) | 0x40;
  // Forces the top two bits to 10, the variant: 0xFF becomes 0xBF.
  u.bytes[8] = (u.bytes[8] & 0x3F) | 0x80;
  return u;
}

Uuid NewUuidV5(const Uuid& ns, std::string_view name) {
  // Hashes the namespace as its 16 raw bytes, not as text, followed by the name; equal inputs
  // therefore give equal ids.
  std::string data(reinterpret_cast<const char*>(ns.bytes.data()), 16);
  data.append(name);
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  Uuid u;
  // SHA-1 yields 20 bytes; the last four are left out.
  for (size_t i = 0; i < 16; ++i) u.bytes[i] = d[i];
  u.bytes[6] = (u.bytes[6] & 0x0F) | 0x50;
  u.bytes[8] = (u.bytes[8] & 0x3F) | 0x80;
  return u;
}

Uuid NewUuidV7(int64_t unix_millis, RandomSource& source) {
  Uuid u;
  source.Fill(u.bytes.data(), 16);
  auto ms = static_cast<uint64_t>(unix_millis);
  // Overwrites the first six random bytes with the time, highest byte first, so that ids sort by
  // time as bytes and as text. Shifts run 40, 32, down to 0, and bits above the 48th are cut off.
  // Ids made within one millisecond are ordered only by their random part.
  for (int i = 0; i < 6; ++i)
    u.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  u.bytes[6] = (u.bytes[6] & 0x0F) | 0x70;
  u.bytes[8] = (u.bytes[8] & 0x3F) | 0x80;
  return u;
}

Uuid NewUuidV7() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return NewUuidV7(ms);
}

}  // namespace tessaron::core
