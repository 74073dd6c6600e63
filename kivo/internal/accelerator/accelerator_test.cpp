/*
 * Runs two tables of shortcut texts through Parse, one with the expected bits and key, one with
 * the exact error message, and checks acceleratorText on chosen bits and on a parsed result. Both
 * tables share one row type. Rows name their platform because the either-or modifiers depend on
 * it.
 */
#include "kivo/internal/accelerator/accelerator.h"

#include <gtest/gtest.h>

namespace kivo::accelerator {
namespace {

// Accepted rows leave error at its default; refused rows give mods as 0, which their loop does not
// compare.
struct Case {
  const char* text;
  const char* platform;
  int mods;
  const char* key;  // nullptr when the text must fail
  const char* error = "";
};

// The first two rows differ only in platform: CmdOrCtrl+Shift gives 2 | 8 = 10 on windows and 1 |
// 8 = 9 on darwin. Five names of the platform key in one text still give the single bit 1.
TEST(ParseTest, Accepted) {
  const Case cases[] = {
      {"CmdOrCtrl+Shift+Z", "windows", Ctrl | Shift, "z"},
      {"CmdOrCtrl+Shift+Z", "darwin", Platform | Shift, "z"},
      {"CommandOrControl+Q", "darwin", Platform, "q"},
      {"Ctrl++", "windows", Ctrl, "+"},
      {"Ctrl+Plus", "windows", Ctrl, "+"},
      {"+", "windows", 0, "+"},
      {"Alt+F4", "windows", Alt, "F4"},
      {"F24", "windows", 0, "F24"},
      {"f1", "windows", 0, "F1"},
      {"num7", "windows", 0, "Num7"},
      {"SHIFT+a", "windows", Shift, "a"},
      {"shift+A", "windows", Shift, "a"},
      {"Win+Cmd+Meta+Super+Command+D", "windows", Platform, "d"},
      {"Control+Option+AltGr+X", "windows", Ctrl | Alt, "x"},
      {"Ctrl+Ctrl+A", "windows", Ctrl, "a"},  // a repeated modifier is set once
      {"Shift+Ctrl+Alt+Win+Esc", "windows", Platform | Ctrl | Alt | Shift, "Escape"},
      {"  Ctrl + Shift + Return  ", "windows", Ctrl | Shift, "Enter"},
      {"Ctrl+Del", "windows", Ctrl, "Delete"},
      {"Ctrl+ins", "windows", Ctrl, "Insert"},
      {"MediaPlayPause", "windows", 0, "MediaPlayPause"},
      {"VOLUMEUP", "windows", 0, "VolumeUp"},
      {"Ctrl+PageDown", "windows", Ctrl, "PageDown"},
      {"NumMult", "windows", 0, "NumMult"},
      {"Alt+Space", "windows", Alt, "Space"},
      {"Ctrl+É", "windows", Ctrl, "é"},  // one character: lower-cased, whatever its script
      {"Ctrl+1", "windows", Ctrl, "1"},
  };
  for (const Case& c : cases) {
    base::Result<Accelerator> r = Parse(c.text, c.platform);
    // Ends the test at the first row that fails to parse, since the value read through r-> below
    // exists only on success.
    ASSERT_TRUE(r.Ok()) << c.text << ": " << r.Err().Text();
    EXPECT_EQ(r->Mods, c.mods) << c.text << " on " << c.platform;
    EXPECT_EQ(r->Key, c.key) << c.text;
  }
}

// A trailing, doubled or leading plus sign leaves an empty piece. F+4 fails on its modifier,
// because only the last piece is read as a key, while F25 and F0 miss the range and F05 has a
// leading zero.
TEST(ParseTest, Refused) {
  const Case cases[] = {
      {"", "windows", 0, nullptr, "accelerator: empty accelerator"},
      {" \t ", "windows", 0, nullptr, "accelerator: empty accelerator"},
      {"Hyper+A", "windows", 0, nullptr, R"(accelerator: unknown modifier "Hyper" in "Hyper+A")"},
      {"Ctrl+Hyper", "windows", 0, nullptr, R"(accelerator: unknown key "Hyper" in "Ctrl+Hyper")"},
      {"Ctrl+", "windows", 0, nullptr, R"(accelerator: invalid accelerator "Ctrl+")"},
      {"Ctrl++Shift", "windows", 0, nullptr, R"(accelerator: invalid accelerator "Ctrl++Shift")"},
      {"Ctrl+ +A", "windows", 0, nullptr, R"(accelerator: invalid accelerator "Ctrl+ +A")"},
      {"+A", "windows", 0, nullptr, R"(accelerator: invalid accelerator "+A")"},
      {"Ctrl+Shift", "windows", 0, nullptr, R"(accelerator: unknown key "Shift" in "Ctrl+Shift")"},
      {"F25", "windows", 0, nullptr, R"(accelerator: unknown key "F25" in "F25")"},
      {"F0", "windows", 0, nullptr, R"(accelerator: unknown key "F0" in "F0")"},
      {"F05", "windows", 0, nullptr, R"(accelerator: unknown key "F05" in "F05")"},
      {"F+4", "windows", 0, nullptr, R"(accelerator: unknown modifier "F" in "F+4")"},
      {"Alt+F-1", "windows", 0, nullptr, R"(accelerator: unknown key "F-1" in "Alt+F-1")"},
      {"Num10", "windows", 0, nullptr, R"(accelerator: unknown key "Num10" in "Num10")"},
      {"Ctrl+AB", "windows", 0, nullptr, R"(accelerator: unknown key "AB" in "Ctrl+AB")"},
  };
  for (const Case& c : cases) {
    base::Result<Accelerator> r = Parse(c.text, c.platform);
    ASSERT_FALSE(r.Ok()) << c.text;
    // The whole message is compared, so a change to the prefix or the quoting in Parse has to be
    // made here too.
    EXPECT_EQ(r.Err().Text(), c.error) << c.text;
  }
  // The key's own failure stays the cause of the wrapped error.
  base::Result<Accelerator> r = Parse("Ctrl+Shift", "windows");
  ASSERT_FALSE(r.Ok());
  ASSERT_TRUE(r.Err().Cause().has_value());
  // The cause holds parseKey's own text, without the prefix and the input.
  EXPECT_EQ(r.Err().Cause()->Text(), R"(unknown key "Shift")");
}

TEST(AcceleratorTextTest, ModifiersInMenuOrderThenKey) {
  EXPECT_EQ(acceleratorText(Shift | Ctrl, "z"), "Ctrl+Shift+Z");
  EXPECT_EQ(acceleratorText(Alt, "F4"), "Alt+F4");
  EXPECT_EQ(acceleratorText(Ctrl, "+"), "Ctrl++");
  // The bits are combined in another order than the words appear in, which shows that the
  // function's table sets the order.
  EXPECT_EQ(acceleratorText(Platform | Shift | Alt | Ctrl, "PageUp"), "Ctrl+Alt+Shift+Win+PageUp");
  EXPECT_EQ(acceleratorText(0, "é"), "é");  // two bytes: left as it is
  base::Result<Accelerator> r = Parse("cmdorctrl+shift+z", "windows");
  ASSERT_TRUE(r.Ok());
  // Parse stored 2 | 8 and the key z, so the lower-case input still gives the menu's spelling.
  EXPECT_EQ(acceleratorText(r->Mods, r->Key), "Ctrl+Shift+Z");
}

}  // namespace
}  // namespace kivo::accelerator
