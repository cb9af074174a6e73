// The parent's side of the extraction pool: finding and starting helpers, sending a file,
// reading the answer within its bounds, and telling a crash from a time-out or an exhausted
// memory limit.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/mutex.h"
#include "core/task.h"
#include "frontend/desktop/extract/extract_wire.h"
#include "frontend/desktop/extract/internal.h"

extern char** environ;

namespace tessaron::extract {

namespace {

using clock = std::chrono::steady_clock;

constexpr char kHelperName[] = "tessaron-extract";
constexpr auto kPollSlice = std::chrono::milliseconds(100);
// The mbox bytes one helper reads at a time (one longer message goes alone).
constexpr size_t kMailRunBytes = 4 << 20;

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

struct helperProc {
  pid_t pid = -1;
  int fd = -1;  // the parent's end of the socket
  clock::time_point idleSince{};
};

// How a helper ended, from its status and its peak memory.
enum class helperEnd { timedOut, outOfMemory, crashed };

// Reaps a helper that is ending or has ended; kills it when it has not gone within a second.
// Its status and peak resident memory (KiB) come back through the arguments.
void reap(helperProc& h, bool kill, int* status, long* maxrssKiB) {
  if (h.fd >= 0) ::close(h.fd);
  h.fd = -1;
  if (h.pid <= 0) return;
  if (kill) ::kill(h.pid, SIGKILL);
  struct rusage ru {};
  int st = 0;
  const auto until = clock::now() + std::chrono::seconds(1);
  for (;;) {
    pid_t r = ::wait4(h.pid, &st, WNOHANG, &ru);
    if (r == h.pid || (r < 0 && errno != EINTR)) break;
    if (clock::now() >= until) {
      ::kill(h.pid, SIGKILL);
      while (::wait4(h.pid, &st, 0, &ru) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  h.pid = -1;
  if (status != nullptr) *status = st;
  if (maxrssKiB != nullptr) *maxrssKiB = ru.ru_maxrss;
}

helperEnd classify(int status, long maxrssKiB, int64_t memoryLimit) {
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return helperEnd::timedOut;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExtractionHelperOutOfMemory) {
    return helperEnd::outOfMemory;
  }
  // An allocation that fails inside a C library aborts instead of reaching the new handler; a
  // helper that died holding half its allowance or more ran out of it.
  if (memoryLimit > 0 && static_cast<int64_t>(maxrssKiB) * 1024 >= memoryLimit / 2) {
    return helperEnd::outOfMemory;
  }
  return helperEnd::crashed;
}

core::Error endError(helperEnd e) {
  switch (e) {
    case helperEnd::timedOut:
      return ErrExtractionTimedOut;
    case helperEnd::outOfMemory:
      return ErrExtractionMemory;
    case helperEnd::crashed:
      break;
  }
  return ErrExtractionCrashed;
}

// What one exchange with a helper came to.
enum class exchange { answered, ended, timedOut, cancelled, refused };

// Sends all of data before the deadline.
exchange sendAll(const core::Context& ctx, int fd, std::string_view data, clock::time_point until) {
  while (!data.empty()) {
    if (ctx.Done()) return exchange::cancelled;
    if (clock::now() >= until) return exchange::timedOut;
    struct pollfd p {
      fd, POLLOUT, 0
    };
    int r = ::poll(&p, 1, static_cast<int>(kPollSlice.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return exchange::ended;
    if (r == 0) continue;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return exchange::ended;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return exchange::answered;
}

// Reads exactly n bytes onto out before the deadline.
exchange recvAll(const core::Context& ctx, int fd, size_t n, std::string* out,
                 clock::time_point until) {
  const size_t target = out->size() + n;
  std::vector<char> buf(65536);
  while (out->size() < target) {
    if (ctx.Done()) return exchange::cancelled;
    if (clock::now() >= until) return exchange::timedOut;
    struct pollfd p {
      fd, POLLIN, 0
    };
    int r = ::poll(&p, 1, static_cast<int>(kPollSlice.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return exchange::ended;
    if (r == 0) continue;
    ssize_t got = ::recv(fd, buf.data(), std::min(buf.size(), target - out->size()), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return exchange::ended;
    out->append(buf.data(), static_cast<size_t>(got));
  }
  return exchange::answered;
}

}  // namespace

struct ExtractionPool::State {
  core::Mutex mu;
  core::CondVar cv;
  std::vector<helperProc> idle TESSARON_GUARDED_BY(mu);
  int busy TESSARON_GUARDED_BY(mu) = 0;  // helpers lent out, or slots being filled
  int64_t started TESSARON_GUARDED_BY(mu) = 0;
  int64_t running TESSARON_GUARDED_BY(mu) = 0;
  // The idle reaper runs while helpers wait; Start and Stop come from under startMu only. It
  // sleeps on a condition of its own, so no worker's wake-up goes to it.
  core::CondVar reaperCv;
  core::Mutex startMu;
  bool reaping TESSARON_GUARDED_BY(mu) = false;
  bool stopping TESSARON_GUARDED_BY(mu) = false;
  core::Task reaper TESSARON_GUARDED_BY(startMu);
};

core::Result<std::string> FindExtractionHelper() {
  std::filesystem::path exe = core::ExecutablePath();
  if (!exe.empty()) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(exe, ec);
    if (!ec) {
      std::string beside = (resolved.parent_path() / kHelperName).string();
      if (isExecutableFile(beside)) return beside;
    }
  }
#ifdef TESSARON_EXTRACT_HELPER_BUILD_PATH
  if (isExecutableFile(TESSARON_EXTRACT_HELPER_BUILD_PATH)) {
    return std::string(TESSARON_EXTRACT_HELPER_BUILD_PATH);
  }
#endif
  return core::Wrap(ErrExtractionUnavailable,
                    core::Format("no %s beside the program", kHelperName));
}

core::Result<std::shared_ptr<ExtractionPool>> ExtractionPool::New(ExtractionPoolOptions options) {
  if (options.HelperPath.empty()) {
    auto found = FindExtractionHelper();
    if (!found.ok()) return found.error();
    options.HelperPath = *found;
  }
  if (options.MemoryLimitBytes < 1) options.MemoryLimitBytes = kDefaultExtractionMemoryBytes;
  if (options.CPULimitMillis < 1) options.CPULimitMillis = kDefaultExtractionCPUMillis;
  if (options.OutputLimitBytes < 1) options.OutputLimitBytes = kDefaultExtractionOutputBytes;
  if (options.SplitPDFPages < 1) options.SplitPDFPages = kDefaultSplitPDFPages;
  if (options.IdleExit.count() < 1) options.IdleExit = kDefaultExtractionIdleExit;
  int workers = options.Workers > 0 ? options.Workers : availableCores();
  workers = std::clamp(workers, 1, kMaxExtractionWorkers);
  return std::shared_ptr<ExtractionPool>(new ExtractionPool(std::move(options), workers));
}

ExtractionPool::ExtractionPool(ExtractionPoolOptions options, int workers)
    : options_(std::move(options)), workers_(workers), s_(std::make_unique<State>()) {}

ExtractionPool::~ExtractionPool() {
  {
    core::MutexLock lock(s_->mu);
    s_->stopping = true;
  }
  {
    core::MutexLock start(s_->startMu);
    s_->reaper.Stop();
  }
  std::vector<helperProc> idle;
  {
    core::MutexLock lock(s_->mu);
    idle.swap(s_->idle);
  }
  // Closing the socket ends an idle helper's read; reap waits a second before it kills.
  for (helperProc& h : idle) reap(h, false, nullptr, nullptr);
}

int64_t ExtractionPool::HelpersStarted() const {
  core::MutexLock lock(s_->mu);
  return s_->started;
}

int64_t ExtractionPool::HelpersRunning() const {
  core::MutexLock lock(s_->mu);
  return s_->running;
}

void ExtractionPool::reapIdle(const core::Context& ctx) {
  while (!ctx.Done()) {
    std::vector<helperProc> expired;
    {
      core::MutexLock lock(s_->mu);
      if (s_->idle.empty()) {
        s_->reaping = false;
        return;
      }
      const auto now = clock::now();
      auto next = now + options_.IdleExit;
      for (auto it = s_->idle.begin(); it != s_->idle.end();) {
        const auto due = it->idleSince + options_.IdleExit;
        if (due <= now) {
          expired.push_back(*it);
          it = s_->idle.erase(it);
          --s_->running;
        } else {
          next = std::min(next, due);
          ++it;
        }
      }
      // Short slices, so a stop of the pool is seen at once.
      if (expired.empty()) s_->reaperCv.WaitUntil(s_->mu, std::min(next, now + kPollSlice));
    }
    // Closing its socket ends the helper's wait for a request; reap collects its status.
    for (helperProc& h : expired) reap(h, false, nullptr, nullptr);
  }
}

namespace {

core::Result<helperProc> spawnHelper(const ExtractionPoolOptions& o) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return core::Wrap(ErrExtractionUnavailable,
                      core::Format("socketpair: %s", std::strerror(errno)));
  }
  std::vector<std::string> args = {o.HelperPath,
                                   core::Format("--memory-limit=%d", o.MemoryLimitBytes)};
  for (const std::string& a : o.HelperArguments) args.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The helper gets no environment of the program's (it needs none), except what a sanitizer
  // build's runtime reads.
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("UBSAN_OPTIONS=") || v.starts_with("LSAN_OPTIONS=")) env.emplace_back(v);
  }
#ifdef TESSARON_EXTRACT_ASAN
  env.push_back(
      core::Format("ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:"
                   "hard_rss_limit_mb=%d",
                   o.MemoryLimitBytes / (1024 * 1024)));
#endif
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
  // Nothing else of the program's reaches the helper, whether or not it was opened with CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, o.HelperPath.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    return core::Wrap(ErrExtractionUnavailable,
                      core::Format("%s: %s", o.HelperPath, std::strerror(rc)));
  }
  return helperProc{pid, sv[0]};
}

}  // namespace

core::Result<ExtractedFile> ExtractionPool::Extract(const core::Context& ctx,
                                                    std::string_view fileName,
                                                    std::string_view mediaType,
                                                    std::string_view bytes,
                                                    const ExtractOptions& options) {
  int64_t pages = 0;
  const int64_t split = workers_ > 1 ? options_.SplitPDFPages : 0;
  auto whole = extractOnce(ctx, fileName, mediaType, bytes, options, 0, 0, split, &pages);
  if (!whole.ok() || pages == 0) return whole;

  // A long PDF is read in parts by several helpers at once, each part under the same limits as a
  // file, and joined here in page order; one part that fails fails the file.
  const int64_t partPages = std::max<int64_t>(1, options_.SplitPDFPages / 2);
  const int64_t parts =
      std::clamp<int64_t>((pages + partPages - 1) / partPages, 1, static_cast<int64_t>(workers_));
  std::vector<std::optional<core::Result<ExtractedFile>>> results(static_cast<size_t>(parts));
  auto readPart = [&](int64_t i) {
    const int64_t first = 1 + i * pages / parts;
    const int64_t last = (i + 1) * pages / parts;
    results[static_cast<size_t>(i)] =
        extractOnce(ctx, fileName, mediaType, bytes, options, first, last, 0, nullptr);
  };
  std::vector<std::thread> threads;
  for (int64_t i = 1; i < parts; ++i) threads.emplace_back(readPart, i);
  readPart(0);
  for (std::thread& t : threads) t.join();
  std::vector<ExtractedFile> ranges;
  for (auto& r : results) {
    if (!r->ok()) return r->error();
    ranges.push_back(std::move(**r));
  }
  const ExtractOptions opts = options.withDefaults();
  ExtractedFile joined = joinPDFPageRanges(ctx, fileName, bytes, opts, std::move(ranges));
  finishExtractedFile(&joined, fileName, opts);
  return joined;
}

core::Error ExtractionPool::exchangeOnce(
    const core::Context& ctx, ExtractRequest& q, std::string_view bytes,
    const std::function<core::Error(std::string_view frame)>& decode) {
  // A slot first: an idle helper, or the right to start one.
  helperProc h;
  bool counted = false;  // h is one of the helpers running counts
  {
    core::MutexLock lock(s_->mu);
    while (s_->idle.empty() && s_->busy >= workers_) {
      if (ctx.Done()) return ctx.Err();
      s_->cv.WaitFor(s_->mu, kPollSlice);
    }
    ++s_->busy;
    if (!s_->idle.empty()) {
      h = s_->idle.back();
      s_->idle.pop_back();
      counted = true;
    }
  }
  auto release = [&](bool keep) {
    bool startReaper = false;
    {
      core::MutexLock lock(s_->mu);
      --s_->busy;
      if (keep) {
        h.idleSince = clock::now();
        s_->idle.push_back(h);
        startReaper = !s_->reaping && !s_->stopping;
        if (startReaper) s_->reaping = true;
      } else if (counted) {
        --s_->running;  // the caller has reaped it
      }
    }
    s_->cv.NotifyOne();
    if (startReaper) {
      core::MutexLock start(s_->startMu);
      s_->reaper.Start(core::Context::Background(), "extraction helpers idle exit",
                       [this](const core::Context& c) { reapIdle(c); });
    }
  };
  // An idle helper that has gone meanwhile (killed from outside) would make this file look like
  // the one that killed it: an idle helper has nothing to say, so anything readable is its end.
  if (h.pid > 0) {
    struct pollfd p {
      h.fd, POLLIN, 0
    };
    if (::poll(&p, 1, 0) != 0) {
      reap(h, true, nullptr, nullptr);
      core::MutexLock lock(s_->mu);
      --s_->running;
      counted = false;
    }
  }
  if (h.pid <= 0) {
    auto spawned = spawnHelper(options_);
    if (!spawned.ok()) {
      release(false);
      return spawned.error();
    }
    h = *spawned;
    core::MutexLock lock(s_->mu);
    ++s_->started;
    ++s_->running;
    counted = true;
  }

  q.cpuLimitMs = options_.CPULimitMillis;
  q.outputBudget = options_.OutputLimitBytes;
  const std::string head = encodeExtractRequestHead(q, bytes.size());

  const auto until = clock::now() + std::chrono::milliseconds(2 * options_.CPULimitMillis + 2000);
  std::string answer;
  exchange e = sendAll(ctx, h.fd, head, until);
  if (e == exchange::answered) e = sendAll(ctx, h.fd, bytes, until);
  if (e == exchange::answered) e = recvAll(ctx, h.fd, kExtractFrameHeaderBytes, &answer, until);
  if (e == exchange::answered) {
    uint8_t kind = 0;
    uint64_t length = 0;
    if (decodeFrameHeader(answer, kExtractAnswerMagic, &kind, &length)) {
      e = exchange::refused;
    } else if (length > static_cast<uint64_t>(options_.OutputLimitBytes)) {
      reap(h, true, nullptr, nullptr);
      release(false);
      return ErrExtractionTooMuchText;
    } else {
      e = recvAll(ctx, h.fd, static_cast<size_t>(length), &answer, until);
    }
  }
  switch (e) {
    case exchange::answered:
      break;
    case exchange::cancelled:
      reap(h, true, nullptr, nullptr);
      release(false);
      return ctx.Err();
    case exchange::timedOut:
      reap(h, true, nullptr, nullptr);
      release(false);
      return ErrExtractionTimedOut;
    case exchange::refused:
      reap(h, true, nullptr, nullptr);
      release(false);
      return core::Wrap(ErrExtractionAnswer, "bad frame header");
    case exchange::ended: {
      int status = 0;
      long maxrss = 0;
      reap(h, false, &status, &maxrss);
      release(false);
      return endError(classify(status, maxrss, options_.MemoryLimitBytes));
    }
  }

  core::Error decoded = decode(answer);
  // A helper that answered out of form is not trusted with another file; an extractor's error
  // or a refusal of its own leaves it sound.
  const bool sound = !decoded || !core::Is(decoded, ErrExtractionAnswer);
  if (!sound) reap(h, true, nullptr, nullptr);
  release(sound);
  return decoded;
}

core::Result<ExtractedFile> ExtractionPool::extractOnce(
    const core::Context& ctx, std::string_view fileName, std::string_view mediaType,
    std::string_view bytes, const ExtractOptions& options, int64_t firstPage, int64_t lastPage,
    int64_t splitPages, int64_t* pageCount) {
  ExtractRequest q;
  q.fileName = std::string(fileName);
  q.mediaType = std::string(mediaType);
  q.title = options.Title;
  q.contextHeader = options.ContextHeader;
  q.maxBytes = options.MaxBytes;
  q.maxRowChunks = options.MaxRowChunks;
  q.rowsPerChunk = options.RowsPerChunk;
  q.firstPage = firstPage;
  q.lastPage = lastPage;
  q.splitPages = splitPages;
  core::Result<ExtractedFile> record = ExtractedFile{};
  core::Error err = exchangeOnce(ctx, q, bytes, [&](std::string_view frame) {
    record =
        decodeExtractAnswer(frame, static_cast<uint64_t>(options_.OutputLimitBytes), pageCount);
    return record.ok() ? core::Error() : record.error();
  });
  if (err) return err;
  if (pageCount != nullptr && *pageCount > 0) return record;

  // Text recognition is the caller's provider, in this process, on a file the helper read
  // without finding text.
  if (options.OCR != nullptr && record->ExtractStatus == "needs_ocr" && record->DocKind == "pdf") {
    ExtractedFile recognised = recognisePDFText(ctx, fileName, bytes, options);
    finishExtractedFile(&recognised, fileName, options.withDefaults());
    return recognised;
  }
  return record;
}

core::Result<std::vector<EmailInput>> ExtractionPool::parseMailOnce(const core::Context& ctx,
                                                                    std::string_view fileName,
                                                                    std::string_view bytes,
                                                                    bool mbox) {
  ExtractRequest q;
  q.kind = mbox ? ExtractRequestKind::mailbox : ExtractRequestKind::mailMessage;
  q.fileName = std::string(fileName);
  core::Result<std::vector<EmailInput>> mails = std::vector<EmailInput>{};
  core::Error err = exchangeOnce(ctx, q, bytes, [&](std::string_view frame) {
    mails = decodeMailAnswer(frame, static_cast<uint64_t>(options_.OutputLimitBytes));
    return mails.ok() ? core::Error() : mails.error();
  });
  if (err) return err;
  return mails;
}

core::Error ExtractionPool::ParseMail(const core::Context& ctx, std::string_view fileName,
                                      std::string_view bytes, bool mbox, const MailSink& sink) {
  if (!mbox) {
    auto one = parseMailOnce(ctx, fileName, bytes, false);
    if (!one.ok()) return one.error();
    return sink(MailPiece{std::move(*one), {}});
  }
  const std::vector<std::string_view> messages = splitMboxMessages(bytes);
  std::vector<std::pair<size_t, size_t>> runs;  // [first, end) of messages
  for (size_t i = 0; i < messages.size();) {
    size_t j = i + 1;
    size_t n = messages[i].size();
    while (j < messages.size() && n + messages[j].size() <= kMailRunBytes)
      n += messages[j++].size();
    runs.emplace_back(i, j);
    i = j;
  }
  auto span = [&](size_t first, size_t end) {
    const char* from = messages[first].data();
    const char* to = messages[end - 1].data() + messages[end - 1].size();
    return std::string_view(from, static_cast<size_t>(to - from));
  };
  // Only a reader's failure costs the messages it was reading; a pool that cannot start helpers
  // or an ended run stops the file.
  auto fatal = [&](const core::Error& err) -> core::Error {
    if (ctx.Done()) return ctx.Err();
    if (core::Is(err, ErrExtractionUnavailable)) return err;
    return {};
  };
  auto readRun = [&](size_t first, size_t end) -> core::Result<MailPiece> {
    auto got = parseMailOnce(ctx, fileName, span(first, end), true);
    if (got.ok()) return MailPiece{std::move(*got), {}};
    if (core::Error stop = fatal(got.error())) return stop;
    MailPiece piece;
    if (end - first == 1) {
      piece.lost.push_back(core::Format("message %d: %s", first + 1, got.error().text()));
      return piece;
    }
    for (size_t k = first; k < end; ++k) {
      auto one = parseMailOnce(ctx, fileName, messages[k], true);
      if (!one.ok()) {
        if (core::Error stop = fatal(one.error())) return stop;
        piece.lost.push_back(core::Format("message %d: %s", k + 1, one.error().text()));
        continue;
      }
      for (EmailInput& m : *one) piece.messages.push_back(std::move(m));
    }
    return piece;
  };
  // As many runs at a time as there are helpers; their messages reach the sink in file order.
  const size_t width = static_cast<size_t>(workers_);
  for (size_t at = 0; at < runs.size(); at += width) {
    const size_t count = std::min(width, runs.size() - at);
    std::vector<std::optional<core::Result<MailPiece>>> pieces(count);
    std::vector<std::thread> threads;
    for (size_t i = 1; i < count; ++i) {
      threads.emplace_back(
          [&, i] { pieces[i] = readRun(runs[at + i].first, runs[at + i].second); });
    }
    pieces[0] = readRun(runs[at].first, runs[at].second);
    for (std::thread& t : threads) t.join();
    for (auto& piece : pieces) {
      if (!piece->ok()) return piece->error();
      if (core::Error err = sink(std::move(**piece))) return err;
    }
  }
  return {};
}

}  // namespace tessaron::extract
