/*
 * Turns envelopes into length-prefixed JSON frames and back, and loads the address and token of
 * the broker. Incoming bytes pass through readFrame, which settles the length, then decodeEnvelope
 * and decodeGrant, which check the JSON type of each field they read except the body. Outgoing
 * envelopes go through ToJson, Encode and encodeFrame before writeFrame touches the stream.
 * Configuration loading is separate and folds each failure into one error. No function here keeps
 * state between calls.
 */
#include "frontend/desktop/browserconnector/frames.h"

#include <array>
#include <istream>
#include <ostream>

#include "core/files.h"
#include "core/format.h"
#include "frontend/desktop/browserconnector/privatefolder.h"

namespace tessaron::browserconnector {

// The header declares these extern, which gives the const definitions external linkage. Callers
// recognise them with core::Is.
const core::Error ErrUnavailable = core::Error::New("connected browser unavailable");
const core::Error ErrCompanyChanged = core::Error::New("browser company changed");
const core::Error ErrSiteDenied = core::Error::New("browser extension refused the website");
const core::Error ErrEndOfInput = core::Error::New("EOF");

namespace {

constexpr size_t kConfigurationLimit = 4096;

core::Error readString(const core::Json& obj, std::string_view key, std::string* out) {
  return core::ReadString(obj, key, out);
}

// True for an empty string as well, so the caller has to check the length itself.
bool isHex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

}  // namespace

// The first five keys are written even when empty or 0. The last three are left out at their
// defaults, and decodeGrant restores those defaults when the keys are absent.
core::Json Grant::ToJson() const {
  core::Json out = core::Json::object();
  out["id"] = ID;
  out["instance"] = Instance;
  out["origin"] = Origin;
  out["tabID"] = TabID;
  out["owner_scope"] = OwnerScope;
  if (!SourceID.empty()) out["source_id"] = SourceID;
  if (!BrowserName.empty()) out["browser_name"] = BrowserName;
  if (ObservationVersion != 0) out["observation_version"] = ObservationVersion;
  return out;
}

core::Json Envelope::ToJson() const {
  core::Json out = core::Json::object();
  out["type"] = Type;
  if (!ID.empty()) out["id"] = ID;
  if (!Connection.empty()) out["connection"] = Connection;
  if (grant) out["grant"] = grant->ToJson();
  if (!Body.is_null()) out["body"] = Body;
  return out;
}

std::string Envelope::Encode() const { return core::WriteJsonOrNull(ToJson()); }

core::Result<Grant> decodeGrant(const core::Json& value, bool strict) {
  if (!value.is_object()) return core::Wrap(core::ErrJsonType, "grant");
  if (strict) {
    if (auto err =
            core::CheckKnownKeys(value, {"id", "instance", "origin", "tabID", "owner_scope",
                                         "source_id", "browser_name", "observation_version"})) {
      return err;
    }
  }
  Grant g;
  // Pairs each JSON key with the member it fills, so one loop gives the string fields the same
  // type check. The first failure ends the decode.
  for (auto [key, out] :
       {std::pair{"id", &g.ID}, std::pair{"instance", &g.Instance}, std::pair{"origin", &g.Origin},
        std::pair{"owner_scope", &g.OwnerScope}, std::pair{"source_id", &g.SourceID},
        std::pair{"browser_name", &g.BrowserName}}) {
    if (auto err = readString(value, key, out)) return err;
  }
  if (auto it = value.find("tabID"); it != value.end() && !it->is_null()) {
    // A missing or null tabID leaves 0, while a fraction or a string is refused rather than
    // converted.
    if (!it->is_number_integer()) return core::Wrap(core::ErrJsonType, "tabID");
    g.TabID = it->get<int64_t>();
  }
  if (auto it = value.find("observation_version"); it != value.end() && !it->is_null()) {
    // Both tests come before the narrowing cast: -1 is not unsigned and is refused, and 4294967296
    // would otherwise be cut down to 0.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX) {
      return core::Wrap(core::ErrJsonType, "observation_version");
    }
    g.ObservationVersion = static_cast<uint32_t>(it->get<uint64_t>());
  }
  return g;
}

core::Result<Envelope> decodeEnvelope(std::string_view text, bool strict) {
  auto parsed = core::ParseJson(text);
  if (!parsed.ok()) {
    // A second value after the first gets the framing error; other parse errors go back unchanged.
    if (core::Is(parsed.error(), core::ErrJsonTrailingData)) {
      return core::Errorf("invalid native frame");
    }
    return parsed.error();
  }
  const core::Json& v = *parsed;
  if (!v.is_object()) return core::Wrap(core::ErrJsonType, "envelope");
  if (strict) {
    if (auto err = core::CheckKnownKeys(v, {"type", "id", "connection", "grant", "body"})) {
      return err;
    }
  }
  Envelope e;
  if (auto err = readString(v, "type", &e.Type)) return err;
  if (auto err = readString(v, "id", &e.ID)) return err;
  if (auto err = readString(v, "connection", &e.Connection)) return err;
  // A null grant counts as absent, so e.grant stays empty and Encode leaves the key out.
  if (auto it = v.find("grant"); it != v.end() && !it->is_null()) {
    auto g = decodeGrant(*it, strict);
    if (!g.ok()) return g.error();
    e.grant = *g;
  }
  // The body is copied as it is. Even a strict decode does not look at the keys inside it.
  if (auto it = v.find("body"); it != v.end()) e.Body = *it;
  e.text = std::string(text);
  return e;
}

core::Result<Envelope> readFrame(const ReadFull& read) {
  std::array<char, 4> len{};
  auto got = read(len.data(), 4);
  if (!got.ok()) return got.error();
  if (*got == 0) return ErrEndOfInput;
  if (*got != 4) return core::Errorf("native frame: unexpected end of input in the length");
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended where char
  // is signed, which would set the upper bits of the length.
  auto byte = [&](int i) { return uint32_t(static_cast<unsigned char>(len[i])); };
  // The length is little-endian: bytes 05 00 00 00 give 5, and 00 00 04 00 give 262144, the
  // largest length accepted.
  uint32_t n = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  // Checked before the buffer is allocated, so a wrong length cannot ask for more than kMaxFrame
  // bytes.
  if (n == 0 || n > kMaxFrame) return core::Errorf("invalid native frame size");
  std::string text(n, '\0');
  got = read(text.data(), n);
  if (!got.ok()) return got.error();
  // A full length with no text after it also counts as the end of input. Text that stops partway
  // is an error of its own.
  if (*got == 0) return ErrEndOfInput;
  if (*got != n) return core::Errorf("native frame: unexpected end of input");
  return decodeEnvelope(text, true);
}

core::Result<Envelope> readFrame(std::istream& in) {
  // A short read is not an error here: gcount reports what arrived, and the other overload decides
  // between a normal end and a cut frame.
  return readFrame([&in](char* buf, size_t n) -> core::Result<size_t> {
    in.read(buf, static_cast<std::streamsize>(n));
    return static_cast<size_t>(in.gcount());
  });
}

core::Result<std::string> encodeFrame(const Envelope& envelope) {
  std::string text = envelope.Encode();
  if (text.size() > kMaxFrame) return core::Errorf("native response too large");
  uint32_t n = static_cast<uint32_t>(text.size());
  std::string buf;
  buf.reserve(4 + text.size());
  // Lowest byte first by shifting, so the result does not depend on the machine's byte order.
  for (int i = 0; i < 4; ++i) buf.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  buf += text;
  return buf;
}

core::Error writeFrame(std::ostream& out, const Envelope& envelope) {
  auto buf = encodeFrame(envelope);
  if (!buf.ok()) return buf.error();
  out.write(buf->data(), static_cast<std::streamsize>(buf->size()));
  // The flush comes before the stream is tested, so a failure in passing on buffered bytes is
  // reported too.
  out.flush();
  if (!out) return core::Errorf("native frame: write to the browser failed");
  return {};
}

core::Result<Configuration> parseConfiguration(std::string_view text) {
  auto v = core::ParseJson(text);
  if (!v.ok() || !v->is_object()) return ErrUnavailable;
  Configuration c;
  if (core::ReadString(*v, "url", &c.URL) || core::ReadString(*v, "token", &c.Token)) {
    return ErrUnavailable;
  }
  // The length test also catches an empty token, which isHex alone would accept.
  if (c.Token.size() != 64 || !isHex(c.Token)) return ErrUnavailable;
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  std::string_view url = c.URL;
  if (!url.starts_with(kPrefix)) return ErrUnavailable;
  std::string_view port = url.substr(kPrefix.size());
  // Digits only, so a path, query or trailing slash after the port is refused. At most five digits
  // keeps stoi within int: 99999 converts and then fails the range test.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string_view::npos) {
    return ErrUnavailable;
  }
  int number = std::stoi(std::string(port));
  if (number < 1 || number > 65535) return ErrUnavailable;
  return c;
}

core::Result<Configuration> readConfiguration(const std::filesystem::path& folder) {
  std::filesystem::path file = folder / "transport.json";
  // The file itself is checked before its content is read, and a file over the limit fails in the
  // bounded read.
  if (!privateCapability(file)) return ErrUnavailable;
  auto text = core::ReadFileBounded(file, kConfigurationLimit);
  if (!text.ok()) return ErrUnavailable;
  return parseConfiguration(*text);
}

std::optional<std::string> NativeOrigin(const std::vector<std::string>& args,
                                        const Distribution& dist) {
  // Only the first argument counts; an allowed origin further along is ignored.
  if (args.empty() || !dist.allows(args[0])) return std::nullopt;
  return args[0];
}

}  // namespace tessaron::browserconnector
