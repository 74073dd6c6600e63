// Random bytes from the system's preferred generator, through BCrypt.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "base/error.h"
#include "base/random.h"

namespace base {

void RandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ULONG chunk = n > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      Fatal("base: the system's random source failed");
    }
    p += chunk;
    n -= chunk;
  }
}

}  // namespace base
