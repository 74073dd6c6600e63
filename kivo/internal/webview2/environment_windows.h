// Starting the browser environment on Windows: through the official loader library when one
// lies beside the executable, else through the client library of the runtime that discovery
// finds. Only *_windows.cpp files include this.
#pragma once

#include <optional>
#include <string>

#include "kivo/internal/webview2/environment.h"

namespace kivo::webview2 {

// CreateCoreWebView2EnvironmentWithOptions of "WebView2Loader.dll" in the executable's folder,
// or none when the file is missing, the executable's path is unknown or the procedure is not
// exported.
void* loaderProc();

// One start attempt (an EnvAttempt): its completion runs on the main thread.
std::optional<base::Error> createEnvironmentWith(const std::string& folder, const std::string& language,
                                                 EnvDone done);

}  // namespace kivo::webview2
