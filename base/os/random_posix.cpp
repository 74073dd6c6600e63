// Random bytes from OpenSSL's generator, which seeds itself from the kernel.
#include <openssl/rand.h>

#include <climits>

#include "base/error.h"
#include "base/random.h"

namespace base {

void RandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(p, chunk) != 1) Fatal("base: the system's random source failed");
    p += chunk;
    n -= static_cast<size_t>(chunk);
  }
}

}  // namespace base
