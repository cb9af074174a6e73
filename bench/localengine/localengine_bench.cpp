// What reading the workspace costs beside the tools that do the bare work:
//   - peekLocalMeetingTranscripts over a tree of 5,000 entries (folders seven deep, hidden
//     folders, 20 transcript candidates) against `find ROOT -maxdepth 7 -not -path '*/.*' \(
//     -name '*.vtt' -o -name '*.srt' -o -name '*.txt' -o -name '*.md' \)`; goal at most 1.0x;
//   - DiscoverLocalRepos over 24 repositories against a shell loop of the same 24
//     `git -C R log -n 8 --format=%h|%cs|%s`; goal at most 1.2x: beyond the git processes the
//     walk should cost next to nothing.
// Each iteration runs ours and the peer one after the other, in alternating order; the counters
// give both times and their ratio. Run by hand: scripts/bench localengine_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "frontend/desktop/localengine/internal.h"
#include "platform/process/process.h"

namespace {

namespace fs = std::filesystem;
namespace le = tessaron::localengine;
namespace process = tessaron::process;
namespace core = tessaron::core;
using Clock = std::chrono::steady_clock;

const fs::path& workDir() {
  static const fs::path* dir = [] {
    auto* d =
        new fs::path(fs::temp_directory_path() / ("localengine-bench-" + std::to_string(getpid())));
    fs::create_directories(*d);
    *d = fs::canonical(*d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(workDir(), ec);
    });
    return d;
  }();
  return *dir;
}

void touch(const fs::path& p, const std::string& text = "") {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (!text.empty() && ::write(fd, text.data(), text.size()) < 0) std::perror("write");
  ::close(fd);
}

// 10 chains of folders seven deep, files in every folder, a hidden folder in each chain, and
// 20 transcripts among the files: 5,000 entries in all.
const std::string& transcriptTree() {
  static const std::string root = [] {
    fs::path r = workDir() / "transcripts";
    int entries = 0, transcripts = 0;
    for (int chain = 0; chain < 10; ++chain) {
      fs::path dir = r / ("team" + std::to_string(chain));
      for (int depth = 1; depth <= 7; ++depth) {
        fs::create_directories(dir);
        ++entries;
        if (depth == 2) {
          fs::create_directories(dir / ".cache");
          for (int i = 0; i < 5; ++i) touch(dir / ".cache" / ("c" + std::to_string(i) + ".md"));
          entries += 6;
        }
        for (int i = 0; i < 63; ++i) {
          bool transcript = i == 0 && depth <= 2;
          std::string name = transcript ? "meeting-" + std::to_string(depth) + ".vtt"
                                        : "file" + std::to_string(i) + (i % 3 ? ".txt" : ".csv");
          touch(dir / name, transcript ? "<v Ann>We ship Friday</v>\n" : "x");
          if (transcript) ++transcripts;
          ++entries;
        }
        dir /= "level" + std::to_string(depth);
      }
    }
    for (; entries < 5000; ++entries) touch(r / ("extra" + std::to_string(entries) + ".log"));
    (void)transcripts;
    return r.string();
  }();
  return root;
}

const std::vector<std::string>& repoTree() {
  static const std::vector<std::string> repos = [] {
    std::vector<std::string> out;
    fs::path r = workDir() / "repos";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",   "HOME=" + workDir().string(),
                                    "GIT_AUTHOR_NAME=B",    "GIT_AUTHOR_EMAIL=b@example.com",
                                    "GIT_COMMITTER_NAME=B", "GIT_COMMITTER_EMAIL=b@example.com"};
    auto git = [&](std::vector<std::string> args) {
      process::Command cmd{.program = "git",
                           .args = std::move(args),
                           .env = env,
                           .timeout = std::chrono::seconds(30)};
      (void)process::Run(core::Context(), cmd);
    };
    for (int i = 0; i < 24; ++i) {
      fs::path dir = r / ("group" + std::to_string(i % 4)) / ("repo" + std::to_string(i));
      fs::create_directories(dir);
      git({"init", "-q", "-b", "main", dir.string()});
      for (int c = 0; c < 10; ++c) {
        git({"-C", dir.string(), "commit", "-q", "--allow-empty", "-m",
             "change " + std::to_string(c)});
      }
      out.push_back(dir.string());
    }
    return out;
  }();
  return repos;
}

process::Command findPeer(const std::string& root) {
  return {.program = "find",
          .args = {root, "-maxdepth", "7", "-not", "-path", "*/.*", "(", "-name", "*.vtt", "-o",
                   "-name", "*.srt", "-o", "-name", "*.txt", "-o", "-name", "*.md", ")"},
          .env = {"PATH=/usr/bin:/bin"},
          .timeout = std::chrono::seconds(60),
          .maxOutput = 16 << 20};
}

process::Command gitLoopPeer(const std::vector<std::string>& repos) {
  std::string script = "for r in";
  for (const auto& r : repos) script += " '" + r + "'";
  script += "; do git -C \"$r\" log -n 8 '--format=%h|%cs|%s'; done";
  return {.program = "sh",
          .args = {"-c", script},
          .env = {"PATH=/usr/bin:/bin", "HOME=" + workDir().string()},
          .timeout = std::chrono::seconds(60),
          .maxOutput = 16 << 20};
}

template <typename Ours, typename Peer>
void Pair(benchmark::State& state, Ours ours, Peer peer) {
  double oursSec = 0, peerSec = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    auto timeIt = [](auto& fn) {
      auto start = Clock::now();
      fn();
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double o, p;
    if (oursFirst) {
      o = timeIt(ours);
      p = timeIt(peer);
    } else {
      p = timeIt(peer);
      o = timeIt(ours);
    }
    oursFirst = !oursFirst;
    oursSec += o;
    peerSec += p;
    state.SetIterationTime(o);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = oursSec / n * 1e3;
  state.counters["peer_ms"] = peerSec / n * 1e3;
  state.counters["ratio"] = peerSec > 0 ? oursSec / peerSec : 0;
}

void BM_TranscriptsVsFind(benchmark::State& state) {
  const std::string& root = transcriptTree();
  tessaron::localfs::ScanResult scan;
  scan.Roots = {root};
  process::Command peer = findPeer(root);
  size_t found = 0;
  Pair(
      state, [&] { found = le::peekLocalMeetingTranscripts(core::Context(), scan).size(); },
      [&] { benchmark::DoNotOptimize(process::Run(core::Context(), peer)); });
  state.counters["meetings"] = static_cast<double>(found);
}
BENCHMARK(BM_TranscriptsVsFind)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ReposVsGitLoop(benchmark::State& state) {
  const auto& repos = repoTree();
  process::Command peer = gitLoopPeer(repos);
  std::string root = (workDir() / "repos").string();
  size_t found = 0;
  Pair(
      state, [&] { found = le::DiscoverLocalRepos({root}, "/nonexistent-home").size(); },
      [&] { benchmark::DoNotOptimize(process::Run(core::Context(), peer)); });
  state.counters["repos"] = static_cast<double>(found);
}
BENCHMARK(BM_ReposVsGitLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
