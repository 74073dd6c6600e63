/*
 * Checks the icon set through one table of names and pointers: each listed icon must exist, leave
 * a drawing of its own and have the expected size, and publisher names must lead to the right
 * logo. A headless render stacks the icons in a single tall image and cuts it into masks, so mask
 * i belongs to table entry i. An icon added to the header is covered only once it is added to the
 * table too.
 */
#include "internal/icons/icons.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/icons/files.h"
#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"

namespace murlo::icons {
namespace {

namespace ui = kivo::ui;

struct named {
  const char* name;
  const icon* svg;
};

const std::vector<named>& all() {
  static const std::vector<named> list = {
      {"Google", &Google},
      {"HuggingFace", &HuggingFace},
      {"Qwen", &Qwen},
      {"Prism", &Prism},
      {"SidebarToggle", &SidebarToggle},
      {"SidebarNewChat", &SidebarNewChat},
      {"SidebarModels", &SidebarModels},
      {"SidebarSettings", &SidebarSettings},
      {"Type", &Type},
      {"Image", &Image},
      {"Video", &Video},
      {"AudioLines", &AudioLines},
      {"FileText", &FileText},
      {"Warning", &Warning},
      {"Globe", &Globe},
      {"Document", &Document},
      {"ListEnd", &ListEnd},
      {"CornerDownRight", &CornerDownRight},
      {"Trash", &Trash},
      {"Pencil", &Pencil},
      {"RotateCCW", &RotateCCW},
      {"Check", &Check},
      {"ArrowUp", &ArrowUp},
      {"Ellipsis", &Ellipsis},
      {"Minus", &Minus},
      {"Square", &Square},
      {"Stop", &Stop},
      {"Copy", &Copy},
      {"X", &X},
      {"Plus", &Plus},
      {"Boxes", &Boxes},
      {"ChevronDown", &ChevronDown},
      {"Archive", &Archive},
      {"ArchiveRestore", &ArchiveRestore},
      {"Pin", &Pin},
      {"Folder", &Folder},
  };
  return list;
}

// Every icon drawn white at 24 by 24 on black, one per row of a column; the coverage mask of
// each (one byte per pixel, the red channel).
std::vector<std::vector<uint8_t>> drawAll() {
  const auto& list = all();
  const int side = 24;
  // One 24-pixel row per entry: the 36 icons listed need an image 24 wide and 864 high.
  ui::Tester t(
      [&](const ui::Context& c) {
        ui::Root(c).Background(ui::Color(0, 0, 0, 255));
        ui::Column(c).Children([&] {
          for (const named& n : list) ui::Icon(c, *n.svg).Size(side, side).TextColor(ui::Color(255, 255, 255, 255));
        });
      },
      side, side * static_cast<int>(list.size()));
  ui::RGBAImage img = t.Image();
  std::vector<std::vector<uint8_t>> masks;
  for (size_t k = 0; k < list.size(); k++) {
    std::vector<uint8_t> m;
    for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++) {
        // Rows run through the whole stack and pixels take four bytes, red first. In an image 24
        // wide, icon 2 at x = 3, y = 5 is row 53, so its byte is (53 * 24 + 3) * 4 = 5100.
        size_t row = k * side + static_cast<size_t>(y);
        m.push_back(img.Pix[(row * static_cast<size_t>(img.Width) + static_cast<size_t>(x)) * 4]);
      }
    masks.push_back(std::move(m));
  }
  return masks;
}

TEST(Icons, EveryIconIsMadeAndDrawsItsOwnShape) {
  // This must come before drawAll, which dereferences each icon; a failed ASSERT leaves the test
  // before a null one is drawn.
  for (const named& n : all()) ASSERT_NE(*n.svg, nullptr) << n.name;
  auto masks = drawAll();
  const auto& list = all();
  for (size_t i = 0; i < masks.size(); i++) {
    SCOPED_TRACE(list[i].name);
    int ink = 0;
    for (uint8_t v : masks[i]) ink += v > 128;
    // Some ink, but not a filled tile: the icon drew its shape within the box.
    EXPECT_GT(ink, 10);
    // 24 * 24 * 3 / 4 is 432, so between 11 and 431 bright pixels pass.
    EXPECT_LT(ink, 24 * 24 * 3 / 4);
    // Starting below i compares each pair once and never a mask with itself.
    for (size_t j = 0; j < i; j++) EXPECT_NE(masks[i], masks[j]) << "same drawing as " << list[j].name;
  }
}

TEST(Icons, OutlineIconsShareOneSquareSize) {
  for (const named& n : all()) {
    SCOPED_TRACE(n.name);
    auto [w, h] = (*n.svg)->Size();
    // Pointers are compared, which finds the one drawing that is not square.
    if (*n.svg == Prism) {
      EXPECT_FLOAT_EQ(w / h, 37.0f / 30.0f);
    } else {
      EXPECT_EQ(w, 24);
      EXPECT_EQ(h, 24);
    }
  }
}

TEST(Icons, ProviderMatchesPublisherNamesExactly) {
  struct {
    const char* provider;
    const icon* want;
  } cases[] = {
      {"Qwen", &Qwen},           {"Google", &Google},    {"Prism ML", &Prism},   {"Hugging Face", &HuggingFace},
      {"qwen", &Boxes},          {"Qwen AI", &Boxes},    {"", &Boxes},           {"Prism", &Boxes},
      {"HuggingFace", &Boxes},   {"google ", &Boxes},
  };
  // Equality of shared pointers means the very same drawing, not merely a similar one.
  for (const auto& c : cases) EXPECT_EQ(Provider(c.provider), *c.want) << '"' << c.provider << '"';
}

TEST(IconsDeathTest, MissingFilesStopWithThePath) {
  // The pattern is a regular expression searched for in the dying child's error output, hence the
  // escaped dots.
  EXPECT_DEATH(load("no-such-icon"), "load icon lucide/no-such-icon\\.svg: open lucide/no-such-icon\\.svg: file does not exist");
  EXPECT_DEATH(brand("nobody"), "open brands/nobody\\.svg: file does not exist");
}

}  // namespace
}  // namespace murlo::icons
