// The issuer's records, the certificate and key handling, and the small settings rules.
#include <arpa/inet.h>
#include <libssh/libssh.h>

#include <cstring>

#include "core/crypto.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/tunnel/internal.h"
#include "frontend/desktop/tunnel/tunnel.h"

namespace tessaron::tunnel {

// mint wraps this for a 401 and for a signed-out token source, and run tests for it with core::Is
// to stop instead of retrying, so the wrapping decides the control flow.
const core::Error ErrSessionNotAccepted = core::Error::New("tunnel: session not accepted");
const char kBuiltinIssuerURL[] = "https://platform.tessaron.app/api/tunnel/issue";

// An unset variable gives the built-in address and true, and a real value gives that value,
// trimmed, and true. A variable holding only blanks gives an empty address and false: it switches
// the flag off and does not fall back to the built-in address.
TunnelIssuerSetting loadTunnelIssuerURL() {
  if (!core::HasEnv("TESSARON_TUNNEL_ISSUER_URL")) return {kBuiltinIssuerURL, true};
  std::string value(core::TrimSpace(core::GetEnv("TESSARON_TUNNEL_ISSUER_URL")));
  // Taken before the move below, since the braces are evaluated left to right and value would
  // already be moved from.
  bool wanted = !value.empty();
  return {std::move(value), wanted};
}

bool tunnelWantedForInferenceOrigin(std::string_view inferenceOrigin,
                                    const core::Error& inferenceOriginErr) {
  return inferenceOrigin.empty() && inferenceOriginErr.ok();
}

// A colon marks an IPv6 literal: "::1" with port 22 gives "[::1]:22". Pass the host without
// brackets, or it gets a second pair.
std::string bastionAddress(std::string_view host, int port) {
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

// Cuts at the last colon, so "[::1]:22" gives "::1" and 22, while "a:" and a text without a colon
// are refused. The outputs are written only on success.
bool splitHostPort(std::string_view hostport, std::string* host, int* port) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos || colon + 1 >= hostport.size()) return false;
  std::string_view h = hostport.substr(0, colon);
  std::string_view p = hostport.substr(colon + 1);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return false;  // an IPv6 host must be in brackets
  }
  int value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    // Checking the limit after each digit keeps the int from overflowing, as value is at most
    // 65535 before a step. "65536" fails on its last digit; port 0 passes.
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  if (h.empty()) return false;
  *host = std::string(h);
  *port = value;
  return true;
}

core::Json ToJson(const TunnelForwardState& f) {
  core::Json out = core::Json::object();
  out["name"] = f.Name;
  out["local_port"] = f.LocalPort;
  out["protocol"] = f.Protocol;
  // An empty list goes out as null, not as [], so a reader has to accept both null and an array;
  // forwards in the tunnel state follows the same rule.
  out["hosts"] = f.Hosts.empty() ? core::Json(nullptr) : core::Json(f.Hosts);
  return out;
}

core::Json ToJson(const TunnelState& s) {
  core::Json out = core::Json::object();
  out["enabled"] = s.Enabled;
  out["status"] = s.Status;
  out["detail"] = s.Detail;
  if (!s.ExpiresAt.empty()) out["expires_at"] = s.ExpiresAt;
  if (s.Forwards.empty()) {
    out["forwards"] = nullptr;
  } else {
    core::Json list = core::Json::array();
    for (const auto& f : s.Forwards) list.push_back(ToJson(f));
    out["forwards"] = std::move(list);
  }
  return out;
}

// Fractions are cut off, not rounded: 1.5 s gives "1s". Once a larger unit is shown the smaller
// ones stay even at zero, so 3600 s gives "1h0m0s".
std::string durationText(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d < seconds(1)) {
    return std::to_string(duration_cast<milliseconds>(d).count()) + "ms";
  }
  int64_t total = duration_cast<seconds>(d).count();
  int64_t h = total / 3600, m = (total % 3600) / 60, s = total % 60;
  if (h > 0) return core::Format("%dh%dm%ds", h, m, s);
  if (m > 0) return core::Format("%dm%ds", m, s);
  return core::Format("%ds", s);
}

core::Error checkIssuerURL(std::string_view url) {
  auto lower = core::ToLower(url);
  if (core::HasPrefix(lower, "https://")) return {};
  if (core::HasPrefix(lower, "http://")) {
    std::string_view rest = std::string_view(lower).substr(7);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) {
      authority = authority.substr(authority.rfind('@') + 1);
    }
    std::string host;
    int port = 0;
    if (!splitHostPort(authority, &host, &port)) {
      host = std::string(authority);
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
      }
    }
    if (host == "localhost" || host == "::1") return {};
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) return {};
  }
  // The address itself stays out of the text: it may carry credentials.
  return core::Error::New(
      "issuer: the session token is sent only over https or to a loopback address");
}

std::string issueRequestBody(std::string_view token, std::string_view publicKeyLine) {
  core::Json body = core::Json::object();
  body["token"] = std::string(token);
  body["public_key"] = std::string(publicKeyLine);
  return core::WriteJsonOrNull(body);
}

namespace {

core::Error typeError(std::string_view key) {
  return core::Wrap(core::ErrJsonType, core::Format("%q", std::string(key)));
}

// A null entry leaves *out at its defaults and counts as success, so parseIssueResponse still
// appends a forward with an empty name and port 0.
core::Error readForward(const core::Json& obj, TunnelForward* out) {
  if (obj.is_null()) return {};
  if (!obj.is_object()) return typeError("forwards");
  if (auto e = core::ReadString(obj, "name", &out->name)) return e;
  if (auto e = core::ReadInt(obj, "local_port", &out->local_port)) return e;
  if (auto e = core::ReadString(obj, "remote", &out->remote)) return e;
  if (auto e = core::ReadString(obj, "protocol", &out->protocol)) return e;
  if (auto e = core::ReadStringList(obj, "hosts", &out->hosts)) return e;
  return {};
}

}  // namespace

// An absent or null connection, bastion or forwards leaves the defaults, while another JSON type
// there fails the whole answer. An incomplete bastion is not caught here but in mint.
core::Result<TunnelIssueResponse> parseIssueResponse(std::string_view body) {
  auto parsed = core::ParseJson(body);
  if (!parsed.ok()) return core::Errorf("issuer response: %w", parsed.error());
  const core::Json& doc = *parsed;
  if (!doc.is_object()) return core::Errorf("issuer response: %w", typeError("(root)"));
  TunnelIssueResponse out;
  auto fail = [](const core::Error& e) { return core::Errorf("issuer response: %w", e); };
  if (auto e = core::ReadString(doc, "certificate", &out.certificate)) return fail(e);
  std::string expires;
  if (auto e = core::ReadString(doc, "expires_at", &expires)) return fail(e);
  if (!expires.empty()) {
    auto t = core::ParseRFC3339(expires);
    if (!t.ok()) return fail(t.error());
    out.expires_at = *t;
  }
  auto conn = doc.find("connection");
  if (conn != doc.end() && !conn->is_null()) {
    if (!conn->is_object()) return fail(typeError("connection"));
    auto bastion = conn->find("bastion");
    if (bastion != conn->end() && !bastion->is_null()) {
      if (!bastion->is_object()) return fail(typeError("bastion"));
      if (auto e = core::ReadString(*bastion, "host", &out.bastion.host)) return fail(e);
      if (auto e = core::ReadInt(*bastion, "port", &out.bastion.port)) return fail(e);
      if (auto e = core::ReadString(*bastion, "user", &out.bastion.user)) return fail(e);
    }
    auto forwards = conn->find("forwards");
    if (forwards != conn->end() && !forwards->is_null()) {
      if (!forwards->is_array()) return fail(typeError("forwards"));
      for (const auto& f : *forwards) {
        TunnelForward fw;
        if (auto e = readForward(f, &fw)) return fail(e);
        out.forwards.push_back(std::move(fw));
      }
    }
  }
  return out;
}

namespace {

// Reads the SSH wire encoding of a certificate blob.
struct wireReader {
  std::string_view data;
  // Stays false after the first failure. fail also empties data, so the reads that follow fail too
  // and one check after a run of them is enough.
  bool ok = true;

  // Reads a four-byte big-endian length and then that many bytes: 00 00 00 02 61 62 gives "ab".
  // The result is a view into the caller's blob. A zero length and a failure both return an empty
  // view; only ok tells them apart.
  std::string_view str() {
    if (data.size() < 4) return fail();
    uint32_t n = (uint32_t(uint8_t(data[0])) << 24) | (uint32_t(uint8_t(data[1])) << 16) |
                 (uint32_t(uint8_t(data[2])) << 8) | uint32_t(uint8_t(data[3]));
    if (data.size() - 4 < n) return fail();
    std::string_view out = data.substr(4, n);
    data.remove_prefix(4 + size_t(n));
    return out;
  }
  uint64_t u64() {
    if (data.size() < 8) {
      fail();
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | uint8_t(data[size_t(i)]);
    data.remove_prefix(8);
    return v;
  }
  void skip(size_t n) {
    if (data.size() < n) {
      fail();
      return;
    }
    data.remove_prefix(n);
  }
  std::string_view fail() {
    ok = false;
    data = {};
    return {};
  }
};

// How many key fields of each certificate type lie between the nonce and the serial.
int certificateKeyFields(std::string_view type) {
  // Each count is the number of length-prefixed public key fields, for RSA the exponent and the
  // modulus. A wrong count would shift the later reads, and certificateValidBefore would take
  // other bytes for the date.
  static const struct {
    const char* type;
    int fields;
  } kTypes[] = {
      {"ssh-ed25519-cert-v01@openssh.com", 1},
      {"ssh-rsa-cert-v01@openssh.com", 2},
      {"ssh-dss-cert-v01@openssh.com", 4},
      {"ecdsa-sha2-nistp256-cert-v01@openssh.com", 2},
      {"ecdsa-sha2-nistp384-cert-v01@openssh.com", 2},
      {"ecdsa-sha2-nistp521-cert-v01@openssh.com", 2},
      {"sk-ssh-ed25519-cert-v01@openssh.com", 2},
      {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", 3},
  };
  for (const auto& t : kTypes) {
    if (type == t.type) return t.fields;
  }
  return -1;
}

bool isCertificateType(std::string_view type) {
  return core::HasSuffix(type, "-cert-v01@openssh.com");
}

}  // namespace

// Walks the fields in wire order, because each one starts where the one before it ends. The result
// is unsigned and can be all ones; parseCertificateLine narrows it. What follows valid-before is
// left unread.
core::Result<uint64_t> certificateValidBefore(std::string_view blob) {
  wireReader r{blob};
  std::string_view type = r.str();
  int fields = certificateKeyFields(type);
  if (!r.ok || fields < 0) return core::Error::New("not an OpenSSH certificate");
  r.str();  // nonce
  for (int i = 0; i < fields; i++) r.str();
  r.u64();    // serial
  r.skip(4);  // certificate type
  r.str();    // key id
  r.str();    // principals
  r.u64();    // valid after
  uint64_t validBefore = r.u64();
  if (!r.ok) return core::Error::New("truncated certificate");
  return validBefore;
}

core::Result<ParsedCertificate> parseCertificateLine(std::string_view line) {
  line = core::TrimSpace(line);
  size_t sp = line.find_first_of(" \t");
  if (sp == std::string_view::npos) return core::Error::New("no key data in the line");
  std::string type(line.substr(0, sp));
  std::string_view rest = core::TrimSpace(line.substr(sp + 1));
  std::string b64(rest.substr(0, rest.find_first_of(" \t")));
  if (!isCertificateType(type)) {
    // A plain key that libssh can read gets a message of its own, which mint compares by its text.
    // The key is imported only to tell the two failures apart.
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(b64.c_str(), ssh_key_type_from_name(type.c_str()), &key) !=
        SSH_OK) {
      return core::Errorf("unknown key type %q", type);
    }
    ssh_key_free(key);
    return core::Error::New("issuer returned a key, not a certificate");
  }
  auto blob = core::Base64Decode(b64);
  if (!blob.ok()) return core::Error::New("certificate is not valid Base64");
  auto validBefore = certificateValidBefore(*blob);
  if (!validBefore.ok()) return validBefore.error();
  enum ssh_keytypes_e kt = ssh_key_type_from_name(type.c_str());
  if (kt == SSH_KEYTYPE_UNKNOWN) return core::Errorf("unknown certificate type %q", type);
  ssh_key cert = nullptr;
  if (ssh_pki_import_cert_base64(b64.c_str(), kt, &cert) != SSH_OK || cert == nullptr) {
    return core::Error::New("malformed certificate");
  }
  ParsedCertificate out;
  out.cert = SshKey(cert, ssh_key_free);
  // Past the year 292277026596 a signed count of seconds overflows; such a certificate is
  // "forever" (OpenSSH writes all ones for it).
  out.validBefore = *validBefore > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(*validBefore);
  return out;
}

core::Result<SshKey> generateKeyPair() {
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK || key == nullptr) {
    return core::Error::New("ed25519 key generation failed");
  }
  return SshKey(key, ssh_key_free);
}

// libssh allocates the Base64 text, so it is copied into line and then released with libssh's own
// function.
core::Result<std::string> publicKeyLine(const SshKey& key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK || b64 == nullptr) {
    return core::Error::New("cannot encode the public key");
  }
  std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key.get()))) + " " + b64 + "\n";
  ssh_string_free_char(b64);
  return line;
}

}  // namespace tessaron::tunnel
