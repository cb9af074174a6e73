/*
 * Looks up numeric preferences in the user's settings store and falls back to the machine-wide
 * ones, while writes go to the user's store alone. openSettingsPreferences builds the stores once
 * and hands them to the returned object, which owns them.
 */
#include "platform/updater/preferences.h"

#include <vector>

#include "platform/settings/settings.h"

namespace tessaron::updater {
namespace {

class SettingsPreferences : public Preferences {
 public:
  SettingsPreferences(std::string key_path, std::unique_ptr<settings::Store> user,
                      std::vector<settings::Store> machine)
      : key_path_(std::move(key_path)), user_(std::move(user)), machine_(std::move(machine)) {}

  std::optional<uint64_t> get(const std::string& name) override {
    if (user_) {
      auto v = user_->GetUint64(key_path_, name);
      // A value that is missing or can't be read falls through to the machine stores, where the
      // first one holding the name wins.
      if (v.ok() && v->has_value()) return **v;
    }
    for (settings::Store& s : machine_) {
      auto v = s.GetUint64(key_path_, name);
      if (v.ok() && v->has_value()) return **v;
    }
    return std::nullopt;
  }

  void set(const std::string& name, uint64_t value) override {
    // A failed write leaves the earlier value; the updater goes on with the one it was given.
    if (user_) (void)user_->SetUint64(key_path_, name, value);
  }

 private:
  std::string key_path_;
  std::unique_ptr<settings::Store> user_;
  std::vector<settings::Store> machine_;
};

}  // namespace

std::unique_ptr<Preferences> openSettingsPreferences(const std::string& key_path) {
  // Stays null when no default path is found; reads then use the machine stores and set() does
  // nothing.
  std::unique_ptr<settings::Store> user;
  if (auto path = settings::DefaultPath(); path.ok()) {
    user = std::make_unique<settings::Store>(*path);
  }
  std::vector<settings::Store> machine;
  for (const auto& p : settings::MachinePaths())
    machine.push_back(settings::Store::OpenReadOnly(p));
  return std::make_unique<SettingsPreferences>(key_path, std::move(user), std::move(machine));
}

}  // namespace tessaron::updater
