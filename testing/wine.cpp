/*
 * Only the variable's presence counts, so MURLO_WINE=0 means Wine too.
 */
#include "testing/wine.h"

#include <cstdlib>

namespace testing_support {

bool UnderWine() { return std::getenv("MURLO_WINE") != nullptr; }

}  // namespace testing_support
