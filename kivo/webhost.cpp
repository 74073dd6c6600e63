// What windows need of web-page hosting until the web-view hosting code exists: nothing to
// generate, no pages to push to, no embedded web views, the "kivo" scheme only, and a window's
// preload script as its only page script.
#include "kivo/webhost.h"

#include "kivo/window.h"

namespace kivo {

base::Status writeClient(const std::string&) { return {}; }

void sendPreferences() {}

void pagesLocaleChanged(const std::string&) {}

void destroyWebViews(Window&) {}

std::vector<std::string> schemes() { return {"kivo"}; }

bool isDevOrigin(const std::string&) { return false; }

std::vector<platform::UserScript> pageScripts(Window& w) {
  std::vector<platform::UserScript> scripts;
  if (!w.preload.empty()) scripts.push_back(platform::UserScript{w.preload, false, false});
  return scripts;
}

void handleMessage(Window&, const std::string&) {}

void sendTitleBar(Window&) {}

void stopCookieCalls() {}

}  // namespace kivo
