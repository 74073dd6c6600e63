// libpng reports errors by longjmp. Each function below that calls into libpng sets its jump
// point first and holds no object with a destructor between the jump point and the calls, so
// a jump skips only libpng's own frames; the readers and writers release libpng's structures
// in their destructors on every way out.
#include "base/png/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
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
  bool Write(int width, int height, int color_type, const png_color* palette, int colors,
             const png_byte* trans, int transparent, png_bytepp rows, Effort effort = Effort::Default) {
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
    png_write_image(png_, rows);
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

// The colours of a picture that has at most 256 of them, in the order they first appear.
class ColourTable {
 public:
  // The colour's place among them, a new colour taking the next; -1 for a 257th.
  int Place(uint32_t c) {
    size_t i = Hash(c);
    for (; place_[i] != 0; i = (i + 1) % kSlots)
      if (key_[i] == c) return place_[i] - 1;
    if (colours.size() == 256) return -1;
    colours.push_back(c);
    key_[i] = c;
    place_[i] = static_cast<uint16_t>(colours.size());
    return place_[i] - 1;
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

  std::array<uint32_t, kSlots> key_{};
  std::array<uint16_t, kSlots> place_{};  // the colour's place + 1; 0 for a free slot
};

// ---- The fast encoder of few-colour pictures ----
// A drawn picture is mostly runs of one colour and rows like the row above. The fast effort
// writes such a picture itself, without libpng's and zlib's searches: each row (filter None,
// palette indices) is one deflate match against the row above when it repeats it, else a
// literal per run of one index followed by matches one byte back, all in a single block of
// deflate's fixed codes. The Adler-32 of the rows is summed run by run. The file is larger
// than zlib's (a few tens of KB for the interface) and decodes to the same pixels.

// Appends bits least significant first, as deflate packs them.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  // `count` ≤ 32.
  void Put(uint32_t bits, int count) {
    acc_ |= uint64_t{bits} << n_;
    n_ += count;
    if (n_ >= 32) {
      const uint32_t word = static_cast<uint32_t>(acc_);
      const uint8_t b[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
      out_->insert(out_->end(), b, b + 4);
      acc_ >>= 32;
      n_ -= 32;
    }
  }
  // Writes what is left, the last byte padded with zeros.
  void Flush() {
    for (; n_ > 0; n_ -= 8) {
      out_->push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
    }
    n_ = 0;
  }

 private:
  std::vector<uint8_t>* out_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

// A code of deflate's fixed tables, its bits reversed for BitWriter, with any extra bits
// after it.
struct Code {
  uint32_t bits = 0;
  int count = 0;
};

uint32_t Reversed(uint32_t code, int count) {
  uint32_t r = 0;
  for (int i = 0; i < count; i++) r |= ((code >> i) & 1u) << (count - 1 - i);
  return r;
}

// The fixed code of a literal/length symbol (0–287).
Code FixedSymbol(int s) {
  if (s < 144) return {Reversed(0x30 + s, 8), 8};
  if (s < 256) return {Reversed(0x190 + (s - 144), 9), 9};
  if (s < 280) return {Reversed(s - 256, 7), 7};
  return {Reversed(0xc0 + (s - 280), 8), 8};
}

// The codes of the fixed block: each literal, and each match length (3–258) with its extra
// bits followed by one distance's code and extra bits.
class FixedCodes {
 public:
  explicit FixedCodes(int distance) {
    for (int s = 0; s < 256; s++) literal[s] = FixedSymbol(s);
    end = FixedSymbol(256);
    // The distance's code and extra bits.
    int d = 0, extra = 0, base = 1;
    while (d < 29 && distance >= DistanceBase(d + 1)) d++;
    base = DistanceBase(d);
    extra = d < 4 ? 0 : d / 2 - 1;
    const uint32_t dist = Reversed(static_cast<uint32_t>(d), 5) | static_cast<uint32_t>(distance - base) << 5;
    const int dist_count = 5 + extra;
    for (int len = 3; len <= 258; len++) {
      int sym, lbase, lextra;
      if (len == 258) {
        sym = 285, lbase = 258, lextra = 0;
      } else if (len < 11) {
        sym = 257 + (len - 3), lbase = len, lextra = 0;
      } else {
        // Lengths 11–257 come in groups of four codes per extra bit count.
        lextra = 1;
        int first = 11;
        while (len >= first + (4 << lextra)) first += 4 << lextra++;
        const int step = 1 << lextra;
        sym = 265 + 4 * (lextra - 1) + (len - first) / step;
        lbase = first + (len - first) / step * step;
      }
      const Code c = FixedSymbol(sym);
      Code& m = match[len];
      m.bits = c.bits | static_cast<uint32_t>(len - lbase) << c.count | dist << (c.count + lextra);
      m.count = c.count + lextra + dist_count;
    }
  }

  static int DistanceBase(int d) {
    if (d < 4) return d + 1;
    const int extra = d / 2 - 1;
    return (1 << (extra + 1)) + 1 + (d & 1) * (1 << extra);
  }

  std::array<Code, 256> literal;
  std::array<Code, 259> match;  // by length, from 3
  Code end;
};

constexpr uint32_t kAdlerBase = 65521;

// The deflate stream of a paletted picture's rows and their Adler-32, built as it is read.
class FlatStream {
 public:
  FlatStream(int width, std::vector<uint8_t>* out)
      : row_(static_cast<int64_t>(width) + 1), bits_(out), runs_(1), rows_(static_cast<int>(row_)) {
    bits_.Put(3, 3);  // the last block, fixed codes
  }

  // A row that repeats the one before byte for byte.
  void RepeatRow() {
    Matches(rows_, row_);
    Fold();
  }

  // Starts a row of its own.
  void BeginRow() {
    s1_ = s2_ = 0;
    pos_ = 0;
    Run(0, 1);  // filter None
  }

  // `n` pixels of palette index `v`, next in the row.
  void Run(uint8_t v, int64_t n) {
    bits_.Put(runs_.literal[v].bits, runs_.literal[v].count);
    if (n - 1 >= 3) {
      Matches(runs_, n - 1);
    } else {
      for (int64_t i = 1; i < n; i++) bits_.Put(runs_.literal[v].bits, runs_.literal[v].count);
    }
    // Each byte at place k of the row adds itself to the first sum and (row - k) times
    // itself to the second.
    const uint64_t un = static_cast<uint64_t>(n), k = static_cast<uint64_t>(pos_);
    s1_ += un * v;
    s2_ += uint64_t{v} * (un * static_cast<uint64_t>(row_) - un * k - un * (un - 1) / 2);
    pos_ += n;
  }

  void EndRow() { Fold(); }

  // Ends the stream; returns the Adler-32 of all rows.
  uint32_t Finish() {
    bits_.Put(runs_.end.bits, runs_.end.count);
    bits_.Flush();
    return b_ << 16 | a_;
  }

 private:
  // Matches covering `len` (≥ 3) bytes.
  void Matches(const FixedCodes& codes, int64_t len) {
    while (len > 0) {
      int64_t take = std::min<int64_t>(len, 258);
      if (len - take > 0 && len - take < 3) take = len - 3;
      const Code& m = codes.match[static_cast<size_t>(take)];
      bits_.Put(m.bits, m.count);
      len -= take;
    }
  }

  // Adds the row's sums to the checksum.
  void Fold() {
    b_ = static_cast<uint32_t>((b_ + static_cast<uint64_t>(row_) % kAdlerBase * a_ + s2_) % kAdlerBase);
    a_ = static_cast<uint32_t>((a_ + s1_) % kAdlerBase);
  }

  const int64_t row_;
  BitWriter bits_;
  const FixedCodes runs_;  // matches one byte back
  const FixedCodes rows_;  // matches one row back
  uint64_t s1_ = 0, s2_ = 0;  // the current row's sums
  int64_t pos_ = 0;
  uint32_t a_ = 1, b_ = 0;
};

void PutBE32(std::vector<uint8_t>* out, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  out->insert(out->end(), b, b + 4);
}

void PutChunk(std::vector<uint8_t>* out, const char type[4], std::span<const uint8_t> data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, out->data() + start, out->size() - start);
  PutBE32(out, static_cast<uint32_t>(crc));
}

// Rows of fewer pixels keep the Adler-32 sums of a row in 64 bits.
constexpr int kFlatMaxWidth = 1 << 24;

// The fast effort's file of a picture of at most 256 colours; nothing when it has more.
std::optional<Result<std::vector<uint8_t>>> EncodeFlat(const Image& img, size_t maxSize) {
  auto table = std::make_unique<ColourTable>();
  std::vector<uint8_t> stream = {0x78, 0x01};  // deflate, 32K window, fastest
  stream.reserve(64 * 1024);
  const size_t row_bytes = static_cast<size_t>(img.Width) * 4;
  // Rows one back are within deflate's reach only up to 32 KB, and a match needs 3 bytes.
  const bool repeats = img.Width >= 2 && img.Width < 32768;
  {
    FlatStream flat(img.Width, &stream);
    const uint8_t* above = nullptr;
    for (int y = 0; y < img.Height; y++) {
      const uint8_t* row = img.Row(y);
      if (repeats && above != nullptr && std::memcmp(row, above, row_bytes) == 0) {
        flat.RepeatRow();
        continue;
      }
      above = row;
      flat.BeginRow();
      for (int x = 0; x < img.Width;) {
        const uint32_t c = ColourTable::Pixel(row + 4 * static_cast<size_t>(x));
        int end = x + 1;
        while (end < img.Width && ColourTable::Pixel(row + 4 * static_cast<size_t>(end)) == c) end++;
        const int place = table->Place(c);
        if (place < 0) return std::nullopt;
        flat.Run(static_cast<uint8_t>(place), end - x);
        x = end;
      }
      flat.EndRow();
    }
    PutBE32(&stream, flat.Finish());
  }

  std::vector<uint8_t> palette, trans;
  for (uint32_t c : table->colours) {
    uint8_t p[4];
    std::memcpy(p, &c, 4);
    palette.insert(palette.end(), p, p + 3);
    trans.push_back(p[3]);
  }
  while (!trans.empty() && trans.back() == 0xff) trans.pop_back();
  const uint8_t header[13] = {static_cast<uint8_t>(img.Width >> 24), static_cast<uint8_t>(img.Width >> 16),
                              static_cast<uint8_t>(img.Width >> 8),  static_cast<uint8_t>(img.Width),
                              static_cast<uint8_t>(img.Height >> 24), static_cast<uint8_t>(img.Height >> 16),
                              static_cast<uint8_t>(img.Height >> 8),  static_cast<uint8_t>(img.Height),
                              8, PNG_COLOR_TYPE_PALETTE, 0, 0, 0};
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.reserve(stream.size() + palette.size() + trans.size() + 100);
  PutChunk(&out, "IHDR", header);
  PutChunk(&out, "PLTE", palette);
  if (!trans.empty()) PutChunk(&out, "tRNS", trans);
  PutChunk(&out, "IDAT", stream);
  PutChunk(&out, "IEND", {});
  if (out.size() > maxSize) return Result<std::vector<uint8_t>>(ErrEncodedTooLarge);
  return Result<std::vector<uint8_t>>(std::move(out));
}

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
  if (effort == Effort::Fast && img.Width < kFlatMaxWidth) {
    // A drawn picture has few colours: as palette indices it is a quarter of the bytes, and
    // mostly runs and repeated rows.
    if (std::optional<Result<std::vector<uint8_t>>> flat = EncodeFlat(img, maxSize)) return std::move(*flat);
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
