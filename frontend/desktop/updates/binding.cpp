#include <dlfcn.h>

#include <charconv>

#include "core/crypto.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/time.h"
#include "frontend/desktop/updates/updates.h"
#include "platform/settings/settings.h"

namespace tessaron::updates {
namespace {

const core::Error ErrLibraryLocation = core::Error::New("invalid updater library location");

constexpr std::string_view kRegistryBase = "Software\\Tessaron\\Updates";

// The library's callbacks carry no argument, so they reach the running binding through this.
std::atomic<Updater*> g_updater{nullptr};

template <int N>
intptr_t callback() {
  Updater* u = g_updater.load();
  return u != nullptr ? u->onCallback(N) : 0;
}

bool validBuild(std::string_view build) {
  if (build.empty() || build.size() > 10 || build[0] == '0') return false;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(build.data(), build.data() + build.size(), v);
  return ec == std::errc() && end == build.data() + build.size() && v > 0 && v <= UINT32_MAX;
}

bool validKey(std::string_view key) {
  core::Result<std::string> raw = core::Base64Decode(key);
  return raw.ok() && raw->size() == 32 && core::Base64Encode(*raw) == key;
}

}  // namespace

const char* const kEntryPoints[19] = {
    "init",
    "cleanup",
    "set_appcast_url",
    "set_eddsa_public_key",
    "set_app_details",
    "set_app_build_version",
    "set_registry_path",
    "set_automatic_check_for_updates",
    "get_automatic_check_for_updates",
    "set_update_check_interval",
    "get_update_check_interval",
    "get_last_check_time",
    "check_update_with_ui",
    "set_error_callback",
    "set_can_shutdown_callback",
    "set_shutdown_request_callback",
    "set_did_find_update_callback",
    "set_did_not_find_update_callback",
    "set_update_cancelled_callback",
};

void to_json(core::Json& j, const UpdateInfo& u) {
  j = core::Json::object();
  j["enabled"] = u.Enabled;
  j["can_check"] = u.CanCheck;
  j["checking"] = u.Checking;
  j["automatic"] = u.Automatic;
  j["feed_url"] = u.FeedURL;
  j["last_checked_at"] = u.LastCheckedAt;
  j["first_opened_at"] = u.FirstOpenedAt;
  j["status"] = u.Status;
  j["available_version"] = u.AvailableVersion;
  j["required_build"] = u.RequiredBuild;
  j["required_detail"] = u.RequiredDetail;
}

bool validUpdateConfig(std::string_view channel, std::string_view appcast,
                       std::string_view publicKey, std::string_view build,
                       std::string_view downloadBase) {
  if (channel != "production" && channel != "stage") return false;
  if (!core::HasPrefix(downloadBase, "https://") || downloadBase.back() != '/') return false;
  std::string want = std::string(downloadBase) + std::string(channel) + "/linux/appcast.xml";
  return appcast == want && validKey(publicKey) && validBuild(build);
}

UpdaterLibrary::~UpdaterLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

intptr_t UpdaterLibrary::call(std::string_view name, intptr_t a, intptr_t b, intptr_t c) const {
  auto it = procs_.find(name);
  if (it == procs_.end()) return 0;
  // Every entry point takes at most three machine words; extra ones are ignored by the callee
  // under the platform's calling convention.
  auto fn = reinterpret_cast<intptr_t (*)(intptr_t, intptr_t, intptr_t)>(it->second);
  return fn(a, b, c);
}

int32_t UpdaterLibrary::text(std::string_view name, std::string_view value) const {
  if (value.find('\0') != std::string_view::npos) return 0;
  std::string z(value);
  return static_cast<int32_t>(call(name, reinterpret_cast<intptr_t>(z.c_str())));
}

void UpdaterLibrary::details(std::string_view version, std::string_view build) const {
  std::string company = "Tessaron", app = "Tessaron", v(version), b(build);
  call("set_app_details", reinterpret_cast<intptr_t>(company.c_str()),
       reinterpret_cast<intptr_t>(app.c_str()), reinterpret_cast<intptr_t>(v.c_str()));
  call("set_app_build_version", reinterpret_cast<intptr_t>(b.c_str()));
}

core::Result<std::unique_ptr<UpdaterLibrary>> loadUpdateLibrary(const std::filesystem::path& path) {
  if (!path.is_absolute() || path.filename() != kUpdateLibraryName) return ErrLibraryLocation;
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return core::Errorf("load %s: %s", path.string(), why != nullptr ? why : "unknown error");
  }
  std::unique_ptr<UpdaterLibrary> lib(new UpdaterLibrary());
  lib->handle_ = handle;
  for (const char* name : kEntryPoints) {
    std::string symbol = std::string(kEntryPrefix) + name;
    ::dlerror();
    void* p = ::dlsym(handle, symbol.c_str());
    if (p == nullptr) {
      const char* why = ::dlerror();
      return core::Errorf("find %s: %s", symbol, why != nullptr ? why : "not found");
    }
    lib->procs_.emplace(name, p);
  }
  return lib;
}

bool updatePreferenceConfigured(std::string_view path, std::string_view name) {
  std::vector<settings::Store> stores;
  if (auto user = settings::DefaultPath(); user.ok()) {
    stores.emplace_back(*user);
  } else {
    return true;  // no readable per-user file: counts as configured
  }
  for (const auto& p : settings::MachinePaths()) stores.push_back(settings::Store::OpenReadOnly(p));
  for (settings::Store& s : stores) {
    core::Result<bool> has = s.Has(path, name);
    if (!has.ok() || *has) return true;
  }
  return false;
}

void applyUpdaterDefaults(std::string_view path, const PreferenceConfigured& configured,
                          const std::function<intptr_t(std::string_view, intptr_t)>& call) {
  if (configured(path, "CheckForUpdates")) return;
  call("set_automatic_check_for_updates", 1);
  if (configured(path, "UpdateInterval")) return;
  call("set_update_check_interval", 3600);
}

Updater::Updater(UpdateConfig config, InstallGate& gate, Deps deps)
    : config_(std::move(config)), gate_(gate), deps_(std::move(deps)) {}

Updater::~Updater() {
  stopUpdater();
  Updater* self = this;
  g_updater.compare_exchange_strong(self, nullptr);
}

void Updater::setUpdaterStatus(const std::string& status) {
  core::MutexLock lock(status_mu_);
  info_.Status = status;
  info_.Checking = false;
}

intptr_t Updater::onCallback(int which) {
  switch (which) {
    case 0:  // error
      setUpdaterStatus("failed");
      gate_.release();
      return 0;
    case 1:  // can shut down
      return gate_.prepare(std::chrono::seconds(5)) ? 1 : 0;
    case 2:  // shutdown request
      gate_.shutdown();
      return 0;
    case 3:  // found
      setUpdaterStatus("available");
      return 0;
    case 4:  // not found
      setUpdaterStatus("current");
      return 0;
    case 5:  // cancelled
      setUpdaterStatus("cancelled");
      gate_.release();
      return 0;
    default:
      return 0;
  }
}

void Updater::startUpdater() {
  core::MutexLock lock(mu_);
  if (started_) return;
  started_ = true;
  if (!validUpdateConfig(config_.channel, config_.appcast, config_.publicKey, config_.build,
                         config_.downloadBase)) {
    setUpdaterStatus("disabled");
    return;
  }
  std::filesystem::path exe = deps_.executable ? deps_.executable() : std::filesystem::path();
  if (exe.empty()) {
    setUpdaterStatus("unavailable");
    return;
  }
  auto lib = loadUpdateLibrary(exe.parent_path() / kUpdateLibraryName);
  if (!lib.ok()) {
    setUpdaterStatus("unavailable");
    core::Warn("Windows updater library unavailable", {{"error", lib.error().text()}});
    return;
  }
  std::unique_ptr<UpdaterLibrary> library = std::move(*lib);
  if (library->text("set_eddsa_public_key", config_.publicKey) != 1) {
    library.reset();
    setUpdaterStatus("unavailable");
    return;
  }
  library->text("set_appcast_url", config_.appcast);
  std::string registry = std::string(kRegistryBase) + "\\" + config_.channel;
  library->text("set_registry_path", registry);
  library->details(config_.version, config_.build);
  UpdaterLibrary* raw = library.get();
  applyUpdaterDefaults(registry, deps_.configured,
                       [raw](std::string_view name, intptr_t v) { return raw->call(name, v); });
  g_updater.store(this);
  library->call("set_error_callback", reinterpret_cast<intptr_t>(&callback<0>));
  library->call("set_can_shutdown_callback", reinterpret_cast<intptr_t>(&callback<1>));
  library->call("set_shutdown_request_callback", reinterpret_cast<intptr_t>(&callback<2>));
  library->call("set_did_find_update_callback", reinterpret_cast<intptr_t>(&callback<3>));
  library->call("set_did_not_find_update_callback", reinterpret_cast<intptr_t>(&callback<4>));
  library->call("set_update_cancelled_callback", reinterpret_cast<intptr_t>(&callback<5>));
  {
    core::MutexLock status(status_mu_);
    library_ = std::move(library);
    info_ = UpdateInfo{};
    info_.Enabled = true;
    info_.CanCheck = true;
    info_.FeedURL = config_.appcast;
    info_.Status = "unknown";
  }
  raw->call("init");
}

void Updater::startInteractiveUpdateCheck() {
  core::MutexLock lock(mu_);
  UpdaterLibrary* lib = nullptr;
  {
    core::MutexLock status(status_mu_);
    if (library_ == nullptr || info_.Checking) return;
    info_.Checking = true;
    info_.Status = "checking";
    lib = library_.get();
  }
  // The library stays loaded while the updater lock is held: only stop unloads it.
  lib->call("check_update_with_ui");
}

UpdateInfo Updater::updaterInfo() {
  core::MutexLock lock(mu_);
  UpdateInfo copy;
  UpdaterLibrary* lib = nullptr;
  {
    core::MutexLock status(status_mu_);
    copy = info_;
    lib = library_.get();
  }
  if (lib != nullptr) {
    copy.Automatic = lib->call("get_automatic_check_for_updates") == 1;
    int64_t last = static_cast<int64_t>(lib->call("get_last_check_time"));
    if (last > 0) copy.LastCheckedAt = core::FormatRFC3339(core::Time(std::chrono::seconds(last)));
  } else if (copy.Status.empty()) {
    copy.Status = "disabled";
  }
  return copy;
}

bool Updater::updaterStarted() {
  core::MutexLock lock(mu_);
  return started_;
}

void Updater::stopUpdater() {
  gate_.release();
  core::MutexLock lock(mu_);
  std::unique_ptr<UpdaterLibrary> lib;
  {
    core::MutexLock status(status_mu_);
    lib = std::move(library_);
    info_.Enabled = false;
    info_.CanCheck = false;
  }
  if (lib != nullptr) {
    lib->call("cleanup");
    lib.reset();
  }
}

}  // namespace tessaron::updates
