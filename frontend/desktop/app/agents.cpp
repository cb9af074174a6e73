// App's side of the agents screen: the fourteen operations, forwarded to the bridge over the
// backend connection's agents calls (or a test's substitute). They run outside the operation
// guard, as the screen expects its failures as plain errors; no exception leaves them.
#include <exception>

#include "core/format.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"

namespace tessaron::desktop {

namespace ab = assistantbridge;

// A page call enters through the handler that add binds: it checks agentsRefusal, takes a fresh
// bridge from agentsClient and runs the operation's lambda. That lambda reads its arguments by
// position, calls the bridge method of the same name and turns the answer into JSON, mostly
// through one or many. The first error met on this path is returned at once and becomes the
// answer. The code here only reads App's agentsBackend_ and backend_, so the operations share no
// state of their own.
ab::AgentsBridge App::agentsClient() {
  // The substitute wins even when a real connection exists. In local mode a bound operation never
  // gets this far, because add refuses it first.
  if (agentsBackend_) return ab::AgentsBridge(agentsBackend_);
  // Without a connection the bridge is still made, around null, so argument errors are reported as
  // usual and the bridge decides what the call itself answers.
  if (!backend_) return ab::AgentsBridge(nullptr);
  return ab::AgentsBridge(std::make_shared<connection::BackendAgents>(backend_));
}

namespace {

constexpr char kAgentsNotLocal[] =
    "Agents run on the product's backend, which local mode does not have.";

}  // namespace

// Agents run on the backend; the simulated one of local mode has none to list or make.
core::Error App::agentsRefusal() const {
  // The empty error tests false, which is how add knows that the call may go on.
  return localMockPilotEnabled() ? core::Error::New(kAgentsNotLocal) : core::Error();
}

namespace {

template <typename T>
core::Json listJson(const std::vector<T>& items) {
  // Starting from an explicit array makes an empty vector answer an empty array.
  core::Json out = core::Json::array();
  // The overload of ToJson is picked by element type, so a new list type needs one in the bridge's
  // namespace.
  for (const T& item : items) out.push_back(ab::ToJson(item));
  return out;
}

using Op = std::function<core::Result<core::Json>(ab::AgentsBridge&, const core::Json&)>;

// Binds one operation: argument errors and the bridge's errors come back as values, and an
// exception (never expected) as the sentence of a failed operation.
void add(window::Bindings& b, App* a, const char* name, Op op) {
  // The handler keeps the App pointer and the name pointer, not copies of what they point at, so
  // both must outlive the bindings. The names passed below are string literals, which do.
  b.Add(name,
        [a, name, op](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          // Tested at each call and before any argument is read, so in local mode a malformed call
          // also gets this refusal.
          if (core::Error refused = a->agentsRefusal()) return refused;
          try {
            // The bridge lives for this one call; an operation must not keep the reference it
            // receives.
            ab::AgentsBridge bridge = a->agentsClient();
            return op(bridge, args);
          } catch (const std::exception&) {
            // The exception's own text is dropped; the page sees, for example, "AgentRuns failed
            // unexpectedly."
            return core::Errorf("%s failed unexpectedly.", name);
          }
        });
}

template <typename T>
core::Result<core::Json> one(const core::Result<T>& r) {
  // The value may be read only after this check, since a failed result holds none.
  if (!r.ok()) return r.error();
  return ab::ToJson(*r);
}

template <typename T>
core::Result<core::Json> many(const core::Result<std::vector<T>>& r) {
  if (!r.ok()) return r.error();
  return listJson(*r);
}

}  // namespace

void registerAgentsOperations(App& app, window::Bindings& b) {
  App* a = &app;
  add(b, a, "AgentsList",
      [](ab::AgentsBridge& g, const core::Json&) { return many(g.AgentsList()); });
  add(b, a, "AgentGet",
      [](ab::AgentsBridge& g, const core::Json& args) -> core::Result<core::Json> {
        auto id = stringArg(args, 0);
        if (!id.ok()) return id.error();
        return one(g.AgentGet(*id));
      });
  add(b, a, "AgentCreate",
      [](ab::AgentsBridge& g, const core::Json& args) -> core::Result<core::Json> {
        auto name = stringArg(args, 0);
        if (!name.ok()) return name.error();
        return one(g.AgentCreate(*name));
      });
  add(b, a, "AgentSaveVersion",
      [](ab::AgentsBridge& g, const core::Json& args) -> core::Result<core::Json> {
        auto rec = requestArg(args, 0);
        if (!rec.ok()) return rec.error();
        ab::AgentVersionInput in;
        // A record that cannot be converted ends here, so a partly filled input never reaches the
        // bridge.
        if (core::Error err = ab::FromJson(*rec, &in)) return err;
        return one(g.AgentSaveVersion(in));
      });
  add(b, a, "AgentSetEnabled",
      [](ab::AgentsBridge& g, const core::Json& args) -> core::Result<core::Json> {
        auto id = stringArg(args, 0);
        if (!id.ok()) return id.error();
        auto on = boolArg(args, 1);
        // Arguments are checked in order, so a bad id is reported before a bad flag, and the
        // bridge is called only when both are good.
        if (!on.ok()) return on.error();
        return one(g.AgentSetEnabled(*id, *on));
      });
  add(b, a, "AgentTestVersion",
      [](ab::AgentsBridge& g, const core::Json& args) -> core::Result<core::Json> {
        auto agent = stringArg(args, 0);
        if (!agent.ok()) return agent.error();
        auto version = stringArg(args, 1);
        if (!version.ok()) return version.error();
        auto limit = intArg(args, 2);
        if (!limit.ok()) return limit.error();
        auto r = g.AgentTestVersion(*agent, *version, *limit);
        if (!r.ok()) return r.error();
        // Success has two forms: no value, answered as JSON null, and a value, which takes the
        // second dereference below. Without this test the empty case would be dereferenced.
        if (!*r) return core::Json(nullptr);
        return core::Json(**r);
      });
  add(b, a, "AgentRunVersion",
      [](ab::AgentsBridge& g, const core::Json& args) -> core::Result<core::Json> {
        auto agent = stringArg(args, 0);
        if (!agent.ok()) return agent.error();
        auto version = stringArg(args, 1);
        if (!version.ok()) return version.error();
        auto r = g.AgentRunVersion(*agent, *version);
        if (!r.ok()) return r.error();
        // The value converts to JSON directly, so this skips one, which would need a ToJson
        // overload.
        return core::Json(*r);
      });
  add(b, a, "AgentRuns",
      [](ab::AgentsBridge& g, const core::Json& args) -> core::Result<core::Json> {
        auto agent = stringArg(args, 0);
        if (!agent.ok()) return agent.error();
        auto event = stringArg(args, 1);
        if (!event.ok()) return event.error();
        // The limit goes to the bridge as given; no range is applied at this level.
        auto limit = intArg(args, 2);
        if (!limit.ok()) return limit.error();
        return many(g.AgentRuns(*agent, *event, *limit));
      });
  add(b, a, "AgentRun",
      [](ab::AgentsBridge& g, const core::Json& args) -> core::Result<core::Json> {
        auto id = stringArg(args, 0);
        if (!id.ok()) return id.error();
        return one(g.AgentRun(*id));
      });
  add(b, a, "AgentEvents",
      [](ab::AgentsBridge& g, const core::Json& args) -> core::Result<core::Json> {
        auto limit = intArg(args, 0);
        if (!limit.ok()) return limit.error();
        return many(g.AgentEvents(*limit));
      });
  add(b, a, "AgentProposals",
      [](ab::AgentsBridge& g, const core::Json& args) -> core::Result<core::Json> {
        auto status = stringArg(args, 0);
        if (!status.ok()) return status.error();
        auto limit = intArg(args, 1);
        if (!limit.ok()) return limit.error();
        return many(g.AgentProposals(*status, *limit));
      });
  add(b, a, "AgentDecide",
      [](ab::AgentsBridge& g, const core::Json& args) -> core::Result<core::Json> {
        auto id = stringArg(args, 0);
        if (!id.ok()) return id.error();
        auto approve = boolArg(args, 1);
        if (!approve.ok()) return approve.error();
        return one(g.AgentDecide(*id, *approve));
      });
  add(b, a, "AgentModels",
      [](ab::AgentsBridge& g, const core::Json&) { return many(g.AgentModels()); });
  add(b, a, "AgentSources",
      [](ab::AgentsBridge& g, const core::Json&) { return many(g.AgentSources()); });
}

}  // namespace tessaron::desktop
