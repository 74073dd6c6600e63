/*
 * Turns menu item state bits into colours and text flags, and unpacks the raw bar and item records
 * into plain structs. The readers use fixed byte offsets, and the item reader hands its nested
 * record to the bar reader. No state is kept between calls.
 */
#include "kivo/internal/windows/dark_menu.h"

#include <cstring>

namespace kivo::windows {
namespace {

// Copying bytes avoids alignment and aliasing trouble; the record must hold sizeof(T) bytes from
// offset.
template <class T>
T at(const void* record, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof v);
  return v;
}

}  // namespace

DarkItemLook darkItemLook(uint32_t state) {
  // The order sets precedence: disabled beats selected, and selected beats hot.
  if (state & (kItemGrayed | kItemDisabled)) return {kDarkMenuBackground, kDarkMenuDisabledText};
  if (state & kItemSelected) return {kDarkMenuSelected, kDarkMenuText};
  if (state & kItemHot) return {kDarkMenuHot, kDarkMenuText};
  return {kDarkMenuBackground, kDarkMenuText};
}

uint32_t darkItemTextFormat(uint32_t state) {
  constexpr uint32_t kCentredLine = 0x25;  // DT_CENTER | DT_VCENTER | DT_SINGLELINE
  constexpr uint32_t kHidePrefix = 0x100000;
  return kCentredLine | ((state & kItemNoAccel) ? kHidePrefix : 0);
}

bool hasMenuThemeSwitch(uint32_t major, uint32_t build) {
  return major > 10 || (major == 10 && build > 18361);
}

MenuBarRecord readMenuBarRecord(const void* record) {
  return {static_cast<uintptr_t>(at<uint64_t>(record, 0)),
          static_cast<uintptr_t>(at<uint64_t>(record, 8)), at<uint32_t>(record, 16)};
}

MenuBarItemRecord readMenuBarItemRecord(const void* record) {
  MenuBarItemRecord r;
  r.state = at<uint32_t>(record, 16);
  r.dc = static_cast<uintptr_t>(at<uint64_t>(record, 32));
  r.left = at<int32_t>(record, 40);
  r.top = at<int32_t>(record, 44);
  r.right = at<int32_t>(record, 48);
  r.bottom = at<int32_t>(record, 52);
  r.bar = readMenuBarRecord(static_cast<const unsigned char*>(record) + 64);
  // The bar record's fields end at 64 + 20 = 84; padding to eight bytes puts the position at 88.
  r.position = at<uint32_t>(record, 88);
  return r;
}

}  // namespace kivo::windows
