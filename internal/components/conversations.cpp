#include "internal/components/conversations.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "internal/components/controls.h"
#include "internal/components/model_picker.h"
#include "internal/icons/icons.h"
#include "kivo/ui/element.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/node.h"
#include "kivo/ui/transition.h"

namespace murlo::components {

namespace ui = kivo::ui;
using namespace std::chrono_literals;

namespace {

const ui::Color kUnreadRing = ui::Hex("#4a9eff");

bool generating(const domain::Conversation& chat, const ConversationActions& actions) {
  if (chat.ID.empty()) return false;
  if (chat.ID == actions.GeneratingChat) return true;
  auto it = actions.GeneratingChats.find(chat.ID);
  return it != actions.GeneratingChats.end() && it->second;
}

// Rows glide to a new place over 140 ms; the dragged row follows the pointer at once.
const ui::ElementTransition& rowGlide() {
  static const ui::ElementTransition t = [] {
    ui::ElementTransition g;
    g.Duration = 140ms;
    g.Position = true;
    return g;
  }();
  return t;
}

}  // namespace

void chatRowOrder::begin() {
  IDs.clear();
  Focused = -1;
  Taking = std::exchange(Want, std::string());
  FirstTaking = std::exchange(FirstWanted, false);
}

void chatRowOrder::focusNeighbour(const std::string& id) {
  auto at = std::find(IDs.begin(), IDs.end(), id);
  if (at == IDs.end()) return;
  if (at + 1 != IDs.end())
    Want = *(at + 1);
  else if (at != IDs.begin())
    Want = *(at - 1);
}

void chatRowOrder::page(int64_t by) {
  if (IDs.empty()) return;
  const int64_t last = static_cast<int64_t>(IDs.size()) - 1;
  Want = IDs[static_cast<size_t>(Focused < 0 ? 0 : std::clamp<int64_t>(Focused + by, 0, last))];
}

bool conversationLocked(bool disabled, const domain::Conversation& chat, const ConversationActions& actions) {
  return disabled || actions.Busy || generating(chat, actions);
}

ui::Element ConversationRow(const ui::Context& ctx, const ui::Theme& theme, bool selected, bool disabled,
                            bool indented, const domain::Conversation& chat, const std::string& key,
                            const ConversationActions& actions) {
  const bool locked = conversationLocked(disabled, chat, actions);
  const std::string& title = chat.Title;
  ui::Element row = navigationRow(ctx, theme, "chat-" + key, title, selected, disabled).Tooltip(title);
  if (row.zero()) return row;
  // The marks beside the title speak as the row's description.
  choosableItem(row, selected,
                generating(chat, actions) ? "Generating response" : chat.Unread ? "New response" : "");

  bool* open = ui::Local(row, "options-open", [] { return false; });
  bool none = false;
  if (open == nullptr) open = &none;
  if (row.RightClicked() && !locked) *open = true;
  if (row.Shortcut(ui::ModShift, ui::KeyF10) || row.Shortcut(0, ui::KeyMenu)) *open = !locked;
  if (locked) *open = false;

  const bool visible = row.Hovered() || row.FocusWithin() || *open;
  const ui::Color bg = navigationBackground(theme, row, selected);
  const std::string id = chat.ID;
  // The row's buttons are no Tab stops: Delete archives, the Menu key opens the menu.
  if (!chat.Archived && !locked && actions.OnArchive)
    row.OnShortcut(0, ui::KeyDelete, [f = actions.OnArchive, id] { f(id); });

  row.Children([&] {
    if (indented) ui::Box(ctx).Width(20).Shrink(0);
    ctx.Key(ui::anyKey("title-actions"));
    ui::Row(ctx).Grow(1).MinWidth(0).Height(24).AlignItems(ui::AlignCenter).Children([&] {
      ui::Element name = FadingTitle(ctx, theme, title, bg);
      if (visible) name.Margin({0, 54, 0, 0});
      ctx.Key(ui::anyKey("actions"));
      ui::Element buttons = ui::Row(ctx).Absolute().Right(0).Top(0).Gap(0).Opacity(visible ? 1 : 0);
      if (actions.ActionHandle != nullptr) buttons.Bind(*actions.ActionHandle);
      buttons.Children([&] {
        ui::Element archive = iconAction(ctx, theme, chat.Archived ? icons::ArchiveRestore : icons::Archive,
                                         (chat.Archived ? "Restore " : "Archive ") + title, locked, false);
        if (actions.OnArchive) archive.OnClick([f = actions.OnArchive, id] { f(id); });
        iconAction(ctx, theme, icons::Ellipsis, "More options for " + title, locked, false).OnClick([open] {
          *open = !*open;
        });
      });
    });
    if (generating(chat, actions)) {
      chatActivity(ctx, theme, title);
    } else if (chat.Unread) {
      ui::Box(ctx)
          .Label("New response " + title)
          .Role(ui::RoleImage)
          .Tooltip("New response")
          .Size(14, 14)
          .Shrink(0)
          .Radius({7})
          .Border(2, kUnreadRing);
    }
  });
  if (actions.OnSelect) row.OnClick([f = actions.OnSelect, id] { f(id); });

  ui::PopoverBase(ctx, row, open, [&](ui::Element menu) {
    menuSurface(menu)
        .Label("Chat options for " + title)
        // As wide as its longest item needs ("Move to " and a project's name), from 192 up to
        // a bound that keeps it beside the sidebar; longer names still fade at the end.
        .MinWidth(192)
        .MaxWidth(320)
        .AttachTo(row, ui::AnchorBottomRight, ui::AnchorTopRight)
        .Margin({4, 0, 0, 0});
    keyboardMenu keys(ctx, menu, open);
    menu.Children([&] {
      const std::string label = chat.Archived ? "Restore chat" : "Archive chat";
      ui::Element item = pickerRow(ctx, theme, "archive-chat", label, false).Disabled(locked);
      item.Children([&] {
        ui::Icon(ctx, chat.Archived ? icons::ArchiveRestore : icons::Archive).Size(16, 16).Shrink(0);
        ui::Text(ctx, label).FontSize(13);
      });
      keys.item(item, label);
      item.OnClick([open, f = actions.OnArchive, id] {
        *open = false;
        if (f) f(id);
      });
      if (actions.MenuItems) actions.MenuItems(chat, locked, [open] { *open = false; }, keys);
    });
    keys.finish();
  });
  return row;
}

std::vector<std::string> reorderedIDs(std::vector<std::string> ids, int64_t from, int64_t to) {
  if (ids.empty()) return ids;
  const int64_t last = static_cast<int64_t>(ids.size()) - 1;
  from = std::clamp<int64_t>(from, 0, last);
  to = std::clamp<int64_t>(to, 0, last);
  std::string moved = std::move(ids[static_cast<size_t>(from)]);
  ids.erase(ids.begin() + from);
  ids.insert(ids.begin() + to, std::move(moved));
  return ids;
}

ui::Element ReorderChats(const ui::Context& ctx, const ui::Theme& theme, const std::vector<domain::Conversation>& chats,
                         const std::string& activeChat, bool disabled,
                         const std::function<void(const std::vector<std::string>&)>& onReorder,
                         const ConversationActions* actions, bool indented, const std::string& label) {
  const int64_t n = static_cast<int64_t>(chats.size());
  ctx.Key(ui::anyKey("chat-list"));
  // One Tab stop: the focus lands on the open chat, else on the row last focused.
  ui::Element list = ui::Column(ctx)
                         .Label(label)
                         .Role(ui::RoleList)
                         .FocusGroup(2)
                         .FillWidth()
                         .Height(std::max(0.0f, static_cast<float>(n) * kChatRowPitch - 2))
                         .Shrink(0);
  if (list.zero()) return list;
  ui::Handle* listHandle = ui::Local(list, "handle", [] { return ui::Handle{}; });
  chatDrag* drag = ui::Local(list, "drag", [] { return chatDrag{}; });
  if (listHandle == nullptr || drag == nullptr) return list;
  list.Bind(*listHandle);

  // A drag of a chat that left the list (archived, moved, deleted) ends with it.
  int64_t dragged = -1;
  for (int64_t i = 0; i < n && !drag->ID.empty(); ++i)
    if (chats[static_cast<size_t>(i)].ID == drag->ID) dragged = i;
  if (disabled || dragged < 0) *drag = chatDrag{};

  // The row's click selects (a pointer press and release, or Enter on a focused row), except
  // the click that ends a drag: the release that drops a row marks it to be passed over.
  bool* dropped = ui::Local(list, "dropped", [] { return false; });
  ConversationActions shared = actions != nullptr ? *actions : ConversationActions{};
  if (shared.OnSelect && dropped != nullptr) {
    shared.OnSelect = [dropped, f = shared.OnSelect](const std::string& id) {
      if (std::exchange(*dropped, false)) return;
      f(id);
    };
  }
  // The rows in order, shared with the sidebar's other lists when it gives one; a list on its
  // own keeps its order and pages over its own rows.
  chatRowOrder* order = shared.Order;
  if (order == nullptr) {
    order = ui::Local(list, "order", [] { return chatRowOrder{}; });
    if (order == nullptr) return list;
    order->begin();
  }
  // A chat that leaves the list hands the focus to the row beside it.
  if (shared.OnArchive) {
    shared.OnArchive = [order, f = shared.OnArchive](const std::string& id) {
      order->focusNeighbour(id);
      f(id);
    };
  }
  const int64_t pageRows = order->PageRows > 0 ? order->PageRows
                                               : std::max<int64_t>(1, static_cast<int64_t>(ui::Size(ctx)[1] / kChatRowPitch));
  list.OnShortcut(0, ui::KeyPageDown, [order, pageRows] { order->page(pageRows); });
  list.OnShortcut(0, ui::KeyPageUp, [order, pageRows] { order->page(-pageRows); });
  // What a drop reorders, kept for the input handlers that run after this build: the IDs, not
  // copies of the chats with all their messages.
  auto ids = std::make_shared<std::vector<std::string>>();
  ids->reserve(chats.size());
  for (const domain::Conversation& c : chats) ids->push_back(c.ID);
  const std::vector<std::string> keys = distinctKeys(*ids);
  ui::Handle lh = *listHandle;

  // Only rows within a window's height of the visible part are built, so a list of thousands
  // of chats costs what a screenful does. The range comes from the list's place in the last
  // frame; the margin covers how far a scroll can move it before the next frame.
  const float viewH = std::max(ui::Size(ctx)[1], kChatRowPitch);
  const float listTop = listHandle->Bounds(ctx)[1];
  const int64_t first =
      std::max<int64_t>(0, static_cast<int64_t>(std::floor((-listTop - viewH) / kChatRowPitch)) - 1);
  const int64_t last = std::min<int64_t>(
      n - 1, static_cast<int64_t>(std::ceil((2 * viewH - listTop) / kChatRowPitch)) + 1);

  list.Children([&] {
    std::vector<int64_t> built;
    for (int64_t i = first; i <= last; ++i)
      if (i != dragged) built.push_back(i);
    if (dragged >= 0) built.push_back(dragged);
    // The order counts every row, built or not, so that a page lands on the right chat.
    const int64_t base = static_cast<int64_t>(order->IDs.size());
    for (const domain::Conversation& c : chats) order->IDs.push_back(c.ID);

    for (int64_t i : built) {
      const domain::Conversation& chat = chats[static_cast<size_t>(i)];
      const std::string& key = keys[static_cast<size_t>(i)];
      ui::Handle* actionHandle = ui::Local(list, "actions-" + key, [] { return ui::Handle{}; });
      shared.ActionHandle = actionHandle;
      ui::Element row = ConversationRow(ctx, theme, chat.ID == activeChat, disabled, indented, chat, key, shared);
      if (row.zero()) continue;
      row.Absolute().Left(0).Right(0);
      ui::Handle* rowHandle = ui::Local(row, "handle", [] { return ui::Handle{}; });
      if (rowHandle != nullptr) row.Bind(*rowHandle);

      int64_t p = i;
      if (drag->Active && drag->From < i && i <= drag->To) p = i - 1;
      if (drag->Active && drag->To <= i && i < drag->From) p = i + 1;
      if (i == dragged && drag->Active) {
        float top = drag->PointerY - drag->GripY - listTop;
        top = std::clamp(top, 0.0f, static_cast<float>(n - 1) * kChatRowPitch);
        row.Top(top);
      } else {
        row.Top(static_cast<float>(p) * kChatRowPitch).Transition(rowGlide());
      }
      if (i == dragged) row.Focus();
      if (!order->Taking.empty() && chat.ID == order->Taking) row.Focus().ScrollIntoView();
      if (order->FirstTaking && !disabled) {
        order->FirstTaking = false;
        row.Focus().ScrollIntoView();
      }
      if (row.FocusWithin()) order->Focused = base + i;

      if (disabled || rowHandle == nullptr || actionHandle == nullptr) continue;
      ui::Handle rh = *rowHandle, ah = *actionHandle;
      const std::string id = chat.ID;
      row.HandleInput([=](const ui::InputEvent& ev) -> bool {
        auto top = [&](const ui::Handle& h) { return h.Bounds(ctx)[1]; };
        switch (ev.Kind) {
          case ui::InputPointerDown: {
            if (ev.Button != 0) return false;
            std::array<float, 4> a = ah.Bounds(ctx), r = rh.Bounds(ctx);
            float wx = r[0] + ev.X, wy = r[1] + ev.Y;
            if (a[2] > 0 && wx >= a[0] && wx < a[0] + a[2] && wy >= a[1] && wy < a[1] + a[3]) return false;
            *drag = chatDrag{id, i, i, r[1] + ev.Y, r[1] + ev.Y, ev.Y, false};
            return true;
          }
          case ui::InputPointerMove: {
            if (ev.Button != 0 || drag->ID != id) return false;
            drag->PointerY = top(rh) + ev.Y;
            if (std::abs(drag->PointerY - drag->StartY) >= kChatDragThreshold) drag->Active = true;
            if (drag->Active) {
              float to = std::round((drag->PointerY - drag->GripY - top(lh)) / kChatRowPitch);
              drag->To = std::clamp<int64_t>(static_cast<int64_t>(std::clamp(to, -1.0f, static_cast<float>(n))), 0,
                                             n - 1);
            }
            return true;
          }
          case ui::InputPointerUp: {
            if (ev.Button != 0 || drag->ID != id) return false;
            chatDrag done = *drag;
            *drag = chatDrag{};
            if (done.Active) {
              if (dropped != nullptr) *dropped = true;
              if (onReorder) onReorder(reorderedIDs(*ids, done.From, done.To));
            }
            return true;
          }
          case ui::InputKeyDown: {
            if (ev.Key == ui::KeyEscape && drag->ID == id) {
              *drag = chatDrag{};
              return true;
            }
            // Alt+Up and Alt+Down move the focused chat one place: the keyboard's drag.
            if (ev.Mods == ui::ModAlt && (ev.Key == ui::KeyUp || ev.Key == ui::KeyDown) && drag->ID.empty()) {
              int64_t to = ev.Key == ui::KeyUp ? i - 1 : i + 1;
              if (to >= 0 && to < n && onReorder) onReorder(reorderedIDs(*ids, i, to));
              return true;
            }
            return false;
          }
          default:
            return false;
        }
      });
    }
  });
  return list;
}

}  // namespace murlo::components
