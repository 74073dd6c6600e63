/*
 * Translates transfer payloads to and from the byte layouts that Windows programs exchange. On the
 * way out, offeredFormats pairs a format with the renderings it can take, and renderFormat later
 * makes the bytes of one of them. On the way in, transferFormatName picks the name and readFormat
 * undoes the layout, while dropped files go through readDroppedFiles. Numbers are put together
 * byte by byte, so neither host byte order nor alignment matters. Since global memory can be
 * longer than its payload, the end is found from the content: a terminator, stated offsets, header
 * dimensions or a length companion.
 */
#include "kivo/internal/windows/transfer_formats.h"

#include <fmt/core.h>

#include <cstring>
#include <utility>

#include "base/strconv.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "kivo/internal/windows/png_codec.h"

namespace kivo::windows {

const base::Error ErrInvalidHTML = base::Error::Sentinel("kivo: invalid CF_HTML clipboard data");
const base::Error ErrBitmap = base::Error::Sentinel("kivo: cannot convert clipboard bitmap");

namespace {

void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

// Lowest byte first: 40 becomes 28 00 00 00 in hexadecimal.
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Does no bounds check; the caller must know that four bytes exist at the offset. The cast to
// uint8_t stops bytes of 0x80 and above from being sign-extended into the higher ones.
uint32_t get32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

uint16_t get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// A DIB's pixels may not exceed 64 MiB once read as RGBA.
constexpr int64_t kMaxDIBPixelBytes = 64 << 20;
// At this width a single row of four-byte pixels already takes the full 64 MiB.
constexpr int64_t kMaxDIBWidth = 16 << 20;
// The header's image size field is 32 bits wide.
constexpr uint64_t kMaxWrittenDIBPixelBytes = 0xffffffff;

}  // namespace

// ---- Format names ----

std::string lengthCompanionName(std::string_view format) {
  return std::string(kLengthPrefix) + std::string(format);
}

bool isReservedClipboardFormat(std::string_view name) {
  return name == transfer::kDragSession || name == "DataObject" || name == "Ole Private Data" ||
         name.starts_with(kLengthPrefix);
}

bool isReadableFormatName(std::string_view name) {
  // The explicit length of 3 is needed because the set begins with a NUL; built from the bare
  // literal, the view would be empty and the search would find nothing.
  return !name.empty() &&
         name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos &&
         !name.starts_with(kLengthPrefix);
}

std::string transferFormatName(uint16_t id, std::string_view registeredName) {
  // An empty name means a predefined format, known by its id alone. The bitmap ids get an empty
  // name here although readFormat can convert them.
  if (registeredName.empty()) {
    if (id == cfUnicodeText) return std::string(transfer::kPlainText);
    if (id == cfHDrop) return std::string(transfer::kFileList);
    return "";
  }
  // Registered formats are atoms, which Windows compares without regard to case: "png"
  // registered by another program is the very format "PNG".
  using base::strings::EqualFoldASCII;
  if (EqualFoldASCII(registeredName, kHTMLFormatName)) return std::string(transfer::kHTML);
  if (EqualFoldASCII(registeredName, kPNGFormatName)) return std::string(transfer::kPNG);
  if (EqualFoldASCII(registeredName, kRTFFormatName)) return std::string(transfer::kRTF);
  if (EqualFoldASCII(registeredName, kURLFormatName)) return std::string(transfer::kURIList);
  return std::string(registeredName);
}

// ---- Writing ----

std::vector<OfferedFormat> offeredFormats(std::string_view format, bool clipboard) {
  std::vector<OfferedFormat> out;
  // The raw format leads the list, ahead of the standard one. For "image/png" the clipboard gets
  // four entries (raw, length companion, "PNG", CF_DIB) and a drag gets two (raw, "PNG").
  out.push_back({0, std::string(format), Rendering::Raw});
  if (clipboard) out.push_back({0, lengthCompanionName(format), Rendering::Length});
  if (format == transfer::kPNG) {
    out.push_back({0, std::string(kPNGFormatName), Rendering::Raw});
    if (clipboard) out.push_back({cfDIB, "", Rendering::DIB});
  } else if (format == transfer::kHTML) {
    out.push_back({0, std::string(kHTMLFormatName), Rendering::HTML});
  } else if (format == transfer::kPlainText) {
    out.push_back({cfUnicodeText, "", Rendering::UnicodeText});
  } else if (format == transfer::kURIList) {
    out.push_back({0, std::string(kURLFormatName), Rendering::URL});
  } else if (format == transfer::kFileList) {
    out.push_back({cfHDrop, "", Rendering::HDrop});
  }
  return out;
}

base::Result<std::string> renderFormat(const transfer::Data& data, std::string_view format,
                                       Rendering how) {
  // There are two switches because URLs and files come from their own accessors and must not
  // depend on reading `format` as bytes. The other renderings start from those bytes, so a read
  // error returns before any conversion begins.
  switch (how) {
    case Rendering::URL: {
      BASE_ASSIGN(std::vector<std::string> urls, data.URLs());
      // Also keeps front() below from being called on an empty list.
      if (urls.empty()) return transfer::ErrRepresentationUnavailable;
      return utf16Bytes(urls.front());
    }
    case Rendering::HDrop: {
      BASE_ASSIGN(std::vector<std::string> files, data.Files());
      return dropFilesData(files);
    }
    default:
      break;
  }
  BASE_ASSIGN(std::string bytes, data.Read(format));
  switch (how) {
    case Rendering::Length:
      // Reads the whole payload just to count it; the number describes the raw bytes, not one of
      // the converted forms.
      return lengthCompanion(bytes.size());
    case Rendering::DIB:
      return pngToDIB(bytes);
    case Rendering::HTML:
      return htmlData(bytes);
    case Rendering::UnicodeText:
      return utf16Bytes(bytes);
    default:
      return bytes;
  }
}

// ---- Reading ----

base::Result<std::string> readFormat(uint16_t id, std::string_view registeredName,
                                     std::string bytes) {
  using base::strings::EqualFoldASCII;
  // The id counts just for predefined formats. With a registered name it is ignored, and names
  // such as "PNG" fall through to the end because their bytes need no conversion.
  if (registeredName.empty()) {
    if (id == cfUnicodeText) return oleText(bytes);
    if (id == cfDIB || id == cfDIBV5) return dibToPNG(bytes);
    return bytes;
  }
  if (EqualFoldASCII(registeredName, kURLFormatName)) return oleText(bytes);
  if (EqualFoldASCII(registeredName, kHTMLFormatName)) {
    std::optional<std::string> fragment = htmlFragment(bytes);
    if (!fragment) return ErrInvalidHTML;
    return std::move(*fragment);
  }
  return bytes;
}

base::Result<std::string> readDroppedFiles(const std::vector<std::string>& paths,
                                           std::string_view wanted) {
  // Goes through transfer::FileData so that dropped paths pass the same checks and URL conversion
  // as files put in by the framework.
  BASE_ASSIGN(transfer::Data files, transfer::FileData(paths));
  return files.Read(wanted);
}

std::string dragSessionToken(std::string_view bytes) {
  // Searching from the end keeps zero bytes inside the token and drops trailing ones. A buffer of
  // nothing but zeros gives npos, which must not reach end + 1, and becomes an empty token.
  const size_t end = bytes.find_last_not_of('\0');
  return std::string(end == std::string_view::npos ? std::string_view() : bytes.substr(0, end + 1));
}

// ---- Payload layouts ----

std::u16string utf16Units(std::string_view text) {
  std::u16string out;
  // The byte count is an upper bound for the units: one to three bytes of UTF-8 make one unit, and
  // four bytes make two.
  out.reserve(text.size());
  base::utf8::ForEachRune(text, [&](char32_t r, size_t, size_t) {
    // Readers stop at the first NUL, so one kept inside the text would cut off the rest.
    if (r == 0) return;
    if (r >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its top ten bits give 0xD83D and its low ten bits give 0xDE00.
      r -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (r >> 10));
      out += static_cast<char16_t>(0xdc00 + (r & 0x3ff));
    } else {
      out += static_cast<char16_t>(r);
    }
  });
  return out;
}

std::string utf16Text(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size() && units[i] != 0; i++) {
    const char32_t u = units[i];
    // A pair counts just when a low surrogate follows directly and lies inside the view. 0xD83D
    // with 0xDE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600 again.
    if (u >= 0xd800 && u < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
        units[i + 1] < 0xe000) {
      base::utf8::AppendRune(out, 0x10000 + ((u - 0xd800) << 10) + (units[i + 1] - 0xdc00));
      // Steps over the low half, which would otherwise be read again as an unpaired surrogate.
      i++;
    } else if (u >= 0xd800 && u < 0xe000) {
      // Replaces this one unit and moves on, so the unit after a lone high surrogate is still
      // decoded by itself.
      base::utf8::AppendRune(out, base::utf8::kRuneError);
    } else {
      base::utf8::AppendRune(out, u);
    }
  }
  return out;
}

std::string utf16Bytes(std::string_view text) {
  const std::u16string units = utf16Units(text);
  std::string out;
  // Two bytes a unit plus the terminator: "Hi" becomes 48 00 69 00 00 00.
  out.reserve(units.size() * 2 + 2);
  for (char16_t u : units) put16(out, u);
  put16(out, 0);
  return out;
}

std::string oleText(std::string_view bytes) {
  // The halved size drops an odd last byte, so 7 bytes give 3 units and get16 stays inside the
  // buffer. Padding after the terminator is decoded into units too, then left out by utf16Text.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); i++) units[i] = get16(bytes, 2 * i);
  return utf16Text(units);
}

std::string htmlData(std::string_view fragment) {
  constexpr std::string_view kBefore = "<html><body><!--StartFragment-->";
  constexpr std::string_view kAfter = "<!--EndFragment--></body></html>";
  // The length of the formatted header below, known in advance because each offset is padded to
  // ten digits. A change to the header text must change this number, or the four offsets point to
  // the wrong bytes.
  constexpr int64_t kHeader = 105;
  // Offsets count bytes from the start of the payload. An 8-byte fragment starts at 105 + 32 =
  // 137, ends at 145, and the HTML ends at 177.
  const int64_t startFragment = kHeader + static_cast<int64_t>(kBefore.size());
  const int64_t endFragment = startFragment + static_cast<int64_t>(fragment.size());
  const int64_t endHTML = endFragment + static_cast<int64_t>(kAfter.size());
  std::string out = fmt::format(
      "Version:0.9\r\nStartHTML:{:010d}\r\nEndHTML:{:010d}\r\nStartFragment:{:010d}\r\n"
      "EndFragment:{:010d}\r\n",
      kHeader, endHTML, startFragment, endFragment);
  // One byte more than EndHTML, for the closing zero, which the offsets do not cover.
  out.reserve(static_cast<size_t>(endHTML) + 1);
  out += kBefore;
  out += fragment;
  out += kAfter;
  out += '\0';
  return out;
}

int64_t htmlOffset(std::string_view text, std::string_view key) {
  // The keys end in a colon, so they do not match the "<!--StartFragment-->" markers in the body.
  // The first match wins, which finds the header line before similar text in the fragment.
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return -1;
  std::string_view rest = text.substr(at + key.size());
  const size_t end = rest.find_first_of("\r\n");
  // Without a line end the number may have been cut short, so it is refused rather than read in
  // part.
  if (end == std::string_view::npos) return -1;
  base::Result<int64_t> v =
      base::strconv::ParseInt(base::strings::TrimSpace(rest.substr(0, end)), 10, 64);
  return v.Ok() ? *v : -1;
}

std::optional<std::string> htmlFragment(std::string_view payload) {
  const int64_t start = htmlOffset(payload, "StartFragment:");
  const int64_t end = htmlOffset(payload, "EndFragment:");
  // These comparisons also catch the -1 of htmlOffset: a missing start is below zero, and a
  // missing end is below a valid start. Equal offsets pass and give an empty fragment, not an
  // error.
  if (start < 0 || end < start || end > static_cast<int64_t>(payload.size())) return std::nullopt;
  return std::string(payload.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string dropFilesData(const std::vector<std::string>& paths) {
  std::string out;
  put32(out, 20);  // the file list follows the header
  put32(out, 0);   // drop point x
  put32(out, 0);   // drop point y
  put32(out, 0);   // not in the non-client area
  put32(out, 1);   // wide characters
  // utf16Bytes ends each path with a NUL, and the extra one after the loop marks the end of the
  // list. A single path of four characters gives 20 + 10 + 2 = 32 bytes.
  for (const std::string& path : paths) out += utf16Bytes(path);
  put16(out, 0);
  return out;
}

std::string lengthCompanion(uint64_t n) {
  std::string out;
  // A length of 300 is written as 2C 01 followed by six zero bytes.
  for (int i = 0; i < 8; i++) out += static_cast<char>((n >> (8 * i)) & 0xff);
  return out;
}

void applyLengthCompanion(std::string& bytes, std::string_view companion) {
  if (companion.size() < 8) return;
  uint64_t n = 0;
  for (int i = 7; i >= 0; i--)
    n = (n << 8) | static_cast<uint8_t>(companion[static_cast<size_t>(i)]);
  // Can shorten the bytes but not grow them: a 4096-byte block with a stated length of 300 is cut
  // to 300, while a stated length of 5000 changes nothing. The comparison is done in 64 bits,
  // before the cast to size_t.
  if (n <= bytes.size()) bytes.resize(static_cast<size_t>(n));
}

// ---- Bitmaps ----

std::string imageToDIB(const base::Image& image) {
  // Widened before multiplying so the product is not computed in int. The header field below holds
  // 32 bits, and pngToDIB derives its decoding limit from that.
  const uint64_t size = static_cast<uint64_t>(image.Width) * static_cast<uint64_t>(image.Height) * 4;
  std::string out;
  out.reserve(40 + size);
  put32(out, 40);
  put32(out, static_cast<uint32_t>(image.Width));
  put32(out, static_cast<uint32_t>(-image.Height));  // negative: rows top-down
  put16(out, 1);                                     // planes
  put16(out, 32);                                    // bits per pixel
  put32(out, 0);                                     // uncompressed
  put32(out, static_cast<uint32_t>(size));
  // The fields above take 24 bytes, so these 16 complete the 40-byte header.
  out.append(16, '\0');  // resolution and colour counts
  for (int y = 0; y < image.Height; y++) {
    // Fetched anew for each line, so nothing is assumed about how the image spaces its rows in
    // memory.
    const uint8_t* p = image.Row(y);
    for (int x = 0; x < image.Width; x++, p += 4) {
      // Swaps red and blue, as the image holds red first and a DIB holds blue first. dibToImage
      // makes the same swap in the other direction.
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
      out += static_cast<char>(p[3]);
    }
  }
  return out;
}

std::optional<base::Image> dibToImage(std::string_view dib) {
  // Must come before the field reads, which reach up to byte 20 without checks of their own.
  if (dib.size() < 40) return std::nullopt;
  const uint32_t headerSize = get32(dib, 0);
  // The cast to int32_t restores the sign, and the wider type then lets the height be negated even
  // at -2147483648.
  const int64_t width = static_cast<int32_t>(get32(dib, 4));
  const int64_t height = static_cast<int32_t>(get32(dib, 8));
  const uint16_t bits = get16(dib, 14);
  const uint32_t compression = get32(dib, 16);
  if (width <= 0 || height == 0 || (bits != 24 && bits != 32) ||
      (compression != 0 && compression != 3) || headerSize < 40 || headerSize > dib.size()) {
    return std::nullopt;
  }
  // Three colour masks follow a plain header with bit fields; they are not read: 32-bit
  // pixels are always blue, green, red and a fourth byte.
  const int64_t start = compression == 3 && headerSize == 40 ? 52 : headerSize;
  const int64_t rows = height < 0 ? -height : height;
  // The width is checked first and the rows against a quotient, so no product can overflow. A
  // width of 4096 allows 67108864 / 16384 = 4096 rows.
  if (width > kMaxDIBWidth || rows > kMaxDIBPixelBytes / (4 * width)) return std::nullopt;
  const int64_t length = static_cast<int64_t>(dib.size());
  if (length < start) return std::nullopt;
  // DIB rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits take 9 bytes, and (72 + 31)
  // / 32 * 4 gives 12.
  const int64_t stride = (width * bits + 31) / 32 * 4;
  // Counts the complete rows that fit after the header, padding included, so the loop below stays
  // inside the buffer. Extra bytes at the end are accepted and ignored.
  if ((length - start) / stride < rows) return std::nullopt;
  // Only the larger headers (V4, V5) make the fourth byte alpha; under the plain header it
  // is padding that programs fill with anything.
  const bool alpha = bits == 32 && headerSize > 40;
  const int64_t step = bits / 8;

  std::vector<uint8_t> pix(static_cast<size_t>(width * rows * 4));
  uint8_t* out = pix.data();
  for (int64_t y = 0; y < rows; y++) {
    // A positive height stores the bottom row first: of 3 rows, output row 0 comes from DIB row 2.
    // A negative height is already top-down.
    const int64_t dibRow = height < 0 ? y : rows - 1 - y;
    const auto* row = reinterpret_cast<const uint8_t*>(dib.data() + start + dibRow * stride);
    for (int64_t x = 0; x < width; x++, out += 4) {
      const uint8_t* px = row + x * step;
      out[0] = px[2];
      out[1] = px[1];
      out[2] = px[0];
      // With 24-bit pixels px[3] would belong to the next pixel or lie past the row; alpha is
      // false for them, so it is not read.
      out[3] = alpha ? px[3] : 255;
    }
  }
  // Both casts keep their value, since the limits above hold width and rows to 16777216 at most.
  return base::Image::FromRGBA(static_cast<int>(width), static_cast<int>(rows), std::move(pix));
}

base::Result<std::string> pngToDIB(std::string_view png) {
  // The limit is the largest 32-bit byte count divided by 4 bytes a pixel, 1073741823, so that the
  // size field written by imageToDIB does not wrap.
  BASE_ASSIGN(base::Image img, decodePNG(png, kMaxWrittenDIBPixelBytes / 4));
  return imageToDIB(img);
}

base::Result<std::string> dibToPNG(std::string_view dib) {
  std::optional<base::Image> img = dibToImage(dib);
  if (!img) return ErrBitmap;
  return encodePNG(*img);
}

}  // namespace kivo::windows
