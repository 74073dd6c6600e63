// WebP through libwebp: still pictures, lossy or lossless, with or without alpha.
#include <webp/decode.h>

#include "internal/attachments/codec.h"

namespace murlo::attachments::codec {
namespace {

const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid format";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "decoding suspended";
    case VP8_STATUS_USER_ABORT: return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "unexpected EOF";
  }
  // The switch has no default, so a status value outside the listed ones ends up here.
  return "decode failed";
}

// Reads the picture's properties from the bitstream header without decoding pixels, so WebpConfig
// stays cheap and WebpDecode can refuse a file before allocating for it.
base::Result<WebPBitstreamFeatures> Features(Bytes data) {
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) return FormatError(Format::WebP, StatusText(status));
  return features;
}

}  // namespace

base::Result<Config> WebpConfig(Bytes data) {
  BASE_ASSIGN(auto features, Features(data));
  return Config{Format::WebP, features.width, features.height};
}

base::Result<Picture> WebpDecode(Bytes data) {
  BASE_ASSIGN(auto features, Features(data));
  if (features.has_animation) {
    return FormatError(Format::WebP, "animated images are not supported");
  }
  // Must precede the resize below, whose size comes straight from the header's dimensions.
  if (!PixelsWithinLimit(features.width, features.height)) return DimensionsError();

  Picture p;
  p.width = features.width;
  p.height = features.height;
  // Rows are packed at four bytes a pixel: a 3 × 2 picture has a stride of 12 and a 24-byte
  // buffer. Widening first keeps the product out of int arithmetic.
  const size_t stride = static_cast<size_t>(p.width) * 4;
  p.pix.resize(stride * static_cast<size_t>(p.height));

  WebPDecoderConfig config;
  // Resets the whole config, so the output fields can only be set after it; it fails when the
  // header and the linked library disagree on the ABI version.
  if (!WebPInitDecoderConfig(&config)) return FormatError(Format::WebP, "library mismatch");
  config.output.colorspace = MODE_RGBA;  // straight alpha, as Image keeps it
  // libwebp writes straight into p.pix, which must not be resized until WebPDecode returns.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = p.pix.data();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = p.pix.size();
  VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  // Called before the status check so that success and failure both pass through it; external
  // memory is not freed, so p.pix keeps its pixels.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return FormatError(Format::WebP, StatusText(status));
  return p;
}

}  // namespace murlo::attachments::codec
