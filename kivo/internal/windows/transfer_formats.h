// How transfer payloads (kivo/transfer) meet the Windows clipboard and OLE drag formats: which
// Windows formats are offered for a transfer format, which transfer format a Windows format is
// read as, and the byte layout of every converted payload (UTF-16 text, CF_HTML, DROPFILES,
// device-independent bitmaps, length companions).
//
// Everything here works on byte buffers and builds on every system; the calls into Windows
// (format registration, global memory, HDROP handles) are in transfer_formats_windows.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/image.h"
#include "kivo/transfer/transfer.h"

namespace kivo::windows {

// Predefined clipboard formats (CF_DIB, CF_UNICODETEXT, CF_HDROP, CF_DIBV5; those names are
// macros of the Windows headers).
inline constexpr uint16_t cfDIB = 8;
inline constexpr uint16_t cfUnicodeText = 13;
inline constexpr uint16_t cfHDrop = 15;
inline constexpr uint16_t cfDIBV5 = 17;

// Names of registered clipboard formats.
inline constexpr std::string_view kHTMLFormatName = "HTML Format";
inline constexpr std::string_view kPNGFormatName = "PNG";
inline constexpr std::string_view kRTFFormatName = "Rich Text Format";
inline constexpr std::string_view kURLFormatName = "UniformResourceLocatorW";
// The companion of a transfer format F on the clipboard is named this prefix followed by F.
inline constexpr std::string_view kLengthPrefix = "Kivo.Transfer.Length:";

// "kivo: invalid CF_HTML clipboard data"
extern const base::Error ErrInvalidHTML;
// "kivo: cannot convert clipboard bitmap"
extern const base::Error ErrBitmap;

// ---- Format names ----

// "Kivo.Transfer.Length:" followed by the format.
std::string lengthCompanionName(std::string_view format);
// Names the clipboard refuses to write and skips when reading: the drag-session token,
// OLE's own "DataObject" and "Ole Private Data", and every length companion.
bool isReservedClipboardFormat(std::string_view name);
// Whether a reader (clipboard or drop) takes a format of this name at all: not empty, free
// of NUL, CR and LF, and not a length companion.
bool isReadableFormatName(std::string_view name);

// The transfer format a Windows format is read as, from its id and its registered name
// (empty for a predefined format): "text/plain" for CF_UNICODETEXT, the file list for
// CF_HDROP, "text/html", "image/png", "text/rtf" and "text/uri-list" for the registered
// standard formats, any other registered format under its own name; empty for every other
// predefined format. Registered names are matched as Windows matches them, without regard
// to ASCII case.
std::string transferFormatName(uint16_t id, std::string_view registeredName);

// ---- Writing ----

// How the bytes of an offered Windows format are made from the transfer data.
enum class Rendering : uint8_t {
  Raw,          // the transfer format's bytes
  Length,       // the length companion of the transfer format's bytes
  DIB,          // the "image/png" bytes decoded and written as a DIB
  HTML,         // the "text/html" bytes wrapped in CF_HTML
  UnicodeText,  // the "text/plain" bytes as NUL-terminated UTF-16
  URL,          // the first URL of the list as NUL-terminated UTF-16
  HDrop,        // the data's files as a DROPFILES record
};

struct OfferedFormat {
  uint16_t Predefined = 0;  // a predefined format id, or 0 for a registered format
  std::string Registered;   // the registered format's name when Predefined is 0
  Rendering How = Rendering::Raw;
};

// The Windows formats offered for transfer format `format`, in the order they are added to a
// data object: the registered format named `format`; for the clipboard its length companion;
// then the standard format it maps to ("PNG" and, for the clipboard, CF_DIB for "image/png";
// "HTML Format"; CF_UNICODETEXT; "UniformResourceLocatorW"; CF_HDROP for the file list).
std::vector<OfferedFormat> offeredFormats(std::string_view format, bool clipboard);

// The bytes of one offered format of `data`, made as `how` says from `format`'s bytes (which
// carry their read error). The URL rendering fails with "transfer: representation
// unavailable" when the list holds no URL.
base::Result<std::string> renderFormat(const transfer::Data& data, std::string_view format,
                                       Rendering how);

// ---- Reading ----

// The bytes stored for a transfer format read from a Windows format other than CF_HDROP:
// UTF-16 text (CF_UNICODETEXT, "UniformResourceLocatorW") as UTF-8, CF_HTML cut to its
// fragment (ErrInvalidHTML), a DIB (CF_DIB, CF_DIBV5) encoded as PNG (ErrBitmap, or the
// encoder's error), anything else unchanged.
base::Result<std::string> readFormat(uint16_t id, std::string_view registeredName,
                                     std::string bytes);
// What CF_HDROP reads as `wanted` (the file list or "text/uri-list"): the paths' file: URLs
// joined with CR LF; the error of transfer::FileData for a path that is not absolute.
base::Result<std::string> readDroppedFiles(const std::vector<std::string>& paths,
                                           std::string_view wanted);

// The session token of a framework drag from the bytes of its "application/x-kivo-drag-session"
// format (written as the token's bytes without a terminator): global memory may pad them with
// zero bytes, which are trimmed.
std::string dragSessionToken(std::string_view bytes);

// ---- Payload layouts ----

// Text as UTF-16 code units: characters above U+FFFF as surrogate pairs, invalid UTF-8 as
// U+FFFD, NUL characters dropped.
std::u16string utf16Units(std::string_view text);
// UTF-16 code units as UTF-8 up to the first NUL unit; unpaired surrogates become U+FFFD.
std::string utf16Text(std::u16string_view units);

// utf16Units as little-endian bytes followed by one NUL unit (two zero bytes).
std::string utf16Bytes(std::string_view text);
// Little-endian UTF-16 bytes (a trailing odd byte ignored) as UTF-8 up to the first NUL
// unit; unpaired surrogates become U+FFFD.
std::string oleText(std::string_view bytes);

// CF_HTML: a 105-byte header of four zero-padded byte offsets (StartHTML, EndHTML,
// StartFragment, EndFragment), the fragment inside "<html><body><!--StartFragment-->" and
// "<!--EndFragment--></body></html>", and a closing zero byte.
std::string htmlData(std::string_view fragment);
// The decimal value after the first occurrence of `key` up to the end of its line, white
// space trimmed; -1 when the key or the line end is missing or the value does not parse.
int64_t htmlOffset(std::string_view text, std::string_view key);
// The bytes between StartFragment and EndFragment, or nullopt when the offsets are missing,
// reversed or beyond the payload.
std::optional<std::string> htmlFragment(std::string_view payload);

// A DROPFILES record for CF_HDROP: the 20-byte header (file list at offset 20, wide
// characters) and each path as NUL-terminated UTF-16, then one more NUL unit.
std::string dropFilesData(const std::vector<std::string>& paths);

// The 8-byte companion of a payload of n bytes: n as an unsigned 64-bit little-endian value.
std::string lengthCompanion(uint64_t n);
// Global memory may be longer than the payload put in it: cuts `bytes` to the length its
// companion states, when the companion holds at least 8 bytes and the length is not beyond
// the bytes; otherwise leaves them whole.
void applyLengthCompanion(std::string& bytes, std::string_view companion);

// ---- Bitmaps ----

// A DIB of a 40-byte BITMAPINFOHEADER (32 bits, uncompressed, top-down) followed by the
// pixels as blue, green, red, alpha.
std::string imageToDIB(const base::Image& image);
// The image of an uncompressed or bit-field DIB of 24 or 32 bits, or nullopt when the DIB is
// of another kind, malformed, shorter than its rows or above 64 MiB of pixels. The fourth
// byte of 32-bit pixels is alpha only under the larger (V4, V5) headers.
std::optional<base::Image> dibToImage(std::string_view dib);

// "image/png" bytes as a DIB (imageToDIB of the decoded picture).
base::Result<std::string> pngToDIB(std::string_view png);
// A DIB as PNG bytes; ErrBitmap when dibToImage refuses it.
base::Result<std::string> dibToPNG(std::string_view dib);

}  // namespace kivo::windows
