// The window's side of page hosting: page operations (refused or ignored on windows with
// native content), page capture, which pages are trusted, and the answers to the web view's
// navigation and load callbacks. The page bridge (messages to and from pages, bound calls and
// the context they run under, downloads, permissions of its own, application schemes) lives
// with the web-view hosting code.
#include "base/strings.h"
#include "base/url.h"
#include "kivo/app.h"
#include "kivo/mainloop.h"
#include "kivo/modules.h"
#include "kivo/webhost.h"
#include "kivo/window.h"

namespace kivo {

// ---- Page operations ----

base::Status Page::LoadURL(const std::string& url) {
  if (w->content) return base::Error("kivo: the window shows Content, not a web page");
  // Resolved before anything is touched: an address that fails here leaves the current page and
  // its html as they were.
  BASE_ASSIGN(std::string resolved, resolveURL(url));
  Window* win = w;
  // The lambda captures locals by reference, so it must have run by the time doNative returns.
  w->doNative([&](platform::Window& n) {
    // Forgets a page loaded from a string, so that a later reload is not answered with the old
    // string.
    win->html.reset();
    n.LoadURL(resolved);
  });
  return {};
}

void Page::LoadHTML(const std::string& html, const std::string& baseURL) {
  if (w->content) return;
  Window* win = w;
  w->doNative([&](platform::Window& n) {
    // A fresh object for every load, not yet shown: its address tells one load from another, and
    // NavigationCommitted marks it once its page is in place.
    win->html = std::make_shared<htmlDocument>(htmlDocument{html, baseURL, false});
    n.LoadHTML(html, baseURL);
  });
}

void Page::OpenDevTools() {
  if (!w->content) w->doNative([](platform::Window& n) { n.OpenDevTools(); });
}

void Page::CloseDevTools() {
  if (!w->content) w->doNative([](platform::Window& n) { n.CloseDevTools(); });
}

bool Page::IsDevToolsOpened() {
  if (w->content) return false;
  return w->getNative([](platform::Window& n) { return n.IsDevToolsOpened(); });
}

Remover Page::OnWillDownload(Listener1<DownloadEvent*> fn) { return w->onWillDownload.add(std::move(fn)); }
Remover Page::OnDownloadDone(Listener1<Download*> fn) { return w->onDownloadDone.add(std::move(fn)); }
Remover Page::OnPageTitleUpdated(Listener1<TitleEvent*> fn) {
  return w->onPageTitleUpdated.add(std::move(fn));
}
Remover Page::OnWillNavigate(Listener1<NavigateEvent*> fn) { return w->onWillNavigate.add(std::move(fn)); }
Remover Page::OnDidNavigate(Listener1<std::string> fn) { return w->onDidNavigate.add(std::move(fn)); }
Remover Page::OnDOMReady(Listener fn) { return w->onDOMReady.add(std::move(fn)); }
Remover Page::OnDidFinishLoad(Listener fn) { return w->onDidFinishLoad.add(std::move(fn)); }
Remover Page::OnDidFailLoad(Listener1<LoadError*> fn) { return w->onDidFailLoad.add(std::move(fn)); }
Remover Page::OnRenderProcessGone(Listener1<std::string> fn) { return w->onRenderGone.add(std::move(fn)); }

base::Result<std::string> Window::CapturePage() {
  if (content) return captureContent();
  // The answer may come after doNative has returned, so the callback holds its own copy of the
  // queue.
  answerQueue<std::string> done = newAnswerQueue<std::string>();
  bool asked = false;
  doNative([&](platform::Window& n) {
    asked = true;
    n.CapturePage([done](base::Result<std::string> png) {
      if (png.Ok()) {
        deliver(done, std::move(*png), std::nullopt);
      } else {
        deliver(done, std::string(), png.Err());
      }
    });
  });
  // The lambda never ran, so no answer will ever be delivered and waiting for one would not end.
  if (!asked) return base::Error("kivo: window has been destroyed");
  answer<std::string> a = await(done);
  if (a.err) return *a.err;
  return std::move(a.result);
}

// ---- Trust ----

bool Window::isTrusted(const std::string& url) {
  // The first rule that matches decides, and an address that cannot be parsed is not trusted.
  base::Result<base::url::URL> u = base::url::Parse(url);
  if (!u.Ok()) return false;
  const std::string& scheme = u->Scheme;
  if (scheme == "about" || scheme == "file" || scheme == "kivo") return true;
  for (const std::string& s : schemes()) {
    if (base::strings::EqualFoldASCII(s, scheme)) return true;
  }
  std::string origin = scheme + "://" + base::strings::ToLowerASCII(u->Host);
  if (isDevOrigin(origin)) return true;
  for (const std::string& entry : trustedOrigins) {
    if (entry == "*") return true;
    std::string_view e = entry;
    // An entry may be written with one closing slash, which the origin above never has.
    if (e.ends_with("/")) e.remove_suffix(1);
    if (base::strings::EqualFoldASCII(e, origin)) return true;
  }
  if (!productionBuild() && (scheme == "http" || scheme == "https")) {
    std::string host = u->Hostname();
    if (host == "::1" || host == "127.0.0.1" || host == "localhost") return true;
  }
  return false;
}

// ---- Web view callbacks ----

namespace {

// A location without its fragment and one trailing "/"; an empty base is "about:blank".
std::string documentLocation(std::string_view url) {
  if (url.empty()) url = "about:blank";
  if (size_t hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  if (url.ends_with("/")) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

bool windowHandler::WillNavigate(const platform::Navigation& navigation) {
  // Frames inside the page navigate without asking the listeners.
  if (!navigation.IsMainFrame) return true;
  std::shared_ptr<htmlDocument> doc = w->html;
  if (navigation.Reload && doc && doc->shown) {
    // A page loaded from a string cannot be reloaded from a URL: load the string again.
    std::weak_ptr<Window> weak = w->shared_from_this();
    // Posted, so that the new load does not start inside the web view's own callback. By then the
    // window may be gone, hence the weak pointer.
    loop().post([weak, doc] {
      auto win = weak.lock();
      // Another load has replaced the document in the meantime, or the native window is gone: the
      // reload is dropped.
      if (!win || win->html != doc || !win->native) return;
      // A new object with shown false is needed; with the old one, the commit would take the page
      // for a different one and forget the string.
      win->html = std::make_shared<htmlDocument>(htmlDocument{doc->html, doc->baseURL, false});
      win->native->LoadHTML(doc->html, doc->baseURL);
    });
    return false;
  }
  if (navigation.Unasked) return true;
  NavigateEvent ev;
  ev.URL = navigation.URL;
  ev.UserInitiated = navigation.UserInitiated;
  // The listeners get a pointer to a local, valid only during this call.
  fire1(w->onWillNavigate, &ev);
  return !ev.DefaultPrevented();
}

void windowHandler::NavigationStarted(const std::string&) {}

void windowHandler::NavigationCommitted(const std::string& url) {
  // Keeps the window alive should a listener below drop its last reference.
  auto self = w->shared_from_this();
  if (std::shared_ptr<htmlDocument> doc = w->html) {
    if (doc->shown) {
      // The string's page was already in place, so this commit is a later page, and a reload must
      // now go to its own address.
      w->html.reset();
    } else if (documentLocation(url) == documentLocation(doc->baseURL)) {
      // This commit is the string's page: an empty baseURL matches "about:blank". A commit for
      // another location leaves the document waiting for its own.
      doc->shown = true;
    }
  }
  // Set before pageCommitted and the listeners, so that both meet the new page's trust and not the
  // previous one's.
  w->trusted = w->isTrusted(url);
  pageCommitted(*w);
  fire1(w->onDidNavigate, url);
}

void windowHandler::LoadFinished() {
  fire(w->onDidFinishLoad);
  // Every finished load is reported above, but readiness to show only while this flag is unset.
  if (!w->readyShow) {
    w->readyShow = true;
    fire(w->onReadyToShow);
  }
}

void windowHandler::LoadFailed(const std::string& url, int64_t code, const std::string& description) {
  LoadError err{url, code, description};
  fire1(w->onDidFailLoad, &err);
}

void windowHandler::TitleChanged(const std::string& title) {
  // An empty title keeps the window's present one, and no listener hears of it.
  if (title.empty()) return;
  TitleEvent ev;
  ev.Title = title;
  fire1(w->onPageTitleUpdated, &ev);
  // native is tested after the listeners, as one of them may have closed the window.
  if (!ev.DefaultPrevented() && w->native) w->setTitle(title);
}

std::shared_ptr<platform::Window> windowHandler::NewWindow(const platform::NewWindowRequest& request) {
  // Without an open handler of the program, web addresses go to the system's browser and no
  // window is made.
  base::Result<base::url::URL> u = base::url::Parse(request.URL);
  // An address of any other scheme, or one that cannot be parsed, is dropped.
  if (u.Ok() && (u->Scheme == "http" || u->Scheme == "https")) {
    std::string url = request.URL;
    // The task owns a copy of the address, as request is only borrowed for this call.
    goTask([url] { (void)Shell.OpenExternal(url); });
  }
  return nullptr;
}

void windowHandler::ClosedByPage() {
  // While its host is alive, a page cannot close the window itself.
  if (w->host.lock()) return;
  (void)w->close();
}

void windowHandler::RenderProcessGone(const std::string& reason) { fire1(w->onRenderGone, reason); }

bool windowHandler::PermissionRequested(const std::vector<std::string>& permissions,
                                        const std::string& origin) {
  std::function<bool(const std::vector<std::string>&, const std::string&)> handler;
  {
    // The lock covers only the copy. The handler runs without it, so it may take the same mutex
    // itself without a deadlock.
    std::lock_guard<std::mutex> lock(w->mu);
    handler = w->permissionHandler;
  }
  if (handler) return handler(permissions, origin);
  // Without a handler, the asking origin decides, not the page in the window, and the kind of
  // permission makes no difference.
  return w->isTrusted(origin);
}

// Downloads and application schemes are served by the web-view hosting code (webschemes.cpp).

}  // namespace kivo
