// Ordered tables of named steps: how App starts, shuts down and changes identity (sign-in,
// sign-out, the loss of the session, the organisation switch). One loop runs every table and
// traces each step by name, so the order lives in one list per transition and a subsystem adds
// its step at the place its own rules give, from its own package, without editing the others.
//
//   lifecycle::Table<> shutdown("shutdown");
//   shutdown.Add({"stopWorkRunner", [this](lifecycle::Run&) { stopWorkRunner(); }});
//   ...
//   localfs::AddSteps(shutdown);   // shutdown.AddAfter("resetOnboardingSync", {...}) inside
//   lifecycle::Run run(ctx);
//   shutdown.Execute(run, trace);
//
// A step may end its run early (Run::Stop, with the error the transition answers); the steps
// after it are skipped, except those marked `always`, which finish what an earlier step began.
// A step with a `when` runs, and is traced, only when it says so.
//
// Thread-safety: a table is filled while its owner is built and only read afterwards, so Execute
// may be called from several threads at once. A Run belongs to the one thread that runs it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/window/window.h"

namespace tessaron::lifecycle {

// One run of a table: what every step may read, and how a step ends the run early. Owners
// derive their own record from it to carry what their steps hand on to later ones.
class Run {
 public:
  explicit Run(core::Context ctx, window::WindowContext window = {})
      : ctx_(std::move(ctx)), window_(std::move(window)) {}
  virtual ~Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The context of the operation that runs the table; a step's own calls derive from it.
  const core::Context& ctx() const { return ctx_; }
  // The window the start-up runs for; empty in the other transitions.
  const window::WindowContext& window() const { return window_; }

  // Ends the run after the current step; the table's Execute returns err.
  void Stop(core::Error err = {}) {
    stopped_ = true;
    err_ = std::move(err);
  }
  bool stopped() const { return stopped_; }
  const core::Error& err() const { return err_; }

 private:
  core::Context ctx_;
  window::WindowContext window_;
  bool stopped_ = false;
  core::Error err_;
};

// Reports a step's name before the step runs.
using Trace = std::function<void(std::string_view step)>;

// What another package sees of a table: it adds its own steps next to a named one, or gives a
// named step its body. Its steps see the Run base only. Call only while the owner is built.
class Steps {
 public:
  using Fn = std::function<void(Run&)>;
  virtual ~Steps() = default;
  virtual const std::string& name() const = 0;
  // The step goes directly before or after the named one. A name the table lacks is a fault of
  // the program: it is logged and the program aborts, rather than a step running out of place.
  virtual void AddBefore(std::string_view anchor, std::string name, Fn fn) = 0;
  virtual void AddAfter(std::string_view anchor, std::string name, Fn fn) = 0;
  // The named step keeps its place and takes this body.
  virtual void Replace(std::string_view name, Fn fn) = 0;
  // The step names in order.
  virtual std::vector<std::string> Names() const = 0;
};

// Logs "lifecycle: <table> has no step <name>" and aborts.
[[noreturn]] void NoSuchStep(const std::string& table, std::string_view step);

// A table whose steps see the owner's run record R (a Run or a class derived from it).
template <typename R = Run>
class Table final : public Steps {
 public:
  struct Step {
    std::string name;
    std::function<void(R&)> body;
    std::function<bool(R&)> when;  // empty: always applies
    bool traced = true;            // the owner's own bookkeeping runs untraced
    bool always = false;           // runs even after an earlier step stopped the run
  };

  explicit Table(std::string name) : name_(std::move(name)) {}
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Appends a step; the owner lists its table with it.
  void Add(Step step) { steps_.push_back(std::move(step)); }

  // Runs the steps in order and answers the error the run was stopped with (none when it ran
  // to its end).
  core::Error Execute(R& run, const Trace& trace) const {
    for (const Step& step : steps_) {
      if (run.stopped() && !step.always) continue;
      if (step.when && !step.when(run)) continue;
      if (step.traced && trace) trace(step.name);
      step.body(run);
    }
    return run.err();
  }

  const std::string& name() const override { return name_; }
  void AddBefore(std::string_view anchor, std::string name, Fn fn) override {
    steps_.insert(steps_.begin() + static_cast<std::ptrdiff_t>(indexOf(anchor)),
                  Step{std::move(name), std::move(fn)});
  }
  void AddAfter(std::string_view anchor, std::string name, Fn fn) override {
    steps_.insert(steps_.begin() + static_cast<std::ptrdiff_t>(indexOf(anchor) + 1),
                  Step{std::move(name), std::move(fn)});
  }
  void Replace(std::string_view name, Fn fn) override {
    steps_[indexOf(name)].body = std::move(fn);
  }
  std::vector<std::string> Names() const override {
    std::vector<std::string> names;
    for (const Step& step : steps_) names.push_back(step.name);
    return names;
  }

 private:
  size_t indexOf(std::string_view step) const {
    for (size_t i = 0; i < steps_.size(); ++i) {
      if (steps_[i].name == step) return i;
    }
    NoSuchStep(name_, step);
  }

  std::string name_;
  std::vector<Step> steps_;
};

// The transitions of App that other packages add their steps to.
struct Transitions {
  Steps& startup;
  Steps& shutdown;
  Steps& signIn;
  Steps& signOut;
  Steps& sessionLost;
  Steps& organizationSwitch;
};

}  // namespace tessaron::lifecycle
