// The accessibility tree as the engine hands it to its host, and the public roles. The host
// turns the records into the platform's own (the numbering of roles, states and actions is
// the platform's; a Role is the platform role plus 2).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo::ui {

using Role = uint8_t;
inline constexpr Role RoleNone = 1;  // not exposed; its children are
inline constexpr Role RoleGroup = 2, RoleText = 3, RoleButton = 4, RoleLink = 5, RoleCheckbox = 6, RoleRadio = 7,
                      RoleSwitch = 8, RoleSlider = 9, RoleProgress = 10, RoleTextField = 11, RoleImage = 12,
                      RoleList = 13, RoleScrollArea = 14, RoleDialog = 15, RolePopup = 16, RoleTooltip = 17,
                      RoleComboBox = 18, RoleTabList = 19, RoleTab = 20, RoleSeparator = 21, RoleStatus = 22,
                      RoleTable = 23, RoleRow = 24, RoleCell = 25, RoleColumnHeader = 26, RoleTree = 27,
                      RoleTreeItem = 28, RoleListItem = 29, RoleMenuButton = 30, RoleToolbar = 31,
                      RoleRadioGroup = 32, RoleToggleButton = 33, RoleEditableComboBox = 34, RoleDisclosure = 35,
                      RoleMeter = 36, RoleSpinButton = 37, RoleValueButton = 38, RoleAlertDialog = 39,
                      RoleMenu = 40, RoleMenuBar = 41, RoleMenuItem = 42, RoleMenuItemCheckbox = 43,
                      RoleMenuItemRadio = 44, RoleHeading = 45;

// State bits of an accessible node.
enum : uint32_t {
  accFocusable = 0x1,
  accDisabled = 0x2,
  accChecked = 0x4,
  accMixed = 0x8,
  accExpanded = 0x20,
  accMultiline = 0x40,
  accPassword = 0x80,
  accReadOnly = 0x100,
  accSelectable = 0x200,
  accOffscreen = 0x400,
  accMultiSelectable = 0x800,
  accSegment = 0x1000,
  accSearch = 0x2000,
  accInvalid = 0x4000,
  accSortAscending = 0x8000,
  accSortDescending = 0x10000,
  accExpandable = 0x20000,
  accVertical = 0x40000,
};

// Action bits of an accessible node.
enum : uint8_t {
  accCanPress = 0x1,
  accCanFocus = 0x2,
  accCanIncrement = 0x4,
  accCanDecrement = 0x8,
  accCanSetValue = 0x10,
  accCanScrollIntoView = 0x20,
  accCanExpand = 0x40,
};

// Actions requested by assistive technology (the Action of an accessibility event).
enum : uint8_t {
  accDefault = 0,
  accFocus = 1,
  accIncrement = 2,
  accDecrement = 3,
  accSetValue = 4,
  accScrollIntoView = 5,
  accExpand = 6,
  accCollapse = 7,
  accSetSelection = 8,
};

struct accessNode {
  uint64_t ID = 0;
  int64_t Parent = -1;  // index of the nearest exposed ancestor
  uint8_t Role = 0;     // the platform role (Role - 2)
  std::string Label, Value;
  std::array<double, 4> Bounds{};  // x, y, w, h in window coordinates
  uint32_t States = 0;
  double Min = 0, Max = 0, Now = 0, Step = 0;
  int64_t SelStart = 0, SelEnd = 0;
  std::string Placeholder, Description;
  int64_t Level = 0, PosInSet = 0, SetSize = 0;
  uint8_t Actions = 0;
  std::shared_ptr<void> WebView;  // the platform web view a node stands for
};

struct accessTree {
  std::vector<accessNode> Nodes;  // parents before children
  uint64_t Focus = 0;
  std::vector<std::string> Announcements;
};

}  // namespace kivo::ui
