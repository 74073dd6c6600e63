// libpng reports errors by longjmp. Each function below that calls into libpng sets its jump
// point first and holds no object with a destructor between the jump point and the calls, so
// a jump skips only libpng's own frames; the readers and writers release libpng's structures
// in their destructors on every way out.
#include "base/png/png.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace base::png {

const Error ErrTooLarge = Error::Sentinel("png: image too large");
const Error ErrEncodedTooLarge = Error::Sentinel("png: encoded image too large");

namespace {

// "png: <reason>", the reason's first letter lowered as in Go-style messages ("Not a PNG
// file" becomes "not a PNG file"; "IDAT: ..." stays).
Error Failure(std::string_view reason) {
  std::string text = "png: ";
  const size_t start = text.size();
  text += reason;
  if (text.size() > start + 1 && text[start] >= 'A' && text[start] <= 'Z' &&
      text[start + 1] >= 'a' && text[start + 1] <= 'z') {
    text[start] = static_cast<char>(text[start] - 'A' + 'a');
  }
  return Error(std::move(text));
}

// libpng's error text, kept where the error handler can reach it before it jumps.
struct Message {
  char text[256] = "";
};

void OnError(png_structp png, png_const_charp message) {
  auto* m = static_cast<Message*>(png_get_error_ptr(png));
  std::snprintf(m->text, sizeof m->text, "%s", message);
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
  explicit Reader(std::span<const uint8_t> data) : input_{data.data(), data.size(), 0} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, OnError, OnWarning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) std::snprintf(message_.text, sizeof message_.text, "out of memory");
  }
  ~Reader() {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the chunks before the image data, skipping the ancillary ones libpng would
  // otherwise interpret (transparency is still read).
  bool ReadInfo() {
    if (!info_) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, &input_, ReadInput);
    // Sizes are limited by the caller's pixel count, not by libpng's default of a million
    // columns.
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
    png_set_strip_16(png_);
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

  Error Err() const { return Failure(message_.text); }

 private:
  Input input_;
  Message message_;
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

// Fills row y of a picture being written into a buffer of the row's size.
using RowMaker = std::function<void(int y, png_bytep row)>;

class Writer {
 public:
  explicit Writer(size_t max_size) {
    output_.max_size = max_size;
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, OnError, OnWarning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) std::snprintf(message_.text, sizeof message_.text, "out of memory");
  }
  ~Writer() {
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Writes the picture. `rows` point at its rows; `color_type` is PNG_COLOR_TYPE_PALETTE
  // (with `palette` and `trans` of `colors` and `transparent` entries), RGB (from 4-byte
  // pixels whose alpha is dropped) or RGBA.
  // Without `rows`, `make` fills each row in turn into `buffer`, which holds one.
  bool Write(int width, int height, int color_type, const png_color* palette, int colors,
             const png_byte* trans, int transparent, png_bytepp rows, Effort effort = Effort::Default,
             const RowMaker* make = nullptr, png_bytep buffer = nullptr) {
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
    if (effort == Effort::Fast) {
      // Trying every filter on every row costs more than the compression itself.
      png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
      png_set_compression_level(png_, 1);
    }
    png_write_info(png_, info_);
    if (color_type == PNG_COLOR_TYPE_RGB) png_set_filler(png_, 0, PNG_FILLER_AFTER);
    if (rows != nullptr) {
      png_write_image(png_, rows);
    } else {
      for (int y = 0; y < height; y++) {
        (*make)(y, buffer);
        png_write_row(png_, buffer);
      }
    }
    png_write_end(png_, nullptr);
    return true;
  }

  Result<std::vector<uint8_t>> Finish(bool written) {
    if (written) return std::move(output_.bytes);
    if (output_.too_large) return ErrEncodedTooLarge;
    return Failure(message_.text);
  }

 private:
  Output output_;
  Message message_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// The colours of a picture that has at most 256 of them, in the order they first appear,
// and each one's place among them. A pixel like the one before it, as most pixels of a drawn
// picture are, costs a comparison.
class ColourTable {
 public:
  // False when the picture has more than 256 colours.
  bool Collect(const Image& img) {
    for (int y = 0; y < img.Height; y++) {
      const uint8_t* row = img.Row(y);
      uint32_t last = Pixel(row);
      if (!Add(last)) return false;
      for (int x = 1; x < img.Width; x++) {
        const uint32_t c = Pixel(row + 4 * static_cast<size_t>(x));
        if (c == last) continue;
        last = c;
        if (!Add(c)) return false;
      }
    }
    return true;
  }

  // Row y of the picture as palette indices.
  void Indices(const Image& img, int y, png_bytep out) const {
    const uint8_t* row = img.Row(y);
    uint32_t last = Pixel(row);
    uint8_t index = Find(last);
    for (int x = 0; x < img.Width; x++) {
      const uint32_t c = Pixel(row + 4 * static_cast<size_t>(x));
      if (c != last) {
        last = c;
        index = Find(c);
      }
      out[x] = index;
    }
  }

  std::vector<uint32_t> colours;  // as Pixel reads them

  static uint32_t Pixel(const uint8_t* p) {
    uint32_t c;
    std::memcpy(&c, p, 4);
    return c;
  }

 private:
  static constexpr size_t kSlots = 1024;  // at most a quarter used: probes stay short
  static size_t Hash(uint32_t c) { return (c * 2654435761u) >> 22; }

  bool Add(uint32_t c) {
    size_t i = Hash(c);
    for (; place_[i] != 0; i = (i + 1) % kSlots)
      if (key_[i] == c) return true;
    if (colours.size() == 256) return false;
    colours.push_back(c);
    key_[i] = c;
    place_[i] = static_cast<uint16_t>(colours.size());
    return true;
  }

  uint8_t Find(uint32_t c) const {
    size_t i = Hash(c);
    while (key_[i] != c || place_[i] == 0) i = (i + 1) % kSlots;
    return static_cast<uint8_t>(place_[i] - 1);
  }

  std::array<uint32_t, kSlots> key_{};
  std::array<uint16_t, kSlots> place_{};  // the colour's place + 1; 0 for a free slot
};

bool Opaque(const Image& img) {
  for (int y = 0; y < img.Height; y++) {
    const uint8_t* row = img.Row(y);
    for (size_t i = 3; i < static_cast<size_t>(img.Width) * 4; i += 4) {
      if (row[i] != 0xff) return false;
    }
  }
  return true;
}

}  // namespace

Result<Config> DecodeConfig(std::span<const uint8_t> data) {
  Reader reader(data);
  if (!reader.ReadInfo()) return reader.Err();
  return Config{reader.Width(), reader.Height()};
}

Result<Image> Decode(std::span<const uint8_t> data, uint64_t maxPixels) {
  Reader reader(data);
  if (!reader.ReadInfo()) return reader.Err();
  // libpng refuses sides of zero or beyond 2^31 - 1, so the product fits.
  if (uint64_t{reader.Width()} * reader.Height() > maxPixels) return ErrTooLarge;
  size_t row_bytes = 0;
  if (!reader.ExpandToRGBA(&row_bytes)) return reader.Err();
  const int width = static_cast<int>(reader.Width());
  const int height = static_cast<int>(reader.Height());
  const size_t stride = static_cast<size_t>(width) * 4;
  if (row_bytes != stride) return Error("png: unexpected row size after expansion");
  std::vector<uint8_t> pix;
  try {
    pix.resize(stride * static_cast<size_t>(height));
  } catch (const std::bad_alloc&) {
    return Error("png: out of memory");
  }
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (size_t y = 0; y < rows.size(); y++) rows[y] = pix.data() + y * stride;
  if (!reader.ReadImage(rows.data())) return reader.Err();
  return Image::FromRGBA(width, height, std::move(pix));
}

Result<std::vector<uint8_t>> Encode(const Image& img, size_t maxSize, Effort effort) {
  if (img.Width <= 0 || img.Height <= 0) return Error("png: empty picture");
  const size_t row = static_cast<size_t>(img.Width) * 4;
  if (!img.Pix || img.Stride < row ||
      img.Pix->size() < img.Stride * static_cast<size_t>(img.Height - 1) + row) {
    return Error("png: malformed picture");
  }
  if (effort == Effort::Fast) {
    // A drawn picture has few colours: as palette indices it is a third or a quarter of the
    // bytes to compress, which is nearly all of the encoder's work.
    auto table = std::make_unique<ColourTable>();
    if (table->Collect(img)) {
      std::vector<png_color> palette;
      std::vector<png_byte> trans;
      for (uint32_t c : table->colours) {
        uint8_t p[4];
        std::memcpy(p, &c, 4);
        palette.push_back(png_color{p[0], p[1], p[2]});
        trans.push_back(p[3]);
      }
      while (!trans.empty() && trans.back() == 0xff) trans.pop_back();
      std::vector<png_byte> buffer(static_cast<size_t>(img.Width));
      const RowMaker make = [&img, &table](int y, png_bytep out) { table->Indices(img, y, out); };
      Writer writer(maxSize);
      const bool written = writer.Write(img.Width, img.Height, PNG_COLOR_TYPE_PALETTE, palette.data(),
                                        static_cast<int>(palette.size()), trans.data(),
                                        static_cast<int>(trans.size()), nullptr, effort, &make, buffer.data());
      return writer.Finish(written);
    }
  }
  std::vector<png_bytep> rows(static_cast<size_t>(img.Height));
  for (int y = 0; y < img.Height; y++) rows[static_cast<size_t>(y)] = const_cast<png_bytep>(img.Row(y));
  const int color_type = Opaque(img) ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
  Writer writer(maxSize);
  const bool written =
      writer.Write(img.Width, img.Height, color_type, nullptr, 0, nullptr, 0, rows.data(), effort);
  return writer.Finish(written);
}

Result<std::vector<uint8_t>> Encode(const Paletted& img, size_t maxSize) {
  if (img.Width <= 0 || img.Height <= 0) return Error("png: empty picture");
  const size_t stride = static_cast<size_t>(img.Width);
  if (img.Indices.size() != stride * static_cast<size_t>(img.Height) || img.Palette.empty() ||
      img.Palette.size() > 256) {
    return Error("png: malformed picture");
  }
  std::vector<png_bytep> rows(static_cast<size_t>(img.Height));
  for (size_t y = 0; y < rows.size(); y++) {
    rows[y] = const_cast<png_bytep>(img.Indices.data() + y * stride);
  }
  std::vector<png_color> palette;
  std::vector<png_byte> trans;
  for (const auto& c : img.Palette) {
    palette.push_back(png_color{c[0], c[1], c[2]});
    trans.push_back(c[3]);
  }
  // tRNS needs to run only up to the last entry that is not opaque.
  while (!trans.empty() && trans.back() == 0xff) trans.pop_back();
  Writer writer(maxSize);
  const bool written = writer.Write(img.Width, img.Height, PNG_COLOR_TYPE_PALETTE, palette.data(),
                                    static_cast<int>(palette.size()), trans.data(),
                                    static_cast<int>(trans.size()), rows.data());
  return writer.Finish(written);
}

}  // namespace base::png
