/*
 * Tests that errors keep their text, identity, errno and typed detail when wrapped, and that
 * Result holds either a value or an error. The cases build small cause trees with Wrap, Annotate
 * and Errorf, then search them from the top.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include "core/format.h"
#include "core/result.h"

namespace tessaron::core {
namespace {

// Shared by the tests below, which compare it by identity, so it must be created only once.
const Error ErrSentinel = Error::New("pkg: sentinel");

TEST(ErrorTest, WrappedSentinelKeepsIdentityAndText) {
  Error wrapped = Wrap(ErrSentinel, "detail");
  EXPECT_EQ(wrapped.text(), "pkg: sentinel: detail");
  Error outer = Annotate("loading", wrapped);
  EXPECT_EQ(outer.text(), "loading: pkg: sentinel: detail");
  EXPECT_TRUE(Is(outer, ErrSentinel));
  // Same text is not the same error.
  EXPECT_FALSE(Is(outer, Error::New("pkg: sentinel")));
  EXPECT_FALSE(Is(Error(), ErrSentinel));
}

TEST(ErrorTest, ErrorfKeepsTheWrappedCause) {
  Error err = Errorf("invalid value for %s on line %d: %w", "KEY", 7, ErrSentinel);
  EXPECT_EQ(err.text(), "invalid value for KEY on line 7: pkg: sentinel");
  EXPECT_TRUE(Is(err, ErrSentinel));
}

TEST(ErrorTest, TwoWrappedErrorsAreBothCauses) {
  const Error other = Error::New("pkg: other");
  Error sys = Error::FromErrno("no such file or directory", 2);
  // Gives err two branches: the sentinel, and an annotated node with sys below it.
  Error err = Errorf("%w: %w", ErrSentinel, Annotate("lstat /x", sys));
  EXPECT_EQ(err.text(), "pkg: sentinel: lstat /x: no such file or directory");
  EXPECT_TRUE(Is(err, ErrSentinel));
  EXPECT_TRUE(Is(err, sys));
  EXPECT_FALSE(Is(err, other));
  EXPECT_EQ(err.causes().size(), 2u);
  EXPECT_TRUE(err.cause().SameAs(ErrSentinel));
  // The code sits two levels down in the second branch, so the search must go past the sentinel,
  // whose own code is 0.
  EXPECT_EQ(ErrnoOf(err), 2);
  // Wrapping the pair again keeps both reachable.
  Error outer = Annotate("loading", err);
  EXPECT_TRUE(Is(outer, ErrSentinel));
  EXPECT_TRUE(Is(outer, sys));
  EXPECT_EQ(ErrnoOf(outer), 2);
  // An empty %w argument is no cause.
  Error lone = Errorf("%w and %w", Error(), ErrSentinel);
  EXPECT_EQ(lone.causes().size(), 1u);
  EXPECT_EQ(ErrnoOf(Errorf("%w", ErrSentinel)), 0);
}

TEST(ErrorTest, AsFindsADetailThroughTheCauses) {
  struct Limit {
    int status = 0;
  };
  Error limited = Error::WithDetail("rate limited", Limit{429});
  // Two layers of context put the detail at the third level.
  Error wrapped = Annotate("fetch", Annotate("page", limited));
  const Limit* got = As<Limit>(wrapped);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->status, 429);
  // A detail of another type is not a match, even though the tree carries one.
  EXPECT_EQ(As<int>(wrapped), nullptr);
  EXPECT_EQ(As<Limit>(Error::New("other")), nullptr);
  EXPECT_EQ(As<Limit>(Error()), nullptr);
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> ok = 5;
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 5);
  Result<int> bad = ErrSentinel;
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), ErrSentinel));
  // The fallback is used because bad holds an error.
  EXPECT_EQ(bad.value_or(3), 3);
}

}  // namespace
}  // namespace tessaron::core
