/*
 * Checks the built-in catalogue against its JSON source and pins the texts it yields. One test
 * takes the keys from messages/en.json in the source tree and looks them up in the compiled-in
 * catalogue; the others cover lookups by key and the accessors of Messages, fallbacks included.
 */
#include "kivo/internal/l10n/builtin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "kivo/internal/l10n/messages.h"

namespace kivo::l10n {
namespace {

TEST(Builtin, EveryKeyParses) {
  std::ifstream in(TEST_SOURCE_DIR "/messages/en.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = base::json::Value::Parse(ss.str());
  ASSERT_TRUE(doc.Ok());
  // The exact count means that adding or removing a message fails here until the number is changed
  // too.
  ASSERT_EQ(doc->AsObject().size(), 183u);
  for (const auto& [key, value] : doc->AsObject()) {
    auto m = i18n::parseMessage(value.AsString());
    EXPECT_TRUE(m.Ok()) << key;
    // A key that a language has never comes back as the key itself.
    EXPECT_NE(Builtin().Format("en", key), key) << key;
  }
}

TEST(Builtin, Texts) {
  const auto& c = Builtin();
  EXPECT_EQ(c.Languages(), (std::vector<std::string>{"en"}));
  EXPECT_EQ(c.ns(), "kivo");
  // The catalogue has English only, so a request for de-CH gets the English text.
  EXPECT_EQ(c.Format("de-CH", "copy"), "Copy");
  EXPECT_EQ(c.Format("en", "menuAbout", {{"app", "Murlo"}}), "About Murlo");
  EXPECT_EQ(c.Format("en", "menuAbout"), "About {app}");
  EXPECT_EQ(c.Format("en", "noSuchKey"), "noSuchKey");
  EXPECT_EQ(c.Format("en", "saveEllipsis"), "Save…");
}

TEST(Builtin, Accessors) {
  Messages en("en");
  EXPECT_EQ(en.Ok(), "OK");
  EXPECT_EQ(en.MenuBringAllToFront(), "Bring All to Front");
  EXPECT_EQ(en.UnmodifiedLines(1), "1 unmodified line");
  EXPECT_EQ(en.UnmodifiedLines(1234), "1,234 unmodified lines");
  EXPECT_EQ(en.Line(12345), "Line 12345");
  EXPECT_EQ(en.CurrentLine(1200, 3400, 7), "Current line 1200 of 3400, column 7");
  // Fractions become whole percentages: 0.256 is 25.6 percent and is shown as 26%.
  EXPECT_EQ(en.ColorValue(0.5, 0.256), "50% saturation, 26% brightness");
  EXPECT_EQ(en.ColorValue(std::nan(""), 0.256), "NaN saturation, 26% brightness");
  EXPECT_EQ(en.DocumentFailed("moved", "a.txt"), "The document “a.txt” could not be moved.");
  EXPECT_EQ(en.DocumentFailed("lost", "a.txt"), "The document “a.txt” could not be saved.");
  EXPECT_EQ(en.ColorName("teal"), "Teal");
  EXPECT_EQ(en.ColorName("mauve"), "mauve");
  // The number follows the requested language, with a dot between groups, while the words fall
  // back to English.
  EXPECT_EQ(Messages("de").UnmodifiedLines(1234), "1.234 unmodified lines");
  EXPECT_EQ(Messages("en-XA").Ok(), "[ÖĶ one]");
}

}  // namespace
}  // namespace kivo::l10n
