// What windows need of web-page hosting and the page bridge (webbridge.cpp, webschemes.cpp,
// webviews.cpp): the client-declaration generator, preference, locale and title-bar pushes to
// pages, embedded web views, the application's URL schemes and the page scripts of a window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "kivo/internal/platform/platform.h"
#include "kivo/internal/platform/surface.h"

namespace kivo {

class Window;

// Writes the client declarations for KIVO_GENERATE; no generator is registered: no error.
base::Status writeClient(const std::string& path);
// Sends the theme preferences to every page window and child web view.
void sendPreferences();
// Renews the locale of every page.
void pagesLocaleChanged(const std::string& locale);
// Destroys the web views embedded in a window's content.
void destroyWebViews(Window& w);
// The URL schemes served to pages, always including "kivo".
std::vector<std::string> schemes();
// Whether an origin ("scheme://host") is the development server's.
bool isDevOrigin(const std::string& origin);
// The user scripts of a window's pages: the bridge script and the preload script.
std::vector<platform::UserScript> pageScripts(Window& w);
// One message from a window's page.
void handleMessage(Window& w, const std::string& text);
// Sends the title-bar metrics to a page window with a hidden title bar.
void sendTitleBar(Window& w);
// A committed navigation: the window's trust decision is made; the bridge starts a new page.
void pageCommitted(Window& w);
// The window is gone: the calls and channels of its page end.
void pageClosed(Window& w);
// Files dropped on the page at window coordinates: the listeners, and trusted pages, hear of it.
void filesDropped(Window& w, std::vector<std::string> paths, int64_t x, int64_t y);
// Every open window, then the web views embedded in each, host by host.
std::vector<std::shared_ptr<Window>> pageWindows();
// Where an embedded web view was last placed in its host's content.
platform::RectF webViewFrame(Window& child);
// Where the content placed the window's embedded web views this frame.
void placeWebViews(Window& w, const std::vector<platform::WebViewPlacement>& placements);
// A URL with a scheme unchanged; a relative one resolved against the development server or
// kivo://localhost/.
base::Result<std::string> resolveURL(const std::string& url);
// A cookie of the web-view cookie calls.
struct Cookie {
  std::string Name, Value, Domain, Path;
  int64_t Expires = 0;  // Unix seconds; 0 for a session cookie
  bool Secure = false;
  bool HTTPOnly = false;
  std::string SameSite;
};
using CookiesDone = std::function<void(std::vector<Cookie> cookies, std::optional<base::Error> err)>;

// Files the completion of an asynchronous cookie request under a new number. Once the cookie
// calls are stopped, the completion is told "kivo: the event loop has stopped" at once and no
// number is given.
std::optional<uint64_t> startCookieCall(CookiesDone done);
// Ends request `n` with its cookies or its error; nothing when it has ended already.
void finishCookieCall(uint64_t n, std::vector<Cookie> cookies, std::optional<base::Error> err);
// Cancels every pending asynchronous cookie request with "kivo: the event loop has stopped"
// and refuses later ones.
void stopCookieCalls();

namespace internal {
// Forgets the pending cookie requests and takes them again (Reset).
void resetCookieCalls();
}  // namespace internal

}  // namespace kivo
