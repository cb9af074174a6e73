/*
 * Feeds a file of tool calls to a headless instance of the desktop program and prints what comes
 * back as one JSON object per line. RunToolScript reads the whole script, starts the app with its
 * shell on a second thread, and then decodes and runs the lines strictly in order. A single app
 * serves them all, so what one line leaves behind is there for the next. The shell must have
 * loaded before the first call, and is closed and joined before the last events are printed.
 */
#include "tools/pilotchat/toolscript.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

#include "core/files.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/localenv/localenv.h"
#include "platform/window/window.h"

namespace tessaron::pilotchat::driver {
namespace {

constexpr char kUsage[] = "usage: tessaron-pilot tools SCRIPT.jsonl\n";

// A script names tools and ids, nothing deep: far below the reader's own depth limit.
constexpr size_t kMaxLineDepth = 64;

// A missing key and a null both give an empty text, so the caller cannot tell them from an empty
// value; another type is an error naming the key.
core::Result<std::string> optionalText(const core::Json& line, const char* key) {
  auto it = line.find(key);
  if (it == line.end() || it->is_null()) return std::string();
  if (!it->is_string()) return core::Errorf("%q must be a text", key);
  return it->get<std::string>();
}

// Flushing after each object lets a reader on a pipe follow the script as it runs, and keeps
// earlier output if a later tool ends the process.
void print(std::ostream& out, const core::Json& value) {
  out << core::WriteJsonOrNull(value, {.escape_html = false}) << "\n";
  out.flush();
}

}  // namespace

core::Result<ToolScriptLine> decodeToolScriptLine(std::string_view line) {
  // Checked before parsing, so an oversized line costs no parse. Exactly 1,048,576 bytes still
  // pass.
  if (line.size() > kMaxToolScriptLineBytes) {
    return core::Errorf("the line is longer than %d bytes", kMaxToolScriptLineBytes);
  }
  auto parsed = core::ParseJson(line, {.max_depth = kMaxLineDepth});
  if (!parsed.ok()) return core::Errorf("not JSON: %v", parsed.error());
  if (!parsed->is_object()) return core::Errorf("a line is a JSON object");
  ToolScriptLine out;
  auto tool = optionalText(*parsed, "tool");
  if (!tool.ok()) return tool.error();
  // Trimming makes a blank name empty, so it meets the same error as a missing or null one.
  out.tool = std::string(core::TrimSpace(*tool));
  if (out.tool.empty()) return core::Errorf("the line names no tool");
  auto args = parsed->find("args");
  if (args == parsed->end() || args->is_null()) {
    out.args = "{}";
  } else if (args->is_object()) {
    auto written = core::WriteJson(*args, {.escape_html = false});
    if (!written.ok()) return written.error();
    out.args = std::move(*written);
  } else if (args->is_string()) {
    // The text is passed on unescaped and unchecked; it need not be JSON.
    out.args = args->get<std::string>();
  } else {
    return core::Errorf("\"args\" must be an object or a text");
  }
  auto conversation = optionalText(*parsed, "conversation");
  if (!conversation.ok()) return conversation.error();
  auto request = optionalText(*parsed, "request");
  if (!request.ok()) return request.error();
  out.conversation = std::move(*conversation);
  out.request = std::move(*request);
  return out;
}

// Looks at the first word only, so a bare "tools" still reaches RunToolScript and gets its usage
// text.
bool IsToolScript(const std::vector<std::string>& args) {
  return !args.empty() && args[0] == "tools";
}

int RunToolScript(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2 || core::HasPrefix(args[1], "--")) {
    err << kUsage;
    return 2;
  }
  // Read before the program is started, so a bad path fails early.
  auto script = core::ReadFileBounded(args[1], kMaxToolScriptBytes);
  if (!script.ok()) {
    err << "tessaron-pilot: read " << args[1] << ": " << script.error().text() << "\n";
    return 1;
  }

  // The program's own start, without a display: the environment file, App, its operations and
  // a headless window whose pushed events are printed. The instance lock is this process's own,
  // so a running Tessaron of the same home is neither reached nor stopped.
  localenv::loadLocalEnv();
  std::unique_ptr<desktop::App> app = desktop::NewApp();
  // The app, bindings and assets are declared before the shell, so they are destroyed after it.
  window::Bindings bindings;
  desktop::registerOperations(*app, bindings);
  window::AssetTable assets;
  window::Options options = desktop::desktopWindowOptions(
      *app, bindings, assets,
      desktop::singleInstanceID("pilot-tools", std::to_string(static_cast<long>(::getpid()))), {});
  window::Shell shell(std::move(options), window::Shell::Kind::kHeadless);
  // Run gets its own thread, leaving this one free to feed the script.
  std::thread runner([&shell] { (void)shell.Run(); });
  if (!shell.WaitPageLoaded(std::chrono::seconds(30))) {
    err << "tessaron-pilot: the program did not start\n";
    shell.Close();
    // The thread must be joined on this path too: destroying a joinable std::thread terminates the
    // process.
    runner.join();
    return 1;
  }

  // Counts the events already printed. If 3 were printed after one line and the list then holds 5,
  // the next call prints indexes 3 and 4.
  size_t eventsPrinted = 0;
  auto printEvents = [&](int64_t lineNumber) {
    std::vector<window::RecordedEvent> events = shell.Events();
    for (; eventsPrinted < events.size(); ++eventsPrinted) {
      print(out, {{"line", lineNumber},
                  {"event", events[eventsPrinted].name},
                  {"payload", events[eventsPrinted].payload}});
    }
  };

  bool failed = false;
  int64_t lineNumber = 0;
  // The views point into the script's text, so nothing is copied. A last line without a newline is
  // taken whole and ends the loop.
  for (std::string_view rest = *script; !rest.empty();) {
    size_t end = rest.find('\n');
    std::string_view text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Counted before the blank check, so the numbers match those of a text editor.
    ++lineNumber;
    if (core::TrimSpace(text).empty()) continue;
    auto line = decodeToolScriptLine(text);
    if (!line.ok()) {
      print(out, {{"line", lineNumber}, {"error", line.error().text()}});
      failed = true;
      continue;
    }
    std::string result = app->RunPilotTool(app->context(), line->tool, line->args,
                                           line->conversation, line->request);
    auto parsed = core::ParseJson(result);
    core::Json printed = {{"line", lineNumber}, {"tool", line->tool}};
    // A result that is not JSON is printed as a string, with invalid UTF-8 replaced so that the
    // output line stays valid. A tool's own failure is part of its result and does not change the
    // exit status.
    printed["result"] = parsed.ok() ? std::move(*parsed) : core::Json(core::ToValidUTF8(result));
    print(out, printed);
    // An event carries the number of the line after which it was noticed, so one that arrives late
    // may bear a later line's number.
    printEvents(lineNumber);
  }

  // With the runner finished, events pushed up to the shutdown are in the list; they get the
  // number of the script's last line.
  shell.Close();
  runner.join();
  printEvents(lineNumber);
  return failed ? 1 : 0;
}

}  // namespace tessaron::pilotchat::driver
