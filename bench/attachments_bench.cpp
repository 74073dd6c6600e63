// Previews and attachments of large pictures: Thumbnail of a 6000×4000 JPEG and FromBytes
// of an 8000×4000 WebP (decoded and stored as PNG). Beside each, the bare library decode of
// the same bytes, so the ratio shows what our own work (resampling, PNG encoding, hashing)
// adds to the unavoidable decode.
#include <stdio.h>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "internal/attachments/attachments.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A photograph stand-in: smooth gradients with fine texture, so that the codecs have both
// flat areas and detail to work on.
Bytes Scene(int width, int height, int channels, unsigned texture) {
  Bytes pix(static_cast<size_t>(width) * height * channels);
  uint32_t seed = 12345;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      seed = seed * 1103515245u + 12345u;
      const int noise = texture ? static_cast<int>((seed >> 16) % texture) : 0;
      uint8_t* p = &pix[(static_cast<size_t>(y) * width + x) * channels];
      p[0] = static_cast<uint8_t>((x * 255 / width + noise) & 0xff);
      p[1] = static_cast<uint8_t>((y * 255 / height + noise) & 0xff);
      p[2] = static_cast<uint8_t>(static_cast<int>(127 + 120 * std::sin(x * 0.003 + y * 0.002)));
      if (channels == 4) p[3] = 255;
    }
  }
  return pix;
}

const Bytes& Jpeg6000x4000() {
  static const Bytes jpeg = [] {
    const int w = 6000, h = 4000;
    const Bytes rgb = Scene(w, h, 3, 24);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(&rgb[cinfo.next_scanline * static_cast<size_t>(w) * 3]);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes b(out, out + size);
    std::free(out);
    return b;
  }();
  return jpeg;
}

// Light texture keeps the stored PNG under the 16 MB limit, so the whole path runs.
const Bytes& Webp8000x4000() {
  static const Bytes webp = [] {
    const int w = 8000, h = 4000;
    const Bytes rgba = Scene(w, h, 4, 0);
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeRGBA(rgba.data(), w, h, w * 4, 80, &out);
    Bytes b(out, out + size);
    WebPFree(out);
    return b;
  }();
  return webp;
}

void BM_Thumbnail_Jpeg6000x4000(benchmark::State& state) {
  const Bytes& jpeg = Jpeg6000x4000();
  for (auto _ : state) {
    auto img = murlo::attachments::Thumbnail(jpeg);
    if (!img.Ok()) state.SkipWithError(img.Err().Text().c_str());
    benchmark::DoNotOptimize(img);
  }
  state.counters["input_MB"] = static_cast<double>(jpeg.size()) / 1e6;
}

// Reference: libjpeg-turbo's decode of the same file to RGBA, nothing else.
void BM_LibjpegDecode_Jpeg6000x4000(benchmark::State& state) {
  const Bytes& jpeg = Jpeg6000x4000();
  Bytes pix(6000u * 4000u * 4u);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = &pix[cinfo.output_scanline * static_cast<size_t>(6000) * 4];
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pix.data());
  }
}

void BM_FromBytes_Webp8000x4000(benchmark::State& state) {
  const Bytes& webp = Webp8000x4000();
  size_t stored = 0;
  for (auto _ : state) {
    auto a = murlo::attachments::FromBytes("big.webp", webp);
    if (!a.Ok()) {
      state.SkipWithError(a.Err().Text().c_str());
      break;
    }
    stored = a->Data->size();
    benchmark::DoNotOptimize(a);
  }
  state.counters["input_MB"] = static_cast<double>(webp.size()) / 1e6;
  state.counters["stored_MB"] = static_cast<double>(stored) / 1e6;
}

// Reference: libwebp's decode of the same file to RGBA, nothing else.
void BM_LibwebpDecode_Webp8000x4000(benchmark::State& state) {
  const Bytes& webp = Webp8000x4000();
  Bytes pix(8000u * 4000u * 4u);
  for (auto _ : state) {
    uint8_t* out = WebPDecodeRGBAInto(webp.data(), webp.size(), pix.data(), pix.size(), 8000 * 4);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_Thumbnail_Jpeg6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjpegDecode_Jpeg6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FromBytes_Webp8000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibwebpDecode_Webp8000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
