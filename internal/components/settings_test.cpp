/*
 * Drives the settings page through a headless window and checks both the settings record and the
 * order of the callbacks. Each test builds a settingsView, hands its build method to a ui::Tester,
 * then clicks and types by accessible label and reads the results from the record, the call log
 * and the accessibility tree. The view must be declared before the tester, since the build lambda
 * refers to it on each pass. The last test compares the drawn page with a stored picture.
 */
#include "internal/components/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "internal/components/theme.h"
#include "kivo/ui/access.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/richtext.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/widgets.h"
#include "testing/golden/golden.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// Holds the record, the props that point into it and the log of callbacks. Don't copy or move one:
// props.Value, DisableChecks and the callbacks' captured this would still refer to the first
// object.
struct settingsView {
  ui::Theme theme = Theme();
  domain::Settings value;
  SettingsProps props;
  std::vector<std::string> calls;

  settingsView() {
    value.Backend = "vulkan";
    value.Verbosity = "Standard";
    value.WebSearchEnabled = true;
    value.SearXNGURL = "http://127.0.0.1:8888";
    props.Value = &value;
    props.Backends = {"vulkan", "cpu"};
    props.DataDir = "/home/ada/.local/share/murlo";
    props.Updates.Version = "0.4.2";
    props.Updates.Enabled = true;
    props.Updates.DisableChecks = &value.DisableUpdateChecks;
    props.OnChange = [this] { calls.push_back("change"); };
    props.OnBackendChange = [this] { calls.push_back("backend"); };
    // Logs the minutes as they stand when the callback runs, so "idle 5" also proves that the
    // record was written before the caller was told.
    props.OnIdleChange = [this] { calls.push_back("idle " + std::to_string(value.IdleUnloadMinutes)); };
    props.OnWebChange = [this] { calls.push_back("web"); };
    props.OnTestSearch = [this] { calls.push_back("test"); };
  }
  void build(const ui::Context& c) {
    WindowFrame(c, theme, false, false, [&] { Settings(c, theme, props); });
  }
};

// The control named label; a static text of the same words (the address's caption) is not one.

// Types text into the idle minutes field and moves the focus away, as a user finishing the
// entry would.
void typeMinutes(ui::Tester& t, const std::string& text) {
  // A failed ASSERT here leaves only this helper; the calling test goes on to its own checks.
  std::optional<ui::Rect> r = t.Find("Idle unload minutes");
  ASSERT_TRUE(r.has_value());
  t.Click(r->X + 8, r->Y + r->H / 2);
  // Selecting everything first makes the typed text replace the old number instead of adding to
  // it.
  t.Key(ui::ModCtrl, ui::KeyA);
  t.Type(text);
  t.Key(0, ui::KeyTab);
}

TEST(SettingsPage, IdleUnloadChoiceAndMinutes) {
  settingsView v;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 720, 1100);
  EXPECT_EQ(t.Node("Idle unload duration")->Value, "Never");
  EXPECT_FALSE(t.HasText("Idle unload minutes"));

  ASSERT_TRUE(t.Click("Idle unload duration"));
  ASSERT_TRUE(t.Click("After"));
  // Zero minutes stands for "Never", so choosing "After" with no earlier number has to store a
  // positive one, here 5.
  EXPECT_EQ(v.value.IdleUnloadMinutes, 5);
  EXPECT_EQ(v.calls, std::vector<std::string>{"idle 5"});
  ASSERT_TRUE(t.HasText("Idle unload minutes"));

  // Fractions end up as whole minutes: 2.5 is stored as 3 and 1.4 as 1. Keep 45 last, because the
  // steps after this loop expect it as the last valid number.
  struct {
    const char* typed;
    int64_t stored;
  } cases[] = {{"2.5", 3}, {"1.4", 1}, {"45", 45}};
  for (const auto& tc : cases) {
    typeMinutes(t, tc.typed);
    EXPECT_EQ(v.value.IdleUnloadMinutes, tc.stored) << tc.typed;
  }
  // Outside the range the field keeps the last valid number.
  for (const char* typed : {"0", "20000"}) {
    // The limits are 1 and 10080. While 20000 is typed, its beginnings 2, 20, 200 and 2000 are in
    // range, yet none of them may remain in the record.
    typeMinutes(t, typed);
    EXPECT_EQ(v.value.IdleUnloadMinutes, 45) << typed;
  }

  // "Never" keeps the minutes for a later "After".
  ASSERT_TRUE(t.Click("Idle unload duration"));
  ASSERT_TRUE(t.Click("Never"));
  EXPECT_EQ(v.value.IdleUnloadMinutes, 0);
  EXPECT_FALSE(t.HasText("Idle unload minutes"));
  ASSERT_TRUE(t.Click("Idle unload duration"));
  ASSERT_TRUE(t.Click("After"));
  // The stored minutes were 0 just before this, so 45 has to be remembered apart from that field;
  // a fresh start would give 5 again.
  EXPECT_EQ(v.value.IdleUnloadMinutes, 45);
}

TEST(SettingsPage, StoredIdleValuesRenderWithoutChangingTheSettings) {
  // Zero and below read as "Never", anything above as "After". The largest int64 and 20000 exceed
  // the field's maximum, and merely showing them must not clamp the stored value.
  struct {
    int64_t minutes;
    const char* choice;
  } cases[] = {{30, "After"}, {-7, "Never"}, {std::numeric_limits<int64_t>::max(), "After"}, {20000, "After"}};
  for (const auto& tc : cases) {
    settingsView v;
    v.value.IdleUnloadMinutes = tc.minutes;
    const domain::Settings before = v.value;
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 720, 1100);
    // Forces a further frame, so that a write made only on a later pass is caught too.
    t.rt().requestFrame();
    t.settle();
    EXPECT_EQ(t.Node("Idle unload duration")->Value, tc.choice) << tc.minutes;
    EXPECT_EQ(t.HasText("Idle unload minutes"), std::string(tc.choice) == "After") << tc.minutes;
    EXPECT_EQ(v.value, before) << tc.minutes;
    EXPECT_TRUE(v.calls.empty()) << tc.minutes;
  }
}

TEST(SettingsPage, BusyDisablesTheBackendAndSearchControlsOnly) {
  // The pass with busy off shows that the controls are disabled by the flag and not for some other
  // reason.
  for (bool busy : {false, true}) {
    settingsView v;
    v.props.Busy = busy;
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 720, 1100);
    for (const char* label : {"Compute backend", "Enable web search", "SearXNG address", "Test search connection"})
      EXPECT_EQ(t.Disabled(label), busy) << label;
    for (const char* label : {"Idle unload duration", "Response verbosity"}) EXPECT_EQ(t.Disabled(label), false) << label;
  }
}

TEST(SettingsPage, TheRuntimeDropdownsLineUp) {
  settingsView v;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 720, 1100);
  auto backend = t.Find("Compute backend"), idle = t.Find("Idle unload duration");
  ASSERT_TRUE(backend && idle);
  EXPECT_EQ(backend->X, idle->X);
}

TEST(SettingsPage, ControlsEditTheRecordThenNotify) {
  settingsView v;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 720, 1100);
  // The back end reads as its display name and is stored by its own name.
  EXPECT_TRUE(t.HasText("Vulkan"));
  ASSERT_TRUE(t.Click("Compute backend"));
  ASSERT_TRUE(t.Click("CPU"));
  EXPECT_EQ(v.value.Backend, "cpu");
  ASSERT_TRUE(t.Click("Response verbosity"));
  ASSERT_TRUE(t.Click("Detailed"));
  EXPECT_EQ(v.value.Verbosity, "Detailed");
  const ui::accessNode* address = t.Node("SearXNG address");
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->Role, ui::RoleTextField - 2);
  // Bounds holds x, y, width and height, so this clicks 8 px in from the left edge at half height.
  t.Click(static_cast<float>(address->Bounds[0] + 8), static_cast<float>(address->Bounds[1] + address->Bounds[3] / 2));
  t.Key(ui::ModCtrl, ui::KeyA);
  t.Type("x");
  EXPECT_EQ(v.value.SearXNGURL, "x");
  ASSERT_TRUE(t.Click("Test search connection"));
  ASSERT_TRUE(t.Click("Enable web search"));
  EXPECT_FALSE(v.value.WebSearchEnabled);
  // The first "web" comes from typing the address, the second from switching web search off;
  // selecting the text with Ctrl+A logs nothing.
  EXPECT_EQ(v.calls, (std::vector<std::string>{"backend", "change", "web", "test", "web"}));
  for (const char* hidden : {"SearXNG address", "Test search connection"}) EXPECT_FALSE(t.HasText(hidden)) << hidden;
}

TEST(SettingsPage, SearchProbeStatesAndTheModelLink) {
  struct {
    bool checking;
    std::string status, repo;
    const char* button;
  } cases[] = {{true, "", "", "Testing…"}, {false, "Connected to SearXNG.", "acme/tiny-GGUF", "Test connection"}};
  for (const auto& tc : cases) {
    settingsView v;
    v.props.SearchChecking = tc.checking;
    v.props.SearchStatus = tc.status;
    v.props.Model.Repo = tc.repo;
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 720, 1100);
    EXPECT_TRUE(t.HasText(tc.button));
    EXPECT_EQ(t.Disabled("Test search connection"), tc.checking);
    if (!tc.status.empty()) {
      EXPECT_TRUE(t.HasText(tc.status));
    }
    const ui::accessNode* link = t.Node("Model card and license ↗");
    EXPECT_EQ(link != nullptr, !tc.repo.empty());
    if (link != nullptr) {
      EXPECT_EQ(link->Role, ui::RoleLink - 2);
      // As wide as its words, so that its focus ring frames them, not the whole column.
      ui::Span words;
      words.Text = "Model card and license ↗";
      words.Size = 12;
      float natural = 0;
      // Measuring needs a Context, which a build pass provides, so a second small tester runs just
      // to get the width. The text and size must match the link's own.
      ui::Tester m([&](const ui::Context& c) { natural = ui::MeasureText(c, {words}, 0).first; }, 100, 100);
      EXPECT_NEAR(link->Bounds[2], natural, 1);
    }
  }
}

TEST(SettingsPageGolden, Page) {
  settingsView v;
  v.value.IdleUnloadMinutes = 30;
  v.props.SearchStatus = "Connected to SearXNG.";
  v.props.Model.Repo = "acme/tiny-GGUF";
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 720, 1000);
  // A fixed clock keeps anything drawn by time the same on every run. It is set before the new
  // frame is requested, so the captured image already uses it.
  t.rt().clock = [] { return ui::Time{} + std::chrono::hours(1); };
  t.rt().requestFrame();
  t.settle();
  ui::RGBAImage img = t.Image();
  testing_golden::ExpectGoldenNear(
      testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/settings_page.png"), TEST_BINARY_DIR,
      static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix, 8, 0.005);
}

}  // namespace
}  // namespace murlo::components
