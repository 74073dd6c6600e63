// JPEG through libjpeg-turbo: the header alone for attachments (which store JPEG bytes as
// they are), whole pictures for previews.
//
// libjpeg reports errors through its error manager; ours formats the message and jumps back
// to the function that called into the library. Those functions set the jump point first
// and hold no object with a destructor past it; the reader's destructor releases the
// decompressor on every way out.
#include <stdio.h>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <string>

#include "internal/attachments/codec.h"

namespace murlo::attachments::codec {
namespace {

// A progressive JPEG may hold any number of scans, each a pass over the whole picture; past
// this many the file is hostile rather than useful.
constexpr int kMaxScans = 500;

struct ErrorManager {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (a truncated file, a corrupt entropy segment) are not errors: libjpeg recovers
// and the picture shows what could be read. They must not reach standard error.
void Silent(j_common_ptr) {}

void LimitScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "too many progressive scans");
  std::longjmp(err->jump, 1);
}

class jpegReader {
 public:
  explicit jpegReader(Bytes data) : data_(data) {
    cinfo_.err = jpeg_std_error(&err_.mgr);
    err_.mgr.error_exit = OnError;
    err_.mgr.output_message = Silent;
    err_.message[0] = '\0';
  }
  ~jpegReader() { jpeg_destroy_decompress(&cinfo_); }
  jpegReader(const jpegReader&) = delete;
  jpegReader& operator=(const jpegReader&) = delete;

  // Reads the markers up to the first scan: dimensions, components and tables.
  bool ReadHeader() {
    if (setjmp(err_.jump)) return false;
    jpeg_create_decompress(&cinfo_);
    progress_.progress_monitor = LimitScans;
    cinfo_.progress = &progress_;
    jpeg_mem_src(&cinfo_, data_.data(), static_cast<unsigned long>(data_.size()));
    jpeg_read_header(&cinfo_, TRUE);
    return true;
  }

  uint32_t Width() const { return cinfo_.image_width; }
  uint32_t Height() const { return cinfo_.image_height; }
  // CMYK and YCCK files decode to (possibly inverted) CMYK, which we convert ourselves.
  bool Cmyk() const {
    return cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK;
  }
  bool AdobeInverted() const { return cinfo_.saw_Adobe_marker; }

  bool Start() {
    if (setjmp(err_.jump)) return false;
    cinfo_.out_color_space = Cmyk() ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo_);
    return true;
  }

  uint32_t OutputWidth() const { return cinfo_.output_width; }
  uint32_t OutputHeight() const { return cinfo_.output_height; }
  int OutputComponents() const { return cinfo_.output_components; }

  bool ReadRows(JSAMPROW* rows) {
    if (setjmp(err_.jump)) return false;
    while (cinfo_.output_scanline < cinfo_.output_height) {
      const JDIMENSION at = cinfo_.output_scanline;
      jpeg_read_scanlines(&cinfo_, rows + at, cinfo_.output_height - at);
    }
    return true;
  }

  base::Error Err() const { return FormatError(Format::JPEG, err_.message); }

 private:
  Bytes data_;
  jpeg_decompress_struct cinfo_{};
  ErrorManager err_{};
  jpeg_progress_mgr progress_{};
};

// CMYK to RGB in place. Adobe's files (the ones with its marker) store the inks inverted.
void CmykToRGBA(std::vector<uint8_t>& pix, bool inverted) {
  for (size_t i = 0; i + 3 < pix.size(); i += 4) {
    unsigned c = pix[i], m = pix[i + 1], y = pix[i + 2], k = pix[i + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // Now each value is the share of light left: 255 means no ink.
    pix[i] = static_cast<uint8_t>((c * k + 127) / 255);
    pix[i + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    pix[i + 2] = static_cast<uint8_t>((y * k + 127) / 255);
    pix[i + 3] = 0xff;
  }
}

}  // namespace

base::Result<Config> JpegConfig(Bytes data) {
  jpegReader reader(data);
  if (!reader.ReadHeader()) return reader.Err();
  return Config{Format::JPEG, reader.Width(), reader.Height()};
}

base::Result<Picture> JpegDecode(Bytes data) {
  jpegReader reader(data);
  if (!reader.ReadHeader()) return reader.Err();
  if (!PixelsWithinLimit(reader.Width(), reader.Height())) return DimensionsError();
  if (!reader.Start()) return reader.Err();
  if (reader.OutputComponents() != 4 || reader.OutputWidth() != reader.Width() ||
      reader.OutputHeight() != reader.Height()) {
    return FormatError(Format::JPEG, "unexpected output layout");
  }
  Picture p;
  p.width = static_cast<int>(reader.Width());
  p.height = static_cast<int>(reader.Height());
  const size_t stride = static_cast<size_t>(p.width) * 4;
  p.pix.resize(stride * static_cast<size_t>(p.height));
  std::vector<JSAMPROW> rows(static_cast<size_t>(p.height));
  for (size_t y = 0; y < rows.size(); y++) rows[y] = p.pix.data() + y * stride;
  if (!reader.ReadRows(rows.data())) return reader.Err();
  if (reader.Cmyk()) CmykToRGBA(p.pix, reader.AdobeInverted());
  return p;
}

}  // namespace murlo::attachments::codec
