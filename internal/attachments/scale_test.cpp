#include "internal/attachments/scale.h"

#include <gtest/gtest.h>

namespace murlo::attachments {
namespace {

Image Grey(int width, int height, std::vector<uint8_t> values) {
  std::vector<uint8_t> pix;
  for (uint8_t v : values) pix.insert(pix.end(), {v, v, v, 255});
  return Image{width, height, static_cast<size_t>(width) * 4,
               std::make_shared<const std::vector<uint8_t>>(std::move(pix))};
}

std::vector<uint8_t> Red(const Image& img) {
  std::vector<uint8_t> out;
  for (int y = 0; y < img.Height; y++) {
    for (int x = 0; x < img.Width; x++) out.push_back(img.Row(y)[4 * x]);
  }
  return out;
}

// Halving an edge: the kernel, widened to 4 source pixels each side, weighs the near pair
// at t = 0.25 (0.8671875), the far ones at 0.75 (0.2265625) and 1.25 (-0.0703125), so
// each output keeps 0.15625 / 1.890625 of the other side: 21 and 234, where a box or a
// linear filter would give 0 and 255.
TEST(ScaleCatmullRom, Kernel) {
  const Image out = ScaleCatmullRom(Grey(4, 1, {0, 0, 255, 255}), 2, 1);
  EXPECT_EQ(Red(out), (std::vector<uint8_t>{21, 234}));
  const Image tall = ScaleCatmullRom(Grey(1, 4, {0, 0, 255, 255}), 1, 2);
  EXPECT_EQ(Red(tall), (std::vector<uint8_t>{21, 234}));
}

TEST(ScaleCatmullRom, SameSizeIsACopy) {
  std::vector<uint8_t> values;
  for (int i = 0; i < 35; i++) values.push_back(static_cast<uint8_t>(i * 71));
  const Image src = Grey(7, 5, values);
  const Image out = ScaleCatmullRom(src, 7, 5);
  EXPECT_EQ(*out.Pix, *src.Pix);
}

}  // namespace
}  // namespace murlo::attachments
