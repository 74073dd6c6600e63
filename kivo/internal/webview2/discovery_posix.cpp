// Systems without a registry: every registry value reads as missing.
#include "kivo/internal/webview2/discovery.h"

namespace kivo::webview2 {

std::string regString(bool, std::string_view, std::string_view) { return ""; }

}  // namespace kivo::webview2
