/*
 * Checks the card on two levels. The text and button rules are compared as plain values from
 * tables, and the built card runs in a headless tester that clicks by accessible name, reads the
 * access tree and draws a picture for the golden comparison. cardView carries the items and the
 * busy flag into the build and records the IDs the callbacks receive; a test that changes its
 * fields afterwards must request a frame and settle before it looks again.
 */
#include "internal/components/model_card.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/components/theme.h"
#include "internal/icons/icons.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/node.h"
#include "kivo/ui/runtime.h"
#include "testing/golden/golden.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// Sets no projector and no capabilities, so a card of this model reads "Text only" and has the
// text icon alone.
domain::Model model(const std::string& id, const std::string& name) {
  domain::Model m;
  m.ID = id;
  m.Name = name;
  m.Provider = "Qwen";
  m.Description = "A small model.";
  m.Quantization = "Q4_K_M";
  m.MaxContext = 32768;
  m.Size = 2'500'000'000;
  return m;
}

// The click handlers hold a pointer to this view, so it must outlive the tester; the tests declare
// it first for that reason.
struct cardView {
  ui::Theme theme = Theme();
  std::vector<ModelItem> items;
  bool busy = false;
  std::vector<std::string> selected, actions;

  // Reads items and busy afresh on every build. The cards get no keys, as the tests do not reorder
  // them.
  void build(const ui::Context& c) {
    WindowFrame(c, theme, false, false, [&] {
      ui::Column(c).FillWidth().Padding({12}).Gap(8).Children([&] {
        for (const ModelItem& item : items)
          ModelCard(
              c, theme, busy, [this](const std::string& id) { selected.push_back(id); },
              [this](const std::string& id) { actions.push_back(id); }, item);
      });
    });
  }
};

TEST(ModelCard, ActionFollowsTheModelsState) {
  struct {
    const char* name;
    ModelItem item;
    bool busy;
    modelAction want;
  } cases[] = {
      {"not on device", {}, false, {"Download", "Download M", false}},
      {"downloaded", {.Downloaded = true}, false, {"Use", "Use M", false}},
      {"loaded, not counted as downloaded", {.Loaded = true}, false, {"Use", "Use M", false}},
      {"selected and loaded", {.Selected = true, .Downloaded = true, .Loaded = true}, false, {"In use", "Use M", true}},
      {"preparing", {.Downloaded = true, .Preparing = true}, false, {"Preparing…", "Use M", true}},
      {"downloading", {.Downloading = true}, false, {"Cancel", "Cancel download M", false}},
      {"stopping", {.Downloading = true, .DownloadStopping = true}, false, {"Stopping…", "Cancel download M", true}},
      {"queued third", {.QueuePosition = 3}, false, {"Queued 3", "Remove queued download M", false}},
      {"busy, download allowed", {.AllowDownloadWhileBusy = true}, true, {"Download", "Download M", false}},
      {"busy, download not allowed", {}, true, {"Download", "Download M", true}},
      {"busy, downloaded", {.Downloaded = true, .AllowDownloadWhileBusy = true}, true, {"Use", "Use M", true}},
  };
  // Taken by reference and not const, because the loop writes the model's name into the row before
  // comparing.
  for (auto& tc : cases) {
    tc.item.Model.Name = "M";
    EXPECT_EQ(modelActionOf(tc.item, tc.busy), tc.want) << tc.name;
  }
}

// The first two rows stand on both sides of 1 GiB: one byte less still reads in MiB, though it
// rounds to 1024.0. Contexts of 8192 and 131072 shorten to 8K and 128K, being multiples of 1024,
// while 1000 is written out.
TEST(ModelCard, DetailsLineLeavesOutWhatIsUnknown) {
  struct {
    int64_t size, context;
    const char *quant, *want;
  } cases[] = {
      // Sizes in the units of the memory figures beside them on the same page.
      {1'073'741'823, 8192, "Q4_K_M", "1024.0 MiB · 8K ctx · Q4_K_M"},
      {1'073'741'824, 131072, "", "1.00 GiB · 128K ctx"},
      {2'147'483'648, 1000, "Q8_0", "2.00 GiB · 1000 ctx · Q8_0"},
      {512 << 20, 0, "", "512.0 MiB"},
      {109, 0, "", "109 B"},  // an imported file of a few bytes
  };
  for (const auto& tc : cases) {
    domain::Model m;
    m.Size = tc.size;
    m.MaxContext = tc.context;
    m.Quantization = tc.quant;
    EXPECT_EQ(modelDetails(m), tc.want);
  }
  // The projector's bytes are part of the download.
  domain::Model m;
  // 900 MiB of model and 124 MiB of projector make 1024 MiB, which reads as exactly 1.00 GiB.
  m.Size = 900 << 20;
  m.Projector = domain::ModelFile{"mmproj.gguf", "", 124 << 20};
  EXPECT_EQ(modelDetails(m), "1.00 GiB");
}

// A queued model's button removes it from the queue: its face shows a remove mark beside
// the place, not only its accessible name.
TEST(ModelCard, AQueuedModelsButtonShowsThatItRemoves) {
  cardView v;
  v.items = {ModelItem{"", model("qwen-4b", "Qwen 4B")}};
  v.items[0].QueuePosition = 1;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 760, 120);
  EXPECT_TRUE(t.HasText("Queued 1"));
  const ui::node* mark = nullptr;
  // Goes along the siblings in the loop and down to the children by recursion, so it visits the
  // whole tree under the root.
  std::function<void(const ui::node*)> walk = [&](const ui::node* n) {
    for (; n != nullptr; n = n->next) {
      // The icon is recognised by its drawing and by its parent's label, so an X elsewhere in the
      // window frame does not count.
      if (n->kind == ui::kindIcon && n->svg == icons::X && n->parent != nullptr &&
          n->parent->label == "Remove queued download Qwen 4B")
        mark = n;
      walk(n->first);
    }
  };
  walk(t.rt().c.root);
  EXPECT_NE(mark, nullptr);
  ASSERT_TRUE(t.Click("Remove queued download Qwen 4B"));
  // Removal arrives through the same callback as the other actions, with the model's ID.
  EXPECT_EQ(v.actions, (std::vector<std::string>{"qwen-4b"}));
}

TEST(ModelCard, CapabilitiesInTheirOrder) {
  domain::Model plain;
  plain.ID = "p";
  domain::Model all = plain;
  all.ID = "a";
  // The projector makes the model take images; the three flags below add video, audio and
  // documents.
  all.Projector = domain::ModelFile{"mmproj.gguf", "", 1};
  all.Capabilities = {true, true, true};
  // Writes a kind as its name with "+" when available and "-" when not, so one comparison covers
  // order, presence and availability.
  auto names = [](const domain::Model& m) {
    std::vector<std::string> out;
    for (const modelCapability& c : modelCapabilities(m)) out.push_back(c.Name + (c.Available ? "+" : "-"));
    return out;
  };
  EXPECT_EQ(names(plain), (std::vector<std::string>{"Text+"}));
  EXPECT_EQ(names(all), (std::vector<std::string>{"Text+", "Images+", "Video-", "Audio-", "Documents-"}));

  cardView v;
  // The first member of ModelItem is the memory warning, left empty here. The IDs p and a keep the
  // icon labels of the two cards apart.
  v.items = {ModelItem{"", plain}, ModelItem{"", all}};
  v.items[0].Model.Name = "Plain";
  v.items[1].Model.Name = "All";
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 760, 200);
  EXPECT_NE(t.Node("Text capability p"), nullptr);
  EXPECT_EQ(t.Node("Images capability p"), nullptr);
  const ui::accessNode* audio = t.Node("Audio capability a");
  ASSERT_NE(audio, nullptr);
  // The tooltip must reach the access tree, since the icon itself says nothing about availability.
  EXPECT_EQ(audio->Description,
            "Audio understanding · Model capability. Audio attachments are not yet available in Murlo.");
}

TEST(ModelCard, ButtonsReportTheModelAndRespectBusy) {
  cardView v;
  v.items = {ModelItem{"", model("qwen-4b", "Qwen 4B")}, ModelItem{"", model("gem", "Gem")}};
  v.items[1].Downloaded = true;
  v.items[1].Model.Provider = "qwen";  // another letter case is another publisher
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 760, 200);
  ASSERT_TRUE(t.Click("Select Qwen 4B"));
  ASSERT_TRUE(t.Click("Download Qwen 4B"));
  ASSERT_TRUE(t.Click("Use Gem"));
  EXPECT_EQ(v.selected, (std::vector<std::string>{"qwen-4b"}));
  EXPECT_EQ(v.actions, (std::vector<std::string>{"qwen-4b", "gem"}));
  const ui::accessNode* tip = t.Node("Select Gem");
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->Description, "Gem\nqwen · Text only\nA small model.");

  // While busy the name buttons and the action of a downloaded model stop; a download may
  // still join the queue.
  v.busy = true;
  // The permission goes to the first item, which is not on the device; the second is downloaded,
  // so the job still blocks it.
  v.items[0].AllowDownloadWhileBusy = true;
  // Changing the view's fields does not redraw by itself: the frame rebuilds the cards with the
  // new values.
  t.rt().requestFrame();
  t.settle();
  EXPECT_EQ(t.Disabled("Select Qwen 4B"), true);
  EXPECT_EQ(t.Disabled("Use Gem"), true);
  EXPECT_EQ(t.Disabled("Download Qwen 4B"), false);
  // The results of these two clicks are not asserted; the recorded lists below prove that neither
  // reached a callback.
  t.Click("Use Gem");
  t.Click("Select Gem");
  ASSERT_TRUE(t.Click("Download Qwen 4B"));
  EXPECT_EQ(v.selected.size(), 1u);
  EXPECT_EQ(v.actions, (std::vector<std::string>{"qwen-4b", "gem", "qwen-4b"}));
}

// The four cards show "In use", "Cancel" with a memory warning and all five icons, "Queued 2"
// beside a name too long for its place, and "Use" with a details line of size alone.
TEST(ModelCardGolden, States) {
  cardView v;
  ModelItem inUse{"", model("qwen-4b", "Qwen3 4B Instruct")};
  inUse.Selected = inUse.Downloaded = inUse.Loaded = true;
  ModelItem big{"Needs about 19.2 GiB at 32K context; 15.6 GiB of memory is available.", model("gemma-27b", "Gemma 3 27B")};
  big.Model.Provider = "Google";
  big.Model.Projector = domain::ModelFile{"mmproj.gguf", "", 800'000'000};
  big.Model.Capabilities = {true, true, true};
  big.Downloading = true;
  ModelItem queued{"", model("smol", "SmolLM3 3B with a very long name that does not fit the card")};
  queued.Model.Provider = "Hugging Face";
  queued.QueuePosition = 2;
  ModelItem plain{"", model("local-abc", "my-finetune.Q5_K_M")};
  plain.Model.Provider = "";
  plain.Model.Quantization = "";
  plain.Model.MaxContext = 0;
  plain.Downloaded = true;
  v.items = {inUse, big, queued, plain};
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 640, 252);
  // A fixed clock keeps anything drawn by time the same from run to run; the frame requested next
  // is built under it.
  t.rt().clock = [] { return ui::Time{} + std::chrono::hours(1); };
  t.rt().requestFrame();
  t.settle();
  ui::RGBAImage img = t.Image();
  testing_golden::ExpectGoldenNear(
      testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/model_cards.png"), TEST_BINARY_DIR,
      static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix, 8, 0.005);
}

}  // namespace
}  // namespace murlo::components
