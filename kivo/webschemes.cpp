// The application's URL schemes served to pages, and page downloads: the window handler's
// scheme requests, browser and app-scheme downloads, and the development URL.
#include <cstdlib>

#include "kivo/app.h"
#include "kivo/internal/bridge/download.h"
#include "kivo/internal/bridge/scheme.h"
#include "kivo/mainloop.h"
#include "kivo/web.h"
#include "kivo/webhost.h"
#include "kivo/window.h"

namespace kivo {

namespace {

// An unset variable reads as the empty string, because a std::string cannot be built from the null
// pointer std::getenv returns for it.
std::string getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The schemes follow the framework's idea of a production build.
const bool environmentSet = [] {
  // Registration happens as a side effect of initialising a namespace-scope constant. The bridge
  // is given a function, not a finished Environment, so the build kind and the variables are read
  // when that function runs.
  bridge::SetEnvironmentSource([] {
    bridge::Environment env;
    env.production = productionBuild();
    // In a production build both fields keep their defaults, so the two variables have no effect
    // there.
    if (!env.production) {
      env.devURL = getenv("KIVO_DEV_URL");
      env.frontendDist = getenv("KIVO_FRONTEND_DIST");
    }
    return env;
  });
  return true;
}();

bridge::MainThread mainThread() {
  // The three functions are positional: queue on the main loop without waiting, run on the main
  // thread and wait, start a task. The second passes fn unmoved, since it has run by the time
  // onMain returns.
  return bridge::MainThread{[](std::function<void()> fn) { return loop().post(std::move(fn)); },
                            [](std::function<void()> fn) { onMain(fn); },
                            [](std::function<void()> fn) { goTask(std::move(fn)); }};
}

}  // namespace

bridge::ProtocolModule& Protocol() { return bridge::protocols(); }

std::vector<std::string> schemes() { return bridge::protocols().schemes(); }

bool isDevOrigin(const std::string& origin) {
  return bridge::isDevOrigin(origin, bridge::Environment::Current());
}

base::Result<std::string> resolveURL(const std::string& url) {
  return bridge::resolveURL(url, bridge::Environment::Current());
}

void windowHandler::SchemeRequest(platform::SchemeRequest* request) {
  // The platform's record lives for this call only; the request is served on a task.
  auto req = std::make_shared<platform::SchemeRequest>(*request);
  // Serving may outlast the window, so the trust check holds a weak reference. Once the window is
  // gone, lock() yields null and every URL counts as untrusted.
  std::weak_ptr<Window> weak = w->shared_from_this();
  bridge::SchemeWindow window{w->id, [weak](std::string_view url) {
                                auto win = weak.lock();
                                return win && win->isTrusted(std::string(url));
                              }};
  bridge::protocols().serve(window, std::move(req), mainThread());
}

std::string windowHandler::DownloadStarted(const std::string& url, const std::string& suggested) {
  std::string name = bridge::downloadName(suggested);
  DownloadEvent ev;
  ev.URL = url;
  ev.SuggestedName = name;
  ev.Path = bridge::downloadPath(App.Path("downloads"), name);
  // Listeners get the event by pointer and may prevent the download or change Path, so both are
  // read after the call. The empty string stands for a prevented download as well as for a cleared
  // path.
  fire1(w->onWillDownload, &ev);
  if (ev.DefaultPrevented() || ev.Path.empty()) return "";
  return ev.Path;
}

void windowHandler::DownloadFinished(const std::string& url, const std::string& path,
                                     const std::optional<base::Error>& err) {
  Download d;
  d.URL = url;
  d.Path = path;
  d.Err = err;
  fire1(w->onDownloadDone, &d);
}

void windowHandler::SchemeDownload(const std::string& url) {
  std::weak_ptr<Window> weak = w->shared_from_this();
  goTask([weak, url] {
    bridge::DownloadHooks hooks;
    hooks.started = [weak](const std::string& u, const std::string& name) {
      // The download task needs the path before it can go on, so this hook waits for the main
      // thread, which also lets the inner lambda capture by reference. A vanished window gives the
      // same empty answer as a refusal.
      return onMainValue<std::string>([&] {
        auto win = weak.lock();
        return win && win->handler ? win->handler->DownloadStarted(u, name) : std::string();
      });
    };
    hooks.finished = [weak](const std::string& u, const std::string& path, const std::optional<base::Error>& err) {
      // Nothing waits for this notice, so it is only posted. It must copy its arguments, as the
      // references may be gone when the loop runs it.
      loop().post([weak, u, path, err] {
        if (auto win = weak.lock(); win && win->handler) win->handler->DownloadFinished(u, path, err);
      });
    };
    bridge::downloadScheme(bridge::protocols(), url, hooks);
  });
}

}  // namespace kivo
