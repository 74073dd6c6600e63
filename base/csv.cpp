/*
 * Builds CSV text by appending to one string: each field is first tested for quoting, then copied
 * whole or byte by byte with its quotes doubled.
 */
#include "base/csv.h"

#include <string_view>

#include "base/unicode.h"
#include "base/utf8.h"

namespace base {

namespace {

bool NeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;  // a line of `\.` ends the data in some database loaders
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // Only the first rune counts, so trailing white space leaves a field bare. The empty field has
  // returned above, so there is something to decode.
  return unicode::IsSpace(utf8::DecodeRune(field).rune);
}

}  // namespace

void AppendCsvRecord(std::string& out, std::span<const std::string> record) {
  for (size_t n = 0; n < record.size(); ++n) {
    if (n > 0) out.push_back(',');
    const std::string& field = record[n];
    if (!NeedsQuotes(field)) {
      out += field;
      continue;
    }
    out.push_back('"');
    for (char c : field) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('\n');
}

std::string CsvEncode(std::span<const std::vector<std::string>> records) {
  std::string out;
  for (const auto& record : records) AppendCsvRecord(out, record);
  return out;
}

}  // namespace base
