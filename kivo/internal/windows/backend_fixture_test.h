// The backend test fixture shared by the test files of the package: one backend for the
// whole program, as in the application, recorders of what the application and window handlers
// hear, and helpers that open windows and pump the queue.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivo/internal/windows/backend_windows.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows::test {

// Counts or lists the application events the tests ask about and ignores the others.
struct appRecorder : platform::AppHandler {
  void Dispatch() override {
    // Counted before the callback runs, so onDispatch sees the current call included.
    dispatches++;
    if (onDispatch) onDispatch();
  }
  void DisplaysChanged() override {}
  void HotkeyPressed(int64_t id) override { hotkeys.push_back(id); }
  void LocaleChanged() override { locale++; }
  void MenuItemClicked(int64_t) override {}
  void NetworkChanged(platform::NetworkStatus) override {}
  void NotificationClicked(const std::string&) override {}
  void PowerEvent(const std::string& name) override { power.push_back(name); }
  void Ready() override { ready++; }
  void Terminating() override { terminating++; }
  void ThemeChanged() override { theme++; }

  std::function<void()> onDispatch;
  int dispatches = 0, ready = 0, locale = 0, terminating = 0, theme = 0;
  std::vector<int64_t> hotkeys;
  std::vector<std::string> power;
};

// Window state changes go into calls as words, in the order they came, so a test can compare whole
// sequences. Surface events and page messages have lists of their own, and resizes are just
// counted.
struct windowRecorder : platform::WindowHandler {
  void Blurred() override {}
  void Closed() override { calls.push_back("closed"); }
  void ClosedByPage() override {}
  void DownloadFinished(const std::string&, const std::string&,
                        const std::optional<base::Error>&) override {}
  std::string DownloadStarted(const std::string&, const std::string&) override { return {}; }
  void EnteredFullScreen() override { calls.push_back("fullscreen"); }
  void Focused() override {}
  void LeftFullScreen() override { calls.push_back("windowed"); }
  void LoadFailed(const std::string&, int64_t, const std::string&) override {}
  void LoadFinished() override {}
  void Maximized() override { calls.push_back("maximized"); }
  void MenuItemClicked(int64_t id) override { calls.push_back("clicked " + std::to_string(id)); }
  void Message(const std::string& text) override { messages.push_back(text); }
  void Minimized() override { calls.push_back("minimized"); }
  void Moved() override {}
  void NavigationCommitted(const std::string&) override {}
  void NavigationStarted(const std::string&) override {}
  std::shared_ptr<platform::Window> NewWindow(const platform::NewWindowRequest&) override {
    return nullptr;
  }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override {
    return false;
  }
  void RenderProcessGone(const std::string&) override {}
  void Resized() override { resized++; }
  void Restored() override { calls.push_back("restored"); }
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(platform::SchemeRequest*) override {}
  bool ShouldClose() override {
    // Noted before the answer, so a refused close leaves its mark as well.
    calls.push_back("should-close");
    return allowClose;
  }
  bool SurfaceEvent(const platform::SurfaceEvent& e) override {
    events.push_back(e);
    // With takeKeys set, key presses are reported as handled; events of other kinds are recorded
    // but not claimed.
    return takeKeys && e.Kind == platform::KeyDown;
  }
  void TitleBarChanged() override {}
  void TitleChanged(const std::string&) override {}
  void Unmaximized() override { calls.push_back("unmaximized"); }
  bool WillNavigate(const platform::Navigation&) override { return true; }

  // The events of one kind received so far.
  std::vector<platform::SurfaceEvent> of(platform::SurfaceEventKind kind) const {
    std::vector<platform::SurfaceEvent> out;
    for (const auto& e : events) {
      if (e.Kind == kind) out.push_back(e);
    }
    return out;
  }

  bool allowClose = true;
  bool takeKeys = false;
  int resized = 0;
  std::vector<std::string> calls;
  std::vector<std::string> messages;  // from the page
  std::vector<platform::SurfaceEvent> events;
};

// One backend for the whole program, as in the application.
class BackendTest : public ::testing::Test {
 protected:
  // Every suite built on this fixture shares the one backend.
  static void SetUpTestSuite() {
    // GoogleTest calls this once for each suite, while the backend is shared by them all, so later
    // suites find it made.
    if (backend != nullptr) return;
    backend = new Backend();
    // The backend is given the address of app, which is why app is static and not a member of one
    // test.
    base::Status st = backend->Init(&app, platform::AppOptions{});
    ASSERT_TRUE(st.Ok()) << st.Err().Text();
  }

  // Assigns over the recorder instead of making a new one, so the address the backend holds stays
  // good. Counters, lists and onDispatch are all cleared.
  void SetUp() override { app = appRecorder{}; }

  // Handles what is queued now, without waiting.
  static void pump() {
    MSG msg;
    // Messages posted while others are being handled are taken in the same call; it returns once
    // the queue is empty.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // Opens a window and returns it as the concrete type, so that tests can reach its internals. On
  // failure the test is marked failed and null comes back, which the caller has to check.
  static std::shared_ptr<window> open(platform::WindowOptions& o, windowRecorder& h) {
    base::Result<std::shared_ptr<platform::Window>> made = backend->NewWindow(&o, &h);
    // EXPECT, since ASSERT can't be used in a function that returns a value. The inner test keeps
    // Err() from being called on a success.
    EXPECT_TRUE(made.Ok()) << (made.Ok() ? "" : made.Err().Text());
    if (!made.Ok()) return nullptr;
    return std::dynamic_pointer_cast<window>(*made);
  }

  // A 400 by 300 surface window with all its window abilities on; tests switch off what they need
  // to.
  static platform::WindowOptions surfaceOptions() {
    platform::WindowOptions o;
    o.Title = "test";
    o.Width = 400;
    o.Height = 300;
    o.Resizable = o.Minimizable = o.Maximizable = o.Closable = o.Movable = true;
    o.Surface = true;
    return o;
  }

  // Inline, so the test files that include this header share one object instead of defining it
  // several times.
  inline static Backend* backend = nullptr;
  inline static appRecorder app;
};

}  // namespace kivo::windows::test
