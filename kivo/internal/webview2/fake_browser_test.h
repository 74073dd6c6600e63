// Fakes of the browser's COM objects for tests: an environment that hands out controllers
// when the test completes their creation, a controller with its web view and settings that
// log what the layer asks of them, and the registered event handlers for the test to fire.
// Methods the layer never calls answer E_NOTIMPL.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kivo/internal/webview2/callback.h"
#include "kivo/internal/webview2/com_windows.h"

namespace kivo::webview2 {

// The override makes the compiler reject a number for which the interface declares no slot.
#define FAKE_SLOT(n) \
  HRESULT STDMETHODCALLTYPE slot##n() override { return E_NOTIMPL; }

// The count starts at 1 and Release only lowers it, never deleting, so a fake can be a local or a
// member of another fake and a test can read refs afterwards. The count is a plain increment, so
// keep a fake on one thread. QueryInterface refuses every id, IUnknown included, unless a derived
// fake overrides it.
template <class I>
struct fakeCOM : I {
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// The cast holds because wchar_t has 16 bits on Windows. The text must end in a zero.
inline std::string narrow(LPCWSTR s) { return fromUTF16(reinterpret_cast<const char16_t*>(s)); }

inline LPWSTR coCopy(const std::string& s) {
  std::u16string u = toUTF16(s);
  // The receiver of a COM string frees it with CoTaskMemFree, so it has to come from the matching
  // allocator. The size is in bytes: "Title" takes (5 + 1) * 2 = 12.
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc((u.size() + 1) * 2));
  std::copy(u.begin(), u.end(), p);
  p[u.size()] = 0;
  return reinterpret_cast<LPWSTR>(p);
}

// Calls a registered callback the way the browser does.
inline int32_t fire(void* handler, uintptr_t a, uintptr_t b) {
  // Both arguments travel as pointer-sized words whose meaning depends on the callback; a
  // controller completion gets the HRESULT in a and the new object in b.
  auto* c = static_cast<callback*>(handler);
  return c->methods->Invoke(c, a, b);
}

struct fakeSettings : fakeCOM<wv2::ICoreWebView2Settings> {
  std::vector<std::string> log;
  FAKE_SLOT(3) FAKE_SLOT(5) FAKE_SLOT(7) FAKE_SLOT(9) FAKE_SLOT(11) FAKE_SLOT(13) FAKE_SLOT(15) FAKE_SLOT(16)
  FAKE_SLOT(17) FAKE_SLOT(19) FAKE_SLOT(20)
  HRESULT put(const char* name, BOOL v) {
    // A BOOL is an int, so it is logged as a number: put("devtools", FALSE) adds "devtools=0".
    log.push_back(fmt::format("{}={}", name, v));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return put("script", v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return put("messages", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override { return put("dialogs", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return put("statusbar", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return put("devtools", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return put("menus", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return put("zoom", v); }
};

// Keeps one callback per event name. Each callback held here has a reference of its own, taken at
// registration and dropped in the destructor, so a test can fire it as long as the web view
// exists.
struct fakeWebView : fakeCOM<wv2::ICoreWebView2> {
  fakeSettings settings;
  std::map<std::string, void*> handlers;  // event name to its callback
  std::vector<std::string> log;
  std::vector<void*> scriptHandlers;
  std::string source;

  HRESULT add(const char* name, void* h, wv2::token* t) {
    handlers[name] = h;
    // The caller may release its own reference as soon as registration returns; without this one
    // the pointer in handlers could dangle by the time the test fires it.
    static_cast<callback*>(h)->methods->AddRef(static_cast<callback*>(h));
    *t = 1;
    return S_OK;
  }
  HRESULT note(std::string line) {
    log.push_back(std::move(line));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** out) override {
    // An interface handed out through an out parameter carries a reference that the caller
    // releases. In a balanced run settings.refs goes from 1 to 2 and back to 1.
    settings.AddRef();
    *out = &settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = coCopy(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override { return note("Navigate " + narrow(uri)); }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override { return note("NavigateToString " + narrow(html)); }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(void* h, wv2::token* t) override { return add("NavigationStarting", h, t); }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(void* h, wv2::token* t) override { return add("ContentLoading", h, t); }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(void* h, wv2::token* t) override { return add("NavigationCompleted", h, t); }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(void* h, wv2::token* t) override { return add("PermissionRequested", h, t); }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(void* h, wv2::token* t) override { return add("ProcessFailed", h, t); }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, void* h) override {
    static_cast<callback*>(h)->methods->AddRef(static_cast<callback*>(h));
    // The completion is kept, not called. The test fires it later with a script id of its choice,
    // in registration order or any other, which lets it place other calls between the request and
    // its answer.
    scriptHandlers.push_back(h);
    return note("AddScript " + narrow(script));
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    return note("RemoveScript " + narrow(id));
  }
  // Reports success but neither keeps nor calls the completion, so whoever waits for the script's
  // result gets none from this fake. CallDevToolsProtocolMethod does the same.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, void*) override { return note("ExecuteScript " + narrow(script)); }
  HRESULT STDMETHODCALLTYPE CapturePreview(int32_t, IStream*, void*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE Reload() override { return note("Reload"); }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(void* h, wv2::token* t) override { return add("WebMessageReceived", h, t); }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR params, void*) override {
    return note("DevTools " + narrow(method) + " " + narrow(params));
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(void* h, wv2::token* t) override { return add("NewWindowRequested", h, t); }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(void* h, wv2::token* t) override { return add("DocumentTitleChanged", h, t); }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override {
    *out = coCopy("Title");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return note("OpenDevToolsWindow"); }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(void* h, wv2::token* t) override { return add("WebResourceRequested", h, t); }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int32_t context) override {
    return note(fmt::format("Filter {} {}", narrow(uri), context));
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(void* h, wv2::token* t) override { return add("WindowCloseRequested", h, t); }
  FAKE_SLOT(8) FAKE_SLOT(10) FAKE_SLOT(11) FAKE_SLOT(12) FAKE_SLOT(13) FAKE_SLOT(14) FAKE_SLOT(16) FAKE_SLOT(17)
  FAKE_SLOT(18) FAKE_SLOT(19) FAKE_SLOT(20) FAKE_SLOT(21) FAKE_SLOT(22) FAKE_SLOT(24) FAKE_SLOT(26) FAKE_SLOT(32)
  FAKE_SLOT(33) FAKE_SLOT(35) FAKE_SLOT(37) FAKE_SLOT(38) FAKE_SLOT(39) FAKE_SLOT(40) FAKE_SLOT(41) FAKE_SLOT(42)
  FAKE_SLOT(43) FAKE_SLOT(45) FAKE_SLOT(47) FAKE_SLOT(49) FAKE_SLOT(50) FAKE_SLOT(52) FAKE_SLOT(53) FAKE_SLOT(54)
  FAKE_SLOT(56) FAKE_SLOT(58) FAKE_SLOT(60)

  ~fakeWebView() {
    // Gives back the references taken in add and AddScriptToExecuteOnDocumentCreated; a callback
    // may go away here if the layer has already released its own.
    for (auto& [name, h] : handlers) static_cast<callback*>(h)->methods->Release(static_cast<callback*>(h));
    for (void* h : scriptHandlers) static_cast<callback*>(h)->methods->Release(static_cast<callback*>(h));
  }
};

// Answers QueryInterface for the interfaces listed, with itself.
template <class I>
struct fakeAnswers : fakeCOM<I> {
  std::vector<Guid> answers;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    for (const Guid& g : answers) {
      // REFIID and Guid are different types, so they are compared as raw bytes, which needs both
      // to have the same layout.
      if (memcmp(&id, &g, sizeof g) == 0) {
        this->AddRef();
        *out = static_cast<I*>(this);
        return S_OK;
      }
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
};

struct fakeController : fakeAnswers<wv2::ICoreWebView2Controller2> {
  // The list is public, so a test can take the second id out to play a controller that lacks the
  // newer interface.
  fakeController() { answers = {wv2::IID_ICoreWebView2Controller, wv2::IID_ICoreWebView2Controller2}; }
  fakeWebView webview;
  std::vector<std::string> log;
  void* accelerators = nullptr;
  HRESULT note(std::string line) {
    log.push_back(std::move(line));
    return S_OK;
  }
  FAKE_SLOT(3) FAKE_SLOT(5) FAKE_SLOT(7) FAKE_SLOT(9) FAKE_SLOT(10) FAKE_SLOT(11) FAKE_SLOT(14) FAKE_SLOT(16)
  FAKE_SLOT(18) FAKE_SLOT(20) FAKE_SLOT(21) FAKE_SLOT(22) FAKE_SLOT(26)
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(wv2::color c) override {
    // Alpha comes first: opaque red is logged as "background 255,255,0,0".
    return note(fmt::format("background {},{},{},{}", c.A, c.R, c.G, c.B));
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override { return note(fmt::format("visible={}", v)); }
  // The rectangle is left out, so the log shows that bounds were set and in what order, but not
  // their values.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return note("bounds"); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double f) override { return note(fmt::format("zoom={}", f)); }
  HRESULT STDMETHODCALLTYPE MoveFocus(int32_t r) override { return note(fmt::format("focus {}", r)); }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void*, wv2::token*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(void*, wv2::token*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(void*, wv2::token*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void* h, wv2::token* t) override {
    // Held until the destructor, as for the web view's events, so the test can fire accelerators
    // after the layer has let go of its own reference.
    static_cast<callback*>(h)->methods->AddRef(static_cast<callback*>(h));
    accelerators = h;
    *t = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return note("moved"); }
  // Only logged: the web view and its callbacks stay usable, so a test can still fire events that
  // arrive after closing.
  HRESULT STDMETHODCALLTYPE Close() override { return note("Close"); }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** out) override {
    // The web view is a member, so the pointer is valid only while this controller exists,
    // whatever the count says.
    webview.AddRef();
    *out = &webview;
    return S_OK;
  }
  ~fakeController() {
    if (accelerators) static_cast<callback*>(accelerators)->methods->Release(static_cast<callback*>(accelerators));
  }
};

// The composition controller of an embedded web view, with its ordinary controller.
struct fakeCompositionController : fakeAnswers<wv2::ICoreWebView2CompositionController2> {
  fakeController controller;
  std::vector<std::string> log;
  IUnknown* target = nullptr;
  fakeCompositionController() { answers = {wv2::IID_ICoreWebView2CompositionController2}; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    // The ordinary controller is a separate object here, so the reference is counted in
    // controller.refs and not in this object's own count.
    if (memcmp(&id, &wv2::IID_ICoreWebView2Controller, sizeof(Guid)) == 0) {
      controller.AddRef();
      *out = static_cast<wv2::ICoreWebView2Controller*>(&controller);
      return S_OK;
    }
    // The qualified name calls the base version directly; an unqualified call would come back to
    // this override without end.
    return fakeAnswers::QueryInterface(id, out);
  }
  FAKE_SLOT(3) FAKE_SLOT(6) FAKE_SLOT(8) FAKE_SLOT(10)
  HRESULT STDMETHODCALLTYPE put_RootVisualTarget(IUnknown* t) override {
    // Kept without a reference, so it serves to check which target was set and must not be used
    // after its owner has released it.
    target = t;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SendMouseInput(int32_t kind, int32_t, UINT32 data, POINT p) override {
    // The key state argument is not logged. Kind 512 with data 0 at 10,20 gives "mouse 0x200 0
    // 10,20".
    log.push_back(fmt::format("mouse {:#x} {} {},{}", kind, data, p.x, p.y));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cursor(HCURSOR* c) override {
    *c = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_CursorChanged(void*, wv2::token*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AutomationProvider(IUnknown** p) override {
    *p = nullptr;
    return E_NOTIMPL;
  }
};

// Splits a creation in two, as the browser does: the create call queues its completion and
// returns, and the test later calls complete or completeComposition. In between the test can close
// the window or start another creation. The two kinds have separate queues, each served oldest
// first.
struct fakeEnvironment : fakeAnswers<wv2::ICoreWebView2Environment3> {
  fakeEnvironment() { answers = {wv2::IID_ICoreWebView2Environment3}; }
  std::vector<void*> pending;  // controller completions not yet called
  std::vector<void*> pendingComposition;
  // A failing value makes both create calls refuse at once. Nothing is queued then, so there is no
  // completion to call for that attempt.
  HRESULT result = S_OK;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(HWND, void* h) override {
    if (FAILED(result)) return result;
    static_cast<callback*>(h)->methods->AddRef(static_cast<callback*>(h));
    pendingComposition.push_back(h);
    return S_OK;
  }
  FAKE_SLOT(8) FAKE_SLOT(10)
  // Completes the oldest composition controller creation.
  void completeComposition(HRESULT hr, wv2::ICoreWebView2CompositionController* c) {
    // The queue must not be empty. The entry is taken off before it is fired, so that a creation
    // started inside the callback joins the queue as a new one.
    void* h = pendingComposition.front();
    pendingComposition.erase(pendingComposition.begin());
    // Going through uint32_t keeps the sign from spreading on 64-bit: E_FAIL is passed as
    // 0x80004005 and not as 0xFFFFFFFF80004005.
    fire(h, static_cast<uint32_t>(hr), reinterpret_cast<uintptr_t>(c));
    // Released only after the call has returned, since this may be the last reference and Invoke
    // runs on the object itself.
    static_cast<callback*>(h)->methods->Release(static_cast<callback*>(h));
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND, void* h) override {
    if (FAILED(result)) return result;
    static_cast<callback*>(h)->methods->AddRef(static_cast<callback*>(h));
    pending.push_back(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      wv2::ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  FAKE_SLOT(5) FAKE_SLOT(6) FAKE_SLOT(7)
  // Completes the oldest creation.
  void complete(HRESULT hr, wv2::ICoreWebView2Controller* c) {
    // Same order as in completeComposition, and again at least one creation must be waiting.
    void* h = pending.front();
    pending.erase(pending.begin());
    // No reference is added for c, as usual for an object passed in: a callback that keeps the
    // controller has to add its own.
    fire(h, static_cast<uint32_t>(hr), reinterpret_cast<uintptr_t>(c));
    static_cast<callback*>(h)->methods->Release(static_cast<callback*>(h));
  }
};

struct fakeMessageArgs : fakeCOM<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
  std::string text;
  bool isString = true;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = nullptr;
    // Plays a page message that is not a string: the caller gets a failure and a null pointer,
    // with nothing to free.
    if (!isString) return E_INVALIDARG;
    *out = coCopy(text);
    return S_OK;
  }
  FAKE_SLOT(3) FAKE_SLOT(4)
};

}  // namespace kivo::webview2
