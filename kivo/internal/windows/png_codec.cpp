// libpng reports errors by longjmp. Each function below that calls into libpng sets its jump
// point first and creates no object with a destructor after it, so a jump leaves only
// libpng's own frames; the reader and writer records own libpng's structures and free them
// in their destructors on every way out.
#include "kivo/internal/windows/png_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace kivo::windows {
namespace {

struct Codec {
  char message[200] = "";
};

// Runs when libpng meets an error and must not return. The cast is valid because both records pass
// themselves as Codec* when they create their structure. At most 199 characters are copied into
// the zero-filled buffer, so the text stays terminated.
void onError(png_structp png, png_const_charp message) {
  auto* codec = static_cast<Codec*>(png_get_error_ptr(png));
  std::strncpy(codec->message, message, sizeof codec->message - 1);
  png_longjmp(png, 1);
}

// Swallows warnings; without a handler of its own libpng would print them to stderr.
void onWarning(png_structp, png_const_charp) {}

base::Error failure(const Codec& codec) {
  return base::Error(std::string("png: ") + codec.message);
}

struct Reader : Codec {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string_view data;
  size_t pos = 0;

  explicit Reader(std::string_view d) : data(d) {
    // A null png or info isn't reported here: decodePNG tests info, which stays null in both
    // cases.
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, static_cast<Codec*>(this), onError,
                                 onWarning);
    if (png) info = png_create_info_struct(png);
  }
  ~Reader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
};

void readInput(png_structp png, png_bytep out, size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // pos never passes data.size(), so the subtraction can't wrap, whereas pos + n might. With 10
  // bytes left, a request for 12 ends in png_error, which doesn't return.
  if (n > r->data.size() - r->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

// Reads the chunks before the pixels and asks for 8-bit RGBA rows.
bool readHeader(Reader& r, png_uint_32* w, png_uint_32* h) {
  // setjmp returns 0 when the jump point is set and 1 when onError jumps back, so the false return
  // is the error path.
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r, readInput);
  // Ancillary chunks are skipped unread (libpng still reads transparency): nothing here uses
  // colour profiles or text, and skipping them keeps their decompression away from
  // clipboard data.
  png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(r.png, r.info);
  png_set_expand(r.png);
  png_set_strip_16(r.png);
  png_set_gray_to_rgb(r.png);
  // Adds opaque alpha where the picture has none. png_set_expand has by then turned palettes into
  // RGB and transparency chunks into alpha.
  png_set_add_alpha(r.png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  // decodePNG allots w * 4 bytes to each row, so any other layout must stop here.
  if (png_get_channels(r.png, r.info) != 4 || png_get_bit_depth(r.png, r.info) != 8) {
    png_error(r.png, "unsupported pixel layout");
  }
  *w = png_get_image_width(r.png, r.info);
  *h = png_get_image_height(r.png, r.info);
  return true;
}

bool readRows(Reader& r, png_bytepp rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_image(r.png, rows);
  return true;
}

struct Writer : Codec {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string out;

  Writer() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, static_cast<Codec*>(this), onError,
                                  onWarning);
    if (png) info = png_create_info_struct(png);
  }
  ~Writer() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
};

void writeOutput(png_structp png, png_bytep data, size_t n) {
  static_cast<Writer*>(png_get_io_ptr(png))->out.append(reinterpret_cast<const char*>(data), n);
}

// Does nothing as the bytes are already in memory, but it must be passed: given null, libpng falls
// back to a flush that treats the io pointer as a FILE*.
void flushOutput(png_structp) {}

bool writeImage(Writer& w, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_set_write_fn(w.png, &w, writeOutput, flushOutput);
  png_set_IHDR(w.png, w.info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  png_write_image(w.png, rows);
  png_write_end(w.png, nullptr);
  return true;
}

}  // namespace

// Works in two steps so that the size limit is applied between reading the header and allocating
// pixels. Reader keeps only a view, so data must stay alive throughout.
base::Result<RGBAImage> decodePNG(std::string_view data, uint64_t maxBytes) {
  Reader r(data);
  if (!r.info) return base::Error("png: out of memory");
  png_uint_32 w = 0, h = 0;
  if (!readHeader(r, &w, &h)) return failure(r);
  // Computed in 64 bits: PNG sides stay below 2^31, so even the product times 4 fits. A 1000 x 500
  // picture needs 2,000,000 bytes.
  if (uint64_t{w} * h * 4 > maxBytes) return base::Error("png: image too large");
  RGBAImage img;
  img.W = w;
  img.H = h;
  img.Pix.resize(size_t{w} * h * 4);
  std::vector<png_bytep> rows(h);
  for (png_uint_32 y = 0; y < h; y++) rows[y] = img.Pix.data() + size_t{y} * w * 4;
  if (!readRows(r, rows.data())) return failure(r);
  return img;
}

base::Result<std::string> encodePNG(const RGBAImage& image) {
  // Dividing avoids the overflow that W * H * 4 could hit. For 10 x 5, 200 bytes give 50 pixels
  // and 5 rows, which pass; 196 bytes give 49 pixels and 4 rows, which are refused.
  if (image.W <= 0 || image.H <= 0 || image.W > 0x7fffffff || image.H > 0x7fffffff ||
      image.Pix.size() / 4 / static_cast<uint64_t>(image.W) < static_cast<uint64_t>(image.H)) {
    return base::Error("png: invalid image size");
  }
  Writer w;
  if (!w.info) return base::Error("png: out of memory");
  std::vector<png_bytep> rows(static_cast<size_t>(image.H));
  for (size_t y = 0; y < rows.size(); y++) {
    rows[y] = const_cast<png_bytep>(image.Pix.data() + y * static_cast<size_t>(image.W) * 4);
  }
  if (!writeImage(w, static_cast<png_uint_32>(image.W), static_cast<png_uint_32>(image.H),
                  rows.data())) {
    return failure(w);
  }
  return std::move(w.out);
}

}  // namespace kivo::windows
