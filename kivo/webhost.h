// What windows need of web-page hosting and the page bridge, which lives beside the web-view
// hosting code: the client-declaration generator, preference, locale and title-bar pushes to
// pages, embedded web views, the application's URL schemes and the page scripts of a window.
// Until that code exists these do what a program without pages needs: nothing, or the
// built-in answer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "kivo/internal/platform/platform.h"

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
// Cancels every pending asynchronous cookie request with "kivo: the event loop has stopped"
// and refuses later ones.
void stopCookieCalls();

}  // namespace kivo
