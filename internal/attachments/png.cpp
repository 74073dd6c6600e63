// PNG through libpng: the header alone for attachments, whole pictures for previews, and the
// encoder that stores other formats as PNG.
//
// libpng reports errors by longjmp. Each function below that calls into libpng sets its jump
// point first and holds no object with a destructor between the jump point and the calls, so
// a jump skips only libpng's own frames; the readers and writers release libpng's structures
// in their destructors on every way out.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal/attachments/codec.h"

namespace murlo::attachments::codec {
namespace {

// libpng's error text, kept where the error handler can reach it before it jumps.
struct Failure {
  char message[256] = "";
};

void OnError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void ReadInput(png_structp png, png_bytep out, size_t n) {
  auto* in = static_cast<Input*>(png_get_io_ptr(png));
  if (n > in->size - in->pos) png_error(png, "unexpected EOF");
  std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
}

class Reader {
 public:
  explicit Reader(Bytes data) : input_{data.data(), data.size(), 0} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure_, OnError, OnWarning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) std::snprintf(failure_.message, sizeof failure_.message, "out of memory");
  }
  ~Reader() {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the chunks before the image data. Only the critical chunks and transparency are
  // interpreted: colour profiles, text and the rest are skipped unread, which keeps header
  // parsing cheap and closes the door on their decompression.
  bool ReadInfo() {
    if (!info_) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, &input_, ReadInput);
    // Sizes are limited by pixel count, not by libpng's default of a million columns.
    png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
    // No chunk can be longer than the input; the default cap of 8 MB would refuse large but
    // valid ones.
    png_set_chunk_malloc_max(png_, std::max<size_t>(input_.size, 8000000));
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png_, info_);
    return true;
  }

  uint32_t Width() const { return png_get_image_width(png_, info_); }
  uint32_t Height() const { return png_get_image_height(png_, info_); }

  // Asks libpng for 8-bit RGBA rows whatever the stored colour type. Returns the row size.
  bool ExpandToRGBA(size_t* row_bytes) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_expand(png_);
    png_set_scale_16(png_);
    png_set_gray_to_rgb(png_);
    png_set_add_alpha(png_, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    *row_bytes = png_get_rowbytes(png_, info_);
    return true;
  }

  bool ReadImage(png_bytepp rows) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_image(png_, rows);
    return true;
  }

  base::Error Err() const { return FormatError(Format::PNG, failure_.message); }

 private:
  Input input_;
  Failure failure_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

struct Output {
  std::vector<uint8_t> bytes;
  size_t max_size = 0;
  bool too_large = false;
};

void WriteOutput(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<Output*>(png_get_io_ptr(png));
  if (n > out->max_size - out->bytes.size()) {
    out->too_large = true;
    png_error(png, "output too large");
  }
  bool failed = false;
  try {
    out->bytes.insert(out->bytes.end(), data, data + n);
  } catch (...) {
    failed = true;
  }
  // Jumping out of a catch block would leak the exception; leave it first.
  if (failed) png_error(png, "out of memory");
}

void FlushOutput(png_structp) {}

class Writer {
 public:
  explicit Writer(size_t max_size) {
    output_.max_size = max_size;
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure_, OnError, OnWarning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) std::snprintf(failure_.message, sizeof failure_.message, "out of memory");
  }
  ~Writer() {
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Writes the picture. `rows` point at its rows; `color_type` is PNG_COLOR_TYPE_PALETTE
  // (with `palette` and `trans` of `colors` and `transparent` entries), RGB (from 4-byte
  // pixels whose alpha is dropped) or RGBA.
  bool Write(int width, int height, int color_type, const png_color* palette, int colors,
             const png_byte* trans, int transparent, png_bytepp rows) {
    if (!info_) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_write_fn(png_, &output_, WriteOutput, FlushOutput);
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_PLTE(png_, info_, palette, colors);
      if (transparent > 0) png_set_tRNS(png_, info_, trans, transparent, nullptr);
    }
    png_write_info(png_, info_);
    if (color_type == PNG_COLOR_TYPE_RGB) png_set_filler(png_, 0, PNG_FILLER_AFTER);
    png_write_image(png_, rows);
    png_write_end(png_, nullptr);
    return true;
  }

  bool TooLarge() const { return output_.too_large; }
  std::vector<uint8_t> Take() { return std::move(output_.bytes); }
  base::Error Err() const { return FormatError(Format::PNG, failure_.message); }

 private:
  Output output_;
  Failure failure_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

bool Opaque(const Picture& p) {
  for (size_t i = 3; i < p.pix.size(); i += 4) {
    if (p.pix[i] != 0xff) return false;
  }
  return true;
}

}  // namespace

base::Result<Config> PngConfig(Bytes data) {
  Reader reader(data);
  if (!reader.ReadInfo()) return reader.Err();
  return Config{Format::PNG, reader.Width(), reader.Height()};
}

base::Result<Picture> PngDecode(Bytes data) {
  Reader reader(data);
  if (!reader.ReadInfo()) return reader.Err();
  if (!PixelsWithinLimit(reader.Width(), reader.Height())) return DimensionsError();
  size_t row_bytes = 0;
  if (!reader.ExpandToRGBA(&row_bytes)) return reader.Err();
  Picture p;
  p.width = static_cast<int>(reader.Width());
  p.height = static_cast<int>(reader.Height());
  const size_t stride = static_cast<size_t>(p.width) * 4;
  if (row_bytes != stride) return base::Error("png: unexpected row size after expansion");
  p.pix.resize(stride * static_cast<size_t>(p.height));
  std::vector<png_bytep> rows(static_cast<size_t>(p.height));
  for (size_t y = 0; y < rows.size(); y++) rows[y] = p.pix.data() + y * stride;
  if (!reader.ReadImage(rows.data())) return reader.Err();
  return p;
}

base::Result<std::vector<uint8_t>> EncodePNG(const Picture& picture, size_t max_size,
                                             const base::Error& too_large) {
  if (picture.width <= 0 || picture.height <= 0) return base::Error("png: empty picture");
  const size_t bytes_per_pixel = picture.Paletted() ? 1 : 4;
  const size_t stride = static_cast<size_t>(picture.width) * bytes_per_pixel;
  if (picture.pix.size() != stride * static_cast<size_t>(picture.height) ||
      picture.palette.size() > 256) {
    return base::Error("png: malformed picture");
  }
  std::vector<png_bytep> rows(static_cast<size_t>(picture.height));
  for (size_t y = 0; y < rows.size(); y++) {
    rows[y] = const_cast<png_bytep>(picture.pix.data() + y * stride);
  }

  int color_type = PNG_COLOR_TYPE_RGBA;
  std::vector<png_color> palette;
  std::vector<png_byte> trans;
  if (picture.Paletted()) {
    color_type = PNG_COLOR_TYPE_PALETTE;
    for (const auto& c : picture.palette) {
      palette.push_back(png_color{c[0], c[1], c[2]});
      trans.push_back(c[3]);
    }
    // tRNS needs to run only up to the last entry that is not opaque.
    while (!trans.empty() && trans.back() == 0xff) trans.pop_back();
  } else if (Opaque(picture)) {
    color_type = PNG_COLOR_TYPE_RGB;
  }

  Writer writer(max_size);
  if (!writer.Write(picture.width, picture.height, color_type, palette.data(),
                    static_cast<int>(palette.size()), trans.data(),
                    static_cast<int>(trans.size()), rows.data())) {
    if (writer.TooLarge()) return too_large;
    return writer.Err();
  }
  return writer.Take();
}

}  // namespace murlo::attachments::codec
