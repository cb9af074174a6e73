#include "frontend/desktop/terminalrunner/recorder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "backend/grpccall/grpccall.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"

namespace tessaron::terminalrunner {

namespace {

constexpr std::string_view kShellSpecial = " \t\n'\"\\$`*?[]{}()<>|&;#~";

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of a session in words: its state, the exit code when known, and whether output was
// lost.
std::string endDescription(const terminalconnector::Session& session) {
  std::string out = session.State;
  if (session.ExitCode) out += ", exit code " + std::to_string(*session.ExitCode);
  if (session.OutputIncomplete) out += ", output incomplete";
  return out;
}

}  // namespace

std::string shellQuote(std::string_view word) {
  if (!word.empty() && word.find_first_of(kShellSpecial) == std::string_view::npos) {
    return std::string(word);
  }
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string transcriptCommandLine(std::string_view executable,
                                  const std::vector<std::string>& args) {
  std::string out = shellQuote(executable);
  for (const std::string& arg : args) {
    out += ' ';
    out += shellQuote(arg);
  }
  return out;
}

// ---- Recorder -------------------------------------------------------------------------------

TranscriptRecorder::TranscriptRecorder(std::string source, TranscriptEnqueue enqueue,
                                       core::Clock& clock)
    : source_(std::move(source)), enqueue_(std::move(enqueue)), clock_(clock) {}

std::string TranscriptRecorder::stamp() { return core::FormatRFC3339(clock_.Now()); }

void TranscriptRecorder::Started(const terminalconnector::Session& session,
                                 std::string_view executable, const std::vector<std::string>& args,
                                 std::string_view cwd) {
  core::MutexLock lock(mu_);
  if (sessions_.count(session.ID) > 0) return;
  SessionText& s = sessions_[session.ID];
  s.buf = core::Format(
      "# Tessaron terminal transcript\nsession: %s\nsource: %s\nstarted: %s\n"
      "cwd: %s\n$ %s\n\n",
      session.ID, source_, stamp(), cwd, transcriptCommandLine(executable, args));
}

void TranscriptRecorder::Input(std::string_view sessionID, std::string_view text,
                               std::string_view key) {
  core::MutexLock lock(mu_);
  auto it = sessions_.find(sessionID);
  if (it == sessions_.end() || it->second.ended) return;
  if (!key.empty())
    append(it->first, it->second, core::Format("\n[%s sent key: %s]\n", stamp(), key));
  if (!text.empty()) {
    append(it->first, it->second, core::Format("\n[%s sent: %s]\n", stamp(), core::Quote(text)));
  }
}

void TranscriptRecorder::Output(std::string_view sessionID, std::string_view text) {
  core::MutexLock lock(mu_);
  auto it = sessions_.find(sessionID);
  if (it == sessions_.end() || it->second.ended) return;
  append(it->first, it->second, text);
}

void TranscriptRecorder::Private(std::string_view sessionID) {
  core::MutexLock lock(mu_);
  auto it = sessions_.find(sessionID);
  if (it == sessions_.end() || it->second.ended) return;
  std::string closing = core::Format(
      "\n[%s transcript stopped: this session became private; nothing after this point is "
      "recorded]\n",
      stamp());
  finish(it->first, it->second, closing, false);
}

void TranscriptRecorder::Exited(const terminalconnector::Session& session) {
  core::MutexLock lock(mu_);
  auto it = sessions_.find(session.ID);
  if (it == sessions_.end() || it->second.ended) return;
  finish(it->first, it->second, core::Format("\n[%s %s]\n", stamp(), endDescription(session)),
         true);
}

size_t TranscriptRecorder::openSessions() {
  core::MutexLock lock(mu_);
  return sessions_.size();
}

void TranscriptRecorder::hand(SessionText& s, TranscriptPart part) {
  if (!enqueue_ || !enqueue_(std::move(part))) ++s.dropped;
}

void TranscriptRecorder::append(const std::string& id, SessionText& s, std::string_view text) {
  if (s.part >= kTranscriptRunningParts) {
    addTail(s, text);
    return;
  }
  s.buf.append(text);
  size_t from = 0;
  while (s.buf.size() - from >= kTranscriptPartBytes && s.part < kTranscriptRunningParts) {
    size_t cut = from + kTranscriptPartBytes;
    while (cut < s.buf.size() && cut > from && continuationByte(s.buf[cut])) --cut;
    // Only bytes that are no text at all can leave nothing before the cut; cut them whole
    // rather than loop for ever.
    if (cut == from) cut = from + kTranscriptPartBytes;
    ++s.part;
    hand(s, TranscriptPart{.source = source_,
                           .session = id,
                           .part = s.part,
                           .content = s.buf.substr(from, cut - from)});
    from = cut;
  }
  if (from > 0) s.buf.erase(0, from);
  if (s.part == kTranscriptRunningParts && !s.buf.empty()) {
    addTail(s, s.buf);
    s.buf.clear();
    s.buf.shrink_to_fit();
  }
}

void TranscriptRecorder::addTail(SessionText& s, std::string_view text) {
  s.tail.append(text);
  size_t held = s.tail.size() - s.tailStart;
  if (held > kTranscriptTailBytes) {
    size_t start = s.tail.size() - kTranscriptTailBytes;
    while (start < s.tail.size() && continuationByte(s.tail[start])) ++start;
    s.omitted += static_cast<int64_t>(start - s.tailStart);
    s.tailStart = start;
  }
  if (s.tailStart > kTranscriptTailBytes) {
    s.tail.erase(0, s.tailStart);
    s.tailStart = 0;
  }
}

void TranscriptRecorder::finish(const std::string& id, SessionText& s, std::string_view closing,
                                bool screen) {
  s.ended = true;
  std::string content;
  if (s.part < kTranscriptRunningParts) {
    content = std::move(s.buf);
  } else {
    if (s.omitted > 0) {
      content = core::Format("\n[\u2026 %d bytes omitted \u2026]\n", s.omitted);
    }
    content.append(s.tail, s.tailStart, std::string::npos);
  }
  if (s.dropped > 0) {
    content += core::Format("\n[%d earlier part(s) could not be queued for upload]\n", s.dropped);
  }
  content.append(closing);
  ++s.part;
  hand(s, TranscriptPart{.source = source_,
                         .session = id,
                         .part = s.part,
                         .content = std::move(content),
                         .final = true,
                         .screen = screen});
  sessions_.erase(id);
}

// ---- Upload ---------------------------------------------------------------------------------

bool transientTranscriptError(const core::Error& err) {
  if (core::Is(err, core::ErrCanceled) || core::Is(err, core::ErrDeadlineExceeded)) return true;
  switch (grpccall::StatusCodeOf(err)) {
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
    case grpc::StatusCode::ABORTED:
    case grpc::StatusCode::UNAVAILABLE:
      return true;
    default:
      return false;
  }
}

std::string_view validUTF8Prefix(std::string_view text, size_t limit) {
  size_t end = 0;
  while (end < text.size()) {
    size_t len = 0;
    char32_t r = core::DecodeRune(text.substr(end), &len);
    // A byte that starts no character reads as U+FFFD of length 1; the real one takes three.
    if (r == core::kRuneError && len == 1) break;
    if (end + len > limit) break;
    end += len;
  }
  return text.substr(0, end);
}

core::Error uploadTranscript(const core::Context& ctx,
                             const std::optional<TranscriptRunner>& runner, TranscriptPart* part) {
  if (!runner || runner->context.Done() || runner->client == nullptr) {
    return grpccall::StatusError(
        grpc::Status(grpc::StatusCode::UNAVAILABLE, "Terminal runner is not connected."));
  }
  if (runner->sourceID != part->source) {
    return grpccall::StatusError(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                                              "The source that recorded this transcript was "
                                              "replaced."));
  }
  auto [callCtx, cancel] = core::Context::WithTimeout(runner->context, kTranscriptUploadTimeout);
  // The worker's end (program shut-down) ends the attempt too.
  core::ScopedOnDone stop(ctx, cancel);

  if (part->screen) {
    part->screen = false;
    if (runner->manager != nullptr) {
      auto snapshot = runner->manager->LocalScreen(callCtx, part->session, kTranscriptScreenBytes,
                                                   runner->scope);
      if (snapshot.ok() && snapshot->Available) {
        part->content += core::Format("\n--- final screen (%dx%d) ---\n%s\n", snapshot->Columns,
                                      snapshot->Rows, core::Join(snapshot->Lines, "\n"));
      }
    }
    if (part->content.size() > kTranscriptPartBytes) {
      part->content.resize(validUTF8Prefix(part->content, kTranscriptPartBytes).size());
    }
  }

  terminalapi::v1::PutTranscriptPartRequest request;
  request.set_source_id(part->source);
  request.set_session_id(part->session);
  request.set_part(part->part);
  request.set_content(part->content);
  request.set_final(part->final);
  grpccall::CallContext call(callCtx);
  if (core::Error err =
          terminalapi::PrepareTerminalCall(call, "PutTranscriptPart", runner->capability)) {
    cancel();
    return err;
  }
  terminalapi::v1::PutTranscriptPartResponse response;
  grpc::Status status = runner->client->PutTranscriptPart(call.get(), request, &response);
  cancel();
  return grpccall::StatusError(status);
}

// ---- Queue ----------------------------------------------------------------------------------

TranscriptQueue::TranscriptQueue(Upload upload, core::Clock& clock, size_t capacity)
    : upload_(std::move(upload)), clock_(clock), capacity_(capacity) {}

TranscriptQueue::~TranscriptQueue() { Stop(); }

bool TranscriptQueue::Enqueue(TranscriptPart part) {
  bool start = false;
  {
    core::MutexLock lock(mu_);
    if (stopped_ || parts_.size() >= capacity_) return false;
    parts_.push_back(std::move(part));
    start = !started_;
    started_ = true;
    cv_.NotifyAll();
  }
  if (start) {
    core::MutexLock lock(workerMu_);
    worker_.Start(core::Context::Background(), "terminal transcript upload",
                  [this](const core::Context& ctx) { work(ctx); });
  }
  return true;
}

void TranscriptQueue::Stop() {
  {
    core::MutexLock lock(mu_);
    stopped_ = true;
    cv_.NotifyAll();
  }
  core::MutexLock lock(workerMu_);
  worker_.Stop();
}

size_t TranscriptQueue::waiting() {
  core::MutexLock lock(mu_);
  return parts_.size();
}

void TranscriptQueue::work(const core::Context& ctx) {
  core::ScopedOnDone wake(ctx, [this] {
    core::MutexLock lock(mu_);
    cv_.NotifyAll();
  });
  for (;;) {
    TranscriptPart part;
    {
      core::MutexLock lock(mu_);
      while (parts_.empty() && !stopped_ && !ctx.Done()) cv_.Wait(mu_);
      if (stopped_ || ctx.Done()) return;
      part = std::move(parts_.front());
      parts_.pop_front();
    }
    deliver(ctx, std::move(part));
  }
}

void TranscriptQueue::deliver(const core::Context& ctx, TranscriptPart part) {
  std::chrono::seconds wait = kTranscriptFirstRetry;
  for (;;) {
    core::Error err = upload_(ctx, &part);
    if (!err) return;
    if (!transientTranscriptError(err)) {
      core::Warn("terminal transcript part dropped",
                 {{"code", grpccall::CodeName(grpccall::StatusCodeOf(err))},
                  {"part", std::to_string(part.part)}});
      return;
    }
    if (clock_.Sleep(ctx, wait)) return;
    wait = std::min(wait * 2, std::chrono::seconds(kTranscriptLastRetry));
  }
}

// ---- The program's queue ---------------------------------------------------------------------

namespace {

struct ProviderRegistry {
  core::Mutex mu;
  std::vector<std::pair<const void*, TranscriptRunnerProvider>> providers TESSARON_GUARDED_BY(mu);
};

ProviderRegistry& providerRegistry() {
  static ProviderRegistry registry;
  return registry;
}

}  // namespace

void registerTranscriptRunnerProvider(const void* owner, TranscriptRunnerProvider provider) {
  ProviderRegistry& r = providerRegistry();
  core::MutexLock lock(r.mu);
  std::erase_if(r.providers, [owner](const auto& p) { return p.first == owner; });
  r.providers.emplace_back(owner, std::move(provider));
}

void unregisterTranscriptRunnerProvider(const void* owner) {
  ProviderRegistry& r = providerRegistry();
  core::MutexLock lock(r.mu);
  std::erase_if(r.providers, [owner](const auto& p) { return p.first == owner; });
}

std::optional<TranscriptRunner> currentTranscriptRunner() {
  ProviderRegistry& r = providerRegistry();
  core::MutexLock lock(r.mu);
  if (r.providers.empty() || !r.providers.back().second) return std::nullopt;
  return r.providers.back().second();
}

TranscriptQueue& transcripts() {
  // The registry is made first so that it outlives the queue, whose worker asks it until the
  // queue is stopped at exit.
  (void)providerRegistry();
  static TranscriptQueue queue([](const core::Context& ctx, TranscriptPart* part) {
    return uploadTranscript(ctx, currentTranscriptRunner(), part);
  });
  return queue;
}

bool enqueueTranscript(TranscriptPart part) { return transcripts().Enqueue(std::move(part)); }

}  // namespace tessaron::terminalrunner
