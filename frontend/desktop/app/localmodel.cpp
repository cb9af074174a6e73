// The pilot's model in local mode: the Settings screen's choice of a provider, a local server's
// address, a model and a key (the package localmodel keeps them: the key in the credential
// store), handed to the pilot engine as its settings. Outside local mode nothing here reaches
// the engine: a shipped build answers through its own gateway only.
#include "frontend/desktop/localmodel/localmodel.h"

#include <memory>
#include <optional>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"

namespace tessaron::desktop {

namespace {

constexpr char kLocalModeOnly[] = "The pilot's model is chosen here only in local mode.";

}  // namespace

localmodel::Setting& App::localModel() {
  core::MutexLock lock(localModelMu_);
  if (!localModel_) localModel_ = std::make_unique<localmodel::Setting>("", modelKeyStore_);
  return *localModel_;
}

pilotchat::PilotChatEngineSettings App::localModelEngineSettings() {
  localmodel::Setting& setting = localModel();
  localmodel::Choice c = setting.Load();
  pilotchat::PilotChatEngineSettings s;
  if (c.provider.empty()) return s;
  s.apiKey = setting.Key(c);
  s.model = c.model;
  if (c.provider == "local") {
    s.provider = "openai";
    s.baseURL = pilotchat::localServerEndpoint(c.address);
  } else {
    s.provider = c.provider;
  }
  return s;
}

namespace {

// What the Settings screen shows: the saved choice (never its key) and what the pilot answers
// through now, from the choice or from the environment.
core::Json modelState(const localmodel::Choice& choice,
                      const pilotchat::PilotChatProviderConfig& now, bool localMode) {
  core::Json out = core::Json::object();
  out["local_mode"] = localMode;
  out["choice"] = localmodel::ToJson(choice);
  out["ready"] = now.ok;
  out["provider"] = now.ok ? now.provider : "";
  out["model"] = now.ok ? now.model : "";
  out["endpoint"] = now.ok ? now.endpoint : "";
  out["from"] = !now.ok ? "" : !choice.provider.empty() ? "settings" : "environment";
  return out;
}

}  // namespace

core::Result<core::Json> App::PilotModel(const std::optional<localmodel::Change>& change,
                                         bool clear) {
  const bool localMode = localMockPilotEnabled();
  if ((change || clear) && !localMode) return core::Error::New(kLocalModeOnly);
  localmodel::Setting& setting = localModel();
  if (clear) {
    if (core::Error err = setting.Clear()) return err;
  } else if (change) {
    auto saved = setting.Save(*change);
    if (!saved.ok()) return saved.error();
  }
  pilotchat::PilotChat& engine = pilotChat();
  if (change || clear) engine.setEngineSettings(localModelEngineSettings());
  localmodel::Choice choice = localMode ? setting.Load() : localmodel::Choice();
  return modelState(choice, engine.resolvePilotChatLLM(), localMode);
}

void registerPilotModelOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("PilotModelGet", [a](const core::Context&, const core::Json&) {
    return a->PilotModel(std::nullopt, false);
  });
  b.Add("PilotModelSave",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto request = requestArg(args, 0);
          if (!request.ok()) return request.error();
          localmodel::Change c;
          c.provider = stringField(*request, "provider");
          c.address = stringField(*request, "address");
          c.model = stringField(*request, "model");
          c.key = stringField(*request, "key");
          return a->PilotModel(c, false);
        });
  b.Add("PilotModelClear",
        [a](const core::Context&, const core::Json&) { return a->PilotModel(std::nullopt, true); });
}

}  // namespace tessaron::desktop
