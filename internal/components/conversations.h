// The conversations of the sidebar: one row per chat (title, generating spinner or unread
// marker, archive and options buttons that show on hover or focus, a small options menu) and
// the list of rows at a fixed pitch in which a chat is dragged, or moved with Alt+Up and
// Alt+Down, to a new place. The rows never touch the controller: choices leave through the
// callbacks of ConversationActions and the list's OnReorder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/domain/conversation.h"
#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

class keyboardMenu;

// The chat rows of a sidebar in the order they were built in the last pass, and a row that
// asked for the focus: the keyboard pages over the rows, and a row that leaves (archived) or
// moves (pinned, moved to a project) hands the focus on by chat ID, since its element goes.
struct chatRowOrder {
  std::vector<std::string> IDs;
  int64_t Focused = -1;  // the position of the row that holds the focus
  std::string Want;      // the chat whose row takes the focus when it is next built
  std::string Taking;    // the same, being served in this pass
  bool FirstWanted = false, FirstTaking = false;  // the first Tab stop of the lists takes the focus
  int64_t PageRows = 0;  // rows a page moves; 0: as many as the window is high
  // Starts a pass of the lists that share the order.
  void begin();
  // Asks for the focus on the row after id, else the one before it.
  void focusNeighbour(const std::string& id);
  // Asks for the focus `by` rows from the focused one (the first row when none has it).
  void page(int64_t by);
};

// The status and callbacks shared by all rows of a list.
struct ConversationActions {
  std::map<std::string, bool> GeneratingChats;  // chats with a reply generating in the background
  bool Busy = false;                            // the controller works on something else: rows are locked
  std::string GeneratingChat;                   // the chat generating in the foreground
  kivo::ui::Handle* ActionHandle = nullptr;     // bound to the row's action buttons when set
  std::vector<domain::Project> Projects;        // for the sidebar's own menu rows
  std::function<void(const std::string&)> OnSelect;
  std::function<void(const std::string&)> OnPin;
  std::function<void(const std::string&)> OnArchive;
  std::function<void(const std::string&, const std::string&)> OnMove;
  // Rows that the list's owner adds to a row's options menu after the archive row (the
  // sidebar's pin and move rows), as items of menu; close shuts the menu. Unset: the menu has
  // the archive row only.
  std::function<void(const domain::Conversation&, bool locked, const std::function<void()>& close,
                     keyboardMenu& menu)>
      MenuItems;
  chatRowOrder* Order = nullptr;  // shared by the lists of a sidebar; none: each list keeps its own
};

// The drag of a list, kept on the list under "drag"; all zero while nothing is pressed.
struct chatDrag {
  std::string ID;
  int64_t From = 0;
  int64_t To = 0;
  float StartY = 0;
  float PointerY = 0;
  float GripY = 0;
  bool Active = false;
};

// Rows sit 30 apart: 28 high with 2 between them.
inline constexpr float kChatRowPitch = 30;
inline constexpr float kChatRowHeight = 28;
// How far the pointer moves vertically before a press becomes a drag.
inline constexpr float kChatDragThreshold = 4;

// Whether a row is locked: the list disabled, the controller busy, or the chat generating.
bool conversationLocked(bool disabled, const domain::Conversation& chat, const ConversationActions& actions);

// One chat of the list, keyed by key (its ID, or one the list makes distinct where the list
// repeats the ID); a click calls OnSelect with its ID.
kivo::ui::Element ConversationRow(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, bool selected,
                                  bool disabled, bool indented, const domain::Conversation& chat,
                                  const std::string& key, const ConversationActions& actions);

// The reorderable list of chats in display order, named label. A press and release without
// moving selects a chat; a drag, or Alt+Up/Alt+Down on a focused row, calls onReorder with the
// IDs of the list in their new order. The rows are one Tab stop, walked with the arrow keys,
// Home, End, Page Up and Page Down; Enter opens a chat, Delete archives it and the Menu key or
// Shift+F10 opens its menu. Rows are indented when the list sits inside a group.
kivo::ui::Element ReorderChats(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                               const std::vector<domain::Conversation>& chats, const std::string& activeChat,
                               bool disabled, const std::function<void(const std::vector<std::string>&)>& onReorder,
                               const ConversationActions* actions, bool indented = false,
                               const std::string& label = "Chat list");

// The chat IDs after moving the one at from to to (both clamped to the list).
std::vector<std::string> reorderedIDs(std::vector<std::string> ids, int64_t from, int64_t to);

}  // namespace murlo::components
