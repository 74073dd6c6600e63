// The backend object, its main-thread loop and the application window, the window classes
// and the shared window procedure, and the package identity of the executable.
#include "kivo/internal/windows/backend_windows.h"

#include <shobjidl.h>

#include "base/log.h"
#include "kivo/internal/webview2/environment_windows.h"
#include "kivo/internal/windows/backend.h"
#include "kivo/internal/windows/caption_windows.h"
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/settings.h"
#include "kivo/internal/windows/settings_windows.h"
#include "kivo/internal/windows/surface_windows.h"
#include "kivo/internal/windows/transfer_formats_windows.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {

// Defined with the composition device.
base::Result<std::shared_ptr<CompositionDevice>> newCompositionDevice(HWND appHwnd);

namespace {

// The thread that started the process is the main thread: the framework pins its main task
// to it for the life of the process. Recorded while the program starts, before main.
const DWORD mainThreadId = GetCurrentThreadId();

// The way from the window procedure, which gets nothing but a handle, to the backend. Set by Init,
// cleared by the destructor.
std::atomic<Backend*> currentBackend{nullptr};

// The text of a system error code, as the system words it.
std::string systemErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its address through the cast
  // pointer, so it must go back with LocalFree. IGNORE_INSERTS leaves placeholders such as %1 as
  // they are, since there are no arguments for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n != 0 && buf != nullptr) {
    text = wstr(buf);
    // System messages end in a line break, which would split the error text they are put into.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  if (buf != nullptr) LocalFree(buf);
  // A code the system has no text for still says something: 1234 gives "error 1234".
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

// Common controls version 6 for the rest of the process, from the manifest shell32 carries;
// failures leave the default controls.
void activateCommonControls() {
  using CreateFn = HANDLE(WINAPI*)(const ACTCTXW*);
  using ActivateFn = BOOL(WINAPI*)(HANDLE, ULONG_PTR*);
  auto create = bindProc<CreateFn>(L"kernel32.dll", "CreateActCtxW");
  auto activate = bindProc<ActivateFn>(L"kernel32.dll", "ActivateActCtx");
  if (!create || !activate) return;
  std::wstring shell32 = systemDirectory() + L"\\shell32.dll";
  ACTCTXW ctx{};
  ctx.cbSize = sizeof ctx;
  ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID | ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID;
  ctx.lpSource = shell32.c_str();
  ctx.lpAssemblyDirectory = systemDirectory().c_str();
  ctx.lpResourceName = MAKEINTRESOURCEW(124);
  HANDLE h = create(&ctx);
  if (h == INVALID_HANDLE_VALUE) return;
  ULONG_PTR cookie = 0;
  activate(h, &cookie);  // never deactivated
}

}  // namespace

// ---- Services ----

class Backend::appController final : public platform::AppController {
 public:
  explicit appController(Backend* b) : b_(b) {}
  base::Status ClearRecentDocuments() override { return clearRecentDocuments(*b_); }
  std::optional<platform::PackageInfo> Package() override {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    // A path that doesn't fit is cut and the buffer's size returned, here 1040. That counts as no
    // package, since a cut path would name another file.
    if (n == 0 || n >= std::size(path)) return std::nullopt;
    return packageOf(std::wstring(path, n));
  }
  std::vector<std::string> PreferredLanguages() override { return preferredLanguages(); }
  platform::Region Region() override { return region(); }
  std::optional<std::string> SavedLocale() override { return std::nullopt; }
  void SetDockMenu(const platform::Menu*) override {}
  void SetLanguages(const std::vector<std::string>& list, bool) override { setLanguages(*b_, list); }

 private:
  Backend* b_;
};

class Backend::themeService final : public platform::Theme {
 public:
  explicit themeService(Backend* b) : b_(b) {}
  platform::FontRendering FontRendering() override { return {}; }
  bool IsDark() override { return b_->isDark(); }
  platform::Preferences Preferences() override { return preferences(); }
  void SetSource(std::string_view source) override {
    b_->themeSource = std::string(source);
    b_->applyTheme();
  }
  std::string UIFont() override { return {}; }

 private:
  Backend* b_;
};

class Backend::shellService final : public platform::Shell {
 public:
  base::Status OpenExternal(std::string_view url) override { return shellExecute("open", url, ""); }
};

class Backend::screenService final : public platform::Screen {
 public:
  std::vector<platform::Display> Displays() override { return displays(); }
};

// ---- The backend ----

Backend::Backend()
    : app_(std::make_unique<appController>(this)),
      theme_(std::make_unique<themeService>(this)),
      shell_(std::make_unique<shellService>()),
      screen_(std::make_unique<screenService>()) {
  envAttempt = webview2::createEnvironmentWith;
  // The hidden cookie web view closes on a later turn of the loop, outside the browser's
  // callback that asked for it, once some page window is ready.
  cookies.postClose = [this] {
    // No window, no post: before Init there is no loop to close the view on.
    if (appHwnd != nullptr) PostMessageW(appHwnd, msgCloseCookieView, 0, 0);
  };
  cookies.pageWindowReady = [this] { return anyPageReady(*this); };
}

Backend::~Backend() {
  Backend* self = this;
  // Clears the pointer only if it still names this backend, so one that was initialised later
  // stays current. self is a copy because a failed exchange writes the value it found into it.
  currentBackend.compare_exchange_strong(self, nullptr);
}

Backend* Backend::current() { return currentBackend.load(); }

platform::AppController* Backend::App() { return app_.get(); }
platform::Clipboard* Backend::Clipboard() { return clipboardService(*this); }
platform::Dialogs* Backend::Dialogs() { return dialogsService(*this); }
platform::Screen* Backend::Screen() { return screen_.get(); }
platform::Shell* Backend::Shell() { return shell_.get(); }
platform::Theme* Backend::Theme() { return theme_.get(); }

void Backend::PopupMenu(const platform::Menu* menu, platform::Window* w, const platform::Point* at) {
  popupMenu(*this, menu, w, at);
}
void Backend::SetApplicationMenu(const platform::Menu* menu) { setApplicationMenu(*this, menu); }
void Backend::UpdateMenuItem(const platform::MenuItem* item) { updateMenuItem(*this, item); }

bool Backend::IsMainThread() const { return GetCurrentThreadId() == mainThreadId; }

// Registers the classes once per process and remembers the outcome, because registering a name a
// second time fails. Later calls return the first result, error included. The first class that
// fails ends the loop.
base::Status registerWindowClasses() {
  static bool attempted = false;
  static std::optional<base::Error> failed;
  if (attempted) {
    if (failed) return *failed;
    return {};
  }
  attempted = true;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HCURSOR arrow = LoadCursorW(nullptr, wideResource(IDC_ARROW));
  HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  // The classes share one procedure and differ in style. CS_DBLCLKS is what makes Windows send
  // double-click messages to the caption; CS_DROPSHADOW draws the flyout's shadow.
  struct {
    const wchar_t* name;
    UINT style;
  } classes[] = {
      {L"KivoApp", CS_HREDRAW | CS_VREDRAW},
      {L"KivoWindow", CS_HREDRAW | CS_VREDRAW},
      {L"KivoCaption", CS_DBLCLKS},
      {L"KivoFlyoutShadow", CS_DROPSHADOW | CS_HREDRAW | CS_VREDRAW},
  };
  for (const auto& c : classes) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = c.style;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hIconSm = icon;
    wc.hCursor = arrow;
    wc.lpszClassName = c.name;
    if (RegisterClassExW(&wc) == 0) {
      failed = base::Error("kivo: cannot register the window class: " +
                           systemErrorText(GetLastError()));
      return *failed;
    }
  }
  return {};
}

HWND Backend::createWindow(DWORD exStyle, const wchar_t* cls, const std::wstring& title,
                           DWORD style, int x, int y, int w, int h, HWND parent) {
  return CreateWindowExW(exStyle, cls, title.c_str(), style, x, y, w, h, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// Prepares the process and the hidden application window, to which the other methods post their
// messages. The order matters: the DPI awareness has to be set before the first window exists, and
// the classes registered before createWindow names one. The handler is kept as a plain pointer and
// must outlive its use here.
base::Status Backend::Init(platform::AppHandler* handler, const platform::AppOptions& options) {
  h = handler;
  name = options.Name;
  // Set before any window is made, since CreateWindowExW calls the window procedure before it
  // returns. appHwnd is still null then, so those first messages match no window and go to the
  // default procedure.
  currentBackend.store(this);
  // A single-threaded apartment, which WebView2 and OLE drag and drop require of the thread that
  // uses them.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  using AwarenessFn = BOOL(WINAPI*)(HANDLE);
  static const auto setAwareness =
      bindProc<AwarenessFn>(L"user32.dll", "SetProcessDpiAwarenessContext");
  if (setAwareness) setAwareness(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));
  static const bool activated = [] {
    activateCommonControls();
    return true;
  }();
  (void)activated;
  (void)htmlFormatID();
  (void)pngFormatID();
  BASE_TRY(registerWindowClasses());
  // A repeated Init keeps the window it has.
  if (appHwnd == nullptr) {
    appHwnd = createWindow(0, L"KivoApp", L"", 0, 0, 0, 0, 0, nullptr);
    if (appHwnd == nullptr) return base::Error("kivo: cannot create the application window");
  }
  // The system picks these numbers at run time, so they can't be case labels; appMessage compares
  // them after its switch. 0 means that registration failed.
  taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  taskbarButtonCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");
  HWND app = appHwnd;
  // The composer reaches the system through these functions alone. Its delay is a timer on the
  // application window, whose WM_TIMER calls Recompose; setting it again replaces the pending one,
  // as the id is the same. The handle is captured by value, so the functions don't depend on this
  // object.
  composer_ = std::make_unique<Composer>(CompositionHost{
      [app] { return newCompositionDevice(app); },
      [app](std::chrono::milliseconds delay) {
        ::SetTimer(app, kRecomposeTimer, static_cast<UINT>(delay.count()), nullptr);
      },
      [app] { ::KillTimer(app, kRecomposeTimer); },
      [] { return Clock::now(); },
      [](const std::string& line) { base::Log(line); },
  });
  applyMenuTheme(*this);
  initDropTarget();
  return {};
}

base::Status Backend::Run() {
  running = true;
  // Posted, not called, so the handler's Ready runs inside the loop, when messages are already
  // being handled.
  PostMessageW(appHwnd, msgStart, 0, 0);
  MSG msg;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // 0 is WM_QUIT and -1 an error. Testing for zero alone would spin on the error with a message
    // that was never filled in.
    if (got == 0 || got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  running = false;
  return {};
}

// Ends the loop of the calling thread, so it has to be called on the main thread.
void Backend::Quit() { PostQuitMessage(0); }

// Asks for one Dispatch on the main thread. Calls are merged: three signals before the loop gets
// to the message find the flag at 1 after the first, and one message is posted.
void Backend::Signal() {
  if (appHwnd == nullptr) return;
  uint32_t expected = 0;
  if (signaled.compare_exchange_strong(expected, 1)) PostMessageW(appHwnd, msgDispatch, 0, 0);
}

void Backend::Wake() {
  // The message does nothing when handled; its arrival is what ends the wait in Step.
  if (appHwnd != nullptr) PostMessageW(appHwnd, msgWake, 0, 0);
}

// One turn of a nested loop: waits up to 500 ms for something to arrive, then handles all that is
// queued. The time limit lets the caller look at its own condition again even when nothing comes.
void Backend::Step() {
  // MWMO_INPUTAVAILABLE makes the wait return for messages that were already seen but left in the
  // queue; without it they could sit there until the time is up.
  MsgWaitForMultipleObjectsEx(0, nullptr, 500, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Put back for the outer loop, which must still end.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Turns the framework's pointer into a shared one, or null when it is null, of another type,
// closed or another backend's. The map must also hold this very object, because Windows reuses
// handles and the entry could belong to a newer window. The pointer is read, so it must be null or
// alive.
std::shared_ptr<window> Backend::windowOf(platform::Window* pw) {
  auto* w = dynamic_cast<window*>(pw);
  if (w == nullptr || w->closed || w->b != this) return nullptr;
  auto it = windows.find(w->hwnd);
  if (it == windows.end() || it->second.get() != w) return nullptr;
  return it->second;
}

// Handles messages of the application window. A value is the final answer; nullopt passes the
// message on to the default procedure, also where it was acted upon here.
std::optional<LRESULT> Backend::appMessage(UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case msgDispatch:
      // Cleared before Dispatch, so a Signal that comes during it posts a new message. Cleared
      // afterwards, that signal would be lost.
      signaled.exchange(0);
      if (h) h->Dispatch();
      return 0;
    case msgWake:
      return 0;
    case msgTray:
      // The event is in the low 16 bits: 0x00010205 gives 0x0205.
      trayMessage(*this, w, static_cast<uint32_t>(l & 0xFFFF));
      return 0;
    case msgStart:
      if (h) h->Ready();
      return 0;
    case msgDeviceRemoved:
      // The composer compares the handle's value before it is closed, since a closed value can be
      // given out again.
      if (composer_) composer_->DeviceRemoved(static_cast<uintptr_t>(w));
      if (w != 0) CloseHandle(reinterpret_cast<HANDLE>(w));
      return 0;
    case msgNetworkChanged:
      if (h) h->NetworkChanged(networkStatus());
      return 0;
    case msgCloseCookieView:
      cookies.closeCookieViewNow();
      return 0;
    case WM_QUERYENDSESSION:
      // Agrees to the end of the session; whether it really ends comes with WM_ENDSESSION.
      return 1;
    case WM_ENDSESSION:
      // w is zero when the session's end was called off, and then nothing is terminating.
      if (w && h) h->Terminating();
      return 0;
    case WM_SETTINGCHANGE: {
      // The area's name comes as a pointer that may be null; that case reads as an empty name.
      std::string area = l != 0 ? wstr(reinterpret_cast<const wchar_t*>(l)) : std::string();
      switch (settingChange(static_cast<uint64_t>(w), area)) {
        case SettingChange::Theme:
          // Applied first, so the handler already finds the new theme in force.
          applyTheme();
          if (h) h->ThemeChanged();
          break;
        case SettingChange::Locale:
          if (h) h->LocaleChanged();
          break;
        case SettingChange::Preferences:
          // Reported as a theme change too, but with no theme to apply again.
          if (h) h->ThemeChanged();
          break;
        case SettingChange::None:
          break;
      }
      return std::nullopt;
    }
    case WM_DISPLAYCHANGE:
      if (h) h->DisplaysChanged();
      return std::nullopt;
    case WM_TIMER:
      if (w == kRecomposeTimer) {
        if (composer_) composer_->Recompose();
        return 0;
      }
      return std::nullopt;
    case WM_POWERBROADCAST:
    case WM_WTSSESSION_CHANGE:
      powerMessage(m, w);
      return std::nullopt;
    case WM_HOTKEY:
      if (h) h->HotkeyPressed(static_cast<int64_t>(w));
      return 0;
    default:
      break;
  }
  // Explorer sends this when it makes a new taskbar, for example after a restart, and tray icons
  // put on the old one are gone.
  if (taskbarCreated != 0 && m == taskbarCreated) {
    trayTaskbarCreated(*this);
    return 0;
  }
  return std::nullopt;
}

void Backend::powerMessage(UINT m, WPARAM w) {
  // Power events are dropped until someone has asked for them.
  if (!watchingPower || h == nullptr) return;
  if (m == WM_POWERBROADCAST) {
    if (w == PBT_APMSUSPEND) h->PowerEvent("suspend");
    // The automatic kind comes with each wake-up; the other resume message follows only when a
    // user is there, so reacting to both would report twice.
    if (w == PBT_APMRESUMEAUTOMATIC) h->PowerEvent("resume");
  } else if (m == WM_WTSSESSION_CHANGE) {
    if (w == 7) h->PowerEvent("lock-screen");    // WTS_SESSION_LOCK
    if (w == 8) h->PowerEvent("unlock-screen");  // WTS_SESSION_UNLOCK
  }
}

// Made on first use and kept. A failure is remembered as well, so later calls return null without
// trying again.
ITaskbarList3* Backend::taskbar() {
  if (taskbarList != nullptr || taskbarFailed) return taskbarList;
  ITaskbarList3* list = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ITaskbarList3, reinterpret_cast<void**>(&list));
  if (FAILED(hr) || list == nullptr) {
    taskbarFailed = true;
    return nullptr;
  }
  // The taskbar object must be initialised before its other methods are used; one that fails is
  // given back at once.
  if (FAILED(list->HrInit())) {
    list->Release();
    taskbarFailed = true;
    return nullptr;
  }
  taskbarList = list;
  return taskbarList;
}

// ---- The window procedure ----

LRESULT CALLBACK windowProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  Backend* b = Backend::current();
  // Before Init, and after the backend is gone, windows get the default behaviour.
  if (b == nullptr) return DefWindowProcW(hwnd, m, w, l);
  std::optional<LRESULT> r;
  // A handle found in none of the maps leaves r empty and falls through to the default procedure,
  // as happens to messages sent while a window is still being created.
  if (hwnd == b->appHwnd) {
    r = b->appMessage(m, w, l);
  } else if (auto it = b->windows.find(hwnd); it != b->windows.end()) {
    std::shared_ptr<window> keep = it->second;  // alive even if the message closes it
    r = keep->message(m, w, l);
  } else if (auto c = b->captions.find(hwnd); c != b->captions.end()) {
    // Holds the caption's window, not the caption, so closing the window from its caption can't
    // free it in the middle of the call.
    std::shared_ptr<window> keep = c->second->w->shared_from_this();
    r = c->second->message(hwnd, m, w, l);
  } else if (auto s = b->surfaces.find(hwnd); s != b->surfaces.end()) {
    std::shared_ptr<surface> keep = s->second;
    r = keep->message(m, w, l);
  }
  if (r) return *r;
  return DefWindowProcW(hwnd, m, w, l);
}

// ---- Package identity ----

std::optional<platform::PackageInfo> packageOf(const std::wstring& executable) {
  using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  static const auto sizeOf = bindProc<SizeFn>(L"version.dll", "GetFileVersionInfoSizeW");
  static const auto infoOf = bindProc<InfoFn>(L"version.dll", "GetFileVersionInfoW");
  static const auto query = bindProc<QueryFn>(L"version.dll", "VerQueryValueW");
  // Without version.dll's functions the executable simply has no package identity.
  if (!sizeOf || !infoOf || !query) return std::nullopt;
  DWORD handle = 0;
  DWORD size = sizeOf(executable.c_str(), &handle);
  // Size 0 means that the file has no version resource or can't be read.
  if (size == 0) return std::nullopt;
  std::vector<uint8_t> data(size);
  if (!infoOf(executable.c_str(), 0, size, data.data())) return std::nullopt;
  // Used when the resource lists no translation of its own.
  std::wstring language = L"040904b0";
  void* value = nullptr;
  UINT length = 0;
  // The list holds pairs of 16-bit numbers, so 4 bytes are the least that make one. The first pair
  // is used: 0x0409 and 0x04b0 give "040904b0", eight digits that fit buf with room for the
  // terminator.
  if (query(data.data(), L"\\VarFileInfo\\Translation", &value, &length) && value != nullptr &&
      length >= 4) {
    const auto* pair = static_cast<const uint16_t*>(value);
    wchar_t buf[16];
    swprintf(buf, 16, L"%04x%04x", pair[0], pair[1]);
    language = buf;
  }
  // Reads one string of that language, under a path such as \StringFileInfo\040904b0\ProductName.
  // v points into data, which must outlive the call. A missing or empty entry gives an empty
  // string.
  auto read = [&](const wchar_t* key) {
    std::wstring path = L"\\StringFileInfo\\" + language + L"\\" + key;
    void* v = nullptr;
    UINT n = 0;
    if (!query(data.data(), path.c_str(), &v, &n) || v == nullptr || n == 0) return std::string();
    return wstr(static_cast<const wchar_t*>(v));
  };
  platform::PackageInfo info{read(L"ProductName"), read(L"ProductVersion"), read(L"KivoIdentifier")};
  // The identifier decides: without it there is no package, while a missing name or version is
  // just left empty.
  if (info.Identifier.empty()) return std::nullopt;
  return info;
}

std::shared_ptr<platform::Backend> NewBackend() { return std::make_shared<Backend>(); }

}  // namespace kivo::windows
