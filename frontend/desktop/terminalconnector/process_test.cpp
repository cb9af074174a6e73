#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "frontend/desktop/terminalconnector/terminalconnector.h"

namespace tessaron::terminalconnector {
namespace {

// The package's own errors come out of a process; the system's pass as they are.
TEST(ProcessTest, ThePtyProcessSpeaksThePackagesErrors) {
  auto missing = startPtyProcess({.Executable = "no-such-program-anywhere"});
  EXPECT_TRUE(core::Is(missing.error(), process::ErrNotFound));

  auto p = startPtyProcess({.Executable = "sh",
                            .Args = {"-c", "echo \"$X\"; exit 5"},
                            .Environment = {"X=given"},
                            .Columns = 100,
                            .Rows = 30});
  ASSERT_TRUE(p.ok()) << p.error().text();
  Process& proc = **p;
  std::string out;
  char buf[256];
  for (auto n = proc.Read(buf); n.ok(); n = proc.Read(buf)) out.append(buf, *n);
  EXPECT_EQ(out, "given\r\n");
  EXPECT_EQ(*proc.Wait(), 5);
  EXPECT_FALSE(proc.OutputIncomplete());
  EXPECT_TRUE(core::Is(proc.Resize(80, 24), ErrNotRunning));
  EXPECT_TRUE(core::Is(proc.Interrupt(), ErrNotRunning));
  size_t written = 0;
  EXPECT_TRUE(core::Is(proc.Write("x", &written), ErrNotRunning));
  EXPECT_FALSE(proc.Close());
}

}  // namespace
}  // namespace tessaron::terminalconnector
