/*
 * Builds the format tables one offered format at a time, listing each name once; when a name comes
 * again, the last id wins for a drag and the better match for the clipboard.
 */
#include "kivo/internal/windows/format_tables.h"

#include "kivo/internal/windows/transfer_formats.h"

namespace kivo::windows {

bool addDragFormat(DragFormats& drag, uint16_t id, std::string_view name) {
  if (!isReadableFormatName(name)) return false;
  if (name == transfer::kDragSession) return true;
  auto add = [&](std::string_view n) {
    // A name keeps its first place in the order even when its id changes from 0xc100 to 15.
    if (drag.IDs.find(n) == drag.IDs.end()) drag.Formats.emplace_back(n);
    drag.IDs.insert_or_assign(std::string(n), id);
  };
  add(name);
  if (name == transfer::kFileList) {
    drag.HasFiles = true;
    add(transfer::kURIList);
  }
  return false;
}

void addClipboardFormat(ClipboardFormats& table, const ClipboardFormat& format) {
  const std::string& name = format.Name;
  if (!isReadableFormatName(name) || isReservedClipboardFormat(name)) return;
  auto it = table.IDs.find(name);
  if (it == table.IDs.end()) {
    table.Formats.push_back(name);
    table.IDs.emplace(name, format);
  } else if (format.Registered == name || (format.PNG && it->second.Registered != name)) {
    it->second = format;
  }
  // Only fills a gap: a URI list already in the table stays. The new entry is an unchanged copy,
  // so its Name is still the file list's.
  if (name == transfer::kFileList && table.IDs.find(transfer::kURIList) == table.IDs.end()) {
    ClipboardFormat uris = format;
    table.IDs.emplace(std::string(transfer::kURIList), uris);
    bool listed = false;
    for (const auto& f : table.Formats) listed = listed || f == transfer::kURIList;
    if (!listed) table.Formats.emplace_back(transfer::kURIList);
  }
}

}  // namespace kivo::windows
