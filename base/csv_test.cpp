/*
 * Checks the quoting decision one field at a time through AppendCsvRecord, then the commas and
 * line ends of several records through CsvEncode.
 */
#include "base/csv.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Csv, QuotesOnlyWhereGoDoes) {
  struct Case {
    std::string field, want;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" lead", "\" lead\""},
      {"\tlead", "\"\tlead\""},
      {"\xc2\xa0nbsp", "\"\xc2\xa0nbsp\""},      // U+00A0 is white space too
      {"\xe3\x80\x80ideo", "\"\xe3\x80\x80ideo\""},  // as is U+3000
      {"trail ", "trail "},                        // only a leading space counts
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"\xff", "\xff"},                            // an invalid byte is not white space
  };
  // Each field is encoded as a record of its own, so the output is `want` plus one line end and no
  // comma.
  for (const auto& c : cases) {
    std::string out;
    AppendCsvRecord(out, std::vector<std::string>{c.field});
    EXPECT_EQ(out, c.want + "\n") << c.field;
  }
}

TEST(Csv, RecordsAndLines) {
  std::vector<std::vector<std::string>> records = {{"model", "context", "note"},
                                                   {"gemma", "8192", ""},
                                                   {"", "", "a,b"}};
  EXPECT_EQ(CsvEncode(records), "model,context,note\ngemma,8192,\n,,\"a,b\"\n");
  // One record without fields still gets its line end, which makes it read the same as a record
  // holding a single empty field.
  std::vector<std::vector<std::string>> empty_record = {{}};
  EXPECT_EQ(CsvEncode(empty_record), "\n");
}

}  // namespace
}  // namespace base
