/*
 * Orders two version strings by cutting each into a core and a pre-release part and walking those
 * field by field until one differs. Compare does the cutting and has compareFields decide on the
 * cores, then on the pre-release parts if both versions have one. The fields are views into the
 * caller's strings, which must stay alive during the call.
 */
#include "kivo/internal/update/version.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/strconv.h"

namespace kivo::update {

namespace {

// Yields at least one field: "" gives one empty field, and "1." gives "1" and "".
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t dot = s.find('.');
    fields.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return fields;
    s.remove_prefix(dot + 1);
  }
}

std::optional<int64_t> Number(std::string_view field) {
  base::Result<int64_t> n = base::strconv::ParseInt(field, 10, 64);
  if (!n.Ok()) return std::nullopt;
  return *n;
}

}  // namespace

int compareFields(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> fa = SplitDots(a), fb = SplitDots(b);
  for (size_t i = 0; i < std::max(fa.size(), fb.size()); ++i) {
    std::string_view x = i < fa.size() ? fa[i] : std::string_view();
    std::string_view y = i < fb.size() ? fb[i] : std::string_view();
    if (x == y) continue;
    if (x.empty()) return -1;
    if (y.empty()) return 1;
    std::optional<int64_t> nx = Number(x), ny = Number(y);
    if (nx && ny) {
      if (*nx != *ny) return *nx < *ny ? -1 : 1;
      continue;  // "01" and "1"
    }
    // At most one side is a number here, and it ranks below text: "10" against "a" gives -1.
    if (nx) return -1;
    if (ny) return 1;
    return x < y ? -1 : 1;
  }
  return 0;
}

int Compare(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v, std::string_view* core, std::string_view* pre) {
    if (v.starts_with('v')) v.remove_prefix(1);
    // The "+" part goes before the dash is looked for, so "1.0+a-b" has no pre-release part.
    v = v.substr(0, v.find('+'));
    size_t dash = v.find('-');
    *core = v.substr(0, dash);
    *pre = dash == std::string_view::npos ? std::string_view() : v.substr(dash + 1);
  };
  std::string_view core_a, pre_a, core_b, pre_b;
  split(a, &core_a, &pre_a);
  split(b, &core_b, &pre_b);
  if (int c = compareFields(core_a, core_b); c != 0) return c;
  if (pre_a == pre_b) return 0;
  if (pre_a.empty()) return 1;
  if (pre_b.empty()) return -1;
  return compareFields(pre_a, pre_b);
}

}  // namespace kivo::update
