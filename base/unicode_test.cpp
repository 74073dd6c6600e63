#include "base/unicode.h"

#include <gtest/gtest.h>

namespace base::unicode {
namespace {

TEST(Unicode, Properties) {
  EXPECT_TRUE(IsLetter(U'é'));
  EXPECT_TRUE(IsPunct(U'!'));
  EXPECT_TRUE(IsPunct(U'\u2014'));
  EXPECT_FALSE(IsPunct(U'$'));
  EXPECT_TRUE(IsSymbol(U'$'));
  EXPECT_TRUE(IsSpace(U'\u00A0'));
  EXPECT_TRUE(IsSpace(U'\u3000'));
  EXPECT_FALSE(IsSpace(U'\u200B'));
  EXPECT_TRUE(IsDigit(U'\u0663'));
  EXPECT_FALSE(IsLetter(0x110000));
}

TEST(Unicode, CaseMapping) {
  EXPECT_EQ(ToLower("ÀBC\xFF"), "àbc\xEF\xBF\xBD");
  EXPECT_EQ(ToUpper("straße"), "STRAßE");  // simple mapping keeps ß
  EXPECT_EQ(FoldCase("Straße ΣΑΣ"), "strasse σασ");
  EXPECT_TRUE(EqualFold("K\u212A", "kk"));  // Kelvin sign folds to k
  EXPECT_FALSE(EqualFold("ab", "abc"));
}

}  // namespace
}  // namespace base::unicode
