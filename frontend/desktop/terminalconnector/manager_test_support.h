// Fixtures of the session manager's tests: a recording transcript, a process the test steers,
// a scripted authorisation, and a manager over a ledger in a private folder.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/crypto.h"
#include "frontend/desktop/terminalconnector/ledger_test_support.h"
#include "frontend/desktop/terminalconnector/manager.h"

namespace tessaron::terminalconnector::testing {

using namespace std::chrono_literals;
using tessaron::testing::WaitUntil;

inline std::string NewID() { return core::NewUuidV4().String(); }

// What the transcript hooks were told, in order.
class Transcript final : public Recorder {
 public:
  void Exited(const Session& s) override { add("exited:" + s.State); }
  void Input(std::string_view, std::string_view text, std::string_view key) override {
    add("input:" + std::string(text) + "|" + std::string(key));
  }
  void Output(std::string_view, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    output_ += text;
    // Runs of output collapse into one event, so the list does not depend on how the output was
    // split: "a" then "b" gives a single "output" while output_ holds "ab".
    if (events_.empty() || events_.back() != "output") events_.push_back("output");
  }
  void Private(std::string_view) override { add("private"); }
  void Started(const Session&, std::string_view, const std::vector<std::string>&,
               std::string_view) override {
    add("started");
  }
  std::vector<std::string> events() {
    // Returns a copy made under the lock, so a test can look at it while hooks still run on other
    // threads.
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::string output() {
    std::lock_guard<std::mutex> lock(mu_);
    return output_;
  }

 private:
  // Takes mu_ itself, so it must not be called with mu_ held; Output pushes its event directly for
  // that reason.
  void add(std::string e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
  }
  std::mutex mu_;
  std::vector<std::string> events_;
  std::string output_;
};

// A process that the test steers: its output, its writes, its close.
struct FakeScript {
  // Guards the fields below. One condition variable serves reads, writes and closes alike, so
  // changes are announced with notify_all and each waiter checks its own condition.
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  bool closeHangs = false;  // Close waits for releaseClose
  bool releaseClose = false;
  bool blockWrites = false;  // Write takes `partial` bytes and waits to be cut off
  // Keep it within the length of the blocked write, since Write reports this number as the count
  // taken.
  size_t partial = 0;
  bool cut = false;
  bool writing = false;
  std::string written;
  std::string output;

  void Emit(std::string s) {
    std::lock_guard<std::mutex> lock(mu);
    output += s;
    cv.notify_all();
  }
  template <typename F>
  void Set(F f) {
    std::lock_guard<std::mutex> lock(mu);
    // Runs with mu held, so f works on the fields directly; calling Emit, Writing or Written from
    // it would deadlock.
    f(*this);
    cv.notify_all();
  }
  bool Writing() {
    std::lock_guard<std::mutex> lock(mu);
    return writing;
  }
  std::string Written() {
    std::lock_guard<std::mutex> lock(mu);
    return written;
  }
};

// The state lives in the shared script, so a test can steer the process and read what was written
// even after the manager has destroyed this object.
class FakeProcess final : public Process {
 public:
  explicit FakeProcess(std::shared_ptr<FakeScript> s) : s_(std::move(s)) {}
  core::Error Close() override {
    std::unique_lock<std::mutex> lock(s_->mu);
    // While this waits, closed is still false, so Read and Wait stay blocked as well.
    if (s_->closeHangs) s_->cv.wait(lock, [&] { return s_->releaseClose; });
    s_->closed = true;
    s_->cv.notify_all();
    return {};
  }
  core::Error Interrupt() override { return {}; }
  int64_t PID() const override { return 4242; }
  core::Result<size_t> Read(std::span<char> buffer) override {
    std::unique_lock<std::mutex> lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->output.empty() || s_->closed; });
    // Output left over at the close is handed out before the error. Five bytes read through a
    // buffer of three give 3, then 2, and ErrNotRunning once closed.
    if (s_->output.empty()) return ErrNotRunning;
    size_t n = std::min(buffer.size(), s_->output.size());
    std::copy_n(s_->output.data(), n, buffer.data());
    s_->output.erase(0, n);
    return n;
  }
  core::Error Resize(uint16_t, uint16_t) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->closed ? ErrNotRunning : core::Error();
  }
  core::Result<int64_t> Wait() override {
    std::unique_lock<std::mutex> lock(s_->mu);
    // The fake does not exit by itself: it ends when Close runs or the test sets closed, and the
    // exit code is 0 either way.
    s_->cv.wait(lock, [&] { return s_->closed; });
    return int64_t{0};
  }
  core::Error Write(std::string_view bytes, size_t* written) override {
    std::unique_lock<std::mutex> lock(s_->mu);
    if (s_->closed) return ErrNotRunning;
    if (s_->blockWrites) {
      s_->writing = true;
      s_->cv.notify_all();
      // The wait gives up mu, so the test can see Writing() turn true and then set cut. With
      // partial at 3, writing "abcdef" keeps "abc", reports 3 and fails with ErrNotRunning.
      s_->cv.wait(lock, [&] { return s_->cut || s_->closed; });
      s_->written.append(bytes.substr(0, s_->partial));
      *written = s_->partial;
      s_->writing = false;
      return ErrNotRunning;
    }
    s_->written.append(bytes);
    *written = bytes.size();
    return {};
  }

 private:
  std::shared_ptr<FakeScript> s_;
};

class ManagerTest : public ::testing::Test {
 protected:
  // Allows everything unless the test says otherwise; counts the calls per action.
  struct Authority {
    std::mutex mu;
    // Empty means everything is allowed. It is called with mu held, so it must not lock mu itself.
    std::function<core::Error(const Scope&, std::string_view, std::string_view)> rule;
    std::map<std::string, int> calls;
  };

  Config MakeConfig() {
    // The hook captures its own shared pointer instead of the fixture, so the authority lives as
    // long as any copy of the config.
    auto authority = authority_;
    return Config{.Directory = dir_.path().string(),
                  .Authorize =
                      [authority](const core::Context&, const Scope& scope, std::string_view id,
                                  std::string_view action) {
                        std::lock_guard<std::mutex> lock(authority->mu);
                        // Counted before the rule is asked, so refused calls are in the count too.
                        ++authority->calls[std::string(action)];
                        return authority->rule ? authority->rule(scope, id, action) : core::Error();
                      },
                  .Record = transcript_};
  }

  std::unique_ptr<Manager> Open(Config cfg) {
    core::Result<std::unique_ptr<Manager>> m = Manager::New(std::move(cfg));
    EXPECT_TRUE(m.ok()) << m.error().text();
    // A failed open is recorded above without stopping the test, and the caller gets null.
    return m.ok() ? std::move(*m) : nullptr;
  }
  std::unique_ptr<Manager> Open() { return Open(MakeConfig()); }

  // Config whose processes are fakes; each start adds its script.
  Config FakeConfig() {
    Config cfg = MakeConfig();
    // Captures the fixture, so the manager must not start processes after the test object is gone.
    // Scripts are stored in the order of the starts: Script(0) belongs to the first.
    cfg.StartProcess = [this](const CreateRequest&) -> core::Result<std::unique_ptr<Process>> {
      auto s = std::make_shared<FakeScript>();
      std::lock_guard<std::mutex> lock(scriptsMu_);
      scripts_.push_back(s);
      return std::unique_ptr<Process>(std::make_unique<FakeProcess>(s));
    };
    return cfg;
  }
  std::shared_ptr<FakeScript> Script(size_t i) {
    std::lock_guard<std::mutex> lock(scriptsMu_);
    // Throws std::out_of_range when that start has not happened yet.
    return scripts_.at(i);
  }

  CreateRequest Shell(std::string script, uint16_t columns = 80) {
    // Both identifiers are new on each call, so to repeat an operation a test must reuse the same
    // request object.
    return CreateRequest{.OperationID = NewID(),
                         .SessionID = NewID(),
                         .Executable = "sh",
                         .Args = {"-c", std::move(script)},
                         .Cwd = dir_.path().string(),
                         .Columns = columns,
                         .Rows = 24};
  }

  Session Start(Manager& m, const CreateRequest& request, const Scope& scope = Owner()) {
    Session s;
    core::Error err = m.Create(core::Context::Background(), scope, request, &s);
    EXPECT_FALSE(err) << err.text();
    return s;
  }

  // Reads the ring until `want` appears or the session ends; the text read so far.
  std::string ReadUntil(Manager& m, const std::string& id, std::string_view want,
                        std::string format = "text", const Scope& scope = Owner()) {
    std::string all;
    uint64_t cursor = 0;
    // Checked between reads, each of which asks to wait up to one second, so the loop can overrun
    // the ten seconds slightly. Running out of time records no failure; the caller has to check
    // the text.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      core::Result<Frame> f =
          m.Read(core::Context::Background(), scope,
                 {.SessionID = id, .Format = format, .Cursor = cursor, .Limit = 65536, .Wait = 1s});
      if (!f.ok()) {
        ADD_FAILURE() << f.error().text();
        break;
      }
      all += f->Data;
      cursor = f->NextCursor;
      // Searches the whole text so far, because the wanted string may be split across two frames.
      if (all.find(want) != std::string::npos) break;
      // An ended session can still have unread output, so the loop stops only once a read also
      // comes back empty.
      if (f->Data.empty() && f->Session.State != kStateRunning) break;
    }
    return all;
  }

  // Waits until the session's exit is collected.
  Session Ended(Manager& m, const std::string& id, const Scope& scope = Owner()) {
    Session s;
    EXPECT_TRUE(WaitUntil(
        [&] {
          core::Result<Session> st = m.Status(core::Context::Background(), id, scope);
          // A failed status counts as "not yet". After a timeout the caller gets the last session
          // seen, or a default one.
          if (st.ok()) s = *st;
          return st.ok() && st->ExitedAt.has_value();
        },
        10s, "the session's exit"));
    return s;
  }

  TempDir dir_;
  std::shared_ptr<Transcript> transcript_ = std::make_shared<Transcript>();
  std::shared_ptr<Authority> authority_ = std::make_shared<Authority>();
  std::mutex scriptsMu_;
  std::vector<std::shared_ptr<FakeScript>> scripts_;
};

}  // namespace tessaron::terminalconnector::testing
