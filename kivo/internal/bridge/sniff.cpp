// Content sniffing by the WHATWG MIME Sniffing rules, as HTTP servers apply them to the first
// 512 bytes of a response whose handler named no type.
#include <cstdint>
#include <string>
#include <string_view>

#include "kivo/internal/bridge/http.h"

namespace kivo::bridge {
namespace {

constexpr size_t kSniffLen = 512;

bool IsWS(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
bool IsTT(unsigned char b) { return b == ' ' || b == '>'; }

std::string_view SkipWS(std::string_view d) {
  size_t i = 0;
  while (i < d.size() && IsWS(static_cast<unsigned char>(d[i]))) ++i;
  return d.substr(i);
}

// An HTML tag or comment opener, matched without regard to case and followed by a byte that
// ends a tag.
bool HTMLSig(std::string_view data, std::string_view sig) {
  data = SkipWS(data);
  // The extra byte is the one tested in the return below, so data that stops right after "<br"
  // does not match.
  if (data.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(sig[i]);
    unsigned char d = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41). This happens only where the signature
    // has a capital, so '<', '!' and the digit of "<H1" must match exactly.
    if (b >= 'A' && b <= 'Z') d &= 0xDF;
    if (b != d) return false;
  }
  // Keeps "<B" from matching "<body>", where the next byte is 'o'. "<!--" also needs a space or
  // '>' after it.
  return IsTT(static_cast<unsigned char>(data[sig.size()]));
}

// Bytes compared under a mask; `skipWS` first drops leading white space.
bool Masked(std::string_view data, std::string_view mask, std::string_view pat, bool skipWS = false) {
  if (skipWS) data = SkipWS(data);
  if (data.size() < pat.size()) return false;
  for (size_t i = 0; i < pat.size(); ++i) {
    // Only the data is masked, so the pattern must hold zero wherever the mask does. Such bytes
    // still count towards the length: the UTF-16 marks need two more bytes after them.
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pat[i])) {
      return false;
    }
  }
  return true;
}

bool Prefix(std::string_view data, std::string_view sig) { return data.substr(0, sig.size()) == sig; }

bool MP4(std::string_view d) {
  if (d.size() < 12) return false;
  uint32_t box = (uint32_t{static_cast<unsigned char>(d[0])} << 24) |
                 (uint32_t{static_cast<unsigned char>(d[1])} << 16) |
                 (uint32_t{static_cast<unsigned char>(d[2])} << 8) | uint32_t{static_cast<unsigned char>(d[3])};
  // The whole box has to lie inside the data, which keeps the brand reads below in bounds.
  if (d.size() < box || box % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  // Brands are four bytes apart: a box of 24 (00 00 00 18) is checked at 8, 16 and 20. A box of 8
  // or less has no brands and gives false.
  for (size_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the minor version
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool Binary(std::string_view d) {
  for (unsigned char b : d) {
    // Tab, line feed, form feed, carriage return and escape (0x1B) are left out, so text with
    // terminal colour codes still counts as text.
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return true;
  }
  return false;
}

using namespace std::string_view_literals;

}  // namespace

std::string DetectContentType(std::string_view data) {
  // The cut applies to every test below, so an ftyp box that claims more than 512 bytes is
  // rejected by MP4.
  data = data.substr(0, kSniffLen);
  static constexpr std::string_view kHTML[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",   "<BODY",  "<BR",  "<P",  "<!--",
  };
  for (std::string_view sig : kHTML) {
    if (HTMLSig(data, sig)) return "text/html; charset=utf-8";
  }
  if (Masked(data, "\xFF\xFF\xFF\xFF\xFF", "<?xml", true)) return "text/xml; charset=utf-8";
  if (Prefix(data, "%PDF-")) return "application/pdf";
  if (Prefix(data, "%!PS-Adobe-")) return "application/postscript";
  if (Masked(data, "\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv)) return "text/plain; charset=utf-16be";
  if (Masked(data, "\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv)) return "text/plain; charset=utf-16le";
  if (Masked(data, "\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv)) return "text/plain; charset=utf-8";
  // The sv suffix keeps the full length of a literal with zero bytes. As a C string this one would
  // end at once, and Prefix would match any data.
  if (Prefix(data, "\x00\x00\x01\x00"sv) || Prefix(data, "\x00\x00\x02\x00"sv)) return "image/x-icon";
  if (Prefix(data, "BM")) return "image/bmp";
  if (Prefix(data, "GIF87a") || Prefix(data, "GIF89a")) return "image/gif";
  if (Masked(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv)) {
    return "image/webp";
  }
  if (Prefix(data, "\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (Prefix(data, "\xFF\xD8\xFF")) return "image/jpeg";
  // The literal is split before AIFF because 'A' is a hex digit and would be read as part of the
  // \x00 escape. "AVI " below is split for the same reason.
  if (Masked(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00" "AIFF"sv)) {
    return "audio/aiff";
  }
  if (Prefix(data, "ID3")) return "audio/mpeg";
  if (Prefix(data, "OggS\x00"sv)) return "application/ogg";
  if (Prefix(data, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (Masked(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00" "AVI "sv)) {
    return "video/avi";
  }
  if (Masked(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv)) {
    return "audio/wave";
  }
  if (MP4(data)) return "video/mp4";
  if (Prefix(data, "\x1A\x45\xDF\xA3")) return "video/webm";
  // Ignores the first 34 bytes. Both temporary strings live until the call returns, so the views
  // into them stay valid.
  if (Masked(data, std::string(34, '\x00') + "\xFF\xFF", std::string(34, '\x00') + "LP")) {
    return "application/vnd.ms-fontobject";
  }
  if (Prefix(data, "\x00\x01\x00\x00"sv)) return "font/ttf";
  if (Prefix(data, "OTTO")) return "font/otf";
  if (Prefix(data, "ttcf")) return "font/collection";
  if (Prefix(data, "wOFF")) return "font/woff";
  if (Prefix(data, "wOF2")) return "font/woff2";
  if (Prefix(data, "\x1F\x8B\x08")) return "application/x-gzip";
  if (Prefix(data, "PK\x03\x04")) return "application/zip";
  if (Prefix(data, "Rar!\x1A\x07\x00"sv) || Prefix(data, "Rar!\x1A\x07\x01\x00"sv)) {
    return "application/x-rar-compressed";
  }
  if (Prefix(data, "\x00\x61\x73\x6D"sv)) return "application/wasm";
  // Empty input gets here too and is reported as UTF-8 text.
  return Binary(data) ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace kivo::bridge
