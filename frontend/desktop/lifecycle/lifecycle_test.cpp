#include "frontend/desktop/lifecycle/lifecycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron::lifecycle {
namespace {

using Names = std::vector<std::string>;

// A run record of its own, as an owner's, that the steps write what they did into.
struct Record : Run {
  using Run::Run;
  Names ran;
  bool skipLast = false;
};

struct Fixture {
  Table<Record> table{"test"};
  Names traced;
  Trace trace = [this](std::string_view step) { traced.emplace_back(step); };

  std::function<void(Record&)> mark(std::string name) {
    return [name](Record& r) { r.ran.push_back(name); };
  }
};

TEST(LifecycleTable, RunsInOrderTracingEachStepFirst) {
  Fixture f;
  f.table.Add({"one", f.mark("one")});
  f.table.Add({"quiet", f.mark("quiet"), {}, /*traced=*/false});
  f.table.Add({"two", [&](Record& r) {
                 EXPECT_EQ(f.traced.back(), "two");  // the name came before the body
                 r.ran.push_back("two");
               }});
  f.table.Add({"last", f.mark("last"), [](Record& r) { return !r.skipLast; }});
  Record run{core::Context()};
  EXPECT_FALSE(f.table.Execute(run, f.trace));
  EXPECT_EQ(run.ran, (Names{"one", "quiet", "two", "last"}));
  EXPECT_EQ(f.traced, (Names{"one", "two", "last"}));

  f.traced.clear();
  Record skip{core::Context()};
  skip.skipLast = true;
  (void)f.table.Execute(skip, f.trace);
  EXPECT_EQ(skip.ran, (Names{"one", "quiet", "two"}));
  EXPECT_EQ(f.traced, (Names{"one", "two"})) << "a step that does not apply is not traced";
}

TEST(LifecycleTable, AStoppedRunSkipsAllButTheStepsThatFinishIt) {
  Fixture f;
  f.table.Add({"begin", f.mark("begin")});
  f.table.Add({"check", [](Record& r) { r.Stop(core::Error::New("refused")); }});
  f.table.Add({"middle", f.mark("middle")});
  f.table.Add({"finish", f.mark("finish"), {}, true, /*always=*/true});
  Record run{core::Context()};
  core::Error err = f.table.Execute(run, f.trace);
  EXPECT_EQ(err.text(), "refused");
  EXPECT_EQ(run.ran, (Names{"begin", "finish"}));
  EXPECT_EQ(f.traced, (Names{"begin", "check", "finish"}));
}

TEST(LifecycleTable, OtherPackagesPlaceTheirStepsByName) {
  Fixture f;
  for (const char* name : {"a", "b", "c"}) f.table.Add({name, f.mark(name)});
  // What another package holds: the table without its owner's record type.
  Steps& steps = f.table;
  steps.AddBefore("a", "first",
                  [](lifecycle::Run& r) { static_cast<Record&>(r).ran.push_back("first"); });
  steps.AddAfter("b", "after b",
                 [](lifecycle::Run& r) { static_cast<Record&>(r).ran.push_back("after b"); });
  steps.AddAfter("c", "end",
                 [](lifecycle::Run& r) { static_cast<Record&>(r).ran.push_back("end"); });
  steps.Replace("c", [](lifecycle::Run& r) { static_cast<Record&>(r).ran.push_back("c filled"); });
  EXPECT_EQ(steps.Names(), (Names{"first", "a", "b", "after b", "c", "end"}));
  Record run{core::Context()};
  (void)f.table.Execute(run, f.trace);
  EXPECT_EQ(run.ran, (Names{"first", "a", "b", "after b", "c filled", "end"}));
  EXPECT_EQ(f.traced, steps.Names());
}

TEST(LifecycleTableDeathTest, AMisnamedAnchorEndsTheProgram) {
  Fixture f;
  f.table.Add({"a", f.mark("a")});
  EXPECT_DEATH(f.table.AddAfter("b", "x", [](lifecycle::Run&) {}),
               "lifecycle: test has no step \"b\"");
}

}  // namespace
}  // namespace tessaron::lifecycle
