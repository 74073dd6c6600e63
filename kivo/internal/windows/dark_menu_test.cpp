/*
 * Checks the dark menu helpers without a window or a real message. State bits go in and colours or
 * flags come out, version pairs probe both sides of the build limit, and a hand-filled byte buffer
 * stands for an item record. Expected colours are written as literals, so a changed constant fails
 * here too.
 */
#include "kivo/internal/windows/dark_menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kivo::windows {
namespace {

TEST(DarkMenuTest, ItemLookFromState) {
  struct Case {
    const char* name;
    uint32_t state;
    uint32_t background, text;
  };
  // The combined states pin the precedence between the bits.
  const Case cases[] = {
      {"normal", 0, 0x202020, 0xFFFFFF},
      {"hot", kItemHot, 0x363636, 0xFFFFFF},
      {"selected", kItemSelected, 0x4D4D4D, 0xFFFFFF},
      {"selected and hot", kItemSelected | kItemHot, 0x4D4D4D, 0xFFFFFF},
      {"disabled and hot", kItemDisabled | kItemHot, 0x202020, 0x6D6D6D},
      {"greyed and selected", kItemGrayed | kItemSelected, 0x202020, 0x6D6D6D},
  };
  for (const Case& c : cases) {
    const DarkItemLook look = darkItemLook(c.state);
    EXPECT_EQ(look.background, c.background) << c.name;
    EXPECT_EQ(look.text, c.text) << c.name;
  }
  // Hot changes the colours but not the text flags.
  EXPECT_EQ(darkItemTextFormat(kItemHot), 0x25u);
  EXPECT_EQ(darkItemTextFormat(kItemHot | kItemNoAccel), 0x100025u);
}

TEST(DarkMenuTest, ThemeSwitchFromBuild) {
  EXPECT_FALSE(hasMenuThemeSwitch(6, 9600));
  EXPECT_FALSE(hasMenuThemeSwitch(10, 18361));
  EXPECT_TRUE(hasMenuThemeSwitch(10, 18362));
  // A major version above 10 passes whatever its build.
  EXPECT_TRUE(hasMenuThemeSwitch(11, 0));
}

TEST(DarkMenuTest, ReadsTheMessageRecords) {
  // The filler makes a read from a wrong offset show up as 0xEE bytes instead of a plausible zero.
  std::vector<unsigned char> rec(96, 0xEE);
  auto put = [&](size_t at, auto v) { std::memcpy(rec.data() + at, &v, sizeof v); };
  // Selected, hot and no-accelerator together: 0x1 + 0x40 + 0x100.
  put(16, uint32_t{0x141});               // state
  put(32, uint64_t{0xDC});                // device context
  put(40, int32_t{-3});                   // left, top, right, bottom
  put(44, int32_t{4});
  put(48, int32_t{50});
  put(52, int32_t{24});
  // Wider than 32 bits, so a truncated read would fail.
  put(64, uint64_t{0xABCDEF012345});      // the bar record's menu,
  put(72, uint64_t{0xDD});                // device context
  put(80, uint32_t{7});                   // and flags
  put(88, uint32_t{2});                   // the item's position
  const MenuBarItemRecord r = readMenuBarItemRecord(rec.data());
  EXPECT_EQ(r.state, 0x141u);
  EXPECT_EQ(r.dc, 0xDCu);
  EXPECT_EQ(r.left, -3);
  EXPECT_EQ(r.top, 4);
  EXPECT_EQ(r.right, 50);
  EXPECT_EQ(r.bottom, 24);
  EXPECT_EQ(r.bar.menu, uintptr_t{0xABCDEF012345});
  EXPECT_EQ(r.bar.dc, 0xDDu);
  EXPECT_EQ(r.bar.flags, 7u);
  EXPECT_EQ(r.position, 2u);
}

}  // namespace
}  // namespace kivo::windows
