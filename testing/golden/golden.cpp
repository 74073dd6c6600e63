/*
 * Compares rendered pixels with a stored PNG, or rewrites that PNG when the environment asks for
 * it. Both public checks go through expectPicture, which loads the reference, insists on equal
 * dimensions and then lets the caller's predicate judge the pixels. On a mismatch the output is
 * saved beside the other test results for inspection.
 */
#include "testing/golden/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <span>

#include "base/os/files.h"
#include "base/png/png.h"

namespace testing_golden {

std::string TextPicture(const std::string& path) {
#if defined(_WIN32)
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  // A dot before the last slash belongs to a folder: "a.b/pic" becomes "a.b/pic.windows", while
  // "a/pic.png" becomes "a/pic.windows.png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".windows";
  return path.substr(0, dot) + ".windows" + path.substr(dot);
#else
  return path;
#endif
}

bool WritePNG(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  base::Result<std::vector<uint8_t>> png = base::png::Encode(base::Image::FromRGBA(w, h, rgba));
  if (!png.Ok()) return false;
  const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  return base::os::WriteFileAtomic(path, bytes, 0644).Ok();
}

bool ReadPNG(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgba) {
  base::Result<std::string> data = base::os::ReadFile(path);
  if (!data.Ok()) return false;
  base::Result<base::Image> img = base::png::Decode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data->data()), data->size()));
  // The outputs are written only after both reading and decoding succeeded, so a failed call
  // leaves the caller's values as they were.
  if (!img.Ok()) return false;
  *w = img->Width;
  *h = img->Height;
  *rgba = *img->Pix;
  return true;
}

namespace {

// Compares with the picture at path, or rewrites it under KIVO_UPDATE_GOLDEN; `differs`
// decides whether the two pictures count as different.
void expectPicture(const std::string& path, const std::string& outDir, int w, int h, const std::vector<uint8_t>& rgba,
                   const std::function<bool(const std::vector<uint8_t>&)>& differs) {
  // Only the variable's presence counts, so KIVO_UPDATE_GOLDEN=0 rewrites the pictures too.
  if (std::getenv("KIVO_UPDATE_GOLDEN")) {
    ASSERT_TRUE(WritePNG(path, w, h, rgba)) << path;
    return;
  }
  int gw = 0, gh = 0;
  std::vector<uint8_t> want;
  ASSERT_TRUE(ReadPNG(path, &gw, &gh, &want)) << path;
  ASSERT_EQ(gw, w) << path;
  ASSERT_EQ(gh, h) << path;
  // Must come before differs: the tolerant predicate indexes rgba by the length of want.
  ASSERT_EQ(rgba.size(), want.size()) << path;
  if (differs(want)) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is kept. Only the last extension
    // goes: "a/text.windows.png" is saved as "text.windows.got.png".
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.rfind('.'));
    const std::string out = outDir + "/" + name + ".got.png";
    WritePNG(out, w, h, rgba);
    ADD_FAILURE() << path << " differs from this run's output, written to " << out;
  }
}

}  // namespace

void ExpectGolden(const std::string& path, const std::string& outDir, int w, int h, const std::vector<uint8_t>& rgba) {
  expectPicture(path, outDir, w, h, rgba, [&](const std::vector<uint8_t>& want) { return rgba != want; });
}

void ExpectGoldenNear(const std::string& path, const std::string& outDir, int w, int h,
                      const std::vector<uint8_t>& rgba, int tolerance, double spread) {
  expectPicture(path, outDir, w, h, rgba, [&](const std::vector<uint8_t>& want) {
    size_t off = 0;
    for (size_t i = 0; i + 3 < want.size(); i += 4) {
      for (size_t k = 0; k < 4; k++) {
        if (std::abs(static_cast<int>(rgba[i + k]) - static_cast<int>(want[i + k])) > tolerance) {
          off++;
          // One channel beyond the tolerance is enough; leaving the loop here counts a pixel once,
          // however many of its channels are off.
          break;
        }
      }
    }
    // The limit itself still passes: with 16 pixels and a spread of 0.25, four may be off and the
    // fifth fails the test.
    return static_cast<double>(off) > spread * static_cast<double>(want.size() / 4);
  });
}

}  // namespace testing_golden
