#include "testing/golden/golden.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>

namespace testing_golden {

bool WritePNG(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&img, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

bool ReadPNG(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgba) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGBA;
  rgba->resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgba->data(), 0, nullptr)) return false;
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  return true;
}

void ExpectGolden(const std::string& path, const std::string& outDir, int w, int h, const std::vector<uint8_t>& rgba) {
  if (std::getenv("KIVO_UPDATE_GOLDEN")) {
    ASSERT_TRUE(WritePNG(path, w, h, rgba)) << path;
    return;
  }
  int gw = 0, gh = 0;
  std::vector<uint8_t> want;
  ASSERT_TRUE(ReadPNG(path, &gw, &gh, &want)) << path;
  ASSERT_EQ(gw, w) << path;
  ASSERT_EQ(gh, h) << path;
  if (rgba != want) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.rfind('.'));
    const std::string out = outDir + "/" + name + ".got.png";
    WritePNG(out, w, h, rgba);
    ADD_FAILURE() << path << " differs from this run's output, written to " << out;
  }
}

}  // namespace testing_golden
