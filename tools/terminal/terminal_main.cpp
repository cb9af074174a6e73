// tessaron-terminal: drives the session manager by hand.
//
//   tessaron-terminal run [--cols C --rows R] [--send TEXT | --key NAME | --secret TEXT]...
//                         [--wait-ms N] -- CMD ARGS...
//       Runs CMD in one session of a local manager (its ledger in a temporary folder, which is
//       removed afterwards) that allows its own scope and nothing else. Sends the inputs in
//       order, each as its own operation (--secret as secret input), waits up to N ms (1,000 by
//       default) for the program to end, reads the screen, closes the session and prints one
//       JSON object: "session" (the record after the close), "text" (the filtered text held, or
//       null when observation is blocked) and "screen" (the screen before the close). An input
//       that fails is reported in "errors" and ends the inputs.
//
// Exit status: 0 the session ran and every input was delivered, 1 the session could not start
// or an input failed (the JSON is printed when a session exists), 2 bad usage.
#include <stdlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "frontend/desktop/terminalconnector/manager.h"

namespace {

namespace tc = tessaron::terminalconnector;
namespace core = tessaron::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

int Usage() {
  std::fputs(
      "usage: tessaron-terminal run [--cols C --rows R] [--send TEXT | --key NAME | "
      "--secret TEXT]... [--wait-ms N] -- CMD ARGS...\n",
      stderr);
  return 2;
}

bool Number(std::string_view text, int64_t low, int64_t high, int64_t* out) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  *out = v;
  return true;
}

struct Step {
  enum Kind { kText, kKey, kSecret } kind;
  std::string value;
};

// The text held for the session from its first byte, or nullopt when it cannot be read.
std::optional<std::string> HeldText(tc::Manager& m, const tc::Scope& scope, const std::string& id) {
  std::string all;
  uint64_t cursor = 0;
  for (;;) {
    core::Result<tc::Frame> f =
        m.Read(core::Context(), scope,
               {.SessionID = id, .Format = "text", .Cursor = cursor, .Limit = 65536});
    if (!f.ok()) return std::nullopt;
    all += f->Data;
    cursor = f->NextCursor;
    if (!f->More) return all;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "run") return Usage();
  int64_t columns = 80, rows = 24, waitMs = 1000;
  std::vector<Step> steps;
  std::vector<std::string> command;
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    } else if (a == "--cols" && more) {
      if (!Number(argv[++i], 1, 1000, &columns)) return Usage();
    } else if (a == "--rows" && more) {
      if (!Number(argv[++i], 1, 1000, &rows)) return Usage();
    } else if (a == "--wait-ms" && more) {
      if (!Number(argv[++i], 0, 600000, &waitMs)) return Usage();
    } else if (a == "--send" && more) {
      steps.push_back({Step::kText, argv[++i]});
    } else if (a == "--key" && more) {
      steps.push_back({Step::kKey, argv[++i]});
    } else if (a == "--secret" && more) {
      steps.push_back({Step::kSecret, argv[++i]});
    } else {
      return Usage();
    }
  }
  if (command.empty()) return Usage();

  std::string tmpl = (fs::temp_directory_path() / "tessaron-terminal-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::fputs("tessaron-terminal: cannot make a temporary folder\n", stderr);
    return 1;
  }
  fs::path folder = tmpl;
  const tc::Scope self{"local", "local", "local", core::NewUuidV4().String()};
  int status = 0;
  {
    core::Result<std::unique_ptr<tc::Manager>> made =
        tc::Manager::New({.Directory = (folder / "account").string(),
                          .Authorize = [self](const core::Context&, const tc::Scope& scope,
                                              std::string_view, std::string_view) {
                            return scope == self ? core::Error() : tc::ErrAccessDenied;
                          }});
    if (!made.ok()) {
      std::fprintf(stderr, "tessaron-terminal: %s\n", made.error().text().c_str());
      fs::remove_all(folder);
      return 1;
    }
    tc::Manager& m = **made;
    std::error_code ec;
    tc::CreateRequest request{.OperationID = core::NewUuidV4().String(),
                              .SessionID = core::NewUuidV4().String(),
                              .Executable = command[0],
                              .Args = std::vector<std::string>(command.begin() + 1, command.end()),
                              .Cwd = fs::current_path(ec).string(),
                              .Columns = static_cast<uint16_t>(columns),
                              .Rows = static_cast<uint16_t>(rows)};
    tc::Session session;
    core::Error err = m.Create(core::Context(), self, request, &session);
    if (err) {
      std::fprintf(stderr, "tessaron-terminal: %s\n", err.text().c_str());
      status = 1;
    }
    if (!session.ID.empty()) {
      core::Json errors = core::Json::array();
      if (!err) {
        for (const Step& step : steps) {
          tc::Input input{.OperationID = core::NewUuidV4().String(), .SessionID = session.ID};
          if (step.kind == Step::kKey) {
            input.Key = step.value;
          } else {
            input.Text = step.value;
            input.Secret = step.kind == Step::kSecret;
          }
          tc::Receipt receipt;
          if (core::Error sent = m.Send(core::Context(), self, input, &receipt)) {
            errors.push_back(sent.text());
            status = 1;
            break;
          }
        }
        // Until the program ends or the time is up.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        uint64_t cursor = 0;
        for (;;) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
              until - std::chrono::steady_clock::now());
          if (left <= 0ms) break;
          core::Result<tc::Frame> f =
              m.Read(core::Context(), self,
                     {.SessionID = session.ID,
                      .Format = "raw",
                      .Cursor = cursor,
                      .Limit = 65536,
                      .Wait = std::min<std::chrono::milliseconds>(left, tc::kMaxReadWait)});
          if (!f.ok() || (f->Data.empty() && f->Session.State != tc::kStateRunning)) break;
          cursor = f->NextCursor;
        }
      }
      core::Json screen = nullptr;
      core::Result<tc::ScreenSnapshot> snap = m.LocalScreen(core::Context(), session.ID, 0, self);
      if (snap.ok()) screen = tc::ToJson(*snap);
      (void)m.CloseSession(core::Context(), session.ID, self);
      core::Result<tc::Session> final = m.Status(core::Context(), session.ID, self);
      std::optional<std::string> text = HeldText(m, self, session.ID);
      core::Json out{{"session", tc::ToJson(final.ok() ? *final : session)},
                     {"text", text ? core::Json(*text) : core::Json(nullptr)},
                     {"screen", screen}};
      if (!errors.empty()) out["errors"] = errors;
      std::printf("%s\n", core::WriteJsonOrNull(out).c_str());
    }
    if (core::Error closed = m.Close()) {
      std::fprintf(stderr, "tessaron-terminal: %s\n", closed.text().c_str());
    }
  }
  fs::remove_all(folder);
  return status;
}
