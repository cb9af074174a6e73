/*
 * Keeps the chosen provider, address and model name in a small JSON file, and the provider's key
 * in a credential store. Save checks a change completely, stores a typed key, writes the file and
 * last drops the key of the provider it replaced. Load puts the file through the same checks and
 * answers with a blank choice when one fails. Load takes the lock itself, so it must be called
 * without it.
 */
#include "frontend/desktop/localmodel/localmodel.h"

#include <array>
#include <utility>

#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::localmodel {
namespace {

namespace fs = std::filesystem;

constexpr char kFileName[] = "pilot-model.json";
// Ample for what Save writes: an address of at most 2,048 bytes, a model of at most 200 and a few
// short members.
constexpr size_t kMaxFileBytes = 16 * 1024;

struct Provider {
  const char* name;
  const char* label;
};
// The names are written to the file and serve as accounts in the credential store. Renaming one
// makes Load drop a choice saved under the old name, and Clear no longer reaches its key.
constexpr std::array<Provider, 5> kProviders = {{{"local", "a local server"},
                                                 {"openai", "OpenAI"},
                                                 {"anthropic", "Anthropic"},
                                                 {"gemini", "Gemini"},
                                                 {"openrouter", "OpenRouter"}}};

constexpr char kUnknownProvider[] = "Choose one of the listed models.";
constexpr char kAddressNeeded[] = "Enter your server's address, such as http://127.0.0.1:11434/v1.";
constexpr char kAddressForm[] =
    "The server's address must begin with http:// or https:// and hold no spaces.";
// The 200 repeats kMaxModelBytes and has to change with it.
constexpr char kModelForm[] = "The model's name must be one line of at most 200 characters.";
constexpr char kKeyForm[] = "The key must be one line of at most 2,560 characters.";
constexpr char kKeyStoreUnavailable[] =
    "The key could not be kept: the desktop's credential store (a keyring) is not running. "
    "Start it, or set the key in the environment before starting Tessaron.";
constexpr char kNotSaved[] = "The model could not be saved. Try again.";

// The bytes are read as unsigned because, where char is signed, those of UTF-8 letters would be
// negative and fail the test against 0x20. An empty text passes.
bool printableLine(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool known(std::string_view provider) {
  for (const Provider& p : kProviders) {
    if (provider == p.name) return true;
  }
  return false;
}

bool validAddress(std::string_view a) {
  if (a.size() > kMaxAddressBytes || !printableLine(a) || a.find(' ') != std::string_view::npos) {
    return false;
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    if (core::HasPrefix(a, scheme) && a.size() > scheme.size()) return true;
  }
  return false;
}

// A missing member and one of another type both give "", so get is reached only with a string and
// cannot throw over the type.
std::string field(const core::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string ProviderLabel(std::string_view provider) {
  for (const Provider& p : kProviders) {
    if (provider == p.name) return p.label;
  }
  return "";
}

// Save writes this same object to the file and Load looks the members up by these names, so a
// renamed one is no longer found in files already saved.
core::Json ToJson(const Choice& c) {
  return core::Json{
      {"provider", c.provider}, {"address", c.address}, {"model", c.model}, {"has_key", c.hasKey}};
}

Setting::Setting(fs::path folder, std::shared_ptr<credstore::Store> secrets)
    : folder_(std::move(folder)),
      secrets_(secrets ? std::move(secrets) : credstore::NewSecretServiceStore()) {}

// An empty path means there is no configuration folder; callers test for it before touching the
// disk.
fs::path Setting::file() const {
  if (!folder_.empty()) return folder_ / kFileName;
  auto dir = core::AppConfigDir();
  return dir.ok() ? *dir / kFileName : fs::path();
}

Choice Setting::Load() const {
  fs::path path = file();
  if (path.empty()) return {};
  // The lock is held for the read alone; parsing works on the copy.
  core::Result<std::string> bytes = [&] {
    core::MutexLock lock(mu_);
    return core::ReadFileBounded(path, kMaxFileBytes);
  }();
  if (!bytes.ok()) return {};
  auto parsed = core::ParseJson(*bytes);
  if (!parsed.ok() || !parsed->is_object()) return {};
  Choice c;
  c.provider = field(*parsed, "provider");
  if (!known(c.provider)) return {};
  // An address beside a hosted provider is ignored, not treated as an error.
  if (c.provider == "local") c.address = field(*parsed, "address");
  c.model = field(*parsed, "model");
  auto has = parsed->find("has_key");
  // Only a JSON true counts; the string "true" or a number reads as no key.
  c.hasKey = has != parsed->end() && has->is_boolean() && has->get<bool>();
  // One bad member rejects the whole choice, so callers never get a provider with half its
  // settings.
  if ((c.provider == "local" && !validAddress(c.address)) || c.model.size() > kMaxModelBytes ||
      !printableLine(c.model)) {
    return {};
  }
  return c;
}

std::string Setting::Key(const Choice& c) const {
  if (!c.hasKey || c.provider.empty()) return "";
  auto key = secrets_->Get(kCredentialService, c.provider);
  return key.ok() ? *key : std::string();
}

core::Result<Choice> Setting::Save(const Change& change) {
  Choice c;
  c.provider = std::string(core::TrimSpace(change.provider));
  if (!known(c.provider)) return core::Error::New(kUnknownProvider);
  if (c.provider == "local") {
    c.address = std::string(core::TrimSpace(change.address));
    if (c.address.empty()) return core::Error::New(kAddressNeeded);
    if (!validAddress(c.address)) return core::Error::New(kAddressForm);
  }
  c.model = std::string(core::TrimSpace(change.model));
  if (c.model.size() > kMaxModelBytes || !printableLine(c.model)) {
    return core::Error::New(kModelForm);
  }
  // Trimming drops a newline pasted at the end of the key; one inside it is still refused below.
  std::string key(core::TrimSpace(change.key));
  if (key.size() > credstore::kMaxSecretBytes || !printableLine(key)) {
    return core::Error::New(kKeyForm);
  }
  // Read before the file is overwritten, since both the decision to keep a key and the later
  // removal of an old one depend on the earlier provider.
  Choice before = Load();
  if (!key.empty()) {
    // The key goes in before the file is written, so a new file does not claim has_key for a key
    // the store refused.
    if (secrets_->Set(kCredentialService, c.provider, key)) {
      return core::Error::New(kKeyStoreUnavailable);
    }
    c.hasKey = true;
  } else if (before.provider == c.provider && before.hasKey) {
    // No key was typed and the provider is the same, so the one held stays: a change of model
    // alone needs no key. Going from "openai" to "local" skips this branch and leaves hasKey
    // false.
    c.hasKey = true;
  } else if (c.provider != "local") {
    // A hosted provider answers nobody without its key.
    return core::Error::New(core::Format("Enter your %s key.", ProviderLabel(c.provider)));
  }
  fs::path path = file();
  if (path.empty()) return core::Error::New(kNotSaved);
  {
    core::MutexLock lock(mu_);
    // An Error converts to true on failure, so the write is tried only if the folder could be
    // made.
    if (core::MkdirPrivate(path.parent_path()) ||
        core::WriteFileAtomic(path, ToJson(c).dump(), 0600)) {
      return core::Error::New(kNotSaved);
    }
  }
  // A key of the provider chosen before stays out of the store once it is no longer used.
  if (before.hasKey && before.provider != c.provider) {
    (void)secrets_->Delete(kCredentialService, before.provider);
  }
  return c;
}

core::Error Setting::Clear() {
  // Goes through the whole table instead of the saved choice, so keys are also deleted when the
  // file is damaged and Load names no provider.
  for (const Provider& p : kProviders) (void)secrets_->Delete(kCredentialService, p.name);
  fs::path path = file();
  if (path.empty()) return {};
  core::MutexLock lock(mu_);
  std::error_code ec;
  // Removing a file that is not there sets no error, so clearing twice succeeds.
  fs::remove(path, ec);
  if (ec) return core::Error::New(kNotSaved);
  return {};
}

}  // namespace tessaron::localmodel
