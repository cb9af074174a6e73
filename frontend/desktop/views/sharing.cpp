// The external sharing bridge. The records and the messages have the same field names, so one
// pair of conversions over the messages' descriptors serves every operation; what differs per
// operation (which prompt is sent, which keys a result adds) stands in the operation itself.
#include "frontend/desktop/views/sharing.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/util/time_util.h>

#include "backend/grpccall/grpccall.h"
#include "backend/services/sharing/api/share_specs.h"
#include "backend/services/sharing/api/share_words.h"
#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::views {

namespace {

namespace pb = google::protobuf;
namespace sv1 = sharing::v1;
using FD = pb::FieldDescriptor;

// The words of the refusal for each enumeration.
std::string EnumLabel(const pb::EnumDescriptor* e) {
  const std::string& n = e->name();
  if (n == "ShareKind") return "share kind";
  if (n == "ShareScope") return "share scope";
  if (n == "ShareMode") return "share mode";
  if (n == "ShareStatus") return "share status";
  if (n == "RunsScope") return "runs scope";
  if (n == "MountStatus") return "mount status";
  return n;
}

bool IsTimestamp(const pb::Descriptor* d) {
  return d->full_name() == pb::Timestamp::descriptor()->full_name();
}

core::Error WrongType(const std::string& key) {
  return core::Wrap(core::ErrJsonType, core::Format("%q", key));
}

core::Result<int> EnumValue(const pb::EnumDescriptor* e, const core::Json& v) {
  if (!v.is_string())
    return core::Error::New(core::Format("invalid %s %q", EnumLabel(e), v.dump()));
  const std::string& word = v.get_ref<const std::string&>();
  auto value = sv1::ValueFromWord(e, word);
  if (!value.ok()) return core::Error::New(core::Format("invalid %s %q", EnumLabel(e), word));
  return *value;
}

core::Json Scalar(const pb::Message& m, const pb::Reflection* r, const FD* f, int i) {
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_STRING:
      return rep ? r->GetRepeatedString(m, f, i) : r->GetString(m, f);
    case FD::CPPTYPE_BOOL:
      return rep ? r->GetRepeatedBool(m, f, i) : r->GetBool(m, f);
    case FD::CPPTYPE_INT32:
      return rep ? r->GetRepeatedInt32(m, f, i) : r->GetInt32(m, f);
    case FD::CPPTYPE_INT64:
      return rep ? r->GetRepeatedInt64(m, f, i) : r->GetInt64(m, f);
    case FD::CPPTYPE_UINT32:
      return rep ? r->GetRepeatedUInt32(m, f, i) : r->GetUInt32(m, f);
    case FD::CPPTYPE_UINT64:
      return rep ? r->GetRepeatedUInt64(m, f, i) : r->GetUInt64(m, f);
    case FD::CPPTYPE_DOUBLE:
      return rep ? r->GetRepeatedDouble(m, f, i) : r->GetDouble(m, f);
    case FD::CPPTYPE_FLOAT:
      return rep ? r->GetRepeatedFloat(m, f, i) : r->GetFloat(m, f);
    case FD::CPPTYPE_ENUM:
      return sv1::WordOf(f->enum_type(),
                         rep ? r->GetRepeatedEnumValue(m, f, i) : r->GetEnumValue(m, f));
    case FD::CPPTYPE_MESSAGE: {
      const pb::Message& sub = rep ? r->GetRepeatedMessage(m, f, i) : r->GetMessage(m, f);
      if (IsTimestamp(f->message_type())) {
        bool present = rep || r->HasField(m, f);
        return formatTimestampRFC3339(present ? static_cast<const pb::Timestamp*>(&sub) : nullptr);
      }
      return sharingRecord(sub);
    }
  }
  return nullptr;
}

core::Error SetScalar(const core::Json& v, const std::string& key, pb::Message* m,
                      const pb::Reflection* r, const FD* f) {
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_STRING:
      if (!v.is_string()) return WrongType(key);
      rep ? r->AddString(m, f, v.get<std::string>()) : r->SetString(m, f, v.get<std::string>());
      return core::Error();
    case FD::CPPTYPE_BOOL:
      if (!v.is_boolean()) return WrongType(key);
      rep ? r->AddBool(m, f, v.get<bool>()) : r->SetBool(m, f, v.get<bool>());
      return core::Error();
    case FD::CPPTYPE_INT32:
    case FD::CPPTYPE_INT64: {
      if (!v.is_number_integer()) return WrongType(key);
      int64_t n =
          v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX ? INT64_MAX : v.get<int64_t>();
      if (f->cpp_type() == FD::CPPTYPE_INT32) {
        if (n < INT32_MIN || n > INT32_MAX) return WrongType(key);
        rep ? r->AddInt32(m, f, static_cast<int32_t>(n))
            : r->SetInt32(m, f, static_cast<int32_t>(n));
      } else {
        rep ? r->AddInt64(m, f, n) : r->SetInt64(m, f, n);
      }
      return core::Error();
    }
    case FD::CPPTYPE_ENUM: {
      auto value = EnumValue(f->enum_type(), v);
      if (!value.ok()) return value.error();
      rep ? r->AddEnumValue(m, f, *value) : r->SetEnumValue(m, f, *value);
      return core::Error();
    }
    case FD::CPPTYPE_MESSAGE: {
      if (!v.is_object()) return WrongType(key);
      pb::Message* sub = rep ? r->AddMessage(m, f) : r->MutableMessage(m, f);
      return fromSharingRecord(v, sub);
    }
    default:
      return WrongType(key);
  }
}

// Steps shared by the operations: the client, the request converted (no call when it fails),
// the call under its time-out, its failure as a sentence.
template <typename Request, typename Response, typename Method>
core::Result<Response> Call(const SharingDeps& deps, const core::Json& record, Method method,
                            std::chrono::seconds timeout,
                            const std::function<void(Request&)>& adjust = nullptr) {
  if (deps.client == nullptr) return core::Error::New(kSharingUnavailable);
  Request request;
  if (!record.is_null()) {
    if (core::Error err = fromSharingRecord(record, &request)) return err;
  }
  // Nested messages the interface left out are still sent, empty (an empty share, say).
  const pb::Descriptor* d = request.GetDescriptor();
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    if (f->cpp_type() == FD::CPPTYPE_MESSAGE && !f->is_repeated()) {
      request.GetReflection()->MutableMessage(&request, f);
    }
  }
  if (adjust) adjust(request);
  auto [ctx, cancel] = sharingRPCContext(deps, timeout);
  grpccall::CallContext call(ctx);
  auto response = grpccall::UnaryOn(call, *deps.client, method, request);
  cancel();
  if (!response.ok()) return mapSharingError(response.error(), deps.sessionLost);
  return std::move(*response);
}

}  // namespace

std::string formatTimestampRFC3339(const google::protobuf::Timestamp* t) {
  constexpr int64_t kYear1 = -62'135'596'800;      // 0001-01-01T00:00:00Z
  constexpr int64_t kYear10000 = 253'402'300'800;  // 10000-01-01T00:00:00Z
  if (t == nullptr || t->seconds() < kYear1 || t->seconds() >= kYear10000 || t->nanos() < 0 ||
      t->nanos() > 999'999'999) {
    return "";
  }
  pb::Timestamp whole;
  whole.set_seconds(t->seconds());
  return pb::util::TimeUtil::ToString(whole);
}

core::Json sharingRecord(const google::protobuf::Message& message) {
  core::Json out = core::Json::object();
  const pb::Descriptor* d = message.GetDescriptor();
  const pb::Reflection* r = message.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    if (f->is_repeated()) {
      core::Json list = core::Json::array();
      for (int k = 0; k < r->FieldSize(message, f); ++k) list.push_back(Scalar(message, r, f, k));
      out[f->name()] = std::move(list);
    } else {
      out[f->name()] = Scalar(message, r, f, 0);
    }
  }
  return out;
}

core::Error fromSharingRecord(const core::Json& record, google::protobuf::Message* message) {
  if (!record.is_object()) return core::Wrap(core::ErrJsonType, "the request is not an object");
  const pb::Descriptor* d = message->GetDescriptor();
  const pb::Reflection* r = message->GetReflection();
  // Field order, so the first refused word is the first the record names in that order.
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    auto it = record.find(f->name());
    if (it == record.end() || it->is_null()) continue;
    if (f->is_repeated()) {
      if (!it->is_array()) return WrongType(f->name());
      for (const auto& v : *it) {
        if (core::Error err = SetScalar(v, f->name(), message, r, f)) return err;
      }
      continue;
    }
    if (core::Error err = SetScalar(*it, f->name(), message, r, f)) return err;
  }
  return core::Error();
}

std::pair<core::Context, core::CancelFunc> sharingRPCContext(const SharingDeps& deps,
                                                             std::chrono::seconds timeout) {
  std::optional<core::Context> window = deps.windowContext ? deps.windowContext() : std::nullopt;
  return core::Context::WithTimeout(window ? *window : core::Context::Background(), timeout);
}

core::Error mapSharingError(const core::Error& err, const std::function<void()>& sessionLost) {
  auto status = grpccall::StatusOf(err);
  const std::string message = status ? std::string(core::TrimSpace(status->error_message())) : "";
  auto pick = [&](const char* fallback) {
    return core::Error::New(message.empty() ? std::string(fallback) : message);
  };
  if (!status)
    return core::Error::New("The sharing service could not complete this request. Try again.");
  switch (status->error_code()) {
    case grpc::StatusCode::CANCELLED:
      return core::Error::New("The sharing request was canceled.");
    case grpc::StatusCode::INVALID_ARGUMENT:
      return pick("The sharing request is invalid.");
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return core::Error::New("The sharing request timed out. Try again.");
    case grpc::StatusCode::NOT_FOUND:
      return pick("The requested share was not found.");
    case grpc::StatusCode::ALREADY_EXISTS:
      return pick("This share already exists.");
    case grpc::StatusCode::PERMISSION_DENIED:
      return pick("You do not have permission to access this share.");
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return pick("Sharing rate limit reached. Try again shortly.");
    case grpc::StatusCode::FAILED_PRECONDITION:
      return pick("This share cannot be updated in its current state.");
    case grpc::StatusCode::ABORTED:
      return pick("The share changed concurrently. Retry your request.");
    case grpc::StatusCode::UNAVAILABLE:
      return core::Error::New("Sharing service is temporarily unavailable. Try again.");
    case grpc::StatusCode::UNAUTHENTICATED:
      if (sessionLost) sessionLost();
      return core::Error::New("Sign in again to manage sharing.");
    default:
      return core::Error::New("The sharing service could not complete this request. Try again.");
  }
}

core::Result<core::Json> CompileExternalShareSpec(const SharingDeps& deps, const core::Json& req) {
  auto r = Call<sv1::CompileShareSpecRequest, sv1::CompileShareSpecResponse>(
      deps, req, &sv1::SharingServiceClient::CompileShareSpec, kCompileShareLimit);
  if (!r.ok()) return r.error();
  return sharingRecord(*r);
}

core::Result<core::Json> CreateExternalShare(const SharingDeps& deps, const core::Json& req) {
  auto r = Call<sv1::CreateShareRequest, sv1::CreateShareResponse>(
      deps, req, &sv1::SharingServiceClient::CreateShare, kShareCallLimit,
      [](sv1::CreateShareRequest& q) {
        if (sv1::IsEmptyPullPrompt(q.pull_prompt())) q.clear_pull_prompt();
      });
  if (!r.ok()) return r.error();
  return sharingRecord(*r);
}

core::Result<core::Json> ListExternalShares(const SharingDeps& deps, const core::Json& req) {
  auto r = Call<sv1::ListSharesRequest, sv1::ListSharesResponse>(
      deps, req, &sv1::SharingServiceClient::ListShares, kShareCallLimit);
  if (!r.ok()) return r.error();
  return sharingRecord(*r);
}

core::Result<core::Json> RevokeExternalShare(const SharingDeps& deps, const core::Json& req) {
  auto r = Call<sv1::RevokeShareRequest, sv1::RevokeShareResponse>(
      deps, req, &sv1::SharingServiceClient::RevokeShare, kShareCallLimit);
  if (!r.ok()) return r.error();
  core::Json out = sharingRecord(*r);
  out["share_url"] = "";
  out["capability_token"] = "";
  out["warnings"] = core::Json::array();
  return out;
}

core::Result<core::Json> CreatePullRequestLink(const SharingDeps& deps, const core::Json& req) {
  auto r = Call<sv1::CreatePullRequestLinkRequest, sv1::CreatePullRequestLinkResponse>(
      deps, req, &sv1::SharingServiceClient::CreatePullRequestLink, kShareCallLimit);
  if (!r.ok()) return r.error();
  core::Json out = sharingRecord(*r);
  out["warnings"] = core::Json::array();
  return out;
}

core::Result<core::Json> AttachLiveView(const SharingDeps& deps, const core::Json& req) {
  auto r = Call<sv1::AttachLiveViewRequest, sv1::AttachLiveViewResponse>(
      deps, req, &sv1::SharingServiceClient::AttachLiveView, kShareCallLimit);
  if (!r.ok()) return r.error();
  return sharingRecord(*r);
}

core::Result<core::Json> ForkSharedPipeline(const SharingDeps& deps, const core::Json& req) {
  auto r = Call<sv1::ForkPipelineRequest, sv1::ForkPipelineResponse>(
      deps, req, &sv1::SharingServiceClient::ForkPipeline, kShareCallLimit);
  if (!r.ok()) return r.error();
  return sharingRecord(*r);
}

core::Result<core::Json> MountSharedDatapoint(const SharingDeps& deps, const core::Json& req) {
  auto r = Call<sv1::MountLiveDatapointRequest, sv1::MountLiveDatapointResponse>(
      deps, req, &sv1::SharingServiceClient::MountLiveDatapoint, kShareCallLimit);
  if (!r.ok()) return r.error();
  return sharingRecord(r->mount());
}

}  // namespace tessaron::views
