// One input or lifecycle event of a window as the engine's dispatcher receives it: the
// platform's surface event with the fields the engine reads. Hosts fill it from the
// platform's record (the kinds and numbering are the platform's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivo/ui/keys.h"

namespace kivo::platform {
struct DataDragEvent;
}  // namespace kivo::platform

namespace kivo::ui {

enum : uint8_t {
  evFrame = 0,
  evExpose = 1,
  evPointerMove = 2,
  evPointerDown = 3,
  evPointerUp = 4,
  evPointerLeave = 5,
  evWheel = 6,
  evKeyDown = 7,
  evKeyUp = 8,
  evModifiers = 9,
  evText = 10,
  evComposition = 11,
  evFocused = 12,
  evBlurred = 13,
  evEditCommand = 14,
  evFileDragOver = 15,
  evFileDragLeave = 16,
  evFileDrop = 17,
  evAccessOn = 18,
  evAccessAction = 19,
  evShown = 20,
  evDataDragOver = 21,
  evDataDragLeave = 22,
  evDataDrop = 23,
  evDeviceLost = 24,
  evWebViewPress = 25,
  evWebViewTabOut = 26,
};

struct surfaceEvent {
  uint8_t Kind = evFrame;
  double X = 0, Y = 0;
  int64_t Button = 0;
  int64_t Clicks = 0;
  double DX = 0, DY = 0;
  bool Precise = false;
  ui::Key Key = KeyNone, PhysicalKey = KeyNone;
  Modifiers Mods = 0;
  bool Repeat = false;
  std::string Text;
  int64_t Caret = 0;
  bool Replace = false;
  int64_t From = 0, To = 0;
  std::vector<std::string> Files;
  platform::DataDragEvent* Drag = nullptr;  // a data drag's record, the platform's until the handler returns
  uint64_t ID = 0;
  uint8_t Action = 0;
  std::shared_ptr<void> WebView;
};

}  // namespace kivo::ui
