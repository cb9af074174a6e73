#include "core/format.h"

#include <gtest/gtest.h>

namespace tessaron::core {
namespace {

TEST(FormatTest, GoVerbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("backend: %v", Error::New("dial failed")), "backend: dial failed"},
      {Format("%s on line %d", "x", 12), "x on line 12"},
      {Format("%q", "a\"b\n\t\\"), R"("a\"b\n\t\\")"},
      {Format("%q", std::string("\x01\x7f\xff", 3)), R"("\x01\x7f\xff")"},
      {Format("%q", "é\u2028"), "\"é\\u2028\""},
      {Format("100%% %v", true), "100% true"},
      {Format("%v %v", 1.5), "1.5 %!v(MISSING)"},
      {Format("%v", 1e6), "1e+06"},
      {Format("%v", 123456.0), "123456"},
      {Format("%v", 0.0001), "0.0001"},
      {Format("%v", 0.00001), "1e-05"},
      {Format("%v", -2.5e-7), "-2.5e-07"},
      {Format("%d", static_cast<uint64_t>(18446744073709551615ULL)), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace tessaron::core
