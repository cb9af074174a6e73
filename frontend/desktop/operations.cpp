#include "frontend/desktop/operations.h"

#include "core/format.h"
#include "frontend/desktop/feedback.h"

namespace tessaron::desktop {
namespace {

const core::Json* argAt(const core::Json& args, size_t i) {
  if (!args.is_array() || i >= args.size()) return nullptr;
  return &args[i];
}

core::Error argError(size_t i, std::string_view want) {
  return core::Errorf("argument %d must be %s", static_cast<int64_t>(i + 1), want);
}

}  // namespace

core::Result<std::string> stringArg(const core::Json& args, size_t i) {
  const core::Json* a = argAt(args, i);
  if (a == nullptr || !a->is_string()) return argError(i, "a string");
  return a->get<std::string>();
}

core::Result<int64_t> intArg(const core::Json& args, size_t i) {
  const core::Json* a = argAt(args, i);
  if (a == nullptr || !a->is_number_integer()) return argError(i, "an integer");
  return a->get<int64_t>();
}

core::Result<bool> boolArg(const core::Json& args, size_t i) {
  const core::Json* a = argAt(args, i);
  if (a == nullptr || !a->is_boolean()) return argError(i, "true or false");
  return a->get<bool>();
}

core::Result<core::Json> objectArg(const core::Json& args, size_t i) {
  const core::Json* a = argAt(args, i);
  if (a == nullptr || !a->is_object()) return argError(i, "an object");
  return *a;
}

namespace {

// The answer of an identity transition: its error, or the authentication state.
core::Result<core::Json> authAnswer(const AuthResult& r) {
  if (r.err) return r.err;
  return r.state.ToJson();
}

// A request record given as an object or as JSON text holding one.
core::Result<core::Json> requestArg(const core::Json& args, size_t i) {
  const core::Json* a = argAt(args, i);
  if (a != nullptr && a->is_string()) {
    auto parsed = core::ParseJson(a->get<std::string>());
    if (parsed.ok() && parsed->is_object()) return *parsed;
  }
  return objectArg(args, i);
}

void registerIdentityOperations(App* a, window::Bindings& b) {
  using Args = const core::Json&;
  using Ctx = const core::Context&;
  b.Add("SignIn", [a](Ctx, Args) { return authAnswer(a->SignIn()); });
  b.Add("SignInWithEmail", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto address = stringArg(args, 0);
    if (!address.ok()) return address.error();
    return authAnswer(a->SignInWithEmail(*address));
  });
  b.Add("SignOut", [a](Ctx, Args) { return authAnswer(a->SignOut()); });
  b.Add("SwitchOrganization", [a](Ctx, Args) { return authAnswer(a->SwitchOrganization()); });
  b.Add("EnrollCompany",
        [a](Ctx, Args) -> core::Result<core::Json> { return a->EnrollCompany().ToJson(); });
  b.Add("Organizations", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto request = requestArg(args, 0);
    if (!request.ok()) return request.error();
    return a->Organizations(*request);
  });
  b.Add("Clients", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto request = requestArg(args, 0);
    if (!request.ok()) return request.error();
    auto text = a->Clients(*request);
    if (!text.ok()) return text.error();
    return core::Json(*text);
  });
  b.Add("HuddleWindow", [a](Ctx, Args args) -> core::Result<core::Json> {
    std::string part[4];
    for (size_t i = 0; i < 4; ++i) {
      auto s = stringArg(args, i);
      if (!s.ok()) return s.error();
      part[i] = *s;
    }
    auto state = a->HuddleWindow(part[0], part[1], part[2], part[3]);
    if (!state.ok()) return state.error();
    return state->ToJson();
  });
  b.Add("Dictation", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto action = stringArg(args, 0);
    if (!action.ok()) return action.error();
    auto session = stringArg(args, 1);
    if (!session.ok()) return session.error();
    return a->Dictation(*action, *session).ToJson();
  });
}

}  // namespace

void registerOperations(App& app, window::Bindings& b) {
  App* a = &app;
  registerIdentityOperations(a, b);
  b.Add("CheckForUpdates",
        [a](const core::Context&, const core::Json&) -> core::Result<core::Json> {
          a->CheckForUpdates();
          return core::Json(nullptr);
        });
  b.Add("GetAuthState", [a](const core::Context&, const core::Json&) -> core::Result<core::Json> {
    return a->GetAuthState().ToJson();
  });
  b.Add("GetRuntimeInfo", [a](const core::Context&, const core::Json&) -> core::Result<core::Json> {
    return a->GetRuntimeInfo();
  });
  b.Add("SubmitFeedback",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto arg = requestArg(args, 0);
          if (!arg.ok()) return arg.error();
          auto request = FeedbackRequestFromJson(*arg);
          if (!request.ok()) return request.error();
          auto [receipt, err] = a->SubmitFeedback(*request);
          if (err) return err;
          return ToJson(receipt);
        });
  b.Add("GetTunnelState", [a](const core::Context&, const core::Json&) -> core::Result<core::Json> {
    return a->GetTunnelState();
  });
}

}  // namespace tessaron::desktop
