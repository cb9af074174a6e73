#include "frontend/desktop/networkcapture/native.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"

namespace tessaron::networkcapture {

namespace fs = std::filesystem;

const core::Error ErrNativeCheck = core::Error::New(
    "Tessaron network capture could not verify its native component or OS configuration");

namespace {

constexpr size_t kMaxControl = 4096;
constexpr size_t kMaxHelpers = 64;
constexpr auto kSlice = std::chrono::milliseconds(20);
constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr std::string_view kLockName = "native-capture.lock";

core::Error wrapped(std::string_view prefix) {
  return core::Error::WithCause(std::string(prefix) + ErrNativeCheck.text(), ErrNativeCheck);
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool pidfdExited(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The boot time in clock ticks, so start times of different boots never compare equal.
std::optional<uint64_t> bootTicks() {
  std::ifstream in("/proc/stat");
  std::string key;
  uint64_t value = 0;
  while (in >> key) {
    if (key == "btime" && (in >> value)) {
      return value * static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

std::optional<uint64_t> startTicks(pid_t pid) {
  auto text = core::ReadFile(core::Format("/proc/%d/stat", static_cast<int64_t>(pid)), 4096);
  if (!text.ok()) return std::nullopt;
  const std::string& s = text.value();
  size_t close = s.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(s.substr(close + 2));
  std::string field;
  // Field 3 (the state) is the first after the name; the start time is field 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  char* end = nullptr;
  uint64_t v = std::strtoull(field.c_str(), &end, 10);
  if (end == field.c_str() || *end != '\0') return std::nullopt;
  return v;
}

std::optional<std::string> exePath(pid_t pid) {
  char buf[PATH_MAX + 1];
  std::string link = core::Format("/proc/%d/exe", static_cast<int64_t>(pid));
  ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n <= 0) return std::nullopt;
  std::string path(buf, static_cast<size_t>(n));
  return path;
}

// Inspects a process by PID: none when it does not exist; an exited one with an empty identity.
core::Result<std::optional<NativeProcess>> inspect(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return std::optional<NativeProcess>();
  int fd = pidfdOpen(static_cast<pid_t>(pid));
  if (fd < 0) {
    if (errno == ESRCH) return std::optional<NativeProcess>();
    return ErrNativeCheck;
  }
  NativeProcess p;
  p.pidfd = fd;
  if (pidfdExited(fd)) {
    p.exited = true;
    return std::optional<NativeProcess>(std::move(p));
  }
  auto start = startTicks(static_cast<pid_t>(pid));
  auto boot = bootTicks();
  auto exe = exePath(static_cast<pid_t>(pid));
  // What /proc said belongs to this process only if it still runs now that it has been read.
  if (pidfdExited(fd)) {
    p.exited = true;
    return std::optional<NativeProcess>(std::move(p));
  }
  if (!start || !boot || !exe) return ErrNativeCheck;
  auto image = imageHash(*exe);
  if (!image.ok()) return image.error();
  p.identity = NativeIdentity{pid, *boot + *start, image.value()};
  return std::optional<NativeProcess>(std::move(p));
}

core::Error waitProcess(const core::Context& ctx, const std::optional<NativeProcess>& p) {
  if (!p || p->exited) return core::Error();
  for (;;) {
    pollfd fd{p->pidfd, POLLIN, 0};
    int r = ::poll(&fd, 1, static_cast<int>(kSlice.count()));
    if (r > 0) return core::Error();
    if (r < 0 && errno != EINTR) return ErrNativeCheck;
    if (ctx.Done()) return ErrNativeCheck;
  }
}

bool validHash(std::string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

core::Json identityJson(const NativeIdentity& id) {
  core::Json out = core::Json::object();
  out["pid"] = id.PID;
  out["created"] = id.Created;
  out["image"] = id.Image;
  return out;
}

bool readIdentity(const core::Json& v, NativeIdentity* out) {
  if (!v.is_object() || core::CheckKnownKeys(v, {"pid", "created", "image"})) return false;
  auto pid = v.find("pid");
  auto created = v.find("created");
  if (pid != v.end() && !pid->is_null()) {
    if (!pid->is_number_integer() || pid->get<int64_t>() < 0 || pid->get<int64_t>() > UINT32_MAX) {
      return false;
    }
    out->PID = pid->get<uint32_t>();
  }
  if (created != v.end() && !created->is_null()) {
    if (!created->is_number_unsigned() &&
        !(created->is_number_integer() && created->get<int64_t>() >= 0)) {
      return false;
    }
    out->Created = created->get<uint64_t>();
  }
  return !core::ReadString(v, "image", &out->Image);
}

class CredentialState : public NativeSessionStore {
 public:
  explicit CredentialState(std::shared_ptr<credstore::Store> store) : store_(std::move(store)) {}
  core::Error Clear() override {
    if (!store_) return ErrNativeCheck;
    core::Error err = store_->Delete(kNativeService, kNativeAccount);
    if (err && !core::Is(err, credstore::ErrNotFound)) return ErrNativeCheck;
    return core::Error();
  }
  core::Result<std::optional<NativeSessionRecord>> Load() override {
    if (!store_) return ErrNativeCheck;
    auto secret = store_->Get(kNativeService, kNativeAccount);
    if (!secret.ok()) {
      if (core::Is(secret.error(), credstore::ErrNotFound)) {
        return std::optional<NativeSessionRecord>();
      }
      return ErrNativeCheck;
    }
    auto record = decodeControl(secret.value());
    if (!record.ok()) return record.error();
    const NativeSessionRecord& r = record.value();
    if (r.Version != 1 || r.Engine.PID <= 1 || r.Engine.Created == 0 ||
        !validHash(r.Engine.Image) || !validHash(r.HelperImage)) {
      return ErrNativeCheck;
    }
    if (r.Helper &&
        (r.Helper->PID <= 1 || r.Helper->Created == 0 || r.Helper->Image != r.HelperImage)) {
      return ErrNativeCheck;
    }
    return std::optional<NativeSessionRecord>(r);
  }
  core::Error Save(const NativeSessionRecord& record) override {
    if (!store_) return ErrNativeCheck;
    auto text = core::WriteJson(NativeSessionRecordJson(record));
    if (!text.ok() || store_->Set(kNativeService, kNativeAccount, text.value())) {
      return ErrNativeCheck;
    }
    return core::Error();
  }

 private:
  std::shared_ptr<credstore::Store> store_;
};

}  // namespace

NativeProcess::NativeProcess(NativeProcess&& o) noexcept
    : pidfd(o.pidfd), identity(std::move(o.identity)), exited(o.exited) {
  o.pidfd = -1;
}

NativeProcess& NativeProcess::operator=(NativeProcess&& o) noexcept {
  if (this != &o) {
    if (pidfd >= 0) ::close(pidfd);
    pidfd = o.pidfd;
    identity = std::move(o.identity);
    exited = o.exited;
    o.pidfd = -1;
  }
  return *this;
}

NativeProcess::~NativeProcess() {
  if (pidfd >= 0) ::close(pidfd);
}

core::Result<NativeIdentity> identifyProcess(uint32_t pid) {
  auto p = inspect(pid);
  if (!p.ok()) return p.error();
  if (!p.value() || p.value()->exited) return ErrNativeCheck;
  return p.value()->identity;
}

std::shared_ptr<NativeSessionStore> CredentialNativeState(std::shared_ptr<credstore::Store> store) {
  return std::make_shared<CredentialState>(std::move(store));
}

core::Result<NativeSessionRecord> decodeControl(std::string_view bytes) {
  if (bytes.size() > kMaxControl) return ErrNativeCheck;
  auto parsed = core::ParseJson(bytes);
  if (!parsed.ok() || !parsed.value().is_object()) return ErrNativeCheck;
  const core::Json& v = parsed.value();
  if (core::CheckKnownKeys(v, {"version", "engine", "helper_image", "helper"})) {
    return ErrNativeCheck;
  }
  NativeSessionRecord r;
  r.Version = 0;
  if (core::ReadInt(v, "version", &r.Version) ||
      core::ReadString(v, "helper_image", &r.HelperImage)) {
    return ErrNativeCheck;
  }
  if (auto it = v.find("engine"); it != v.end() && !it->is_null()) {
    if (!readIdentity(*it, &r.Engine)) return ErrNativeCheck;
  }
  if (auto it = v.find("helper"); it != v.end() && !it->is_null()) {
    NativeIdentity helper;
    if (!readIdentity(*it, &helper)) return ErrNativeCheck;
    r.Helper = helper;
  }
  return r;
}

core::Json NativeSessionRecordJson(const NativeSessionRecord& r) {
  core::Json out = core::Json::object();
  out["version"] = r.Version;
  out["engine"] = identityJson(r.Engine);
  out["helper_image"] = r.HelperImage;
  if (r.Helper) out["helper"] = identityJson(*r.Helper);
  return out;
}

core::Result<std::string> imageHash(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return ErrNativeCheck;
  }
  char resolved[PATH_MAX];
  if (::realpath(std::string(path).c_str(), resolved) == nullptr) return ErrNativeCheck;
  std::string clean = fs::path(resolved).lexically_normal().string();
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return core::Sha256Hex(clean);
}

NativeTracking::NativeTracking(std::string root, std::string engine,
                               std::shared_ptr<NativeSessionStore> store, std::string helper)
    : root_(std::move(root)),
      engine_(std::move(engine)),
      helper_(std::move(helper)),
      store_(std::move(store)) {}

NativeTracking::~NativeTracking() {
  core::MutexLock lock(mu_);
  release();
}

core::Error NativeTracking::acquire() {
  if (lease_ >= 0) return core::Error();
  if (root_.empty() || root_.front() != '/') return ErrNativeCheck;
  if (core::MkdirPrivate(root_)) return ErrNativeCheck;
  std::string path = (fs::path(root_) / kLockName).string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ErrNativeCheck;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_uid != ::geteuid() || ::fchmod(fd, 0600) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return ErrNativeCheck;
  }
  lease_ = fd;
  return core::Error();
}

void NativeTracking::release() {
  engineProcess_.reset();
  if (lease_ >= 0) {
    ::close(lease_);
    lease_ = -1;
  }
}

core::Error NativeTracking::Prepare(const core::Context& ctx) {
  core::MutexLock lock(mu_);
  if (ctx.Done()) return ctx.Err();
  return acquire();
}

core::Error NativeTracking::Register(const core::Context& ctx, const NativePreparation& prep) {
  core::MutexLock lock(mu_);
  if (ctx.Done() || lease_ < 0 || prep.EnginePID <= 1 ||
      fs::path(prep.Executable).filename().string() != helper_) {
    return ErrNativeCheck;
  }
  auto engine = inspect(prep.EnginePID);
  if (!engine.ok() || !engine.value() || engine.value()->exited) return ErrNativeCheck;
  auto engineImage = imageHash(engine_);
  if (!engineImage.ok() || engine.value()->identity.Image != engineImage.value()) {
    return ErrNativeCheck;
  }
  auto helperImage = imageHash(prep.Executable);
  if (!helperImage.ok()) return helperImage.error();
  if (!record_) {
    NativeSessionRecord record{1, engine.value()->identity, helperImage.value(), std::nullopt};
    if (store_->Save(record)) return ErrNativeCheck;
    record_ = record;
    engineProcess_ = std::move(*engine.value());
    return core::Error();
  }
  if (record_->Engine == engine.value()->identity && record_->HelperImage == helperImage.value()) {
    return core::Error();
  }
  return ErrNativeCheck;
}

core::Error NativeTracking::Bind(const core::Context& ctx, const NativeProcessProof& proof) {
  core::MutexLock lock(mu_);
  if (ctx.Done() || lease_ < 0 || !record_ || proof.PID <= 1) return ErrNativeCheck;
  auto image = imageHash(proof.Executable);
  if (!image.ok() || image.value() != record_->HelperImage) return ErrNativeCheck;
  auto helper = inspect(proof.PID);
  if (!helper.ok() || !helper.value() || helper.value()->exited ||
      helper.value()->identity.Image != image.value() ||
      helper.value()->identity.Created != proof.Created) {
    return ErrNativeCheck;
  }
  NativeSessionRecord next = *record_;
  next.Helper = helper.value()->identity;
  if (store_->Save(next)) return ErrNativeCheck;
  record_ = next;
  return core::Error();
}

core::Error NativeTracking::Connected(const core::Context& ctx) {
  core::MutexLock lock(mu_);
  if (ctx.Done() || !record_ || !record_->Helper || lease_ < 0) return ErrNativeCheck;
  auto helper = inspect(record_->Helper->PID);
  if (!helper.ok() || !helper.value() || helper.value()->exited ||
      !(helper.value()->identity == *record_->Helper)) {
    return ErrNativeCheck;
  }
  return core::Error();
}

core::Result<std::vector<NativeProcess>> NativeTracking::helpers(const core::Context& ctx,
                                                                 std::string_view expected) {
  std::vector<NativeProcess> kept;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return ErrNativeCheck;
  core::Error err;
  while (dirent* entry = ::readdir(d)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == 0 || pid > INT_MAX) continue;
    // Another user's process, a kernel thread or one that just ended has no readable
    // executable; none of them can be a helper this user started.
    auto exe = exePath(static_cast<pid_t>(pid));
    if (!exe) continue;
    std::string name = fs::path(*exe).filename().string();
    if (core::HasSuffix(name, " (deleted)")) name.resize(name.size() - 10);
    if (name != helper_) continue;
    auto p = inspect(static_cast<uint32_t>(pid));
    if (!p.ok()) {
      err = p.error();
      break;
    }
    if (!p.value() || p.value()->exited) continue;
    if (!expected.empty() && p.value()->identity.Image != expected) continue;
    kept.push_back(std::move(*p.value()));
    if (kept.size() > kMaxHelpers) {
      err = ErrNativeCheck;
      break;
    }
  }
  ::closedir(d);
  if (!err && ctx.Done()) err = ErrNativeCheck;
  if (err) return ErrNativeCheck;
  return kept;
}

core::Error NativeTracking::Stop(const core::Context& parent) {
  auto [ctx, cancel] = core::Context::WithTimeout(parent, kStopLimit);
  core::MutexLock lock(mu_);
  core::Error err = stopLocked(ctx);
  release();
  cancel();
  return err;
}

core::Error NativeTracking::stopLocked(const core::Context& ctx) {
  if (acquire()) return wrapped("capture lease: ");
  auto loaded =
      store_ ? store_->Load() : core::Result<std::optional<NativeSessionRecord>>(ErrNativeCheck);
  bool loadFailed = !loaded.ok();
  std::optional<NativeSessionRecord> record;
  if (loaded.ok() && loaded.value()) record = loaded.value();
  if (!record) record = record_;
  if (!record) {
    if (loadFailed) return wrapped("recovery storage: ");
    auto found = helpers(ctx, "");
    if (!found.ok() || !found.value().empty()) return wrapped("unowned helper inventory: ");
    return core::Error();
  }
  auto engineImage = imageHash(engine_);
  if (!engineImage.ok() || engineImage.value() != record->Engine.Image) {
    return wrapped("recorder image: ");
  }
  std::optional<NativeProcess> engine;
  if (engineProcess_ && engineProcess_->identity == record->Engine) {
    engine = std::move(*engineProcess_);
    engineProcess_.reset();
  } else {
    auto inspected = inspect(record->Engine.PID);
    if (!inspected.ok()) return wrapped("recorder inspection: ");
    engine = std::move(inspected).value();
  }
  if (engine && !engine->exited && engine->identity.Created == record->Engine.Created) {
    if (engine->identity.Image != engineImage.value()) return wrapped("recorder shutdown: ");
    // The pidfd names exactly this process, so the signal cannot reach a later one with its PID.
    bool signalled = ::syscall(SYS_pidfd_send_signal, engine->pidfd, SIGKILL, nullptr, 0) == 0;
    if (!signalled && waitProcess(ctx, engine)) return wrapped("recorder shutdown: ");
    if (waitProcess(ctx, engine)) return wrapped("recorder exit: ");
  }
  // A running engine with another start time is another program that now has the PID: left alone.
  auto found = helpers(ctx, record->HelperImage);
  if (!found.ok()) return wrapped("helper inventory: ");
  for (auto& helper : found.value()) {
    std::optional<NativeProcess> h(std::move(helper));
    if (waitProcess(ctx, h)) return wrapped("helper exit: ");
  }
  auto again = helpers(ctx, record->HelperImage);
  if (!again.ok() || !again.value().empty()) return wrapped("helper final inventory: ");
  if (loadFailed || store_->Clear()) return wrapped("recovery cleanup: ");
  record_.reset();
  return core::Error();
}

std::string NativeRoot() {
  auto dir = core::AppConfigDir();
  if (!dir.ok()) return "network-capture";
  return (dir.value() / "network-capture").string();
}

std::string DefaultEnginePath() {
  return (core::ExecutablePath().parent_path() / "network-capture" / "linux-amd64" / "mitmdump")
      .string();
}

std::unique_ptr<NativeTracking> platformNative(std::string engine) {
  if (engine.empty()) engine = DefaultEnginePath();
  return std::make_unique<NativeTracking>(
      NativeRoot(), std::move(engine), CredentialNativeState(credstore::NewSecretServiceStore()));
}

core::Error VerifyStoppedWithEngine(const core::Context& ctx, const std::string& engine) {
  return platformNative(engine)->Stop(ctx);
}

namespace {

std::optional<std::string> derSha1(X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  if (n <= 0) return std::nullopt;
  std::string out = core::Sha1Hex(std::string_view(reinterpret_cast<char*>(der), n));
  OPENSSL_free(der);
  return out;
}

// Whether any certificate of a PEM file has the hash.
bool fileHolds(const std::string& path, const std::string& sha1) {
  auto text = core::ReadFile(path, 8 << 20);  // the system store links its files
  if (!text.ok()) return false;
  BIO* bio = BIO_new_mem_buf(text.value().data(), static_cast<int>(text.value().size()));
  if (bio == nullptr) return false;
  bool found = false;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    auto h = derSha1(cert);
    X509_free(cert);
    if (h && *h == sha1) {
      found = true;
      break;
    }
  }
  BIO_free(bio);
  return found;
}

}  // namespace

bool CertificateTrusted(const core::Context& ctx, const std::string& path) {
  auto text = core::ReadFile(path, 1 << 20);
  if (!text.ok()) return false;
  BIO* bio = BIO_new_mem_buf(text.value().data(), static_cast<int>(text.value().size()));
  if (bio == nullptr) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return false;
  auto sha1 = derSha1(cert);
  X509_free(cert);
  if (!sha1) return false;
  if (fileHolds(X509_get_default_cert_file(), *sha1)) return true;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(X509_get_default_cert_dir(), ec)) {
    if (ctx.Done()) return false;
    if (fileHolds(entry.path().string(), *sha1)) return true;
  }
  return false;
}

}  // namespace tessaron::networkcapture
