// The sealed upload queue: posted exchanges validated, redacted and written as batch files
// sealed with AES-256-GCM (the dataset identifier as additional data), uploaded oldest first and
// deleted once the remote party holds them.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/networkcapture/manager.h"

namespace tessaron::networkcapture {

namespace fs = std::filesystem;
using capturepolicy::ErrInvalidData;

const core::Error ErrQueueFull = core::Error::New("capture queue full");
const core::Error ErrUnexpectedEntry = core::Error::New("unexpected capture queue entry");

namespace {

constexpr size_t kMaxBody = 1048576;
constexpr size_t kMaxEvents = 64;
constexpr size_t kMaxEncodedEvents = 1048576;
constexpr int64_t kMaxFiles = 1024;
constexpr int64_t kMaxBytes = 134217728;
constexpr int64_t kMaxReadBack = 1052672;
constexpr int kFilesPerPass = 32;
constexpr auto kUploadLimit = std::chrono::seconds(15);
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

constexpr std::string_view kFullSentence =
    "Capture upload queue is full; some observations were not recorded.";
constexpr std::string_view kIntegritySentence = "Capture queue integrity check failed.";
constexpr std::string_view kRetrySentence = "Captured traffic is queued; upload will retry.";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;

std::optional<std::string> seal(const std::string& key, std::string_view nonce,
                                std::string_view plain, std::string_view aad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, iv) != 1) return std::nullopt;
  int len = 0;
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                                        reinterpret_cast<const unsigned char*>(aad.data()),
                                        static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  std::string out(plain.size() + kTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1) {
    return std::nullopt;
  }
  int fin = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), o + len, &fin) != 1) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> open(const std::string& key, std::string_view nonce,
                                std::string_view sealed, std::string_view aad) {
  if (sealed.size() < kTagSize) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, iv) != 1) return std::nullopt;
  int len = 0;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                                        reinterpret_cast<const unsigned char*>(aad.data()),
                                        static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  size_t n = sealed.size() - kTagSize;
  std::string out(n, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(sealed.data()),
                        static_cast<int>(n)) != 1) {
    return std::nullopt;
  }
  std::string tag(sealed.substr(n));
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) {
    return std::nullopt;
  }
  int fin = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), o + len, &fin) != 1) return std::nullopt;
  return out;
}

std::optional<timespec> folderStamp(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

bool sameStamp(const std::optional<timespec>& a, const std::optional<timespec>& b) {
  if (!a || !b) return !a && !b;
  return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

}  // namespace

// Decodes a post or a batch record's exchanges: one exchange, or a list of them.
core::Result<std::vector<Exchange>> decodeExchanges(const core::Json& value) {
  std::vector<Exchange> out;
  if (value.is_array()) {
    if (value.size() > kMaxEvents) return ErrInvalidData;
    for (const auto& item : value) {
      auto e = capturepolicy::ExchangeFromJson(item);
      if (!e.ok()) return ErrInvalidData;
      out.push_back(std::move(e).value());
    }
  } else {
    auto e = capturepolicy::ExchangeFromJson(value);
    if (!e.ok()) return ErrInvalidData;
    out.push_back(std::move(e).value());
  }
  return out;
}

// The exchanges of a batch record {"batch_id", "event", "events"}.
core::Result<std::vector<Exchange>> decodeBatchRecord(std::string_view record,
                                                      std::string* batchID) {
  auto parsed = capturepolicy::ParseJsonKeepingNumbers(record);
  if (!parsed.ok() || !parsed.value().is_object()) return ErrInvalidData;
  const core::Json& v = parsed.value();
  if (core::CheckKnownKeys(v, {"batch_id", "event", "events"})) return ErrInvalidData;
  if (core::ReadString(v, "batch_id", batchID)) return ErrInvalidData;
  auto events = v.find("events");
  std::vector<Exchange> out;
  if (events != v.end() && !events->is_null()) {
    if (!events->is_array()) return ErrInvalidData;
    auto list = decodeExchanges(*events);
    if (!list.ok()) return list.error();
    out = std::move(list).value();
  }
  if (out.empty()) {
    auto event = v.find("event");
    if (event != v.end() && !event->is_null()) {
      auto e = capturepolicy::ExchangeFromJson(*event);
      if (!e.ok()) return ErrInvalidData;
      out.push_back(std::move(e).value());
    }
  }
  if (out.empty() || out.size() > kMaxEvents) return ErrInvalidData;
  return out;
}

std::string Manager::queueDir() const { return (fs::path(cfg_.Directory) / "queue").string(); }
std::string Manager::rejectedDir() const {
  return (fs::path(cfg_.Directory) / "rejected").string();
}

core::Error Manager::enqueue(std::string_view body) {
  Source source;
  {
    core::MutexLock lock(mu_);
    source = source_;
  }
  if (body.size() > kMaxBody) return ErrInvalidData;
  auto parsed = capturepolicy::ParseJsonKeepingNumbers(body);
  if (!parsed.ok()) return ErrInvalidData;
  auto decoded = decodeExchanges(parsed.value());
  if (!decoded.ok()) return ErrInvalidData;
  std::vector<Exchange> events = std::move(decoded).value();
  if (events.empty() || events.size() > kMaxEvents) return ErrInvalidData;
  std::set<std::string> ids;
  core::Time now = clock().Now();
  core::Json list = core::Json::array();
  for (Exchange& e : events) {
    if (!ids.insert(e.ID).second) return ErrInvalidData;
    if (e.PolicyVersion != source.Version) return ErrInvalidData;
    if (e.Normalize(source.Policy, now)) return ErrInvalidData;
    if (std::find(cfg_.ProtectedHosts.begin(), cfg_.ProtectedHosts.end(), e.Host) !=
        cfg_.ProtectedHosts.end()) {
      return ErrInvalidData;
    }
    list.push_back(capturepolicy::ExchangeJson(e));
  }
  auto encoded = capturepolicy::WriteJsonKeepingNumbers(list);
  if (!encoded.ok() || encoded.value().size() > kMaxEncodedEvents) return ErrInvalidData;

  std::string batch = core::NewUuidV7(core::UnixMillis(clock().Now()), random()).String();
  core::Json record = core::Json::object();
  record["batch_id"] = batch;
  record["events"] = std::move(list);
  auto plain = capturepolicy::WriteJsonKeepingNumbers(record);
  if (!plain.ok()) return ErrInvalidData;
  std::string nonce = core::RandomBytes(kNonceSize, random());
  auto sealed = seal(aeadKey_, nonce, plain.value(), source.ID);
  if (!sealed) return ErrInvalidData;
  std::string content = nonce + *sealed;

  core::MutexLock lock(queueMu_);
  auto stamp = folderStamp(queueDir());
  if (!stamp) return core::PathError("stat", queueDir(), errno);
  if (!sameStamp(stamp, queueStamp_)) {
    if (auto err = loadQueueSize()) return err;
  }
  if (queueFiles_ >= kMaxFiles || queueBytes_ + static_cast<int64_t>(content.size()) > kMaxBytes) {
    failure(std::string(kFullSentence));
    return ErrQueueFull;
  }
  std::string path = (fs::path(queueDir()) / (batch + ".bin")).string();
  if (auto err = core::WriteFileAtomic(path, content, 0600, ".capture-")) return err;
  queueFiles_ += 1;
  queueBatches_ += 1;
  queueBytes_ += static_cast<int64_t>(content.size());
  updateQueueStamp();
  core::MutexLock state(mu_);
  state_.Recorded += static_cast<int64_t>(events.size());
  state_.Pending = queueBatches_;
  return core::Error();
}

core::Error Manager::loadQueueSize() {
  std::string dir = queueDir();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return core::PathError("open", dir, errno);
  int64_t files = 0, batches = 0, bytes = 0;
  core::Error err;
  while (dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = (fs::path(dir) / name).string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      err = core::PathError("stat", path, errno);
      break;
    }
    if (!S_ISREG(st.st_mode)) {
      err = ErrUnexpectedEntry;
      break;
    }
    // An atomic write that never finished (the program died between create and rename) would
    // count against the quota for good.
    if (core::HasPrefix(name, ".capture-")) {
      ::unlink(path.c_str());
      continue;
    }
    files += 1;
    bytes += st.st_size;
    if (core::HasSuffix(name, ".bin")) batches += 1;
  }
  ::closedir(d);
  if (err) return err;
  queueFiles_ = files;
  queueBatches_ = batches;
  queueBytes_ = bytes;
  {
    core::MutexLock lock(mu_);
    state_.Pending = batches;
  }
  updateQueueStamp();
  return core::Error();
}

void Manager::updateQueueStamp() {
  if (auto stamp = folderStamp(queueDir())) queueStamp_ = stamp;
}

core::Error Manager::removeQueued(const std::string& path, int64_t size) {
  core::MutexLock lock(queueMu_);
  if (::unlink(path.c_str()) != 0) return core::PathError("remove", path, errno);
  queueFiles_ = std::max<int64_t>(0, queueFiles_ - 1);
  queueBatches_ = std::max<int64_t>(0, queueBatches_ - 1);
  queueBytes_ = std::max<int64_t>(0, queueBytes_ - size);
  updateQueueStamp();
  core::MutexLock state(mu_);
  state_.Pending = queueBatches_;
  return core::Error();
}

bool Manager::flush(const core::Context& ctx) {
  core::MutexLock pass(flushMu_);
  std::vector<std::string> names;
  {
    DIR* d = ::opendir(queueDir().c_str());
    if (d == nullptr) return false;
    while (dirent* entry = ::readdir(d)) {
      std::string name = entry->d_name;
      if (core::HasSuffix(name, ".bin") && !core::HasPrefix(name, ".")) names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  bool ok = true;
  int handled = 0;
  for (const std::string& name : names) {
    if (handled >= kFilesPerPass || ctx.Done()) break;
    ++handled;
    std::string path = (fs::path(queueDir()) / name).string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    std::optional<std::string> content;
    if (st.st_size <= kMaxReadBack) {
      auto read = core::ReadFileBounded(path, static_cast<size_t>(kMaxReadBack));
      if (!read.ok()) return false;
      content = std::move(read).value();
    }
    Source source;
    {
      core::MutexLock lock(mu_);
      source = source_;
    }
    std::vector<Exchange> events;
    std::string batch;
    bool intact = false;
    if (content && content->size() >= kNonceSize) {
      std::string_view bytes = *content;
      auto plain = open(aeadKey_, bytes.substr(0, kNonceSize), bytes.substr(kNonceSize), source.ID);
      if (plain) {
        auto decoded = decodeBatchRecord(*plain, &batch);
        if (decoded.ok()) {
          events = std::move(decoded).value();
          intact = true;
        }
      }
    }
    if (!intact) {
      // A file sealed under another dataset or key, or changed on disk, can never be sent; left
      // in place it would stop every later pass and the queue would fill behind it. It is kept
      // aside for inspection and no longer counts.
      failure(std::string(kIntegritySentence));
      ok = false;
      std::error_code ec;
      fs::create_directories(rejectedDir(), ec);
      ::chmod(rejectedDir().c_str(), 0700);
      std::string to = (fs::path(rejectedDir()) / name).string();
      core::MutexLock lock(queueMu_);
      if (::rename(path.c_str(), to.c_str()) != 0) return false;
      queueFiles_ = std::max<int64_t>(0, queueFiles_ - 1);
      queueBatches_ = std::max<int64_t>(0, queueBatches_ - 1);
      queueBytes_ = std::max<int64_t>(0, queueBytes_ - st.st_size);
      updateQueueStamp();
      core::MutexLock state(mu_);
      state_.Pending = queueBatches_;
      continue;
    }
    bool fits = std::all_of(events.begin(), events.end(), [&](const Exchange& e) {
      return e.PolicyVersion == source.Version && source.Policy.Allows(e.Host);
    });
    if (fits) {
      auto [upload, cancel] = core::Context::WithTimeout(ctx, kUploadLimit);
      core::Error err = cfg_.Remote ? cfg_.Remote->Upload(upload, source, batch, events)
                                    : core::Error::New("no remote");
      cancel();
      if (err) {
        failure(std::string(kRetrySentence));
        return false;
      }
      if (removeQueued(path, st.st_size)) return false;
    } else {
      if (removeQueued(path, st.st_size)) return false;
      core::MutexLock lock(mu_);
      state_.Dropped += static_cast<int64_t>(events.size());
    }
  }
  return ok;
}

void Manager::uploadLoop(const core::Context& ctx) {
  auto delay = std::chrono::milliseconds(1000);
  while (!ctx.Done()) {
    uint8_t r[8];
    random().Fill(r, sizeof r);
    uint64_t x = 0;
    for (uint8_t b : r) x = (x << 8) | b;
    auto extraRange = static_cast<uint64_t>(delay.count() / 4);
    auto extra = std::chrono::milliseconds(extraRange ? x % (extraRange + 1) : 0);
    if (clock().Sleep(ctx, delay + extra)) return;
    if (flush(ctx)) {
      int64_t pending;
      {
        core::MutexLock lock(mu_);
        pending = state_.Pending;
      }
      delay = std::chrono::milliseconds(pending > 0 ? 10 : 1000);
    } else {
      delay = std::min(delay * 2, std::chrono::milliseconds(30000));
    }
  }
}

}  // namespace tessaron::networkcapture
