// What a window showing a browser page keeps apart from the browser's objects: the two URL
// forms of app-scheme pages, the queue of page operations that wait for the web view, the
// bounded retry of a failed creation, and the decisions taken on the browser's events
// (navigations, messages, new windows, process failures, downloads, permissions), the
// in-memory documents, the document-script generations and the outstanding DevTools calls.
// The Windows glue owns one `page` per web view and turns the browser's calls into calls of
// these methods; everything here builds and is tested everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "kivo/internal/platform/platform.h"
#include "kivo/internal/webview2/com.h"

namespace kivo::webview2 {

extern const base::Error ErrWindowDestroyed;  // "kivo: window has been destroyed"
extern const base::Error ErrNativeUI;         // "kivo: the window shows native UI, not a web page"

// ---- URL forms ----

// scheme://localhost/... (app form, what the framework sees) to http://scheme.localhost/...
// (web form, what the browser gets); anything else unchanged.
std::string webURL(std::string_view url, const std::vector<std::string>& schemes);
// The reverse; a URL is an app-scheme URL exactly when this changes it.
std::string appURL(std::string_view url, const std::vector<std::string>& schemes);
// The resource filter that routes one scheme's web-form host to the program.
std::string schemeFilter(std::string_view scheme);

// ---- Browser enumerations the decisions read ----

inline constexpr int32_t kNavigationReload = 0;
inline constexpr int32_t kNavigationBackOrForward = 1;
inline constexpr int32_t kNavigationNewDocument = 2;
inline constexpr int32_t kResourceContextAll = 0;
inline constexpr int32_t kResourceContextDocument = 1;
// The failed navigation that is not reported: one cancelled (refused by WillNavigate, or
// replaced by a newer navigation), which is no load failure. An unresolved host name (13) is.
inline constexpr int32_t kWebErrorExempt = 14;
inline constexpr int32_t kDownloadInProgress = 0;
inline constexpr int32_t kDownloadInterrupted = 1;
inline constexpr int32_t kDownloadCompleted = 2;
inline constexpr int32_t kPermissionAllow = 1;
inline constexpr int32_t kPermissionDeny = 2;

// "browser-exited", "crashed" or "unresponsive" for a process failure kind; none for the kinds
// that are not reported.
std::optional<std::string> processFailedReason(int32_t kind);
// The handler's name of a permission kind; none for kinds left to the browser.
std::optional<std::string> permissionName(int32_t kind);
// scheme://host[:port] of the requesting URI in app form; the URI itself when it does not parse.
std::string permissionOrigin(std::string_view uri, const std::vector<std::string>& schemes);
// A document script wrapped for when it runs: after parsing for AtDocumentEnd, top frame only
// unless AllFrames.
std::string userScriptText(const platform::UserScript& script);

// ---- The page state of one web view ----

using FailFunc = std::function<void(const base::Error&)>;
using CallDone = std::function<void(std::string result, std::optional<base::Error> err)>;

struct pendingCall {
  std::function<void()> run;
  FailFunc fail;  // may be empty: the caller is not told
};

// Where a resource request goes.
struct resourceRoute {
  enum Kind { kBrowser, kMemory, kHandler } kind = kBrowser;
  std::string html;    // kMemory: the document
  std::string appURL;  // kHandler: the request URL in app form
};

// What to tell the browser about a starting download.
struct downloadDecision {
  bool handled = false;  // hide the browser's own download interface
  bool cancel = false;
  std::string path;      // the result path when the download goes on
};

// What LoadHTML asks of the browser.
struct htmlNavigation {
  bool toString = false;     // show the text directly (no base URL)
  std::string url;           // otherwise: navigate here
  bool addFilter = false;    // and route this exact URL to the program first
};

class page {
 public:
  // Read here, kept by the window.
  bool closed = false;
  bool destroying = false;
  bool surface = false;  // a surface window shows native content and never gets a web view
  std::vector<std::string> schemes;
  bool devToolsOption = false;
  platform::WindowHandler* handler = nullptr;
  // Fails the backend's cookie requests of this window (set by the cookie store's owner).
  FailFunc failCookies;
  // Asks for the hidden cookie web view to be closed (see cookies.h).
  std::function<void()> closeCookieView;

  // Owned here.
  bool ready = false;
  std::vector<pendingCall> pending;
  std::optional<base::Error> webViewErr;
  int64_t webViewFails = 0;
  std::vector<std::string> dropped;
  bool programmatic = false;
  std::map<std::string, std::string> htmlFor;  // web-form URL to document
  bool htmlNext = false;
  std::vector<std::string> scriptIDs;
  int64_t scriptGen = 0;
  std::map<int64_t, CallDone> calls;
  int64_t nextCall = 0;
  double zoom = 1;
  bool devTools = false;

  std::string webURL(std::string_view url) const { return webview2::webURL(url, schemes); }
  std::string appURL(std::string_view url) const { return webview2::appURL(url, schemes); }

  // Runs `run` when the web view is ready, queues it while the web view is being made, and
  // otherwise tells `fail` why not.
  void withWebViewOr(std::function<void()> run, FailFunc fail);
  // Marks the web view ready and runs the queue in order; a close during that run fails the
  // rest.
  void becomeReady();
  // Makes the failure final (the first error wins) and fails everything waiting.
  void webViewFailed(const base::Error& err);
  // Fails this window's cookie requests and every queued operation.
  void failPending(const base::Error& err);
  // Counts a failed controller creation: the retry delay in milliseconds, or none when the
  // failure is final (webViewFailed has then run).
  std::optional<int64_t> creationFailed(int32_t hr);
  // The window closed: every outstanding DevTools call and capture and every queued operation
  // fails with ErrWindowDestroyed.
  void close();
  // Files of the last page message that carried files, emptied.
  std::vector<std::string> DroppedFiles();

  // ---- Events ----

  // NavigationStarting: false cancels the navigation in the browser.
  bool navigationStarting(std::string_view uri, bool userInitiated, int32_t kind);
  void navigationCompleted(bool success, int32_t webErrorStatus, std::string_view currentURL);
  // WebMessageReceived: `text` is none for a message that is not a string.
  void pageMessage(const std::optional<std::string>& text, std::vector<std::string> files);
  platform::NewWindowRequest newWindowRequest(std::string_view uri, std::optional<platform::Size> size,
                                              std::optional<platform::Point> position) const;
  // ProcessFailed.
  void processFailed(int32_t kind);
  // WebResourceRequested: where the request for `uri` in resource context `context` goes.
  resourceRoute routeResource(std::string_view uri, int32_t context) const;
  // DownloadStarting for `uri` with the path the browser proposes; an existing file at the
  // chosen path is deleted.
  downloadDecision downloadStarting(std::string_view uri, std::string_view proposedPath);
  // The download's StateChanged.
  void downloadStateChanged(std::string_view uri, std::string_view path, int32_t state,
                            int32_t interruptReason);
  // PermissionRequested: the state to set, or none to leave the browser's default.
  std::optional<int32_t> permissionRequested(int32_t kind, std::string_view uri);

  // ---- Operations ----

  // LoadURL, when run: the URL to navigate to.
  std::string loadURL(std::string_view url);
  // LoadHTML, when run.
  htmlNavigation loadHTML(std::string_view html, std::string_view baseURL);
  // Files a completion under a new call number (0 and nothing filed when `done` is empty).
  int64_t fileCall(CallDone done);
  // Takes the completion filed under `n` out; empty when there is none.
  CallDone takeCall(int64_t n);
  // A DevTools call's completion: the filed completion gets the JSON, or the method's error
  // for a negative code; nothing when it was answered already.
  void devtoolsDone(int64_t n, std::string_view method, int32_t hr, std::string json);
  // A new generation of document scripts: the identifiers of the old one to remove.
  std::vector<std::string> replaceScripts();
  // A registration of generation `gen` answered `id`: true keeps it, false means the set was
  // replaced meanwhile and the script must be removed at once.
  bool scriptRegistered(int64_t gen, std::string id);
};

}  // namespace kivo::webview2
