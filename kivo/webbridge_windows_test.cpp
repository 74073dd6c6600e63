// The page bridge over the Windows backend: a page window of the framework on a real Win32
// window (Wine's null graphics driver in CI) whose browser is answered by fakes of its COM
// objects, so that a call the page posts travels through the backend, the bridge and the
// framework's service, and its reply comes back as a script run in the page.
#include <gmock/gmock.h>

#include <chrono>

#include "kivo/internal/webview2/fake_browser_test.h"
#include "kivo/internal/windows/backend_windows.h"
#include "kivo/internal/windows/window_windows.h"
#include "kivo/test_fixture.h"

namespace kivo {
namespace {

using testing::HasSubstr;

class WindowsPages : public test::Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    win = std::make_shared<windows::Backend>();
    win->envAttempt = [this](const std::string&, const std::string&, webview2::EnvDone done) {
      env.AddRef();
      done(reinterpret_cast<uintptr_t>(&env), std::nullopt);
      return std::optional<base::Error>();
    };
    internal::Reset(win);
  }

  // Runs the main loop until `done` holds; the deadline only keeps a broken build from hanging.
  template <class F>
  bool PumpUntil(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      backend()->Step();
    }
    return true;
  }

  std::string Scripts() {
    std::string all;
    for (const auto& line : controller.webview.log) all += line + "\n";
    return all;
  }

  // The page posts `json` with the window's secret, as the page runtime does.
  void Post(const std::shared_ptr<Window>& w, const std::string& json) {
    webview2::fakeMessageArgs message;
    message.text = w->secret + json;
    webview2::fire(controller.webview.handlers["WebMessageReceived"], 0, reinterpret_cast<uintptr_t>(&message));
  }

  std::shared_ptr<windows::Backend> win;
  webview2::fakeEnvironment env;
  webview2::fakeController controller;
};

TEST_F(WindowsPages, ACallFromThePageIsAnsweredInThePage) {
  RunAndQuit([&] {
    auto w = NewWindow({});
    ASSERT_EQ(env.pending.size(), 1u);
    env.complete(S_OK, &controller);
    // The framework's page scripts reach the browser before any page loads.
    EXPECT_THAT(Scripts(), HasSubstr("(function(__KIVO_CONFIG__){"));

    // The app's own page commits, and so is trusted with the framework's service.
    controller.webview.source = "http://kivo.localhost/";
    webview2::fire(controller.webview.handlers["ContentLoading"], 0, 0);
    Post(w, R"({"t":"call","id":7,"k":"pk","m":"kivo:window.SetTitle","a":["From the page"]})");
    ASSERT_TRUE(PumpUntil([&] { return Scripts().find(R"("id":7)") != std::string::npos; }));
    EXPECT_THAT(Scripts(), HasSubstr(R"({"t":"reply","id":7,"k":"pk","ok":true,"v":null})"));
    auto* native = dynamic_cast<windows::window*>(w->native.get());
    ASSERT_NE(native, nullptr);
    wchar_t title[64] = {};
    GetWindowTextW(native->hwnd, title, 64);
    EXPECT_EQ(std::wstring(title), L"From the page");
    w->Close();
  });
}

}  // namespace
}  // namespace kivo
