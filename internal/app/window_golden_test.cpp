// Pictures of the whole window as the snapshot draws it from saved states: each case saves a
// small state into a fresh data folder, runs the program's snapshot mode on it and compares
// the picture with its golden (KIVO_UPDATE_GOLDEN=1 rewrites them; look before committing).
#include <gtest/gtest.h>

#include <functional>

#include "base/os/files.h"
#include "base/os/platform.h"
#include "base/png/png.h"
#include "internal/app/desktop.h"
#include "internal/app/run.h"
#include "internal/app/testenv_test.h"
#include "testing/golden/golden.h"

namespace murlo::app {
namespace {

// A fixed moment, so that nothing in a picture depends on the day the test runs.
base::Time fixtureTime() { return *base::Time::ParseRFC3339("2026-03-02T10:00:00Z"); }

domain::Conversation& addChat(desktop& d, const std::string& title, std::vector<domain::Message> messages) {
  domain::Conversation c = domain::NewConversation(d.state.Settings.SelectedModel);
  c.Title = title;
  c.Updated = fixtureTime();
  c.Messages = std::move(messages);
  d.state.Chats.insert(d.state.Chats.begin(), c);
  return d.state.Chats.front();
}

domain::Message message(const std::string& role, const std::string& content) {
  domain::Message m;
  m.Role = role;
  m.Content = content;
  m.CreatedAt = fixtureTime();
  return m;
}

struct windowCase {
  const char* name;
  // Fills the saved state (it is saved afterwards); may be empty.
  std::function<void(desktop&)> state;
  // Changes the controller of the snapshot run (what is not saved: open menus); may be empty.
  std::function<void(desktop&)> live;
};

void expectWindow(const windowCase& c) {
  SCOPED_TRACE(c.name);
  testing_support::TempDir dir;
  if (c.state) {
    std::unique_ptr<desktop> d = *newDesktop(dir.Path());
    c.state(*d);
    d->save();
    d->shutdown();
  }
  Options o;
  o.DataDir = dir.Path();
  o.Snapshot = dir.Join("window.png");
  runHooks hooks;
  hooks.out = [](std::string_view) {};
  hooks.configure = c.live;
  base::Status s = runWith(o, hooks);
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(testing_golden::ReadPNG(o.Snapshot, &w, &h, &rgba));
  testing_golden::ExpectGoldenNear(std::string(TEST_SOURCE_DIR) + "/testdata/window_" + c.name + ".png",
                                   TEST_BINARY_DIR, w, h, rgba, 48, 0.01);
}

TEST(WindowGolden, SavedStates) {
  if (base::os::kWindows) GTEST_SKIP() << "the pictures are drawn with the Linux text engine's fonts";
  const windowCase cases[] = {
      {"first_start", nullptr, nullptr},
      {"sidebar_collapsed",
       [](desktop& d) {
         d.state.Settings.SidebarCollapsed = true;
         domain::Conversation& chat =
             addChat(d, "Packing list", {message("user", "What should I pack?"), message("assistant", "A rain jacket.")});
         d.state.Settings.ActiveChat = chat.ID;
       },
       nullptr},
  };
  for (const windowCase& c : cases) expectWindow(c);
}

}  // namespace
}  // namespace murlo::app
