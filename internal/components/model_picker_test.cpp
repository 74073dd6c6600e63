#include "internal/components/model_picker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/components/theme.h"
#include "internal/icons/icons.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/node.h"
#include "kivo/ui/richtext.h"
#include "kivo/ui/runtime.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// A picker at the bottom right of a window, as in the composer's toolbar, with a clock the
// test moves and a log of the choices.
struct pickerView {
  ui::Theme theme = Theme();
  bool open = false;
  ModelPickerProps props;
  std::vector<std::string> calls;
  ui::Time now = ui::Time{} + std::chrono::hours(1);
  bool atEnd = false;  // the picker at the right end of its row

  pickerView() {
    props.Open = &open;
    props.OnSelect = [this](const std::string& id) { calls.push_back("select " + id); };
    props.OnContext = [this](int64_t size) { calls.push_back("context " + std::to_string(size)); };
    props.OnManage = [this] { calls.push_back("manage"); };
    props.OnSearch = [this](bool on) { calls.push_back(on ? "search on" : "search off"); };
  }
  void addModel(const std::string& name, int64_t maxContext = 32768) {
    ModelItem item;
    item.Model.ID = "id-" + name;
    item.Model.Name = name;
    item.Model.MaxContext = maxContext;
    props.Models.push_back(item);
  }
  void use(size_t i, int64_t context) {
    props.Model = props.Models[i].Model;
    props.Context = context;
  }
  // Texts measured during the build, when the test asks for them.
  std::vector<std::pair<std::string, float>> measure;
  std::vector<float> measured;

  void build(const ui::Context& c) {
    measured.clear();
    for (const auto& [text, size] : measure) {
      ui::Span s;
      s.Text = text;
      s.Size = size;
      measured.push_back(ui::MeasureText(c, {s}, 0).first);
    }
    WindowFrame(c, theme, false, false, [&] {
      ui::Spacer(c);
      ui::Row(c).FillWidth().Padding({0, 40, 20, 40}).Children([&] {
        if (atEnd) ui::Spacer(c);
        ModelPicker(c, theme, props);
      });
    });
  }
};

std::unique_ptr<ui::Tester> open(pickerView& v, int w = 700, int h = 600) {
  auto t = std::make_unique<ui::Tester>([&v](const ui::Context& c) { v.build(c); }, w, h);
  t->rt().clock = [&v] { return v.now; };
  t->settle();
  return t;
}

// The rows that carry a check mark, by accessible name.
std::vector<std::string> checkedRows(ui::Tester& t) {
  std::vector<std::string> out;
  std::function<void(ui::node*)> walk = [&](ui::node* n) {
    for (; n != nullptr; n = n->next) {
      if (n->kind == ui::kindIcon && n->svg == icons::Check && n->parent != nullptr) out.push_back(n->parent->label);
      walk(n->first);
    }
  };
  ui::context* b = &t.rt().c;
  walk(b->root);
  if (b->overlay != nullptr && b->overlay->parent == nullptr) walk(b->overlay);
  return out;
}

std::vector<std::string> contextRows(ui::Tester& t) {
  std::vector<std::string> out;
  for (const ui::accessNode& n : t.Access().Nodes)
    if (n.Label.rfind("Context ", 0) == 0 && n.Label != "Context submenu" && n.Label != "Context window")
      out.push_back(n.Label.substr(8));
  return out;
}

TEST(ModelPicker, ChoosingAModelClosesTheMenuAndReportsItsID) {
  pickerView v;
  v.addModel("Alpha");
  v.addModel("Beta");
  v.use(0, 4096);
  v.atEnd = true;
  auto t = open(v);
  EXPECT_TRUE(t->HasText("Alpha"));
  EXPECT_TRUE(t->HasText("4K"));
  EXPECT_EQ(t->Node("Choose model")->Description, "Model and context size");
  ASSERT_TRUE(t->Click("Choose model"));
  EXPECT_TRUE(v.open);
  EXPECT_TRUE(t->HasText("Model and context menu"));
  EXPECT_EQ(checkedRows(*t), std::vector<std::string>{"Use Alpha"});
  EXPECT_TRUE(t->HasText("Option name Beta"));
  // The menu opens 6 pixels above the button with the right edges aligned (it would turn
  // the other way where it has no room, as at the window's left edge).
  auto menu = *t->Find("Model and context menu"), button = *t->Find("Choose model");
  EXPECT_EQ(menu.W, 232);
  EXPECT_EQ(menu.Y + menu.H + 6, button.Y);
  EXPECT_EQ(menu.X + menu.W, button.X + button.W);

  ASSERT_TRUE(t->Click("Use Beta"));
  EXPECT_FALSE(v.open);
  EXPECT_EQ(v.calls, std::vector<std::string>{"select id-Beta"});
  EXPECT_FALSE(t->HasText("Model and context menu"));
  // A second click on the button closes an open menu.
  ASSERT_TRUE(t->Click("Choose model"));
  ASSERT_TRUE(t->Click("Choose model"));
  EXPECT_FALSE(v.open);
}

TEST(ModelPicker, ManageModelsAndEscape) {
  pickerView v;
  v.addModel("Alpha");
  v.use(0, 4096);
  auto t = open(v);
  ASSERT_TRUE(t->Click("Choose model"));
  t->Key(0, ui::KeyEscape);
  EXPECT_FALSE(v.open);
  ASSERT_TRUE(t->Click("Choose model"));
  ASSERT_TRUE(t->Click("Manage models"));
  EXPECT_FALSE(v.open);
  EXPECT_EQ(v.calls, std::vector<std::string>{"manage"});
}

// The first start: the model in use has no file yet. The button says so, and its row in the
// menu leads to the Models page instead of choosing it; with no model at all the menu has no
// heading standing over an empty list.
TEST(ModelPicker, AModelStillToDownloadLeadsToTheModelsPage) {
  struct {
    const char* name;
    bool withModel;        // a model in use, not downloaded
    bool withDownloaded;   // another model that is downloaded
    bool heading;          // the "Model" heading shows
  } cases[] = {
      {"only the model to download", true, false, true},
      {"beside a downloaded one", true, true, true},
      {"nothing at all", false, false, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    pickerView v;
    if (tc.withDownloaded) v.addModel("Alpha");
    if (tc.withModel) v.props.Model = domain::Model{.ID = "gemma", .Name = "Gemma"};
    v.props.NotDownloaded = true;
    v.props.Context = 8192;
    auto t = open(v);
    EXPECT_EQ(t->HasText("Not downloaded"), tc.withModel);
    EXPECT_EQ(t->HasText("8K"), !tc.withModel);
    ASSERT_TRUE(t->Click("Choose model"));
    EXPECT_EQ(t->HasText("Model"), tc.heading);
    EXPECT_TRUE(checkedRows(*t).empty());
    EXPECT_EQ(t->HasText("Use Alpha"), tc.withDownloaded);
    if (!tc.withModel) continue;
    auto missing = *t->Find("Download Gemma in Models");
    if (tc.withDownloaded) {
      EXPECT_LT(missing.Y, t->Find("Use Alpha")->Y);
    }
    ASSERT_TRUE(t->Click("Download Gemma in Models"));
    EXPECT_FALSE(v.open);
    EXPECT_EQ(v.calls, std::vector<std::string>{"manage"});
  }
}

// The menu takes the keyboard: opened by Enter it has the focus on its first row, the arrows
// and first letters move, Enter chooses and Escape closes, each with the focus back on the
// button; the rows are menu items, the models' checkable ones.
TEST(ModelPicker, TheMenuTakesTheKeyboard) {
  pickerView v;
  v.addModel("Alpha");
  v.addModel("Beta");
  v.use(0, 4096);
  auto t = open(v);
  for (int i = 0; i < 20 && t->Focused() != "Choose model"; i++) t->Key(0, ui::KeyTab);
  ASSERT_EQ(t->Focused(), "Choose model");
  t->Key(0, ui::KeyEnter);
  ASSERT_TRUE(v.open);
  EXPECT_EQ(t->Focused(), "Use Alpha");
  EXPECT_EQ(t->Node("Model and context menu")->Role, ui::RoleMenu - 2);
  EXPECT_EQ(t->Node("Use Beta")->Role, ui::RoleMenuItemRadio - 2);
  EXPECT_EQ(t->Node("Context window")->Role, ui::RoleMenuItem - 2);
  EXPECT_EQ(t->Node("Manage models")->Role, ui::RoleMenuItem - 2);
  t->Key(0, ui::KeyDown);
  EXPECT_EQ(t->Focused(), "Use Beta");
  t->Key(0, ui::KeyM);
  EXPECT_EQ(t->Focused(), "Manage models");
  t->Key(0, ui::KeyEscape);
  EXPECT_FALSE(v.open);
  EXPECT_EQ(t->Focused(), "Choose model");
  t->Key(0, ui::KeyEnter);
  t->Key(0, ui::KeyB);
  ASSERT_EQ(t->Focused(), "Use Beta");
  t->Key(0, ui::KeyEnter);
  EXPECT_FALSE(v.open);
  EXPECT_EQ(v.calls, std::vector<std::string>{"select id-Beta"});
  EXPECT_EQ(t->Focused(), "Choose model");
}

// The first start's row names the model whole, its state on the line below.
TEST(ModelPicker, AModelStillToDownloadShowsItsWholeName) {
  pickerView v;
  v.props.Model = domain::Model{.ID = "gemma", .Name = "Gemma 4 E4B Instruct"};
  v.props.NotDownloaded = true;
  v.measure = {{"Gemma 4 E4B Instruct", 13}};
  v.open = true;
  auto t = open(v);
  auto name = t->Find("Option name Gemma 4 E4B Instruct"), note = t->Find("Not downloaded");
  ASSERT_TRUE(name && note);
  ASSERT_EQ(v.measured.size(), 1u);
  EXPECT_GE(name->W, v.measured[0]);
  EXPECT_GE(note->Y, name->Y + name->H);
}

TEST(ModelPicker, ListHeightScrollsFromTheFifthModel) {
  struct {
    int models;
    float height;
  } cases[] = {{1, 30}, {4, 126}, {6, 126}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.models);
    pickerView v;
    for (int i = 0; i < tc.models; i++) v.addModel("M" + std::to_string(i));
    v.open = true;
    auto t = open(v);
    ui::node* list = nullptr;
    std::function<void(ui::node*)> walk = [&](ui::node* n) {
      for (; n != nullptr; n = n->next) {
        if (n->kind == ui::kindBox && (n->flags & ui::flagScrollY) != 0 && n->parent != nullptr &&
            n->parent->parent != nullptr && n->parent->parent->label == "Model and context menu")
          list = n;
        walk(n->first);
      }
    };
    walk(t->rt().c.overlay);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->h, tc.height);
  }
}

TEST(ModelPicker, ContextSizesOfTheSubmenu) {
  struct {
    const char* name;
    int64_t maxContext, context;
    std::vector<std::string> rows;
    std::vector<std::string> checked;
  } cases[] = {
      {"a maximum of 40960 with 12000 in use", 40960, 12000,
       {"2K", "4K", "8K", "12000", "16K", "32K", "40K"}, {"Context 12000"}},
      {"no known maximum", 0, 4096, {"2K", "4K", "8K", "16K", "32K", "64K", "128K"}, {"Context 4K"}},
      {"a size above the maximum", 8192, 16384, {"2K", "4K", "8K"}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    pickerView v;
    v.addModel("Alpha", tc.maxContext);
    v.use(0, tc.context);
    auto t = open(v);
    ASSERT_TRUE(t->Click("Choose model"));
    ASSERT_TRUE(t->Click("Context window"));
    ASSERT_TRUE(t->HasText("Context submenu"));
    EXPECT_EQ(contextRows(*t), tc.rows);
    std::vector<std::string> checked;
    for (const std::string& row : checkedRows(*t))
      if (row.rfind("Context ", 0) == 0) checked.push_back(row);
    EXPECT_EQ(checked, tc.checked);
  }
}

TEST(ModelPicker, ChoosingASizeClosesEverything) {
  pickerView v;
  v.addModel("Alpha", 8192);
  v.use(0, 4096);
  auto t = open(v);
  ASSERT_TRUE(t->Click("Choose model"));
  ASSERT_TRUE(t->Click("Context window"));
  // The submenu opens 8 pixels beside the row, tops aligned, with the current size focused.
  auto sub = *t->Find("Context submenu"), row = *t->Find("Context window");
  EXPECT_EQ(sub.X, row.X + row.W + 8);
  EXPECT_EQ(sub.Y, row.Y);
  EXPECT_EQ(t->Focused(), "Context 4K");
  ASSERT_TRUE(t->Click("Context 8K"));
  EXPECT_FALSE(v.open);
  EXPECT_EQ(v.calls, std::vector<std::string>{"context 8192"});
  EXPECT_FALSE(t->HasText("Context submenu"));
  // It opens closed the next time.
  ASSERT_TRUE(t->Click("Choose model"));
  EXPECT_FALSE(t->HasText("Context submenu"));
}

TEST(ModelPicker, SubmenuOpensOnHoverAndClosesShortlyAfterThePointerLeaves) {
  pickerView v;
  v.addModel("Alpha");
  v.addModel("Beta");
  v.use(0, 4096);
  auto t = open(v);
  ASSERT_TRUE(t->Click("Choose model"));
  auto row = *t->Find("Context window");
  t->Move(row.X + 20, row.Y + row.H / 2);
  ASSERT_TRUE(t->HasText("Context submenu"));

  // Away to another row: still there for 180 ms.
  auto beta = *t->Find("Use Beta");
  t->Move(beta.X + 20, beta.Y + beta.H / 2);
  EXPECT_TRUE(t->HasText("Context submenu"));
  v.now += std::chrono::milliseconds(179);
  t->Frame();
  EXPECT_TRUE(t->HasText("Context submenu"));
  v.now += std::chrono::milliseconds(1);
  t->settle();
  EXPECT_FALSE(t->HasText("Context submenu"));

  // Back on the row, then into the submenu within the delay: it stays.
  t->Move(row.X + 20, row.Y + row.H / 2);
  ASSERT_TRUE(t->HasText("Context submenu"));
  t->Move(beta.X + 20, beta.Y + beta.H / 2);
  v.now += std::chrono::milliseconds(100);
  auto size = *t->Find("Context 8K");
  t->Move(size.X + 20, size.Y + size.H / 2);
  v.now += std::chrono::milliseconds(500);
  t->settle();
  EXPECT_TRUE(t->HasText("Context submenu"));
}

TEST(ModelPicker, ArrowKeysOpenAndLeaveTheSubmenu) {
  pickerView v;
  v.addModel("Alpha", 40960);
  v.use(0, 8192);
  auto t = open(v);
  ASSERT_TRUE(t->Click("Choose model"));
  auto row = *t->Find("Context window");
  // Focus the row without opening it by hover: down to it from the menu's first item.
  for (int i = 0; i < 8 && t->Focused() != "Context window"; i++) t->Key(0, ui::KeyDown);
  ASSERT_EQ(t->Focused(), "Context window");
  t->Key(0, ui::KeyRight);
  ASSERT_TRUE(t->HasText("Context submenu"));
  EXPECT_EQ(t->Focused(), "Context 8K");
  // Left arrow with the pointer resting on the row: closed, and the row does not reopen it
  // until the pointer has left the row once.
  t->Move(row.X + 20, row.Y + row.H / 2);
  t->Key(0, ui::KeyLeft);
  EXPECT_FALSE(t->HasText("Context submenu"));
  EXPECT_EQ(t->Focused(), "Context window");
  t->Move(row.X + 22, row.Y + row.H / 2);
  EXPECT_FALSE(t->HasText("Context submenu"));
  t->Move(row.X + 20, row.Y - 40);
  t->Move(row.X + 20, row.Y + row.H / 2);
  EXPECT_TRUE(t->HasText("Context submenu"));
}

TEST(ModelPicker, BusyDisablesTheButtonAndClosesTheMenu) {
  pickerView v;
  v.addModel("Alpha");
  v.use(0, 4096);
  v.props.SearchAvailable = true;
  auto t = open(v);
  ASSERT_TRUE(t->Click("Choose model"));
  EXPECT_TRUE(t->HasText("Web search for this chat"));
  v.props.Busy = true;
  t->settle();
  EXPECT_FALSE(v.open);
  EXPECT_FALSE(t->HasText("Model and context menu"));
  const ui::accessNode* button = t->Node("Choose model");
  ASSERT_NE(button, nullptr);
  EXPECT_NE(button->States & ui::accDisabled, 0u);
  t->Click("Choose model");
  EXPECT_FALSE(v.open);
}

TEST(ModelPicker, WebSearchSwitchReportsTheNewValue) {
  pickerView v;
  v.addModel("Alpha");
  v.use(0, 4096);
  auto t = open(v);
  ASSERT_TRUE(t->Click("Choose model"));
  EXPECT_FALSE(t->HasText("Web search option"));
  v.props.SearchAvailable = true;
  v.props.SearchOn = true;
  t->settle();
  ASSERT_TRUE(t->Click("Web search for this chat"));
  EXPECT_EQ(v.calls, std::vector<std::string>{"search off"});
  // The switch shows the chat's setting, not its own flip, until the controller stores it.
  EXPECT_NE(t->Node("Web search for this chat")->States & ui::accChecked, 0u);
  v.props.OnSearch = nullptr;
  ASSERT_TRUE(t->Click("Web search for this chat"));
  EXPECT_EQ(v.calls.size(), 1u);
}

TEST(ModelPicker, ButtonWidthFollowsTheTexts) {
  struct {
    const char* name;
    std::string model;
    bool loading;
  } cases[] = {
      {"ready", "Qwen3 4B", false},
      {"loading", "Qwen3 4B", true},
      {"a long name", "An extraordinarily long model name that cannot possibly fit the toolbar", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    pickerView v;
    v.addModel(tc.model);
    v.use(0, 32768);
    v.props.Loading = tc.loading;
    std::string label = tc.loading ? "Loading…" : "32K";
    v.measure = {{tc.model, 13}, {label, 11}};
    auto t = open(v);
    ASSERT_EQ(v.measured.size(), 2u);
    EXPECT_TRUE(t->HasText(label));
    EXPECT_EQ(t->HasText("Model readiness spinner"), tc.loading);
    float want = std::min(280.0f, v.measured[0] + (tc.loading ? 16 : 0) + v.measured[1] + 34);
    EXPECT_EQ(t->Find("Choose model")->W, want);
  }
}

}  // namespace
}  // namespace murlo::components
