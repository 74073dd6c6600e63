// Fixture encoders for the tests (see fixtures_test.h).
#include "internal/attachments/fixtures_test.h"

#include <stdio.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "base/sha256.h"

namespace murlo::attachments::testing {

// Each pixel takes four bytes, so with width 10, (3, 2) starts at (2 * 10 + 3) * 4 = 92. Widening
// y first keeps the product out of int arithmetic. The coordinates are not checked, so they must
// lie inside the picture.
Color Pixels::At(int x, int y) const {
  const size_t i = (static_cast<size_t>(y) * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

void Pixels::Set(int x, int y, Color c) {
  const size_t i = (static_cast<size_t>(y) * width + x) * 4;
  std::memcpy(&rgba[i], c.data(), 4);
}

Pixels Solid(int width, int height, Color c) {
  Pixels p{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
  for (size_t i = 0; i < p.rgba.size(); i += 4) std::memcpy(&p.rgba[i], c.data(), 4);
  return p;
}

// The casts to uint8_t wrap modulo 256, so larger coordinates still give valid bytes. Pixel (1, 2)
// becomes 37 + 22 = 59, 106 + 7 = 113, 3 * 29 = 87, with alpha 255.
Pixels Pattern(int width, int height) {
  Pixels p{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      p.Set(x, y, {static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(y * 53 + 7),
                   static_cast<uint8_t>((x ^ y) * 29), 255});
    }
  }
  return p;
}

namespace {

// libpng hands over its output in pieces of varying size; the io pointer is the Bytes that
// WritePng registered, and each piece goes on its end.
void AppendPng(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Aborts instead of returning an error, so the encoders need no failure result and callers never
// see a half-written fixture.
void Fail(const char* what) {
  std::fprintf(stderr, "fixture: %s\n", what);
  std::abort();
}

}  // namespace

Bytes WritePng(const PngSpec& spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, and Fail never returns, so nothing after the
  // jump has to be cleaned up.
  if (setjmp(png_jmpbuf(png))) Fail("png");
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const auto& c : spec.palette) palette.push_back({c[0], c[1], c[2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // Only the per-entry alphas of a palette are passed. Entries past the end of `trans` stay
  // opaque, as the PNG format defines.
  if (!spec.trans.empty()) {
    png_set_tRNS(png, info, spec.trans.data(), static_cast<int>(spec.trans.size()), nullptr);
  }
  png_write_info(png, info);
  // The row length comes from the data rather than from depth and colour type: 8 raw bytes for 4
  // rows give 2 bytes a row, enough for 16 one-bit pixels. `raw` must therefore hold exactly
  // `height` equal rows, and height must not be zero.
  const size_t row = spec.raw.size() / static_cast<size_t>(spec.height);
  std::vector<png_bytep> rows;
  for (int y = 0; y < spec.height; y++) {
    rows.push_back(const_cast<png_bytep>(spec.raw.data() + y * row));
  }
  // libpng picks the pixels of each Adam7 pass itself, so `raw` lists whole rows from top to
  // bottom even for an interlaced file.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes EncodePng(const Pixels& p) {
  return WritePng({p.width, p.height, PNG_COLOR_TYPE_RGBA, 8, false, p.rgba, {}, {}});
}

namespace {

// Most significant byte first, the order PNG uses for its integers: 258 is written as 0, 0, 1, 2.
void PutU32(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 24));
  b.push_back(static_cast<uint8_t>(v >> 16));
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void PutChunk(Bytes& b, const char* type, const Bytes& data) {
  PutU32(b, static_cast<uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so its start is noted after the
  // length is written.
  const size_t start = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  PutU32(b, static_cast<uint32_t>(crc32(0, b.data() + start, static_cast<uInt>(b.size() - start))));
}

}  // namespace

// The size is always 58 bytes: 8 of signature, 25 for IHDR, 13 for IDAT and 12 for IEND, each
// chunk costing 12 bytes beyond its data. The checksums are valid, but the single IDAT byte is not
// a picture.
Bytes PngHeaderOnly(uint32_t width, uint32_t height) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  PutU32(ihdr, width);
  PutU32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no interlace
  PutChunk(b, "IHDR", ihdr);
  PutChunk(b, "IDAT", {0});
  PutChunk(b, "IEND", {});
  return b;
}

namespace {

Bytes Compress(int width, int height, int components, J_COLOR_SPACE space, const Bytes& data,
               int quality, bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The standard error manager prints the message and exits the process, so no call below needs
  // its result checked.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  // The defaults depend on the input colour space, so that is set first. They also reset the
  // quality and scan layout, so those two come after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(width) * components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(data.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  // jpeg_mem_dest allocates the buffer with malloc and leaves it to the caller; destroying the
  // compressor does not release it.
  std::free(buffer);
  return out;
}

}  // namespace

Bytes EncodeJpeg(const Pixels& p, int quality, bool progressive) {
  Bytes rgb;
  // Copies bytes i to i + 2 and leaves out the alpha without blending, so a transparent pixel
  // keeps its stored colour.
  for (size_t i = 0; i < p.rgba.size(); i += 4) rgb.insert(rgb.end(), &p.rgba[i], &p.rgba[i + 3]);
  return Compress(p.width, p.height, 3, JCS_RGB, rgb, quality, progressive);
}

Bytes EncodeJpegGray(const Pixels& p) {
  Bytes gray;
  for (size_t i = 0; i < p.rgba.size(); i += 4) gray.push_back(p.rgba[i]);
  return Compress(p.width, p.height, 1, JCS_GRAYSCALE, gray, 95, false);
}

// 255 means no ink here: {255, 0, 0, 255} decodes through CmykToRGBA to about pure red.
Bytes EncodeJpegCmyk(int width, int height, std::array<uint8_t, 4> inverted_cmyk) {
  Bytes data;
  for (int i = 0; i < width * height; i++) {
    data.insert(data.end(), inverted_cmyk.begin(), inverted_cmyk.end());
  }
  // libjpeg writes an Adobe marker for CMYK, and stores the values as given.
  return Compress(width, height, 4, JCS_CMYK, data, 95, false);
}

namespace {

int AppendGif(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// giflib accepts only colour tables whose size is a power of two, so 5 colours become a table of
// 8, padded with black. An empty palette gives null, meaning no table. The caller frees the
// result.
ColorMapObject* MakeMap(const std::vector<std::array<uint8_t, 3>>& palette) {
  if (palette.empty()) return nullptr;
  int size = 2;
  while (size < static_cast<int>(palette.size())) size *= 2;
  std::vector<GifColorType> colors(static_cast<size_t>(size), GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); i++) {
    colors[i] = {palette[i][0], palette[i][1], palette[i][2]};
  }
  return GifMakeMapObject(size, colors.data());
}

}  // namespace

Bytes EncodeGif(int screen_width, int screen_height,
                const std::vector<std::array<uint8_t, 3>>& global_palette,
                const std::vector<GifFrame>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &error);
  if (!gif) Fail("gif open");
  // Selects the GIF89a signature, which graphics control extensions belong to. It must precede the
  // screen descriptor, because the signature is written with it.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = MakeMap(global_palette);
  if (EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, global) != GIF_OK) {
    Fail("gif screen");
  }
  for (const GifFrame& f : frames) {
    // A graphics control block applies to the image that follows it, so it goes out before the
    // image descriptor. Index 0 is a valid transparent entry; a negative value writes no block.
    if (f.transparent >= 0) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
      gcb.DelayTime = 10;
      gcb.TransparentColor = f.transparent;
      GifByteType ext[4];
      const size_t n = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    }
    ColorMapObject* local = MakeMap(f.palette);
    if (EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local) != GIF_OK) {
      Fail("gif image");
    }
    // The encoder takes rows in the order they are stored.
    std::vector<int> order;
    if (f.interlaced) {
      // Four passes cover every row once: a height of 10 gives 0, 8, then 4, then 2, 6, then 1, 3,
      // 5, 7, 9.
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; pass++) {
        for (int y = start[pass]; y < f.height; y += step[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < f.height; y++) order.push_back(y);
    }
    for (int y : order) {
      // EGifPutLine takes a mutable pointer, so each row is copied out of the const frame.
      // `indices` stays in top-to-bottom order even for interlaced frames and needs width * height
      // entries.
      Bytes row(f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
      if (EGifPutLine(gif, row.data(), f.width) != GIF_OK) Fail("gif line");
    }
    // giflib keeps its own copy of the table, so this one can go as soon as the frame is written.
    if (local) GifFreeMapObject(local);
  }
  // Closing writes the trailer through AppendGif, so `out` is complete only after this call, which
  // also releases the gif handle.
  if (EGifCloseFile(gif, &error) != GIF_OK) Fail("gif close");
  if (global) GifFreeMapObject(global);
  return out;
}

// Visible pixels survive exactly, but libwebp's defaults may change the colour under alpha 0, so
// compare only alpha there. The output buffer belongs to libwebp's allocator and goes back through
// WebPFree.
Bytes EncodeWebpLossless(const Pixels& p) {
  uint8_t* data = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(p.rgba.data(), p.width, p.height, p.width * 4, &data);
  if (size == 0) Fail("webp");
  Bytes out(data, data + size);
  WebPFree(data);
  return out;
}

Bytes EncodeWebpLossy(const Pixels& p, float quality) {
  uint8_t* data = nullptr;
  const size_t size = WebPEncodeRGBA(p.rgba.data(), p.width, p.height, p.width * 4, quality, &data);
  if (size == 0) Fail("webp");
  Bytes out(data, data + size);
  WebPFree(data);
  return out;
}

std::string Sha256Hex(const Bytes& data) {
  return base::SHA256Hex(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace murlo::attachments::testing
