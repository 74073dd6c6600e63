// Test support of the framework's tests: a fresh framework on a headless backend for every
// test, running the application on the test's (main) thread, and a small stand-in for window
// content that records what the window asks of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/os/env.h"
#include "base/os/files.h"
#include "kivo/app.h"
#include "kivo/internal/platform/headless.h"
#include "kivo/mainloop.h"
#include "kivo/modules.h"
#include "kivo/window.h"

namespace kivo::test {

class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"KIVO_LOCALE", "KIVO_DIRECTION", "KIVO_GENERATE", "KIVO_ENV"}) {
      (void)base::os::Unsetenv(name);
    }
    headless = std::make_shared<platform::Headless>();
    internal::Reset(headless);
    // The child of a death test runs this again and dies before TearDown: it takes the folder
    // of the test that started it, which that test removes, instead of leaving one behind.
    const char* parent = std::getenv(kDirVariable);
    if (parent != nullptr && *parent != '\0') {
      dir = parent;
    } else {
      base::Result<std::string> tmp = base::os::MkdirTemp(base::os::TempDir(), "kivo-test-");
      ASSERT_TRUE(tmp.Ok());
      dir = *tmp;
      ownsDir = true;
      ASSERT_TRUE(base::os::Setenv(kDirVariable, dir).Ok());
    }
    App.SetPath("userData", dir);
    App.SetName("KivoTest");
  }

  void TearDown() override {
    internal::Reset(std::make_shared<platform::Headless>());
    if (ownsDir) {
      (void)base::os::Unsetenv(kDirVariable);
      (void)base::os::RemoveAll(dir);
    }
  }

  // Runs the application on this thread; `ready` runs once it is ready. The test quits it.
  base::Status RunApp(std::function<void()> ready) {
    App.WhenReady(std::move(ready));
    return App.Run();
  }

  // Runs `body` when ready, then quits.
  void RunAndQuit(std::function<void()> body) {
    ASSERT_TRUE(RunApp([&] {
                  body();
                  App.Quit();
                }).Ok());
  }

  platform::HeadlessWindow& nativeOf(const std::shared_ptr<Window>& w) {
    return static_cast<platform::HeadlessWindow&>(*w->native);
  }

  std::shared_ptr<platform::Headless> headless;
  std::string dir;

 private:
  static constexpr const char* kDirVariable = "KIVO_TEST_USER_DATA";
  bool ownsDir = false;
};

// Window content that records the window's calls.
class FakeContent : public Content {
 public:
  std::shared_ptr<surface::Conn> conn;
  int changed = 0;
  int detached = 0;
  int themeChanges = 0;
  int localeChanges = 0;
  int devToolsToggles = 0;
  std::vector<platform::SurfaceEvent> events;
  // Whether the content takes an event; none taken by default.
  std::function<bool(const platform::SurfaceEvent&)> takes;
  surface::CapturedFrame frame;

  void AttachContent(std::shared_ptr<surface::Conn> c) override {
    conn = c;
    c->Changed = [this] { changed++; };
    c->Event = [this](const platform::SurfaceEvent& ev) {
      events.push_back(ev);
      return takes ? takes(ev) : false;
    };
    c->ThemeChanged = [this] { themeChanges++; };
    c->LocaleChanged = [this] { localeChanges++; };
    c->Capture = [this] { return frame; };
    c->ToggleDevTools = [this] { devToolsToggles++; };
    c->Detach = [this] { detached++; };
    c->Surface->RequestFrame();
  }

  std::vector<platform::SurfaceEventKind> kinds() const {
    std::vector<platform::SurfaceEventKind> out;
    for (const auto& ev : events) out.push_back(ev.Kind);
    return out;
  }
};

}  // namespace kivo::test
