#include "internal/storage/paths.h"

namespace murlo::storage {

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  while (!b.empty() && IsPathSeparator(b.front())) b.remove_prefix(1);
  if (!IsPathSeparator(out.back())) out.push_back('/');
  out.append(b);
  return out;
}

}  // namespace murlo::storage
