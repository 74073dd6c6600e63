// Cryptographically secure random bytes, for identifiers, keys and tokens. The system's
// generator is not expected to fail; if it does, the program stops rather than hand out
// predictable values.
#pragma once

#include <cstddef>
#include <string>

namespace base {

// Fills out[0..n) from the system's cryptographic random source.
void RandomBytes(void* out, size_t n);

// n random bytes as 2n lower-case hexadecimal digits, high nibble first.
std::string RandomHex(size_t n);

}  // namespace base
