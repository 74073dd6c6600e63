// Pictures that tests compare their output with, byte for byte. Set KIVO_UPDATE_GOLDEN=1 to
// rewrite the pictures after an intended change, then look at them before committing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_golden {

// The reference of a picture whose glyphs the platform's text engine draws, given the path of
// the Linux build's one (FreeType's glyphs): that path itself on Linux; on Windows, whose
// DirectWrite draws other glyph shapes and widths, the file beside it named <stem>.windows.png.
// Pictures without text share one reference on every platform and do not use this.
std::string TextPicture(const std::string& path);

// Writes 8-bit RGBA rows as a PNG; false on failure.
bool WritePNG(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba);
// Reads a PNG as 8-bit RGBA; false on failure.
bool ReadPNG(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgba);

// Compares rgba (w by h, rows of 4·w bytes) with the picture at path; with KIVO_UPDATE_GOLDEN
// set it writes the picture instead. A mismatch fails the test and leaves this run's output
// in outDir as <name>.got.png.
void ExpectGolden(const std::string& path, const std::string& outDir, int w, int h, const std::vector<uint8_t>& rgba);

// The same for pictures with text, whose glyph edges shift slightly between font builds: a
// channel may differ by up to `tolerance`, and at most `spread` of the pixels (a share, 0..1)
// may differ by more.
void ExpectGoldenNear(const std::string& path, const std::string& outDir, int w, int h,
                      const std::vector<uint8_t>& rgba, int tolerance, double spread);

}  // namespace testing_golden
