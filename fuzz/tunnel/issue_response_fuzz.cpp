// Arbitrary bytes as the issuer's answer: the JSON record, then its certificate line. A record
// that is accepted reads back the same after it is written out again, and an accepted
// certificate line holds an OpenSSH certificate whose valid-before is the one its blob carries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/tunnel/internal.h"

namespace tunnel = tessaron::tunnel;
namespace core = tessaron::core;

namespace {

// Turns a parsed record back into JSON text's shape, with the connection nested as the parser
// takes it, so that the result can be parsed a second time. The member names must stay in step
// with parseIssueResponse, or a good record fails the round trip.
core::Json Written(const tunnel::TunnelIssueResponse& r) {
  core::Json forwards = core::Json::array();
  for (const auto& f : r.forwards) {
    forwards.push_back({{"name", f.name},
                        {"local_port", f.local_port},
                        {"remote", f.remote},
                        {"protocol", f.protocol},
                        {"hosts", f.hosts}});
  }
  core::Json doc = {
      {"certificate", r.certificate},
      {"connection",
       {{"bastion", {{"host", r.bastion.host}, {"port", r.bastion.port}, {"user", r.bastion.user}}},
        {"forwards", forwards}}}};
  // An absent expiry is left out rather than written as null. The nanosecond format matters
  // because Same compares the expiry exactly, and dropped fractions would read as a mismatch.
  if (r.expires_at) doc["expires_at"] = core::FormatRFC3339Nano(*r.expires_at);
  return doc;
}

bool Same(const tunnel::TunnelIssueResponse& a, const tunnel::TunnelIssueResponse& b) {
  // Comparing the forward counts here is what lets the loop below index both lists by the length
  // of a.
  if (a.certificate != b.certificate || a.expires_at != b.expires_at ||
      a.bastion.host != b.bastion.host || a.bastion.port != b.bastion.port ||
      a.bastion.user != b.bastion.user || a.forwards.size() != b.forwards.size()) {
    return false;
  }
  // Forwards are compared by position, so a change of order counts as a difference.
  for (size_t i = 0; i < a.forwards.size(); ++i) {
    const auto &x = a.forwards[i], &y = b.forwards[i];
    if (x.name != y.name || x.local_port != y.local_port || x.remote != y.remote ||
        x.protocol != y.protocol || x.hosts != y.hosts) {
      return false;
    }
  }
  return true;
}

// Reads an accepted line a second time by hand and compares the result with what
// parseCertificateLine returned. A refused line passes.
void CheckCertificateLine(std::string_view line) {
  auto cert = tunnel::parseCertificateLine(line);
  if (!cert.ok()) return;
  if (!cert->cert) std::abort();
  std::string_view trimmed = core::TrimSpace(line);
  size_t sp = trimmed.find_first_of(" \t");
  if (sp == std::string_view::npos) std::abort();
  if (!core::HasSuffix(trimmed.substr(0, sp), "-cert-v01@openssh.com")) std::abort();
  std::string_view rest = core::TrimSpace(trimmed.substr(sp + 1));
  // Text after the blob is a comment and is cut off: "AAAA me@host" decodes "AAAA". Without a
  // comment the search gives npos and substr keeps the whole rest.
  auto blob = core::Base64Decode(rest.substr(0, rest.find_first_of(" \t")));
  if (!blob.ok()) std::abort();
  auto before = tunnel::certificateValidBefore(*blob);
  if (!before.ok()) std::abort();
  // The blob's time is unsigned 64-bit and the field is signed, so larger values are clamped. The
  // "forever" value 2^64-1 becomes INT64_MAX, where a plain cast would give -1.
  int64_t want = *before > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(*before);
  if (cert->validBefore != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tunnel::parseIssueResponse(text);
  if (parsed.ok()) {
    auto again = tunnel::parseIssueResponse(core::WriteJsonOrNull(Written(*parsed)));
    if (!again.ok() || !Same(*parsed, *again)) std::abort();
    CheckCertificateLine(parsed->certificate);
  }
  // The raw input is tried as a line too, so the certificate parser is reached without a valid
  // JSON record around it.
  CheckCertificateLine(text);
  (void)tunnel::certificateValidBefore(text);
  return 0;
}
