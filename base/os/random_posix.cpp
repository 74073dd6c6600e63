// Random bytes straight from the kernel's generator: no library state to set up first, which
// in OpenSSL's generator meant reading its configuration and seeding a DRBG on the first call.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/random.h"

namespace base {

void RandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // getentropy hands out at most 256 bytes a call; it waits until the kernel's pool has been
    // seeded once, and only fails when the call itself is not there.
    size_t chunk = n > 256 ? 256 : n;
    if (getentropy(p, chunk) != 0) {
      if (errno == EINTR) continue;
      Fatal("base: the system's random source failed");
    }
    p += chunk;
    n -= chunk;
  }
}

}  // namespace base
