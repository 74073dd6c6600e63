// GIF through giflib: the logical screen size as the header, and the first frame as a
// paletted picture of that size.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "internal/attachments/codec.h"

namespace murlo::attachments::codec {
namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int ReadInput(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<Input*>(gif->UserData);
  const size_t count = std::min(static_cast<size_t>(std::max(n, 0)), in->size - in->pos);
  std::memcpy(out, in->data + in->pos, count);
  in->pos += count;
  return static_cast<int>(count);
}

class gifReader {
 public:
  explicit gifReader(Bytes data) : input_{data.data(), data.size(), 0} {}
  ~gifReader() {
    int ignored = 0;
    if (gif_) DGifCloseFile(gif_, &ignored);
  }
  gifReader(const gifReader&) = delete;
  gifReader& operator=(const gifReader&) = delete;

  // Reads the screen descriptor and the global colour table.
  bool Open() {
    gif_ = DGifOpen(&input_, ReadInput, &error_);
    return gif_ != nullptr;
  }

  GifFileType* File() const { return gif_; }
  base::Error Err() const {
    const int code = gif_ ? gif_->Error : error_;
    // Reading from memory fails only at the end of the bytes.
    if (code == D_GIF_ERR_READ_FAILED) return FormatError(Format::GIF, "unexpected EOF");
    const char* text = GifErrorString(code);
    return FormatError(Format::GIF, text ? text : "decode failed");
  }

 private:
  Input input_;
  GifFileType* gif_ = nullptr;
  int error_ = 0;
};

// The first frame's palette: its own table or the global one, with the transparent entry
// (if any) made transparent. An index past the table is an error in the file, but browsers
// accept it for the transparent index, so the palette grows to reach it.
base::Result<std::vector<std::array<uint8_t, 4>>> FramePalette(const GifFileType* gif,
                                                               int transparent) {
  const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
  if (!map || map->ColorCount <= 0 || map->ColorCount > 256) {
    return FormatError(Format::GIF, "no color table");
  }
  std::vector<std::array<uint8_t, 4>> palette;
  for (int i = 0; i < map->ColorCount; i++) {
    const GifColorType& c = map->Colors[i];
    palette.push_back({c.Red, c.Green, c.Blue, 0xff});
  }
  if (transparent >= 0) {
    if (static_cast<size_t>(transparent) >= palette.size()) {
      palette.resize(static_cast<size_t>(transparent) + 1, {0, 0, 0, 0});
    }
    palette[static_cast<size_t>(transparent)] = {0, 0, 0, 0};
  }
  return palette;
}

// Reads the current frame's rows, in interlaced order when the frame says so.
bool ReadFrame(GifFileType* gif, int width, int height, std::vector<uint8_t>& pix) {
  auto read_row = [&](int y) {
    return DGifGetLine(gif, pix.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                       width) == GIF_OK;
  };
  if (!gif->Image.Interlace) {
    for (int y = 0; y < height; y++) {
      if (!read_row(y)) return false;
    }
    return true;
  }
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; pass++) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) {
      if (!read_row(y)) return false;
    }
  }
  return true;
}

// Places a frame smaller than the screen onto a transparent canvas the screen's size.
Picture PlaceOnScreen(Picture&& frame, int left, int top, int screen_width, int screen_height) {
  Picture canvas;
  canvas.width = screen_width;
  canvas.height = screen_height;
  const size_t sw = static_cast<size_t>(screen_width);
  const size_t fw = static_cast<size_t>(frame.width);

  // Stay paletted when a transparent entry exists or fits; else spell out the colours.
  int fill = -1;
  for (size_t i = 0; i < frame.palette.size() && fill < 0; i++) {
    if (frame.palette[i][3] == 0) fill = static_cast<int>(i);
  }
  if (fill < 0 && frame.palette.size() < 256) {
    fill = static_cast<int>(frame.palette.size());
    frame.palette.push_back({0, 0, 0, 0});
  }
  if (fill >= 0) {
    canvas.palette = std::move(frame.palette);
    canvas.pix.assign(sw * static_cast<size_t>(screen_height), static_cast<uint8_t>(fill));
    // A frame with no columns has no pixel buffer to copy rows from.
    for (int y = 0; fw > 0 && y < frame.height; y++) {
      std::memcpy(canvas.pix.data() + (static_cast<size_t>(top + y)) * sw + left,
                  frame.pix.data() + static_cast<size_t>(y) * fw, fw);
    }
    return canvas;
  }
  canvas.pix.assign(sw * static_cast<size_t>(screen_height) * 4, 0);
  for (int y = 0; y < frame.height; y++) {
    for (int x = 0; x < frame.width; x++) {
      const auto& c = frame.palette[frame.pix[static_cast<size_t>(y) * fw + x]];
      std::memcpy(canvas.pix.data() + ((static_cast<size_t>(top + y)) * sw + left + x) * 4,
                  c.data(), 4);
    }
  }
  return canvas;
}

}  // namespace

base::Result<Config> GifConfig(Bytes data) {
  gifReader reader(data);
  if (!reader.Open()) return reader.Err();
  return Config{Format::GIF, reader.File()->SWidth, reader.File()->SHeight};
}

base::Result<Picture> GifDecode(Bytes data) {
  gifReader reader(data);
  if (!reader.Open()) return reader.Err();
  GifFileType* gif = reader.File();
  const int screen_width = gif->SWidth, screen_height = gif->SHeight;
  if (!PixelsWithinLimit(screen_width, screen_height)) return DimensionsError();

  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) != GIF_OK) return reader.Err();
    if (record == TERMINATE_RECORD_TYPE) return FormatError(Format::GIF, "no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return reader.Err();
      if (code == GRAPHICS_EXT_FUNC_CODE && block) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
          transparent = gcb.TransparentColor;  // NO_TRANSPARENT_COLOR is -1
        }
      }
      while (block) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return reader.Err();
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) != GIF_OK) return reader.Err();
    const GifImageDesc& desc = gif->Image;
    if (desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0 ||
        desc.Left + desc.Width > screen_width || desc.Top + desc.Height > screen_height) {
      return FormatError(Format::GIF, "frame bounds larger than image bounds");
    }
    BASE_ASSIGN(auto palette, FramePalette(gif, transparent));
    Picture frame;
    frame.width = desc.Width;
    frame.height = desc.Height;
    frame.pix.resize(static_cast<size_t>(desc.Width) * static_cast<size_t>(desc.Height));
    if (!frame.pix.empty() && !ReadFrame(gif, desc.Width, desc.Height, frame.pix)) {
      return reader.Err();
    }
    for (uint8_t index : frame.pix) {
      if (index >= palette.size()) return FormatError(Format::GIF, "invalid pixel value");
    }
    frame.palette = std::move(palette);
    if (frame.width == screen_width && frame.height == screen_height) return frame;
    return PlaceOnScreen(std::move(frame), desc.Left, desc.Top, screen_width, screen_height);
  }
}

}  // namespace murlo::attachments::codec
