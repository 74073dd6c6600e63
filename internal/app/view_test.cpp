// The window composition: the sidebar's reveal and width, the main panel's card, the
// window-wide shortcuts, the memory warning dialog, and the snapshot.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/sha256.h"
#include "base/png/png.h"
#include "internal/app/desktop.h"
#include "internal/app/run.h"
#include "internal/app/testenv_test.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "testing/wine.h"

namespace murlo::app {
namespace {

namespace ui = kivo::ui;
using testing::AddChat;
using testing::CataloguedModel;
using testing::Controller;

// The controller's view in a headless window of the product's size.
std::unique_ptr<ui::Tester> windowOf(desktop& d) {
  return std::make_unique<ui::Tester>([&d](const ui::Context& ctx) { d.view(ctx); }, kWindowWidth, kWindowHeight);
}

TEST(Composition, TheSidebarWidthAndThePanelFollowTheSettings) {
  struct {
    const char* name;
    int64_t saved;
    bool collapsed;
    float viewport;  // width of the sidebar viewport; 0: not shown
    float margin;    // of the main panel, right, bottom and left
  } cases[] = {
      {"unset", 0, false, 248, 0},     {"too narrow", 150, false, 200, 0}, {"too wide", 500, false, 400, 0},
      {"in range", 300, false, 300, 0}, {"collapsed", 300, true, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller ctl;
    ctl->state.Settings.SidebarWidth = c.saved;
    ctl->state.Settings.SidebarCollapsed = c.collapsed;
    auto t = windowOf(*ctl);
    std::optional<ui::Rect> viewport = t->Find("Sidebar viewport");
    EXPECT_EQ(viewport ? viewport->W : 0, c.viewport);
    std::optional<ui::Rect> panel = t->Find("Main panel");
    ASSERT_TRUE(panel.has_value());
    EXPECT_EQ(panel->X, c.viewport + c.margin);
    EXPECT_EQ(panel->Y, 36);  // under the title bar, no top margin
    EXPECT_EQ(panel->X + panel->W, kWindowWidth - c.margin);
    EXPECT_EQ(panel->Y + panel->H, kWindowHeight - c.margin);
  }
}

// With the sidebar collapsed the panel floats: its Background (#181818) on the frame's
// Surface (#171717) around it. A picture compared within a tolerance would not tell the two.
TEST(Composition, TheFloatingPanelIsTheBackgroundOnTheSurface) {
  Controller ctl;
  ctl->state.Settings.SidebarCollapsed = true;
  auto t = windowOf(*ctl);
  std::optional<ui::Rect> panel = t->Find("Main panel");
  ASSERT_TRUE(panel.has_value());
  ui::RGBAImage img = t->Image();
  auto pixel = [&](float x, float y) {
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(img.Width) + static_cast<size_t>(x)) * 4;
    return fmt::format("#{:02x}{:02x}{:02x}", img.Pix[i], img.Pix[i + 1], img.Pix[i + 2]);
  };
  const float midY = panel->Y + panel->H / 2;
  EXPECT_EQ(pixel(panel->X + 30, midY), "#181818");
  EXPECT_EQ(pixel(panel->X - 5, midY), "#171717");
  EXPECT_EQ(pixel(panel->X + panel->W + 5, midY), "#171717");
  EXPECT_EQ(pixel(panel->X + 30, panel->Y + panel->H + 5), "#171717");
}

TEST(Composition, TheToggleSlidesTheSidebarAwayAndSavesTheSetting) {
  Controller ctl;
  auto t = windowOf(*ctl);
  ui::Time now = ui::Time{} + std::chrono::hours(1);
  t->rt().clock = [&now] { return now; };
  t->Frame();
  ASSERT_TRUE(t->Click("Collapse sidebar"));
  EXPECT_TRUE(ctl->state.Settings.SidebarCollapsed);
  EXPECT_TRUE(storage::Store{ctl.Dir()}.Load()->Settings.SidebarCollapsed);
  // Halfway through the animation the viewport, the margin and the border move together.
  now += std::chrono::milliseconds(110);
  t->Frame();
  float half = t->Find("Sidebar viewport")->W;
  EXPECT_GT(half, 0);
  EXPECT_LT(half, 248);
  EXPECT_NEAR(t->Find("Main panel")->X, half + (1 - half / 248) * 10, 0.01);
  now += std::chrono::milliseconds(200);
  t->Frame();
  std::optional<ui::Rect> gone = t->Find("Sidebar viewport");
  EXPECT_EQ(gone ? gone->W : 0, 0);
  EXPECT_EQ(t->Find("Main panel")->X, 10);
  ASSERT_TRUE(t->Click("Expand sidebar"));
  EXPECT_FALSE(ctl->state.Settings.SidebarCollapsed);
}

// A window kept open through a series of changes draws what a window opened on the end state
// draws: whatever it keeps between frames follows each change.
TEST(Composition, AKeptWindowDrawsWhatAFreshOneDraws) {
  Controller ctl;
  domain::Conversation& chat = AddChat(*ctl, {"A question", "The answer"}, "m");
  ctl->state.Settings.ActiveChat = chat.ID;
  auto t = windowOf(*ctl);
  ui::Time now = ui::Time{} + std::chrono::hours(1);
  t->rt().clock = [&now] { return now; };
  // Past every fade and slide.
  auto rest = [&](ui::Tester& w) {
    for (int i = 0; i < 8; i++) {
      now += std::chrono::seconds(1);
      w.rt().requestFrame();
      w.Frame();
    }
  };
  rest(*t);
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      // Changed by the controller, not by input, which alone would build everything again.
      {"models page", [&] { ctl->modelsOpen = true; }},
      {"settings page", [&] {
         ctl->modelsOpen = false;
         ctl->settingsOpen = true;
       }},
      {"back to the chat", [&] { ctl->settingsOpen = false; }},
      {"sidebar collapsed", [&] { ctl->state.Settings.SidebarCollapsed = true; }},
      {"sidebar expanded", [&] { ctl->state.Settings.SidebarCollapsed = false; }},
      {"busy", [&] { ctl->busy = "download"; }},
      {"idle", [&] { ctl->busy.clear(); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    t->Move(2, kWindowHeight - 2);  // off every control, so no hover differs
    rest(*t);
    auto fresh = windowOf(*ctl);
    fresh->rt().clock = [&now] { return now; };
    fresh->Move(2, kWindowHeight - 2);
    rest(*fresh);
    const ui::RGBAImage kept = t->Image(), made = fresh->Image();
    ASSERT_EQ(kept.Pix.size(), made.Pix.size());
    EXPECT_TRUE(kept.Pix == made.Pix);
  }
}

TEST(Composition, WithoutAWindowTheWindowControlsDoNothing) {
  Controller ctl;
  auto t = windowOf(*ctl);
  for (const char* label : {"Minimize", "Maximize", "Close window"}) EXPECT_TRUE(t->Click(label)) << label;
  EXPECT_TRUE(t->HasText("Maximize"));  // not maximized without a window
  EXPECT_FALSE(ctl->ctx.Done());
}

TEST(Composition, ShortcutsWorkFromAnyPage) {
  Controller ctl;
  ctl->settingsOpen = true;
  auto t = windowOf(*ctl);
  t->Key(ui::ModPrimary, ui::KeyN);
  EXPECT_FALSE(ctl->settingsOpen);
  ASSERT_EQ(ctl->state.Chats.size(), 1u);
  EXPECT_EQ(ctl->state.Settings.ActiveChat, ctl->state.Chats[0].ID);

  ctl->modelsOpen = true;
  ctl->draft = "hello";
  t->Key(ui::ModPrimary, ui::KeyEnter);
  // No model at all: send refuses with its own message.
  EXPECT_EQ(ctl->downloadHint, "Choose a downloaded model or download one in Models to start chatting.");
}

// The first start, with nothing downloaded: Enter and Send are not silently ignored, they
// bring up the reason and where to go, and the draft stays for when the model is there.
TEST(FirstStart, SendingWithoutAModelSaysWhyAndWhereToGo) {
  const domain::Model catalogued = CataloguedModel();
  struct {
    const char* name;
    std::vector<domain::Model> catalog;  // the first one is chosen at start
    bool byEnter;
    const char* failure;
  } cases[] = {
      {"model to download, Enter", {catalogued}, true, "Download this model in Models before sending."},
      {"model to download, Send", {catalogued}, false, "Download this model in Models before sending."},
      {"no model, Enter", {}, true, "Choose a downloaded model or download one in Models to start chatting."},
      {"no model, Send", {}, false, "Choose a downloaded model or download one in Models to start chatting."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller ctl(c.catalog);
    if (c.catalog.empty()) ctl->state.Settings.SelectedModel.clear();
    auto t = windowOf(*ctl);
    EXPECT_EQ(t->Disabled("Send"), true);  // nothing typed yet
    ASSERT_TRUE(t->Click("Message"));
    t->Type("hello");
    EXPECT_EQ(t->Disabled("Send"), false);
    if (c.byEnter) {
      t->Key(0, ui::KeyEnter);
    } else {
      ASSERT_TRUE(t->Click("Send"));
    }
    EXPECT_TRUE(t->HasText(c.failure));
    EXPECT_EQ(ctl->draft, "hello");
    EXPECT_TRUE(ctl->state.Chats.empty());
  }
}

// The first start's refusal is no failure: it is a status, told when it appears, with the
// control that opens Models with the focus on that model's Download button (or on the page
// when there is no model); Models shows no setup failure.
TEST(FirstStart, TheRefusalIsAHintThatLeadsToTheDownloadButton) {
  const domain::Model catalogued = CataloguedModel();
  struct {
    const char* name;
    std::vector<domain::Model> catalog;
    const char* hint;
    const char* control;
    const char* focused;  // on the Models page
  } cases[] = {
      {"a model to download", {catalogued}, "Download this model in Models before sending.",
       "Download Catalogued 4B in Models", "Download Catalogued 4B"},
      {"no model", {}, "Choose a downloaded model or download one in Models to start chatting.", "Open Models",
       "Library"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller ctl(c.catalog);
    if (c.catalog.empty()) ctl->state.Settings.SelectedModel.clear();
    auto t = windowOf(*ctl);
    t->Access();
    ASSERT_TRUE(t->Click("Message"));
    t->Type("hello");
    t->host().told.clear();
    t->Key(0, ui::KeyEnter);
    EXPECT_EQ(t->host().told, std::vector<std::string>{c.hint});
    const ui::accessNode* hint = t->Node(c.hint);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->Role, ui::RoleStatus - 2);
    const ui::accessNode* control = t->Node(c.control);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->Parent, hint - t->Access().Nodes.data());
    // Shift+Tab from the field reaches the control; Enter takes it.
    for (int i = 0; i < 10 && t->Focused() != c.control; i++) t->Key(ui::ModShift, ui::KeyTab);
    ASSERT_EQ(t->Focused(), c.control);
    t->Key(0, ui::KeyEnter);
    EXPECT_TRUE(ctl->modelsOpen);
    EXPECT_EQ(ctl->modelsTab, "Library");
    EXPECT_EQ(t->Focused(), c.focused);
    EXPECT_FALSE(t->HasText("Model setup failed"));
    EXPECT_EQ(ctl->draft, "hello");
  }
}

// The picker of the first start names the chosen model's state and takes the user to the
// Models page, where it is downloaded.
TEST(FirstStart, ThePickerLeadsToTheModelsPage) {
  const domain::Model catalogued = CataloguedModel();
  Controller ctl({catalogued});
  auto t = windowOf(*ctl);
  EXPECT_TRUE(t->HasText("Not downloaded"));
  ASSERT_TRUE(t->Click("Choose model"));
  ASSERT_TRUE(t->Click("Download Catalogued 4B in Models"));
  EXPECT_TRUE(ctl->modelsOpen);
  EXPECT_FALSE(ctl->modelMenuOpen);
  // The picker went with the page: the focus is on the model's Download button.
  EXPECT_EQ(t->Focused(), "Download Catalogued 4B");
  EXPECT_EQ(ctl->state.Settings.SelectedModel, "catalogued");

  // Once its file is complete the model is offered as any other, with its context size.
  ctl->modelsOpen = false;
  ASSERT_TRUE(base::os::MkdirAll(ctl.Join("models/catalogued"), 0700).Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(ctl.Join("models/catalogued/catalogued.gguf"), "0123456789").Ok());
  ctl->openModels();  // notices the file without waiting for the periodic check
  ctl->modelsOpen = false;
  t->rt().requestFrame();
  t->settle();
  EXPECT_FALSE(t->HasText("Not downloaded"));
  ASSERT_TRUE(t->Click("Choose model"));
  EXPECT_TRUE(t->HasText("Use Catalogued 4B"));
}

TEST(Composition, TheUpdateNoticeShowsAboveAnyPageButSettingsUntilDismissed) {
  Controller ctl;
  ctl->updates.release = updates::Release{"0.5.0", "", nullptr};
  ctl->updates.status = "Murlo 0.5.0 is available.";
  auto t = windowOf(*ctl);
  EXPECT_TRUE(t->HasText("App update notice"));

  ctl->settingsOpen = true;
  t->rt().requestFrame();
  t->settle();
  EXPECT_FALSE(t->HasText("App update notice"));
  EXPECT_TRUE(t->HasText("Settings page"));

  ctl->settingsOpen = false;
  t->rt().requestFrame();
  t->settle();
  ASSERT_TRUE(t->Click("Dismiss app update notice"));
  EXPECT_TRUE(ctl->updates.hidden);
  EXPECT_FALSE(t->HasText("App update notice"));
}

TEST(Composition, TheSettingsPageSavesWhatItEdits) {
  Controller ctl;
  ctl->settingsOpen = true;
  auto t = windowOf(*ctl);
  const bool before = ctl->state.Settings.WebSearchEnabled;
  ASSERT_TRUE(t->Click("Enable web search"));
  EXPECT_NE(ctl->state.Settings.WebSearchEnabled, before);
  base::Result<domain::SavedState> saved = ctl->store.Load();
  ASSERT_TRUE(saved.Ok());
  EXPECT_EQ(saved.Value().Settings.WebSearchEnabled, !before);
}

// A streamed token redraws the reply it lands in; of the sidebar only the spinner of the
// generating chat, which turns with the clock, is drawn again. The rest of the window's
// pixels are kept from the frame before.
TEST(Composition, AStreamedTokenRedrawsItsReplyNotTheSidebar) {
  Controller ctl;
  domain::Conversation& chat = AddChat(*ctl, {"A question", "The answer starts"}, "m");
  const std::string id = chat.ID, title = chat.Title;
  ctl->state.Settings.ActiveChat = id;
  ctl->generatingChat = id;
  ctl->busy = "chat";
  auto t = windowOf(*ctl);
  ui::Time now = ui::Time{} + std::chrono::hours(1);
  t->rt().clock = [&now] { return now; };
  auto frames = [&](std::vector<kivo::raster::IRect>* damage) {
    for (int i = 0; i < 12; i++) {
      now += std::chrono::milliseconds(100);
      t->Frame();
      if (damage != nullptr) damage->insert(damage->end(), t->host().damage.begin(), t->host().damage.end());
    }
  };
  frames(nullptr);

  inference::Delta token;
  token.Content = " here";
  ctl->applyReplyDelta(id, 1, token);
  std::vector<kivo::raster::IRect> damage;
  frames(&damage);
  ctl->busy.clear();

  std::optional<ui::Rect> sidebar = t->Find("Sidebar viewport"), spinner = t->Find("Generating " + title),
                          reply = t->Find("Assistant text");
  ASSERT_TRUE(sidebar && spinner && reply);
  auto meets = [](const kivo::raster::IRect& d, const ui::Rect& r, float margin) {
    return d.Min.X < r.X + r.W + margin && d.Max.X > r.X - margin && d.Min.Y < r.Y + r.H + margin &&
           d.Max.Y > r.Y - margin;
  };
  auto inside = [](const kivo::raster::IRect& d, const ui::Rect& r, float margin) {
    return d.Min.X >= r.X - margin && d.Max.X <= r.X + r.W + margin && d.Min.Y >= r.Y - margin &&
           d.Max.Y <= r.Y + r.H + margin;
  };
  bool replyDrawn = false;
  for (const kivo::raster::IRect& d : damage) {
    SCOPED_TRACE(fmt::format("damage {},{} to {},{}", d.Min.X, d.Min.Y, d.Max.X, d.Max.Y));
    if (meets(d, *sidebar, 0)) {
      EXPECT_TRUE(inside(d, *spinner, 2));
    }
    replyDrawn = replyDrawn || meets(d, *reply, 0);
  }
  EXPECT_TRUE(replyDrawn);
}

TEST(MemoryWarning, TheDialogHoldsTheActionUntilTheUserAnswers) {
  struct {
    const char* name;
    bool download;
    std::string busy;
    const char* button;
    bool enabled;
  } cases[] = {
      {"use", false, "", "Use anyway", true},
      {"use while a choice is not allowed", false, "unload", "Use anyway", false},
      {"download", true, "unload", "Download anyway", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller ctl;
    domain::Model m = ctl.AddLocal("Big model");
    ctl->busy = c.busy;
    ctl->memoryWarningOpen = true;
    ctl->memoryWarningText = "Needs about 40 GiB; 16 GiB are free.";
    ctl->memoryWarningAction = modelAction{m.ID, c.download};
    auto t = windowOf(*ctl);
    // The dialog is named by its title, a heading.
    const ui::accessNode* dialog = t->Node("This model may not fit");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Role, ui::RoleDialog - 2);
    EXPECT_EQ(t->Node("Model memory warning"), nullptr);
    EXPECT_TRUE(t->HasText("Big model"));
    // Figures keep their units on their line.
    EXPECT_TRUE(t->HasText("Needs about 40\u00a0GiB; 16\u00a0GiB are free."));
    EXPECT_TRUE(t->HasText(c.button));
    ASSERT_TRUE(t->Click(c.button));
    EXPECT_EQ(ctl->memoryWarningAction.has_value(), !c.enabled);
    if (!c.enabled) {
      ASSERT_TRUE(t->Click("Cancel"));
      EXPECT_FALSE(ctl->memoryWarningAction.has_value());
    }
    EXPECT_FALSE(ctl->memoryWarningOpen);
    EXPECT_FALSE(t->HasText("This model may not fit"));
  }
}

// Stored data, the model server and the web can repeat a value that the views name an element
// by: two local models with one ID, a local model with a catalogue model's ID, one page found
// twice, one image attached twice. Two elements with one key under one parent would share one
// state, and in test mode they stop the program. Each state is drawn, the user opens what shows
// the repeat, and every item is there.
TEST(Composition, DataThatRepeatsAnIDShowsEveryItem) {
  const domain::Model catalogued = CataloguedModel();
  // Two local models, both on disk, under the ID `id`.
  auto locals = [](Controller& ctl, const std::string& id, std::vector<std::string> names) {
    for (const std::string& name : names) ctl.AddLocal(name);
    for (domain::Model& m : ctl->state.Settings.LocalModels) m.ID = id;
  };
  // The one picture under two names: one ID, as when it is attached twice.
  auto image = [](const std::string& name) {
    std::string bytes = "not decoded here";
    domain::Attachment a;
    a.ID = base::SHA256Hex(bytes);
    a.Name = name;
    a.MIME = "image/png";
    a.Data = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    return a;
  };
  auto source = [](const std::string& title) {
    domain::WebSource s;
    s.Title = title;
    s.URL = "https://example.com/page";
    return s;
  };
  auto search = [](const std::string& id, std::vector<domain::WebSource> sources) {
    domain::ToolActivity a;
    a.ID = id;
    a.Name = "web_search";
    a.State = "completed";
    a.Sources = std::move(sources);
    return a;
  };
  // The active chat: a question and its answer.
  auto chat = [](Controller& ctl) -> domain::Conversation& {
    domain::Conversation& c = AddChat(*ctl, {"A question", "An answer"}, "");
    ctl->state.Settings.ActiveChat = c.ID;
    return c;
  };
  auto projects = [](Controller& ctl, std::vector<std::pair<std::string, std::string>> idNames) {
    for (const auto& [id, name] : idNames) {
      domain::Project p = domain::NewProject(name);
      p.ID = id;
      ctl->state.Projects.push_back(p);
    }
  };
  const std::string twice = "bbbbbbbbbbbbbbbbbbbbbbbb";
  struct {
    const char* name;
    std::function<void(Controller&)> fill;
    std::vector<std::string> open;                   // what the user clicks, in order
    std::vector<std::pair<std::string, int>> shown;  // names and how many elements carry each
  } cases[] = {
      {"two local models with one ID, in the library",
       [&](Controller& ctl) {
         locals(ctl, "local-twice", {"alpha", "beta"});
         ctl->modelsOpen = true;
       },
       {},
       {{"Model card local-twice", 2}, {"Use alpha", 1}, {"Use beta", 1}}},
      {"a local model with a catalogue model's ID, in the library",
       [&](Controller& ctl) {
         locals(ctl, "catalogued", {"alpha"});
         ctl->modelsOpen = true;
       },
       {},
       {{"Model card catalogued", 2}}},
      {"two local models with one ID, in the model picker",
       [&](Controller& ctl) { locals(ctl, "local-twice", {"alpha", "beta"}); },
       {"Choose model"},
       {{"Use alpha", 1}, {"Use beta", 1}}},
      {"two local models with one ID, among the capacity test's models",
       [&](Controller& ctl) {
         locals(ctl, "local-twice", {"alpha", "beta"});
         ctl->modelsOpen = true;
         ctl->modelsTab = "Benchmark";
       },
       {},
       {{"Capacity model local-twice", 2}}},
      {"one page twice among a reply's sources",
       [&](Controller& ctl) { chat(ctl).Messages[1].Sources = {source("First"), source("Second")}; },
       {"Toggle sources 2"},
       {{"Source 1 for message 2", 1}, {"Source 2 for message 2", 1}}},
      {"one page twice among a web search's results",
       [&](Controller& ctl) {
         chat(ctl).Messages[1].ToolActivities = {search("web-1-0", {source("First"), source("Second")})};
       },
       {"Toggle web tool 2 1"},
       {{"Source 1 for message 2", 1}, {"Source 2 for message 2", 1}}},
      {"two web tool calls with one ID",
       [&](Controller& ctl) {
         chat(ctl).Messages[1].ToolActivities = {search("web-1-0", {}), search("web-1-0", {})};
       },
       {},
       {{"Web tool 2 1", 1}, {"Web tool 2 2", 1}}},
      {"one image twice in a message",
       [&](Controller& ctl) { chat(ctl).Messages[0].Images = {image("a.png"), image("b.png")}; },
       {},
       {{"Image a.png", 1}, {"Image b.png", 1}}},
      {"one image twice in the draft",
       [&](Controller& ctl) {
         chat(ctl);
         ctl->images = {image("a.png"), image("b.png")};
       },
       {},
       {{"Image a.png", 1}, {"Image b.png", 1}}},
      {"two staged messages with one ID",
       [&](Controller& ctl) {
         domain::StagedMessage staged;
         staged.ID = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
         staged.Text = "next";
         ctl->state.Staged[chat(ctl).ID] = {staged, staged};
       },
       {},
       {{"Staged message ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2}}},
      {"two projects with one ID",
       [&](Controller& ctl) { projects(ctl, {{twice, "Work"}, {twice, "Home"}}); },
       {},
       {{"Rename Work", 1}, {"Rename Home", 1}}},
      {"two projects with one ID, in a chat's menu",
       [&](Controller& ctl) {
         chat(ctl);
         projects(ctl, {{twice, "Work"}, {twice, "Home"}});
       },
       {"More options for A question"},
       {{"Move to Work", 1}, {"Move to Home", 1}}},
      {"a project with the ID \"out\", in the menu of a chat in another project",
       [&](Controller& ctl) {
         chat(ctl).ProjectID = twice;
         projects(ctl, {{twice, "Work"}, {"out", "Out"}});
       },
       {"More options for A question"},
       {{"Move to Out", 1}, {"Remove from project", 1}}},
      {"two chats with one ID",
       [&](Controller& ctl) {
         const std::string id = AddChat(*ctl, {"first"}, "").ID;
         AddChat(*ctl, {"second"}, "").ID = id;
       },
       {},
       {{"Archive first", 1}, {"Archive second", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller ctl({catalogued});
    c.fill(ctl);
    auto t = windowOf(*ctl);
    for (const std::string& label : c.open) ASSERT_TRUE(t->Click(label)) << label;
    for (const auto& [label, want] : c.shown) {
      int n = 0;
      for (const ui::accessNode& node : t->Access().Nodes) n += node.Label == label ? 1 : 0;
      EXPECT_EQ(n, want) << label;
    }
  }
}

// Saves the state `fill` makes, draws its snapshot and checks the picture and that the
// database is byte for byte what it was.
void expectUnchangedSnapshot(const char* name, const std::function<void(desktop&)>& fill,
                             const std::optional<std::vector<domain::Model>>& catalog) {
  SCOPED_TRACE(name);
  testing_support::TempDir dir;
  {
    std::unique_ptr<desktop> d = *newDesktop(dir.Path(), catalog);
    fill(*d);
    d->save();
    d->shutdown();
  }
  const std::string db = dir.Join("murlo.sqlite3");
  std::string before = *base::os::ReadFile(db);
  Options o;
  o.DataDir = dir.Path();
  o.Snapshot = dir.Join("shot.png");
  std::string console;
  runHooks hooks;
  hooks.catalog = catalog;
  hooks.out = [&console](std::string_view text) { console += text; };
  base::Status s = runWith(o, hooks);
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(console, "Native UI snapshot: " + o.Snapshot + "\n");
  EXPECT_TRUE(*base::os::ReadFile(db) == before);
  std::string png = *base::os::ReadFile(o.Snapshot);
  base::Result<base::Image> img = base::png::Decode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(img.Ok());
  EXPECT_EQ(img->Width, kWindowWidth);
  EXPECT_EQ(img->Height, kWindowHeight);
}

// States that are hard on the views: each renders, and rendering rewrites nothing of it.
TEST(Snapshot, DrawsHardStatesWithoutChangingThem) {
  auto image = [](std::string bytes) {
    domain::Attachment a;
    a.ID = base::SHA256Hex(bytes);
    a.Name = "photo.png";
    a.MIME = "image/png";
    a.Width = 640;
    a.Height = 480;
    a.Data = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    return a;
  };
  struct {
    const char* name;
    std::function<void(desktop&)> fill;
    std::optional<std::vector<domain::Model>> catalog;  // none: the built-in one
  } cases[] = {
      {"a selected model and project that no longer exist",
       [](desktop& d) {
         domain::Conversation& chat = AddChat(d, {"question", "answer"}, "gone-model");
         chat.ProjectID = "000000000000000000000000";
         d.state.Settings.ActiveChat = chat.ID;
         d.state.Settings.SelectedModel = "gone-model";
         d.state.Settings.SelectedProject = "000000000000000000000000";
       },
       std::nullopt},
      {"no model at all",
       [](desktop& d) { d.state.Settings.ActiveChat = AddChat(d, {"question"}, "").ID; },
       std::vector<domain::Model>{}},
      {"a chat of 100,000 messages",
       [](desktop& d) {
         std::vector<std::string> texts(100000);
         for (size_t i = 0; i < texts.size(); i++) texts[i] = "message " + std::to_string(i);
         d.state.Settings.ActiveChat = AddChat(d, texts, "").ID;
       },
       std::nullopt},
      {"an image that no longer decodes",
       [&image](desktop& d) {
         domain::Conversation& chat = AddChat(d, {"what is this?", "a cat"}, "");
         chat.Messages[0].Images = {image("\x89PNG\r\n\x1a\n truncated")};
         d.state.Settings.ActiveChat = chat.ID;
         d.draft = "and this?";  // kept as the chat's draft by the save
         d.images = {image("not an image at all")};
       },
       std::nullopt},
  };
  for (const auto& c : cases) expectUnchangedSnapshot(c.name, c.fill, c.catalog);
}

// Apart from the others: drawing a megabyte of Markdown takes most of this test's time.
TEST(Snapshot, DrawsAMessageOfAMegabyteWithoutChangingIt) {
  if (testing_support::UnderWine()) {
    GTEST_SKIP() << "Wine 8's DirectWrite takes minutes to lay out a megabyte of text";
  }
  expectUnchangedSnapshot(
      "one message of 1 MB",
      [](desktop& d) {
        std::string big;
        while (big.size() < (1 << 20)) big += "A long line of **Markdown** with `code`, words and more words.\n";
        d.state.Settings.ActiveChat = AddChat(d, {"question", big}, "").ID;
      },
      std::nullopt);
}

TEST(Snapshot, AFileThatCannotBeCreatedIsTheRunsError) {
  Controller ctl;
  std::string console;
  base::Status s = ctl->snapshot(ctl.Join("no-such-folder/shot.png"), [&console](std::string_view t) { console += t; });
  ASSERT_FALSE(s.Ok());
  EXPECT_NE(s.Err().Text().find(base::filepath::Join({"no-such-folder", "shot.png"})), std::string::npos)
      << s.Err().Text();
  EXPECT_EQ(console, "");
}

// A picture already at the path is replaced whole by the new one (on Windows too, where a
// rename does not replace a file by itself), and nothing else is left in the folder.
TEST(Snapshot, ReplacesAPictureAlreadyThere) {
  Controller ctl;
  testing_support::TempDir out;
  const std::string path = out.Join("shot.png");
  ASSERT_TRUE(base::os::WriteFileAtomic(path, "an older picture").Ok());
  std::string console;
  base::Status s = ctl->snapshot(path, [&console](std::string_view t) { console += t; });
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(console, "Native UI snapshot: " + path + "\n");
  std::string png = *base::os::ReadFile(path);
  base::Result<base::Image> img = base::png::Decode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(img.Ok());
  EXPECT_EQ(img->Width, kWindowWidth);
  std::vector<std::string> names;
  auto entries = base::os::ReadDir(out.Path());
  ASSERT_TRUE(entries.Ok());
  for (const auto& e : *entries) names.push_back(e.Name);
  EXPECT_EQ(names, std::vector<std::string>{"shot.png"});
}

}  // namespace
}  // namespace murlo::app
