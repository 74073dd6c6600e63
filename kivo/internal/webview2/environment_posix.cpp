// Task memory and the temporary folder on systems without COM: the options object's strings
// come from the C heap so that tests can read and free them the way the runtime would.
#include <cstdlib>
#include <cstring>

#include "kivo/internal/webview2/environment.h"

namespace kivo::webview2 {

char16_t* coTaskString(std::u16string_view units) {
  if (units.empty()) return nullptr;
  auto* p = static_cast<char16_t*>(std::malloc(units.size() * sizeof(char16_t)));
  if (p == nullptr) return nullptr;
  std::memcpy(p, units.data(), units.size() * sizeof(char16_t));
  return p;
}

void coTaskFree(void* p) { std::free(p); }

std::string tempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace kivo::webview2
