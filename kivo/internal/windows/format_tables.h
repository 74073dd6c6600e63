// The tables that readers of Windows data build from the formats a source offers: which
// transfer format names a drag or the clipboard carries and which Windows format each is read
// from. Pure bookkeeping over format ids and names, shared by the drop target and the
// clipboard reader and testable on every system.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/transfer/transfer.h"

namespace kivo::windows {

// What a foreign drag offers: the transfer formats in order and the Windows format each is
// read from.
struct DragFormats {
  std::vector<transfer::Format> Formats;
  std::map<std::string, uint16_t, std::less<>> IDs;
  bool HasFiles = false;
};

// Takes a Windows format of a foreign drag whose transfer name is `name` (oleFormat of the
// id). Unreadable names are skipped. Returns true for the drag-session format, which is not a
// format of the data: its bytes are the drag's session token, and the caller reads them. A
// later id for a name replaces an earlier one, so that the standard formats (probed last) win;
// the file list also offers "text/uri-list" from the same id.
bool addDragFormat(DragFormats& drag, uint16_t id, std::string_view name);

// One format found on the clipboard.
struct ClipboardFormat {
  uint16_t ID = 0;
  std::string Name;        // the transfer name: "image/png" for the bitmaps, else oleFormat
  std::string Registered;  // the registered name; empty for predefined formats
  bool PNG = false;        // the registered "PNG" format
};

// The transfer formats on the clipboard in order and the Windows format each is read from.
struct ClipboardFormats {
  std::vector<transfer::Format> Formats;
  std::map<std::string, ClipboardFormat, std::less<>> IDs;
};

// Takes the next format of the clipboard. Unreadable and reserved names are skipped. A format
// registered under exactly the transfer name wins (the formats any program of this framework
// writes), "PNG" wins over a bitmap for "image/png", and otherwise the first id stays.
void addClipboardFormat(ClipboardFormats& table, const ClipboardFormat& format);

}  // namespace kivo::windows
