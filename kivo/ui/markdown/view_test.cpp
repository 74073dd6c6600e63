// The view's frame: blocks to elements, spacing, caches, hooks and streaming.
#include <gtest/gtest.h>

#include "kivo/ui/markdown/fixture_test.h"

namespace kivo::markdown {
namespace {

using namespace testing;

TEST(Explore, Outline) {
  window w("# Title\n\nSome *text* and [a link](https://x.org) here.\n\n- one\n- [x] two\n  1. nested\n\n> quote\n\n```go\nfunc main() {}\n```\n\n| a | b |\n|:-|-:|\n| 1 | 2 |\n\n---\n\nNote[^n].\n\n[^n]: The note.\n");
  std::cout << outline(w.root());
}

}  // namespace
}  // namespace kivo::markdown
