/*
 * Tests identity, payloads and propagation with a few small helpers. Half fails on odd numbers,
 * and Quarter and CheckEven hand that failure on through the macros. The death tests cover the
 * paths that abort instead of returning.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct HTTPStatus {
  int code;
};

const Error kNotFound = Error::Sentinel("not found");

Result<int> Half(int v) {
  if (v % 2) return Error("odd");
  return v / 2;
}

Result<int> Quarter(int v) {
  // The first use declares h and the second assigns to it. Each use names its temporary after its
  // line number, so two uses in one scope need separate lines.
  BASE_ASSIGN(int h, Half(v));
  BASE_ASSIGN(h, Half(h));
  return h;
}

Status CheckEven(int v) {
  BASE_TRY(Half(v));
  return {};
}

TEST(Error, WrapRendersChainAndKeepsIdentity) {
  Error e = Wrap("save database", Wrap("write chats", Canceled));
  EXPECT_EQ(e.Text(), "save database: write chats: context canceled");
  EXPECT_TRUE(Is(e, Canceled));
  EXPECT_FALSE(Is(e, DeadlineExceeded));
  // identity, not text: an error that merely reads the same is not the sentinel
  EXPECT_FALSE(Is(Error("context canceled"), Canceled));
  // Copying an Error shares its node, so the copy still counts as the sentinel after being
  // wrapped.
  Error copy = kNotFound;
  EXPECT_TRUE(Is(Wrap("x", copy), kNotFound));
  ASSERT_TRUE(e.Cause().has_value());
  EXPECT_EQ(e.Cause()->Text(), "write chats: context canceled");
  EXPECT_FALSE(Canceled.Cause().has_value());
}

TEST(Error, PayloadAndJoin) {
  Error http = Error::WithPayload("chat HTTP 500: boom", HTTPStatus{500});
  Error wrapped = Wrap("stream", http);
  ASSERT_NE(wrapped.As<HTTPStatus>(), nullptr);
  EXPECT_EQ(wrapped.As<HTTPStatus>()->code, 500);
  EXPECT_EQ(Error("plain").As<HTTPStatus>(), nullptr);

  Error a("first"), b = Wrap("second", DeadlineExceeded);
  const Error* both[] = {&a, &b};
  Error joined = Join(both, 2);
  EXPECT_EQ(joined.Text(), "first\nsecond: context deadline exceeded");
  // The match lies two steps down: into the joined member b, then along b's cause.
  EXPECT_TRUE(Is(joined, DeadlineExceeded));
  EXPECT_TRUE(Is(joined, a));
}

TEST(Result, PropagationMacros) {
  EXPECT_EQ(*Quarter(8), 2);
  // Half(6) gives 3, so it is the second BASE_ASSIGN that returns the error.
  EXPECT_EQ(Quarter(6).Err().Text(), "odd");
  EXPECT_TRUE(CheckEven(4).Ok());
  EXPECT_EQ(CheckEven(3).Err().Text(), "odd");
  Result<std::string> s = std::string("x");
  EXPECT_EQ(s.ValueOr("y"), "x");
  Result<std::string> f = Error("no");
  EXPECT_EQ(f.ValueOr("y"), "y");
}

TEST(ResultDeathTest, ValueOfFailureIsFatal) {
  Result<int> r = Error("broken pipe");
  // The pattern is a regular expression matched against standard error, hence the escaped
  // parentheses.
  EXPECT_DEATH((void)r.Value(), "base: Value\\(\\) of a failed Result: broken pipe");
  EXPECT_DEATH(Fatal("kivo: cannot create window: x"), "kivo: cannot create window: x");
}

}  // namespace
}  // namespace base
