// Comma-separated values written as Go's encoding/csv writes them, so that exported files
// compare byte for byte: comma between fields, "\n" after each record, and a field quoted
// only when it must be (it holds a comma, a double quote, "\r" or "\n", begins with white
// space, or is exactly `\.`), with inner quotes doubled. An empty field is never quoted.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace base {

// Appends one record and its line end to `out`.
void AppendCsvRecord(std::string& out, std::span<const std::string> record);

// All records, one line each.
std::string CsvEncode(std::span<const std::vector<std::string>> records);

}  // namespace base
