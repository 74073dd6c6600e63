#include "internal/components/image_strip.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/png/png.h"
#include "internal/attachments/attachments.h"
#include "internal/components/composer.h"
#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/node.h"
#include "kivo/ui/runtime.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

domain::Attachment picture(const std::string& name, int w, int h, uint8_t shade) {
  std::vector<uint8_t> pix(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, shade);
  for (size_t i = 3; i < pix.size(); i += 4) pix[i] = 255;
  std::vector<uint8_t> png = *base::png::Encode(base::Image::FromRGBA(w, h, std::move(pix)));
  return *attachments::FromBytes(name, png);
}

domain::Attachment broken(const std::string& name) {
  domain::Attachment a;
  a.ID = "broken-" + name;
  a.Name = name;
  a.Data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0x89, 'P', 'N', 'G'});
  return a;
}

// The bitmaps the image elements of the last pass show, by the accessible name of their box.
std::map<std::string, std::shared_ptr<ui::Bitmap>> shownBitmaps(ui::Tester& t) {
  std::map<std::string, std::shared_ptr<ui::Bitmap>> out;
  std::function<void(ui::node*)> walk = [&](ui::node* n) {
    for (; n != nullptr; n = n->next) {
      if (n->kind == ui::kindImage && n->parent != nullptr)
        out[n->parent->label] = n->image;
      walk(n->first);
    }
  };
  walk(t.rt().c.root);
  return out;
}

struct stripView {
  ui::Theme theme = Theme();
  std::vector<domain::Attachment> images;
  bool removable = true;
  float size = 72;
  std::vector<std::string> removed;
  void build(const ui::Context& c) {
    WindowFrame(c, theme, false, false, [&] {
      std::function<void(const std::string&)> onRemove;
      if (removable) onRemove = [this](const std::string& id) { removed.push_back(id); };
      ImageStrip(c, theme, images, onRemove, size);
    });
  }
};

TEST(ImageStrip, AWidePictureIsScaledOnceAndCoversItsBox) {
  stripView v;
  v.images = {picture("wide.png", 1000, 250, 90)};
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 400, 200);
  auto box = t.Find("Image wide.png");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->W, 72);
  EXPECT_EQ(box->H, 72);
  auto shown = shownBitmaps(t);
  ASSERT_TRUE(shown["Image wide.png"]);
  EXPECT_EQ(shown["Image wide.png"]->Size(), (std::pair<int, int>{256, 64}));
  // The picture fills the box (cropped at the sides), corner to corner.
  ui::RGBAImage img = t.Image();
  auto at = [&](float x, float y) {
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(img.Width) + static_cast<size_t>(x)) * 4;
    return img.Pix[i];
  };
  EXPECT_EQ(at(box->X + 36, box->Y + 4), 90);
  EXPECT_EQ(at(box->X + 36, box->Y + 68), 90);
}

TEST(ImageStrip, UndecodableBytesShowAMutedWord) {
  stripView v;
  v.images = {broken("gone.png")};
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 400, 200);
  EXPECT_TRUE(t.HasText("Image gone.png"));
  EXPECT_TRUE(shownBitmaps(t).empty());
  ui::node* word = nullptr;
  std::function<void(ui::node*)> walk = [&](ui::node* n) {
    for (; n != nullptr; n = n->next) {
      if (n->kind == ui::kindText && n->parent != nullptr && n->parent->label == "Image gone.png") word = n;
      walk(n->first);
    }
  };
  walk(t.rt().c.root);
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word->text, "Image");
  EXPECT_EQ(word->ts.size, 12);
  EXPECT_EQ(word->ts.color, v.theme.TextMuted);
}

TEST(ImageStrip, RemoveButtonsShowWhileHoveredAndOnlyWithACallback) {
  for (bool removable : {true, false}) {
    SCOPED_TRACE(removable);
    stripView v;
    v.removable = removable;
    v.images = {picture("a.png", 10, 10, 10), picture("b.png", 10, 10, 20)};
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 400, 200);
    auto a = *t.Find("Image a.png"), b = *t.Find("Image b.png");
    // Without remove buttons the thumbnails sit at the end of the row.
    EXPECT_EQ(removable, a.X < 200);
    // Kept for the keyboard while out of sight, but only with a callback.
    EXPECT_EQ(t.HasText("Remove image a.png"), removable);
    EXPECT_FALSE(t.Shown("Remove image a.png"));
    t.Move(b.X + 30, b.Y + 30);
    EXPECT_EQ(t.Shown("Remove image b.png"), removable);
    EXPECT_FALSE(t.Shown("Remove image a.png"));
    if (!removable) continue;
    // 4 pixels inside the thumbnail's 1-pixel border, at its top right.
    auto button = *t.Find("Remove image b.png");
    EXPECT_EQ(button.W, 22);
    EXPECT_EQ(button.X + button.W, b.X + b.W - 1 - 4);
    EXPECT_EQ(button.Y, b.Y + 1 + 4);
    t.Move(390, 190);
    EXPECT_FALSE(t.Shown("Remove image b.png"));
    // A press where the hidden button sits is the thumbnail's, not the button's.
    t.Click(button.X + 11, button.Y + 11);
    EXPECT_TRUE(v.removed.empty());
    t.Move(b.X + 30, b.Y + 30);
    ASSERT_TRUE(t.Click("Remove image b.png"));
    EXPECT_EQ(v.removed, std::vector<std::string>{v.images[1].ID});
    // The focus stays on the button, which keeps it shown.
    t.Move(390, 190);
    EXPECT_TRUE(t.Shown("Remove image b.png"));
  }
}

// Without a pointer: Tab walks the remove buttons, each shown while it has the focus, and
// Enter removes the image.
TEST(ImageStrip, TheKeyboardReachesAndShowsEachRemoveButton) {
  stripView v;
  v.images = {picture("a.png", 10, 10, 10), picture("b.png", 10, 10, 20)};
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 400, 200);
  t.Move(390, 190);
  for (const char* name : {"a.png", "b.png"}) {
    SCOPED_TRACE(name);
    t.Key(0, ui::KeyTab);
    EXPECT_EQ(t.Focused(), std::string("Remove image ") + name);
    EXPECT_TRUE(t.Shown(std::string("Remove image ") + name));
    EXPECT_FALSE(t.Shown(std::string("Remove image ") + (name[0] == 'a' ? "b.png" : "a.png")));
  }
  t.Key(0, ui::KeyEnter);
  EXPECT_EQ(v.removed, std::vector<std::string>{v.images[1].ID});
}

TEST(ImageStrip, RemovingTheMiddleKeepsTheOthersDecodedPictures) {
  stripView v;
  v.images = {picture("a.png", 10, 10, 10), picture("b.png", 10, 10, 20), picture("c.png", 10, 10, 30)};
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 400, 200);
  auto before = shownBitmaps(t);
  ASSERT_EQ(before.size(), 3u);
  v.images.erase(v.images.begin() + 1);
  t.settle();
  auto after = shownBitmaps(t);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after["Image a.png"], before["Image a.png"]);
  EXPECT_EQ(after["Image c.png"], before["Image c.png"]);
}

// ---- The composer's panel material ----

// A 200 by h box with the material over a blue backdrop; the pixel at (x, y) of the box.
ui::Color materialPixel(float h, std::initializer_list<float> radii, int x, int y) {
  const ui::Color tint(200, 0, 0, 255), surround(0, 200, 0, 255);
  ui::Tester t(
      [&](const ui::Context& c) {
        ui::Root(c).Background(ui::Color(0, 0, 200, 255));
        ui::Box(c).Size(200, h).Radius(radii).Material(std::make_shared<composerMaterial>(tint, surround));
      },
      220, 100);
  ui::RGBAImage img = t.Image();
  size_t i = (static_cast<size_t>(y) * static_cast<size_t>(img.Width) + static_cast<size_t>(x)) * 4;
  return ui::Color(img.Pix[i], img.Pix[i + 1], img.Pix[i + 2], img.Pix[i + 3]);
}

TEST(ComposerMaterial, BottomCornersTakeTheSurroundOutsideTheOutline) {
  struct {
    const char* name;
    float h;
    std::initializer_list<float> radii;
    int x, y;
    const char* want;  // "tint" or "surround"
  } cases[] = {
      {"bottom-left corner outside the curve", 60, {24}, 1, 58, "surround"},
      {"bottom-right corner outside the curve", 60, {24}, 198, 58, "surround"},
      {"inside the panel", 60, {24}, 100, 30, "tint"},
      // 30 high: the corners are cut at radius 15, so a pixel 16 in lies inside.
      {"radius limited to half the height", 30, {24}, 16, 29, "tint"},
      {"square corners", 60, {0}, 0, 59, "tint"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ui::Color c = materialPixel(tc.h, tc.radii, tc.x, tc.y);
    if (std::string(tc.want) == "surround") {
      EXPECT_GT(c.G, 150);
      EXPECT_LT(c.R, 50);
    } else {
      EXPECT_GT(c.R, 150);
      EXPECT_LT(c.G, 50);
    }
  }
}

}  // namespace
}  // namespace murlo::components
