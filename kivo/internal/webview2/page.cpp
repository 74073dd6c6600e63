/*
 * Makes the decisions of a window's web view without calling the browser itself: methods take
 * plain values, call the window handler and return what the caller is to do. Operations pass
 * through withWebViewOr, which runs, queues or refuses them, and becomeReady or failPending
 * empties the queue. loadURL and loadHTML leave marks that the next navigationStarting consumes,
 * and routeResource serves the HTML stored by loadHTML. Calls awaiting an answer are kept by
 * number until takeCall or close removes them.
 */
#include "kivo/internal/webview2/page.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/log.h"
#include "base/os/files.h"
#include "base/strings.h"
#include "base/url.h"

namespace kivo::webview2 {

const base::Error ErrWindowDestroyed = base::Error::Sentinel("kivo: window has been destroyed");
const base::Error ErrNativeUI =
    base::Error::Sentinel("kivo: the window shows native UI, not a web page");

// ---- URL forms ----

namespace {

bool isScheme(std::string_view s, const std::vector<std::string>& schemes) {
  return std::find(schemes.begin(), schemes.end(), s) != schemes.end();
}

}  // namespace

std::string webURL(std::string_view url, const std::vector<std::string>& schemes) {
  auto u = base::url::Parse(url);
  if (!u.Ok() || u->Host != "localhost" || !isScheme(u->Scheme, schemes)) return std::string(url);
  // The host is built from the scheme, so this has to come before the scheme is replaced.
  u->Host = u->Scheme + ".localhost";
  u->Scheme = "http";
  return u->String();
}

// The reverse of webURL. Callers compare the result with the input to learn whether a URL belongs
// to an app scheme, so a foreign URL must come back exactly as given.
std::string appURL(std::string_view url, const std::vector<std::string>& schemes) {
  auto u = base::url::Parse(url);
  if (!u.Ok() || u->Scheme != "http") return std::string(url);
  constexpr std::string_view kSuffix = ".localhost";
  std::string_view host = u->Host;
  // A host of just ".localhost" would leave an empty scheme. For "app.localhost", 13 - 10 = 3
  // characters remain.
  if (host.size() <= kSuffix.size() || !host.ends_with(kSuffix)) return std::string(url);
  std::string scheme(host.substr(0, host.size() - kSuffix.size()));
  if (!isScheme(scheme, schemes)) return std::string(url);
  u->Scheme = scheme;
  u->Host = "localhost";
  return u->String();
}

std::string schemeFilter(std::string_view scheme) {
  return fmt::format("http://{}.localhost/*", scheme);
}

// ---- Decisions ----

std::optional<std::string> processFailedReason(int32_t kind) {
  switch (kind) {
    case 0: return "browser-exited";
    case 1:
    case 3: return "crashed";
    case 2: return "unresponsive";
    default: return std::nullopt;
  }
}

std::optional<std::string> permissionName(int32_t kind) {
  // A kind without a name makes permissionRequested return none without asking the handler.
  switch (kind) {
    case 1: return "microphone";
    case 2: return "camera";
    case 3: return "geolocation";
    case 4: return "notifications";
    default: return std::nullopt;
  }
}

std::string permissionOrigin(std::string_view uri, const std::vector<std::string>& schemes) {
  auto u = base::url::Parse(appURL(uri, schemes));
  if (!u.Ok()) return std::string(uri);
  return u->Scheme + "://" + u->Host;
}

std::string userScriptText(const platform::UserScript& script) {
  std::string text = script.Source;
  if (script.AtDocumentEnd) {
    // The doubled braces are format escapes, and {0} puts the source in both branches. The line
    // breaks around it keep a closing // comment in the source from swallowing the brace.
    text = fmt::format(
        "document.readyState===\"loading\"?document.addEventListener(\"DOMContentLoaded\","
        "function(){{\n{0}\n}},{{once:true}}):(function(){{\n{0}\n}})();",
        text);
  }
  if (!script.AllFrames) text = fmt::format("if(window===window.top){{\n{}\n}}", text);
  return text;
}

// ---- Queue and creation ----

void page::withWebViewOr(std::function<void()> run, FailFunc fail) {
  // The order decides which error wins: a destroyed window reports that even if its web view had
  // failed before.
  std::optional<base::Error> why;
  if (closed) {
    why = ErrWindowDestroyed;
  } else if (surface) {
    why = ErrNativeUI;
  } else if (webViewErr) {
    why = webViewErr;
  } else if (ready) {
    run();
    return;
  } else {
    pending.push_back({std::move(run), std::move(fail)});
    return;
  }
  if (fail) fail(*why);
}

void page::becomeReady() {
  if (closed) return;
  // Set before the queue runs, so an operation that calls withWebViewOr again runs at once and is
  // not left in pending.
  ready = true;
  if (closeCookieView) closeCookieView();
  auto queue = std::move(pending);
  pending.clear();
  for (size_t i = 0; i < queue.size(); ++i) {
    // Any operation may close the window. If the first of three does, the other two fail and do
    // not run.
    if (closed) {
      for (size_t j = i; j < queue.size(); ++j) {
        if (queue[j].fail) queue[j].fail(ErrWindowDestroyed);
      }
      return;
    }
    queue[i].run();
  }
}

void page::webViewFailed(const base::Error& err) {
  // Only the first failure is logged and kept.
  if (webViewErr) return;
  base::Log(err.Text());
  // Set before failPending, so that a retry from a fail callback is refused and not queued again.
  webViewErr = err;
  failPending(err);
}

void page::failPending(const base::Error& err) {
  if (failCookies) failCookies(err);
  auto queue = std::move(pending);
  pending.clear();
  for (auto& p : queue) {
    if (p.fail) p.fail(err);
  }
}

std::optional<int64_t> page::creationFailed(int32_t hr) {
  base::Error err = hresultError("creating the WebView2 controller", hr);
  // Returns the delay before the next attempt: 1000 after the first failure, 2000 after the
  // second, none after the third. kInvalidState gives up at once.
  ++webViewFails;
  if (hr == kInvalidState || webViewFails >= 3) {
    webViewFailed(err);
    return std::nullopt;
  }
  base::Logf("{}; trying again", err.Text());
  int64_t delay = int64_t{1000} << std::min<int64_t>(webViewFails - 1, 6);
  return std::min<int64_t>(delay, 60000);
}

void page::close() {
  // Moved out first, because a completion may start a new call and change the map during the loop.
  auto outstanding = std::move(calls);
  calls.clear();
  for (auto& [n, done] : outstanding) done("", ErrWindowDestroyed);
  failPending(ErrWindowDestroyed);
}

std::vector<std::string> page::DroppedFiles() {
  // The list is handed over once; a second call gets nothing until new files arrive.
  auto files = std::move(dropped);
  dropped.clear();
  return files;
}

// ---- Events ----

bool page::navigationStarting(std::string_view uri, bool userInitiated, int32_t kind) {
  platform::Navigation nav;
  nav.URL = appURL(uri);
  nav.IsMainFrame = true;
  nav.UserInitiated = userInitiated;
  nav.Reload = kind == kNavigationReload;
  // The mark covers one navigation and is used up even if the handler refuses it.
  if (programmatic) {
    nav.Unasked = true;
    programmatic = false;
  } else {
    nav.Unasked = kind == kNavigationReload || kind == kNavigationBackOrForward;
  }
  if (!handler->WillNavigate(nav)) return false;
  // The navigation begun by loadHTML keeps its stored page; any other allowed one drops all stored
  // pages.
  if (htmlNext) {
    htmlNext = false;
  } else {
    htmlFor.clear();
  }
  handler->NavigationStarted(nav.URL);
  return true;
}

void page::navigationCompleted(bool success, int32_t webErrorStatus, std::string_view currentURL) {
  if (success) {
    handler->LoadFinished();
    return;
  }
  if (webErrorStatus == kWebErrorExempt) return;
  handler->LoadFailed(std::string(currentURL), webErrorStatus,
                      fmt::format("navigation failed (COREWEBVIEW2_WEB_ERROR_STATUS {})", webErrorStatus));
}

void page::pageMessage(const std::optional<std::string>& text, std::vector<std::string> files) {
  if (!text) return;
  // Stored before Message, so the handler can call DroppedFiles while handling it.
  if (!files.empty()) dropped = std::move(files);
  handler->Message(*text);
}

platform::NewWindowRequest page::newWindowRequest(std::string_view uri,
                                                  std::optional<platform::Size> size,
                                                  std::optional<platform::Point> position) const {
  platform::NewWindowRequest req;
  req.URL = appURL(uri);
  if (size) {
    req.Width = size->Width;
    req.Height = size->Height;
  }
  if (position) {
    req.X = position->X;
    req.Y = position->Y;
  }
  return req;
}

void page::processFailed(int32_t kind) {
  if (auto reason = processFailedReason(kind)) handler->RenderProcessGone(*reason);
}

resourceRoute page::routeResource(std::string_view uri, int32_t context) const {
  resourceRoute r;
  if (context == kResourceContextDocument) {
    // Looked up before the app-scheme test, because the base URL of stored HTML may itself be an
    // app URL.
    auto it = htmlFor.find(std::string(uri));
    if (it != htmlFor.end()) {
      r.kind = resourceRoute::kMemory;
      r.html = it->second;
      return r;
    }
  }
  std::string app = appURL(uri);
  if (app == uri) return r;
  r.kind = resourceRoute::kHandler;
  r.appURL = std::move(app);
  return r;
}

downloadDecision page::downloadStarting(std::string_view uri, std::string_view proposedPath) {
  downloadDecision d;
  std::string app = appURL(uri);
  if (app != uri) {
    // The framework fetches app-scheme files itself.
    d.cancel = true;
    handler->SchemeDownload(app);
    return d;
  }
  d.handled = true;
  std::string path = handler->DownloadStarted(std::string(uri), base::filepath::Base(proposedPath));
  if (path.empty()) {
    d.cancel = true;
    return d;
  }
  (void)base::os::Remove(path);  // the user chose to replace it
  d.path = std::move(path);
  return d;
}

void page::downloadStateChanged(std::string_view uri, std::string_view path, int32_t state,
                                int32_t interruptReason) {
  if (state == kDownloadInterrupted) {
    handler->DownloadFinished(std::string(uri), std::string(path),
                              base::Error(fmt::format("kivo: download interrupted (reason {})", interruptReason)));
  } else if (state == kDownloadCompleted) {
    handler->DownloadFinished(std::string(uri), std::string(path), std::nullopt);
  }
}

std::optional<int32_t> page::permissionRequested(int32_t kind, std::string_view uri) {
  auto name = permissionName(kind);
  if (!name) return std::nullopt;
  bool allow = handler->PermissionRequested({*name}, permissionOrigin(uri, schemes));
  return allow ? kPermissionAllow : kPermissionDeny;
}

// ---- Operations ----

std::string page::loadURL(std::string_view url) {
  programmatic = true;
  return webURL(url);
}

htmlNavigation page::loadHTML(std::string_view html, std::string_view baseURL) {
  programmatic = true;
  htmlNavigation nav;
  // Without a base URL the text is loaded directly and nothing is stored.
  if (baseURL.empty()) {
    nav.toString = true;
    return nav;
  }
  nav.url = webURL(baseURL);
  htmlFor[nav.url] = std::string(html);
  htmlNext = true;
  // Only app-scheme hosts are filtered already.
  nav.addFilter = appURL(nav.url) == nav.url;
  return nav;
}

int64_t page::fileCall(CallDone done) {
  // 0 stands for no callback; devtoolsDone finds nothing under it and returns.
  if (!done) return 0;
  calls[++nextCall] = std::move(done);
  return nextCall;
}

CallDone page::takeCall(int64_t n) {
  auto it = calls.find(n);
  if (it == calls.end()) return nullptr;
  CallDone done = std::move(it->second);
  // Removed before the caller runs it, so a completion runs at most once.
  calls.erase(it);
  return done;
}

void page::devtoolsDone(int64_t n, std::string_view method, int32_t hr, std::string json) {
  CallDone done = takeCall(n);
  if (!done) return;
  if (hr < 0) {
    done("", hresultError(method, hr));
    return;
  }
  done(std::move(json), std::nullopt);
}

std::vector<std::string> page::replaceScripts() {
  ++scriptGen;
  auto old = std::move(scriptIDs);
  scriptIDs.clear();
  return old;
}

bool page::scriptRegistered(int64_t gen, std::string id) {
  // Registration finishes later. An id from before the last replaceScripts was not in the list
  // that call returned, so false tells the caller to remove that script itself.
  if (gen != scriptGen) return false;
  scriptIDs.push_back(std::move(id));
  return true;
}

}  // namespace kivo::webview2
