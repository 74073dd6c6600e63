// The Windows backend of the framework's platform contract, as the framework sees it: one
// object per process, made on first use. Includes no system header.
#pragma once

#include <memory>

#include "kivo/internal/platform/platform.h"

namespace kivo::windows {

// The process's Windows backend ("windows/webview2"). Windows builds only.
std::shared_ptr<platform::Backend> NewBackend();

}  // namespace kivo::windows
