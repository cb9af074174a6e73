// The model the pilot answers through in local mode, as the user chose it in Settings: a
// provider ("local" for an OpenAI-compatible server the user runs, or one of the hosted
// providers the pilot engine speaks to), the server's address, the model's name and the
// provider's key.
//
// The choice lives in one owner-only file, $XDG_CONFIG_HOME/Tessaron/pilot-model.json, which
// holds no secret: the key is kept only in the credential store (service "Tessaron pilot
// model", the provider as account). No file, log line or error text ever holds a key.
//
// Every refusal is one plain sentence the Settings screen shows as it is.
//
// Thread-safety: a Setting may be used from several threads; its lock serialises the
// read-change-write of the file and is never held across a call to the credential store.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "platform/credstore/credstore.h"

namespace tessaron::localmodel {

inline constexpr char kCredentialService[] = "Tessaron pilot model";
inline constexpr size_t kMaxAddressBytes = 2048;
inline constexpr size_t kMaxModelBytes = 200;

// "local", "openai", "anthropic", "gemini" or "openrouter"; empty: nothing chosen.
struct Choice {
  std::string provider;
  std::string address;  // the server's address; only for "local"
  std::string model;    // blank: the engine's default for the provider
  bool hasKey = false;  // a key for the provider is in the credential store
};

// What Save is given: the choice, and the key typed with it (empty: keep the one held for the
// provider, or none).
struct Change {
  std::string provider;
  std::string address;
  std::string model;
  std::string key;
};

// The provider's name as people read it ("a local server", "OpenAI", …); "" for an unknown one.
std::string ProviderLabel(std::string_view provider);

// The choice as the page reads it: "provider", "address", "model", "has_key".
core::Json ToJson(const Choice& c);

class Setting {
 public:
  // folder: where pilot-model.json lives; empty: the program's configuration folder.
  // secrets: the credential store; null: the user's Secret Service (reached at its first call).
  Setting(std::filesystem::path folder, std::shared_ptr<credstore::Store> secrets);
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

  // The saved choice; nothing chosen when there is no file or it cannot be read.
  Choice Load() const TESSARON_EXCLUDES(mu_);
  // The key held for the choice's provider; empty when there is none or the store cannot be
  // reached.
  std::string Key(const Choice& c) const;
  // Checks the change, keeps a typed key in the credential store and then writes the file; a
  // change that is refused changes nothing. A key no longer used leaves the store. Returns the
  // saved choice.
  core::Result<Choice> Save(const Change& change) TESSARON_EXCLUDES(mu_);
  // Forgets the choice and every key it kept.
  core::Error Clear() TESSARON_EXCLUDES(mu_);

 private:
  std::filesystem::path file() const;

  const std::filesystem::path folder_;
  const std::shared_ptr<credstore::Store> secrets_;
  mutable core::Mutex mu_;
};

}  // namespace tessaron::localmodel
