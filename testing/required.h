// Tests that need something of the machine (a display, sshd, git, root) skip without it on a
// developer's machine. Under CI (TESSARON_CI set, as .ci/run does) they fail instead, so that a
// run which could not test them never counts as a pass.
//
//   if (!sshd.ok()) TESSARON_SKIP_UNLESS_CI("sshd cannot start: " + sshd.error().text());
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tessaron::testing {

inline bool UnderCI() {
  const char* ci = std::getenv("TESSARON_CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "0";
}

}  // namespace tessaron::testing

// Skips the test with the reason, or under CI fails it with the same reason. Use it in the test
// body or in SetUp, like GTEST_SKIP.
#define TESSARON_SKIP_UNLESS_CI(reason)                                   \
  do {                                                                    \
    if (::tessaron::testing::UnderCI()) {                                 \
      GTEST_FAIL() << "required under CI, cannot run here: " << (reason); \
    } else {                                                              \
      GTEST_SKIP() << (reason);                                           \
    }                                                                     \
  } while (0)
