/*
 * Drives one WebView2 control for a window, from asynchronous creation through event wiring to
 * shutdown. createWebView asks for a controller, whose arrival leads to setUp, which takes the web
 * view from it and registers the event handlers; these pass what happens to the page object, its
 * handler or the host and carry the answers back to the runtime. Operations such as LoadURL and
 * CapturePage go through page_->withWebViewOr. Callbacks hold only a weak pointer, so the browser
 * must be owned by a shared_ptr, and a callback that comes after its end finds nothing to act on.
 */
#include "kivo/internal/webview2/browser_windows.h"

#include <fmt/format.h>

#include "kivo/internal/webview2/callback.h"
#include "kivo/internal/webview2/scheme_windows.h"

namespace kivo::webview2 {

namespace {

const Guid kControllerCompleted = wv2::IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
constexpr int32_t kMoveFocusProgrammatic = 0;
constexpr int32_t kCapturePNG = 0;

// Callback arguments arrive as pointer-sized words. Cutting to 32 bits before the signed cast
// makes a failure such as 0x80004005 negative on 64-bit systems too, which the "< 0" tests rely
// on.
int32_t codeOf(uintptr_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word)); }

std::wstring wide(std::string_view s) {
  std::u16string u = toUTF16(s);
  // Copies unit by unit, which is enough because wchar_t is a 16-bit UTF-16 unit on Windows.
  return std::wstring(u.begin(), u.end());
}

std::string textOf(uintptr_t wideString) {
  return fromUTF16(reinterpret_cast<const char16_t*>(wideString));
}

// Asks `p` for interface `id`; null when it does not offer it.
template <class T>
T* ask(IUnknown* p, const Guid& id) {
  // QueryInterface adds a reference, so the caller has to release a non-null result; most callers
  // do so by putting it straight into an owned.
  void* out = nullptr;
  if (p == nullptr || FAILED(p->QueryInterface(wv2::iid(id), &out))) return nullptr;
  return static_cast<T*>(out);
}

// Takes over one COM reference and releases it at the end of the scope. Braces around a pointer
// adopt it without adding a reference, and &x.p serves as the out parameter of a getter. It must
// not be copied, as both copies would release the same reference.
template <class T>
struct owned {
  T* p = nullptr;
  ~owned() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace

// Collects the paths of the files that a page posted along with a message. A runtime without the
// newer interface, or a message without objects, gives an empty list. Objects that are not files,
// or that have no path, are left out, so positions in the result need not match those in the
// message.
std::vector<std::string> postedFiles(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  std::vector<std::string> files;
  owned<wv2::ICoreWebView2WebMessageReceivedEventArgs2> args2{
      ask<wv2::ICoreWebView2WebMessageReceivedEventArgs2>(args, wv2::IID_ICoreWebView2WebMessageReceivedEventArgs2)};
  if (!args2) return files;
  owned<wv2::ICoreWebView2ObjectCollectionView> objects;
  if (FAILED(args2->get_AdditionalObjects(&objects.p)) || !objects) return files;
  UINT32 count = 0;
  if (FAILED(objects->get_Count(&count))) return files;
  for (UINT32 i = 0; i < count; ++i) {
    owned<IUnknown> value;
    if (FAILED(objects->GetValueAtIndex(i, &value.p)) || !value) continue;
    owned<wv2::ICoreWebView2File> file{ask<wv2::ICoreWebView2File>(value.p, wv2::IID_ICoreWebView2File)};
    if (!file) continue;
    wv2::coString path;
    if (SUCCEEDED(file->get_Path(&path.p)) && path.p && *path.p) files.push_back(path.text());
  }
  return files;
}

// Returns -1 when the runtime does not offer the kind, so callers must treat that value as
// unknown.
int32_t navigationKind(wv2::ICoreWebView2NavigationStartingEventArgs* args) {
  owned<wv2::ICoreWebView2NavigationStartingEventArgs3> args3{
      ask<wv2::ICoreWebView2NavigationStartingEventArgs3>(args, wv2::IID_ICoreWebView2NavigationStartingEventArgs3)};
  int32_t kind = -1;
  if (!args3 || FAILED(args3->get_NavigationKind(&kind))) return -1;
  return kind;
}

// Works only on a stream that is backed by an HGLOBAL, as CreateStreamOnHGlobal makes it. The
// handle still belongs to the stream and is not freed here; the bytes are copied so that they
// outlive the stream. Failure gives an empty string.
std::string hglobalBytes(IStream* stream) {
  HGLOBAL mem = nullptr;
  if (FAILED(GetHGlobalFromStream(stream, &mem)) || mem == nullptr) return "";
  SIZE_T size = GlobalSize(mem);
  void* p = GlobalLock(mem);
  if (p == nullptr) return "";
  std::string bytes(static_cast<const char*>(p), size);
  GlobalUnlock(mem);
  return bytes;
}

// options may be null. When given, it is read again in setUp, after the controller has arrived, so
// it has to live at least that long.
browser::browser(std::shared_ptr<page> p, const platform::WindowOptions* options, browserHost* host,
                 environment* env)
    : page_(std::move(p)), options_(options), host_(host), env_(env) {
  if (options_) scripts_ = options_->UserScripts;
}

browser::~browser() { close(); }

// ---- Creation ----

void browser::createWebView() {
  if (page_->closed) return;
  // An environment that failed to start is reported to the page as final here, without going
  // through creationFailed and its retry.
  if (env_->envErr) {
    page_->webViewFailed(*env_->envErr);
    return;
  }
  auto* environment = reinterpret_cast<wv2::ICoreWebView2Environment*>(env_->env);
  if (environment == nullptr) return;  // not settled: window creation queues this call
  // Creation finishes later, when the window may already be gone. A weak pointer keeps the pending
  // callback from holding the browser alive.
  std::weak_ptr<browser> weak = weak_from_this();
  HRESULT hr = withCallback(
      kControllerCompleted,
      [weak](uintptr_t code, uintptr_t created) -> int32_t {
        auto* arrived = reinterpret_cast<IUnknown*>(created);
        auto self = weak.lock();
        // The controller may arrive after the window was closed or while it is being destroyed. It
        // must then be shut down rather than wired up, or a browser would keep running without a
        // window.
        if (!self || self->page_->closed || self->page_->destroying || self->host_->hostClosed()) {
          // Arrived for a window that is gone.
          if (self && arrived) {
            self->host_->closeArrived(arrived);
          } else if (arrived) {
            // With the browser object gone there is no host to ask, so the controller is closed
            // directly.
            owned<wv2::ICoreWebView2Controller> c{ask<wv2::ICoreWebView2Controller>(arrived, wv2::IID_ICoreWebView2Controller)};
            if (c) c->Close();
          }
          return S_OK;
        }
        int32_t hr = codeOf(code);
        wv2::ICoreWebView2Controller* controller = nullptr;
        // wire may also return null. creationFailed then runs although the code itself reports
        // success, so hr can be zero or positive there.
        if (hr >= 0 && arrived) controller = self->host_->wire(arrived);
        if (controller) {
          self->setUp(controller);
        } else {
          self->creationFailed(hr);
        }
        return S_OK;
      },
      [&](callback* cb) -> int32_t { return host_->createController(environment, cb); });
  // Covers a request that was refused at once; failures reported later come through the callback
  // above.
  if (hr < 0) creationFailed(hr);
}

// The page decides whether another attempt is worthwhile: a delay means the host schedules one,
// and no delay ends it here.
void browser::creationFailed(HRESULT hr) {
  if (auto delay = page_->creationFailed(hr)) host_->scheduleRetry(*delay);
}

// Registers fn for an event of the base web view interface, given the matching add_ method. The
// wrapper drops events once the page is closed, so fn may use page_ and webview_ without testing
// that again. Events of other interfaces do not fit the member pointer type and are registered by
// hand in setUp with the same guard.
template <class Fn>
void browser::on(HRESULT (STDMETHODCALLTYPE wv2::ICoreWebView2::*add)(void*, wv2::token*), Fn fn) {
  std::weak_ptr<browser> weak = weak_from_this();
  withCallback(wv2::IID_AnyHandler,
               [weak, fn](uintptr_t, uintptr_t args) -> int32_t {
                 if (auto self = weak.lock(); self && !self->page_->closed) fn(*self, args);
                 return S_OK;
               },
               [&](callback* cb) -> int32_t {
                 wv2::token t = 0;  // the handlers stay for the web view's lifetime
                 return (webview_->*add)(cb, &t);
               });
}

// Takes over the controller's reference, which close() releases. Handlers, filters and user
// scripts are requested before the host hears setUpDone, so a navigation started from there
// already meets them.
void browser::setUp(wv2::ICoreWebView2Controller* controller) {
  controller_ = controller;
  if (FAILED(controller_->get_CoreWebView2(&webview_)) || webview_ == nullptr) {
    page_->webViewFailed(base::Error("kivo: the WebView2 controller has no web view"));
    return;
  }
  // Settings are optional: without them the web view runs with its defaults, and close() and
  // setUserAgent cope with the null pointer.
  if (FAILED(webview_->get_Settings(&settings_))) settings_ = nullptr;
  if (settings_) {
    settings_->put_IsScriptEnabled(TRUE);
    settings_->put_IsWebMessageEnabled(TRUE);
    settings_->put_AreDefaultScriptDialogsEnabled(TRUE);
    settings_->put_IsStatusBarEnabled(FALSE);
    settings_->put_AreDevToolsEnabled(page_->devToolsOption ? TRUE : FALSE);
    settings_->put_AreDefaultContextMenusEnabled(TRUE);
    settings_->put_IsZoomControlEnabled(TRUE);
  }
  if (options_ && !options_->UserAgent.empty()) setUserAgent(options_->UserAgent);
  host_->applyBackground();
  // Scripts act on documents created after their registration, so this has to precede the first
  // navigation.
  addUserScripts();

  using W = wv2::ICoreWebView2;
  on(&W::add_NavigationStarting, [](browser& b, uintptr_t a) {
    b.navigationStarting(reinterpret_cast<wv2::ICoreWebView2NavigationStartingEventArgs*>(a));
  });
  // ContentLoading comes after the source has changed, so URL() already gives the address of the
  // new document.
  on(&W::add_ContentLoading, [](browser& b, uintptr_t) { b.page_->handler->NavigationCommitted(b.URL()); });
  on(&W::add_NavigationCompleted, [](browser& b, uintptr_t a) {
    b.navigationCompleted(reinterpret_cast<wv2::ICoreWebView2NavigationCompletedEventArgs*>(a));
  });
  on(&W::add_DocumentTitleChanged, [](browser& b, uintptr_t) {
    wv2::coString title;
    if (SUCCEEDED(b.webview_->get_DocumentTitle(&title.p))) b.page_->handler->TitleChanged(title.text());
  });
  on(&W::add_WebMessageReceived, [](browser& b, uintptr_t a) {
    b.webMessage(reinterpret_cast<wv2::ICoreWebView2WebMessageReceivedEventArgs*>(a));
  });
  on(&W::add_NewWindowRequested, [](browser& b, uintptr_t a) {
    b.newWindowRequested(reinterpret_cast<wv2::ICoreWebView2NewWindowRequestedEventArgs*>(a));
  });
  on(&W::add_PermissionRequested, [](browser& b, uintptr_t a) {
    b.permissionRequested(reinterpret_cast<wv2::ICoreWebView2PermissionRequestedEventArgs*>(a));
  });
  // Downloads are announced only by this later interface. On a runtime without it the step is
  // skipped and downloads keep the runtime's own handling. w4 is needed just for the registration
  // and is released after it.
  if (owned<wv2::ICoreWebView2_4> w4{ask<wv2::ICoreWebView2_4>(webview_, wv2::IID_ICoreWebView2_4)}) {
    std::weak_ptr<browser> weak = weak_from_this();
    withCallback(wv2::IID_AnyHandler,
                 [weak](uintptr_t, uintptr_t a) -> int32_t {
                   if (auto self = weak.lock(); self && !self->page_->closed) {
                     self->downloadStarting(reinterpret_cast<wv2::ICoreWebView2DownloadStartingEventArgs*>(a));
                   }
                   return S_OK;
                 },
                 [&](callback* cb) -> int32_t {
                   wv2::token t = 0;
                   return w4->add_DownloadStarting(cb, &t);
                 });
  }
  on(&W::add_WindowCloseRequested, [](browser& b, uintptr_t) { b.page_->handler->ClosedByPage(); });
  on(&W::add_ProcessFailed, [](browser& b, uintptr_t a) {
    int32_t kind = -1;
    if (SUCCEEDED(reinterpret_cast<wv2::ICoreWebView2ProcessFailedEventArgs*>(a)->get_ProcessFailedKind(&kind))) {
      b.page_->processFailed(kind);
    }
  });
  on(&W::add_WebResourceRequested, [](browser& b, uintptr_t a) {
    resourceRequested(b.page_, reinterpret_cast<wv2::ICoreWebView2Environment*>(b.env_->env),
                      reinterpret_cast<wv2::ICoreWebView2WebResourceRequestedEventArgs*>(a));
  });
  // WebResourceRequested is raised only for addresses that match a filter, so without these the
  // handler above would not see the app's own schemes.
  for (const auto& scheme : page_->schemes) addFilter(schemeFilter(scheme));
  {
    // Key events come from the controller, not the web view. They matter because keys pressed
    // while the page has the focus do not reach the host window's own key handling.
    std::weak_ptr<browser> weak = weak_from_this();
    withCallback(wv2::IID_AnyHandler,
                 [weak](uintptr_t, uintptr_t a) -> int32_t {
                   if (auto self = weak.lock(); self && !self->page_->closed) {
                     self->acceleratorKeyPressed(reinterpret_cast<wv2::ICoreWebView2AcceleratorKeyPressedEventArgs*>(a));
                   }
                   return S_OK;
                 },
                 [&](callback* cb) -> int32_t {
                   wv2::token t = 0;
                   return controller_->add_AcceleratorKeyPressed(cb, &t);
                 });
  }
  // When place returns false, showing the web view and sizing it to the window falls to this code.
  if (!host_->place(controller_)) {
    controller_->put_IsVisible(TRUE);
    resizeWebView();
  }
  host_->layoutCaption();
  // Zero counts as unset, and 1 is the normal size already, so neither needs a call.
  if (options_ && options_->Zoom > 0 && options_->Zoom != 1) SetZoom(options_->Zoom);
  std::string scheme = host_->themeSource();
  // The value goes into the JSON below without escaping, so only the two known words or nothing
  // may pass.
  if (scheme != "dark" && scheme != "light") scheme.clear();
  devtools("Emulation.setEmulatedMedia",
           fmt::format(R"({{"features":[{{"name":"prefers-color-scheme","value":"{}"}}]}})", scheme), nullptr);
  // The window may have received the focus before the web view existed; it is handed on now, since
  // the earlier focus() call had no controller to pass it to.
  if (host_->focused()) controller_->MoveFocus(kMoveFocusProgrammatic);
  host_->setUpDone();
}

// Fills the whole client area. Calls before the controller has arrived do nothing, because setUp
// sizes the web view itself when the host does not place it.
void browser::resizeWebView() {
  if (controller_ == nullptr) return;
  RECT r{};
  GetClientRect(host_->hwnd(), &r);
  controller_->put_Bounds(r);
}

// The runtime does not notice by itself that the parent window has moved, and some of its dialogs
// and accessibility positions depend on knowing.
void browser::parentMoved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void browser::focus() {
  if (controller_) controller_->MoveFocus(kMoveFocusProgrammatic);
}

// May run twice, once explicitly and again from the destructor. The pointers are cleared so that
// nothing is released a second time, but page_->close() is called both times and has to tolerate
// it.
void browser::close() {
  // Set first, so that event handlers triggered by the steps below return early.
  page_->closed = true;
  page_->close();
  // Close shuts the browser down and must come before the last references are dropped.
  if (controller_) controller_->Close();
  if (settings_) settings_->Release();
  if (webview_) webview_->Release();
  if (controller_) controller_->Release();
  settings_ = nullptr;
  webview_ = nullptr;
  controller_ = nullptr;
}

// Does nothing before setUp has run. Filters are added to those already present, and LoadHTML uses
// this for its own address.
void browser::addFilter(const std::string& pattern) {
  if (webview_) webview_->AddWebResourceRequestedFilter(wide(pattern).c_str(), kResourceContextAll);
}

void browser::setUserAgent(const std::string& agent) {
  // settings_ may be null, in which case ask returns null and the default agent stays, as it does
  // on a runtime without this interface.
  owned<wv2::ICoreWebView2Settings2> s2{ask<wv2::ICoreWebView2Settings2>(settings_, wv2::IID_ICoreWebView2Settings2)};
  if (s2) s2->put_UserAgent(wide(agent).c_str());
}

// Registration is asynchronous: each script's id arrives in a callback, and the page keeps it for
// a later removal. The title bar script goes last, into a local copy only, so scripts_ holds
// nothing but the caller's scripts.
void browser::addUserScripts() {
  std::vector<platform::UserScript> scripts = scripts_;
  if (std::string title = host_->titleBarScript(); !title.empty()) scripts.push_back({title, false, false});
  // Marks which set of scripts these registrations belong to, as the set may be replaced before
  // the ids arrive.
  int64_t gen = page_->scriptGen;
  std::weak_ptr<browser> weak = weak_from_this();
  for (const auto& s : scripts) {
    withCallback(wv2::IID_AnyHandler,
                 [weak, gen](uintptr_t code, uintptr_t id) -> int32_t {
                   auto self = weak.lock();
                   if (codeOf(code) < 0 || id == 0 || !self || self->page_->closed || !self->webview_) return S_OK;
                   std::string text = textOf(id);
                   // A false result means that the page did not accept the id for this generation,
                   // so the script is taken out again; otherwise a replaced script would go on
                   // running in new documents.
                   if (!self->page_->scriptRegistered(gen, text)) {
                     self->webview_->RemoveScriptToExecuteOnDocumentCreated(wide(text).c_str());
                   }
                   return S_OK;
                 },
                 [&](callback* cb) -> int32_t {
                   return webview_->AddScriptToExecuteOnDocumentCreated(wide(userScriptText(s)).c_str(), cb);
                 });
  }
}

// ---- Events ----

void browser::navigationStarting(wv2::ICoreWebView2NavigationStartingEventArgs* args) {
  wv2::coString uri;
  args->get_Uri(&uri.p);
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  if (!page_->navigationStarting(uri.text(), user != FALSE, navigationKind(args))) args->put_Cancel(TRUE);
}

void browser::navigationCompleted(wv2::ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL ok = FALSE;
  args->get_IsSuccess(&ok);
  int32_t status = 0;
  // The error status and the address are looked up only for a failure; success reports 0 and an
  // empty address.
  if (!ok) args->get_WebErrorStatus(&status);
  page_->navigationCompleted(ok != FALSE, status, ok ? "" : URL());
}

void browser::webMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  wv2::coString text;
  // This call fails when the page posted something other than a string. The page object still
  // hears of it, as a message without text.
  if (FAILED(args->TryGetWebMessageAsString(&text.p))) {
    page_->pageMessage(std::nullopt, {});
    return;
  }
  page_->pageMessage(text.text(), postedFiles(args));
}

void browser::newWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);  // the browser never opens a window of its own
  wv2::coString uri;
  args->get_Uri(&uri.p);
  std::optional<platform::Size> size;
  // Size and position stay unset unless the opener asked for them, so the receiver can tell "not
  // given" from zero.
  std::optional<platform::Point> position;
  owned<wv2::ICoreWebView2WindowFeatures> features;
  if (SUCCEEDED(args->get_WindowFeatures(&features.p)) && features) {
    BOOL has = FALSE;
    if (SUCCEEDED(features->get_HasSize(&has)) && has) {
      UINT32 w = 0, h = 0;
      features->get_Width(&w);
      features->get_Height(&h);
      size = platform::Size{w, h};
    }
    if (SUCCEEDED(features->get_HasPosition(&has)) && has) {
      UINT32 x = 0, y = 0;
      features->get_Left(&x);
      features->get_Top(&y);
      position = platform::Point{x, y};
    }
  }
  platform::NewWindowRequest req = page_->newWindowRequest(uri.text(), size, position);
  // The handler may decline by returning no window, and then nothing opens. The address loaded is
  // the one in the page's request object, not the raw one read above.
  if (auto w = page_->handler->NewWindow(req)) host_->loadInto(w, req.URL);
}

void browser::permissionRequested(wv2::ICoreWebView2PermissionRequestedEventArgs* args) {
  int32_t kind = -1;
  if (FAILED(args->get_PermissionKind(&kind))) return;
  wv2::coString uri;
  args->get_Uri(&uri.p);
  // Without an answer the state is left untouched, and the runtime goes on with its default
  // behaviour for the request.
  if (auto state = page_->permissionRequested(kind, uri.text())) args->put_State(*state);
}

// Asks the page where a download should go, then follows its progress. Handled hides the runtime's
// own download display and is independent of cancelling, so it is set first and applies to both
// outcomes.
void browser::downloadStarting(wv2::ICoreWebView2DownloadStartingEventArgs* args) {
  owned<wv2::ICoreWebView2DownloadOperation> op;
  if (FAILED(args->get_DownloadOperation(&op.p)) || !op) return;
  wv2::coString uri, proposed;
  op->get_Uri(&uri.p);
  args->get_ResultFilePath(&proposed.p);
  std::string url = uri.text();
  downloadDecision d = page_->downloadStarting(url, proposed.text());
  if (d.handled) args->put_Handled(TRUE);
  if (d.cancel) {
    args->put_Cancel(TRUE);
    return;
  }
  args->put_ResultFilePath(wide(d.path).c_str());
  std::weak_ptr<browser> weak = weak_from_this();
  std::string path = d.path;
  // The handler reads the operation from the sender argument instead of capturing op, whose
  // reference ends with this method. url and path are captured because the page is told about each
  // change by these two.
  withCallback(wv2::IID_AnyHandler,
               [weak, url, path](uintptr_t sender, uintptr_t) -> int32_t {
                 auto self = weak.lock();
                 if (!self) return S_OK;
                 auto* operation = reinterpret_cast<wv2::ICoreWebView2DownloadOperation*>(sender);
                 int32_t state = 0, reason = 0;
                 if (FAILED(operation->get_State(&state))) return S_OK;
                 // A reason is meaningful only for an interrupted download; in other states it is
                 // passed as 0.
                 if (state == kDownloadInterrupted) operation->get_InterruptReason(&reason);
                 self->page_->downloadStateChanged(url, path, state, reason);
                 return S_OK;
               },
               [&](callback* cb) -> int32_t {
                 wv2::token t = 0;
                 return op->add_StateChanged(cb, &t);
               });
}

void browser::acceleratorKeyPressed(wv2::ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  int32_t kind = -1;
  if (FAILED(args->get_KeyEventKind(&kind)) || (kind != 0 && kind != 2)) return;  // key down, system key down
  UINT key = 0;
  if (FAILED(args->get_VirtualKey(&key))) return;
  // Marking the key as handled keeps it from the web page. Keys the host has no use for go on to
  // the page as usual.
  if (host_->runAccelerator(key)) args->put_Handled(TRUE);
}

// ---- Operations ----

void browser::Eval(std::string_view script) {
  // The text is copied because the view may no longer be valid when the action runs; LoadURL and
  // LoadHTML do the same.
  std::string s(script);
  std::weak_ptr<browser> weak = weak_from_this();
  page_->withWebViewOr(
      [weak, s] {
        // No completion handler is passed, so the script's result and errors are dropped.
        if (auto self = weak.lock(); self && self->webview_) self->webview_->ExecuteScript(wide(s).c_str(), nullptr);
      },
      nullptr);
}

void browser::LoadURL(std::string_view url) {
  std::string u(url);
  std::weak_ptr<browser> weak = weak_from_this();
  page_->withWebViewOr(
      [weak, u] {
        auto self = weak.lock();
        if (!self || !self->webview_) return;
        // The address is translated inside the action, so the page's record of the load is made
        // when the navigation really starts.
        self->webview_->Navigate(wide(self->page_->loadURL(u)).c_str());
      },
      nullptr);
}

// The page chooses between two ways: handing the text directly to the web view, or navigating to
// an address whose request is then answered through WebResourceRequested.
void browser::LoadHTML(std::string_view html, std::string_view baseURL) {
  std::string h(html), base(baseURL);
  std::weak_ptr<browser> weak = weak_from_this();
  page_->withWebViewOr(
      [weak, h, base] {
        auto self = weak.lock();
        if (!self || !self->webview_) return;
        htmlNavigation nav = self->page_->loadHTML(h, base);
        if (nav.toString) {
          self->webview_->NavigateToString(wide(h).c_str());
          return;
        }
        // The filter must be in place before Navigate, or the request for this address would not
        // reach the handler.
        if (nav.addFilter) self->addFilter(nav.url);
        self->webview_->Navigate(wide(nav.url).c_str());
      },
      nullptr);
}

void browser::OpenDevTools() {
  // Repeats the limit set in setUp, so that neither the user nor the program opens the tools when
  // the option is off.
  if (!page_->devToolsOption) return;
  std::weak_ptr<browser> weak = weak_from_this();
  page_->withWebViewOr(
      [weak] {
        auto self = weak.lock();
        if (!self || !self->webview_) return;
        self->webview_->OpenDevToolsWindow();
        self->page_->devTools = true;
      },
      nullptr);
}

void browser::Reload(bool hard) {
  std::weak_ptr<browser> weak = weak_from_this();
  page_->withWebViewOr(
      [weak, hard] {
        auto self = weak.lock();
        if (!self || !self->webview_) return;
        if (hard) {
          // The plain Reload call respects the cache and has no switch for it, so a hard reload
          // goes through the DevTools protocol.
          self->devtools("Page.reload", R"({"ignoreCache":true})", nullptr);
        } else {
          self->webview_->Reload();
        }
      },
      nullptr);
}

// Replaces the whole set. Documents that are already loaded keep what they ran; the new scripts
// take effect from the next document on.
void browser::SetUserScripts(const std::vector<platform::UserScript>& scripts) {
  if (page_->closed) return;
  scripts_ = scripts;
  if (webview_ == nullptr) return;  // a web view made later registers them during setup
  // The old ids have to be collected before addUserScripts reads the generation. Registrations
  // whose ids are still on their way are dealt with in its callback.
  for (const auto& id : page_->replaceScripts()) webview_->RemoveScriptToExecuteOnDocumentCreated(wide(id).c_str());
  addUserScripts();
}

void browser::SetZoom(double factor) {
  // Recorded at once, so the page knows the wanted zoom even while there is no controller to apply
  // it to.
  page_->zoom = factor;
  std::weak_ptr<browser> weak = weak_from_this();
  page_->withWebViewOr(
      [weak, factor] {
        if (auto self = weak.lock(); self && self->controller_) self->controller_->put_ZoomFactor(factor);
      },
      nullptr);
}

std::string browser::URL() {
  if (webview_ == nullptr) return "";
  wv2::coString source;
  if (FAILED(webview_->get_Source(&source.p))) return "";
  return page_->appURL(source.text());
}

// Sends a DevTools protocol command with params as JSON text. done may be null; otherwise it gets
// the JSON answer or an error. It is filed with the page under a number, and the completion
// handler carries that number instead of the function itself.
void browser::devtools(std::string_view method, std::string_view params, CallDone done) {
  if (webview_ == nullptr) {
    if (done) done("", ErrWindowDestroyed);
    return;
  }
  // Filed before the command is sent, so the completion handler can already name the call.
  int64_t n = page_->fileCall(std::move(done));
  std::string name(method);
  std::weak_ptr<browser> weak = weak_from_this();
  HRESULT hr = withCallback(
      wv2::IID_AnyHandler,
      [weak, n, name](uintptr_t code, uintptr_t json) -> int32_t {
        if (auto self = weak.lock()) self->page_->devtoolsDone(n, name, codeOf(code), codeOf(code) < 0 ? "" : textOf(json));
        return S_OK;
      },
      [&](callback* cb) -> int32_t {
        return webview_->CallDevToolsProtocolMethod(wide(name).c_str(), wide(params).c_str(), cb);
      });
  if (hr < 0) {
    // The command was refused at once. Taking the call out of the file before running it keeps it
    // from being answered a second time, and a null result means there is nobody to tell.
    if (CallDone filed = page_->takeCall(n)) filed("", hresultError(name, hr));
  }
}

void browser::CapturePage(platform::CaptureDone done) {
  // Several functions below may have to report, yet done can be moved only once, so they share it.
  auto shared = std::make_shared<platform::CaptureDone>(std::move(done));
  std::weak_ptr<browser> weak = weak_from_this();
  page_->withWebViewOr(
      [weak, shared] {
        auto self = weak.lock();
        if (!self || !self->webview_) return;
        IStream* stream = nullptr;
        // TRUE ties the memory to the stream: it is freed with the last Release, so the bytes must
        // be copied out before that.
        HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
        if (FAILED(hr)) {
          (*shared)(hresultError("CreateStreamOnHGlobal", hr));
          return;
        }
        // This function runs only if the page ends the call by itself, so it reports an error in
        // every case. A finished capture is taken out of the file first and reports through done
        // directly.
        int64_t n = self->page_->fileCall([shared](std::string, std::optional<base::Error> err) {
          (*shared)(err ? *err : ErrWindowDestroyed);
        });
        hr = withCallback(
            wv2::IID_AnyHandler,
            [weak, shared, n, stream](uintptr_t code, uintptr_t) -> int32_t {
              auto self = weak.lock();
              CallDone filed = self ? self->page_->takeCall(n) : nullptr;
              // An empty result means that the call was already answered elsewhere. The picture is
              // then dropped, but the stream still has to be released.
              if (filed) {
                if (codeOf(code) < 0) {
                  (*shared)(hresultError("CapturePreview", codeOf(code)));
                } else {
                  (*shared)(hglobalBytes(stream));
                }
              }
              stream->Release();
              return S_OK;
            },
            [&](callback* cb) -> int32_t { return self->webview_->CapturePreview(kCapturePNG, stream, cb); });
        if (FAILED(hr)) {
          // The call is taken out unused, so that the page cannot report it again later. Stream
          // and error are dealt with here, on the understanding that a failed start does not also
          // run the completion handler.
          self->page_->takeCall(n);
          stream->Release();
          (*shared)(hresultError("CapturePreview", hr));
        }
      },
      [shared](const base::Error& err) { (*shared)(err); });
}

}  // namespace kivo::webview2
