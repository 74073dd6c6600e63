// Folder and environment helpers of this system that the OS layer does not offer yet, with
// Go's answers: the cache folder is $XDG_CACHE_HOME when absolute, else $HOME/.cache; the
// temporary folder is $TMPDIR, else /tmp.
#include <stdlib.h>

#include "base/filepath.h"
#include "kivo/modules.h"

namespace kivo {

base::Result<std::string> userCacheDir() {
  const char* xdg = getenv("XDG_CACHE_HOME");
  if (xdg && base::filepath::IsAbs(xdg)) return std::string(xdg);
  const char* home = getenv("HOME");
  if (!home || !*home) return base::Error("neither $XDG_CACHE_HOME nor $HOME are defined");
  return base::filepath::Join({home, ".cache"});
}

std::string tempDir() {
  const char* dir = getenv("TMPDIR");
  return dir && *dir ? std::string(dir) : std::string("/tmp");
}

void unsetEnv(const char* name) { unsetenv(name); }

}  // namespace kivo
