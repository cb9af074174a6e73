/*
 * Holds share links and capability tokens in memory by share id, and renders protobuf messages for
 * logs without their secrets. The Remember overloads pass create and attach responses to Keep;
 * Lookup and TokenFor read the entries back until Forget or Clear wipes them. A mutex guards the
 * map in each of these operations. DescribeForLog is independent of that store: it redacts a copy
 * of the message, with IsSecretField deciding which fields to hide.
 */
#include "backend/services/sharing/api/share_capabilities.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/text_format.h>
#include <openssl/crypto.h>

#include <array>
#include <memory>

namespace tessaron::sharing::v1 {

// Also covers a response with no share set, since protobuf then returns a default share whose id
// is empty.
const core::Error ErrCreatedShareWithoutId = core::Error::New("sharing: created share has no id");

namespace {

// OPENSSL_cleanse is used because a compiler may drop an ordinary overwrite of memory that is not
// read again. clear() alone would only reset the length.
void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

void Wipe(ShareCapability& c) {
  Wipe(c.share_url);
  Wipe(c.capability_token);
}

constexpr std::string_view kRedacted = "[redacted]";

// Walks nested messages recursively. ListFields reports only fields that are set, so an absent
// secret does not appear as redacted.
void Redact(google::protobuf::Message* m) {
  const google::protobuf::Reflection* r = m->GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  r->ListFields(*m, &fields);
  for (const google::protobuf::FieldDescriptor* f : fields) {
    if (f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
      if (f->is_repeated()) {
        for (int i = 0; i < r->FieldSize(*m, f); ++i) Redact(r->MutableRepeatedMessage(m, f, i));
      } else {
        Redact(r->MutableMessage(m, f));
      }
      continue;
    }
    if (!IsSecretField(f)) continue;
    if (f->is_repeated()) {
      for (int i = 0; i < r->FieldSize(*m, f); ++i) {
        r->SetRepeatedString(m, f, i, std::string(kRedacted));
      }
    } else {
      r->SetString(m, f, std::string(kRedacted));
    }
  }
}

}  // namespace

bool IsSecretField(const google::protobuf::FieldDescriptor* field) {
  // Protobuf gives string and bytes fields this same C++ type. Redact relies on the check, because
  // it writes the marker with string setters.
  if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_STRING) return false;
  static constexpr std::array<std::string_view, 4> kSecretNames = {
      "capability_token", "otp_session_token", "share_url", "token"};
  const std::string& name = field->name();
  for (std::string_view s : kSecretNames) {
    if (name == s) return true;
  }
  // The one-time code a guest typed; the "code" of a warning is only a key.
  if (name == "code" && field->containing_type() == VerifyShareOTPRequest::descriptor()) {
    return true;
  }
  // Uploaded files travel whole in bytes fields; their content is the guest's, not a log's.
  return field->type() == google::protobuf::FieldDescriptor::TYPE_BYTES;
}

std::string DescribeForLog(const google::protobuf::Message& message) {
  // Redaction overwrites fields, so it must work on a copy and leave the caller's message intact.
  std::unique_ptr<google::protobuf::Message> copy(message.New());
  copy->CopyFrom(message);
  Redact(copy.get());
  std::string out;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  // Single-line mode leaves a trailing space, which the loop below removes.
  printer.PrintToString(*copy, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

ShareCapabilities::~ShareCapabilities() { Clear(); }

core::Error ShareCapabilities::Keep(const ExternalShare& share, const std::string& url,
                                    const std::string& token) {
  if (share.id().empty()) return ErrCreatedShareWithoutId;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = by_id_.find(share.id());
  if (it != by_id_.end()) {
    // Wiped before the assignment, which might otherwise release or partly reuse the old buffers
    // with the former secret still in them.
    Wipe(it->second);
    it->second = ShareCapability{url, token};
  } else {
    by_id_.emplace(share.id(), ShareCapability{url, token});
  }
  return {};
}

core::Error ShareCapabilities::Remember(const CreateShareResponse& r) {
  return Keep(r.share(), r.share_url(), r.capability_token());
}
core::Error ShareCapabilities::Remember(const AttachLiveViewResponse& r) {
  return Keep(r.share(), r.share_url(), r.capability_token());
}
core::Error ShareCapabilities::Remember(const CreatePullRequestLinkResponse& r) {
  return Keep(r.share(), r.share_url(), r.capability_token());
}

// Returns a copy made under the lock, so a later Forget or Clear does not affect what the caller
// holds.
std::optional<ShareCapability> ShareCapabilities::Lookup(std::string_view share_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = by_id_.find(share_id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

// A token supplied by the caller takes precedence over the stored one. An unknown share gives an
// empty string, not an error.
std::string ShareCapabilities::TokenFor(std::string_view share_id,
                                        std::string_view supplied) const {
  if (!supplied.empty()) return std::string(supplied);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = by_id_.find(share_id);
  return it == by_id_.end() ? std::string() : it->second.capability_token;
}

void ShareCapabilities::Forget(std::string_view share_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = by_id_.find(share_id);
  if (it == by_id_.end()) return;
  Wipe(it->second);
  by_id_.erase(it);
}

void ShareCapabilities::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // Must come before clear(), which frees the strings without overwriting them.
  for (auto& [id, c] : by_id_) Wipe(c);
  by_id_.clear();
}

}  // namespace tessaron::sharing::v1
