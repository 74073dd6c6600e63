/*
 * Building the platform engine here yields an error, never an engine.
 */
#include "kivo/internal/text/engine.h"

namespace kivo::text {

base::Result<std::unique_ptr<engine>> newPlatformEngine() { return base::Error("DirectWrite engine not built"); }

}  // namespace kivo::text
