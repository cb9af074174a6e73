// tessaron-screen: replays a raw terminal recording through a session's screen (the screen
// observer and its emulator, as a session's output goes) and prints the screen it leaves.
//
//   tessaron-screen [--cols C --rows R] FILE
//       Feeds FILE (the bytes a program wrote to its terminal) to a screen of C columns and R
//       rows (80 x 24 by default) in chunks of 16 KiB, as the session's collector does (waiting for
//       the screen whenever 64 KiB are in flight, where a live session would lose its screen), then
//       ends the output and prints the ScreenSnapshot as one JSON object of at most 32,768
//       bytes. A screen the emulator could not keep (a size beyond its limits, a recording that
//       breaks one) prints with "available" false and its "reason".
//
// Exit status: 0 the screen was printed and is available, 1 the file could not be read or the
// screen is not available (the snapshot is still printed), 2 bad usage.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/terminalconnector/output.h"

namespace {

namespace tc = tessaron::terminalconnector;
namespace core = tessaron::core;
using namespace std::chrono_literals;

// The whole replay, set-up and end of output included.
constexpr auto kReplayBudget = 10min;

int Usage() {
  std::fputs("usage: tessaron-screen [--cols C --rows R] FILE\n", stderr);
  return 2;
}

bool Size(std::string_view text, int* out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 1 || v > 65535) return false;
  *out = v;
  return true;
}

// Waits until the screen has applied every accepted chunk, or has stopped.
bool CaughtUp(const core::Context& ctx, const tc::ScreenState& state) {
  if (!state.observer()) return false;
  for (;;) {
    auto [view, changed] = state.observer()->snapshot();
    if (!view.pending) return view.reason.empty();
    if (ctx.Done()) return false;
    changed->WaitFor(ctx, 1s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int columns = 80, rows = 24;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--cols" && i + 1 < argc) {
      if (!Size(argv[++i], &columns)) return Usage();
    } else if (a == "--rows" && i + 1 < argc) {
      if (!Size(argv[++i], &rows)) return Usage();
    } else if (file.empty() && !a.empty() && a[0] != '-') {
      file = a;
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tessaron-screen: cannot read %s\n", file.c_str());
    return 1;
  }

  auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), kReplayBudget);
  auto pool = tc::ObserverPool::New();
  tc::ScreenState state = tc::newScreen(pool, columns, rows, std::make_shared<tc::ReplyQueue>());
  std::string chunk(tc::kCaptureReadBytes, '\0');
  uint64_t end = 0;
  size_t inFlight = 0;  // bytes written since the screen last caught up
  bool readFailed = false;
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    auto n = static_cast<size_t>(in.gcount());
    if (n == 0) {
      readFailed = in.bad();
      break;
    }
    // No more than the observer's queue holds is in flight, so it never overflows.
    if (inFlight + n > tc::kObserverQueueBytes) {
      if (!CaughtUp(ctx, state)) break;
      inFlight = 0;
    }
    end += n;
    inFlight += n;
    state.write(std::string_view(chunk.data(), n), end);
  }
  if (readFailed) {
    state.disable(tc::kReasonOutputIncomplete);
  } else {
    state.finish(end, false);
  }
  if (const auto& observer = state.observer()) {
    CaughtUp(ctx, state);
    observer->waitDone(5s);
  }
  tc::ScreenSnapshot snap = state.observe(file, tc::kObserverFrameBytes).first;
  std::printf("%s\n", core::WriteJsonOrNull(tc::ToJson(snap)).c_str());
  core::Error err = pool->shutdown(ctx);
  cancel();
  if (readFailed) std::fprintf(stderr, "tessaron-screen: reading %s failed\n", file.c_str());
  if (err) std::fprintf(stderr, "tessaron-screen: %s\n", err.text().c_str());
  return snap.Available && !readFailed ? 0 : 1;
}
