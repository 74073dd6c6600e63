#include "internal/components/sidebar.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "internal/components/controls.h"
#include "internal/components/model_picker.h"
#include "internal/components/conversations.h"
#include "internal/icons/icons.h"
#include "kivo/internal/platform/surface.h"
#include "kivo/ui/access.h"
#include "kivo/ui/element.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/node.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

const ui::Color kNoticeBackground = ui::Hex("#341e22");
const ui::Color kNoticeText = ui::Hex("#ef6b73");

// The chats of the list, split into the sidebar's groups. A pinned chat shows among the pinned
// ones wherever it belongs; a chat whose project no longer exists shows among the other chats.
struct chatGroups {
  std::vector<domain::Conversation> pinned;
  std::map<std::string, std::vector<domain::Conversation>> byProject;
  std::vector<domain::Conversation> rest;
  bool empty() const { return pinned.empty() && byProject.empty() && rest.empty(); }
};

chatGroups groupChats(const SidebarProps& props) {
  chatGroups g;
  std::map<std::string, bool> projects;
  for (const domain::Project& p : props.Projects) projects[p.ID] = true;
  for (const domain::Conversation& c : props.Chats) {
    if (c.Archived) continue;
    if (c.Pinned)
      g.pinned.push_back(c);
    else if (!c.ProjectID.empty() && projects.count(c.ProjectID) != 0)
      g.byProject[c.ProjectID].push_back(c);
    else
      g.rest.push_back(c);
  }
  return g;
}

ui::Element noChats(const ui::Context& ctx, const ui::Theme& theme, const std::string& text) {
  return ui::Text(ctx, text).FontSize(12).TextColor(theme.TextMuted).Margin({5, 10});
}

// A group title that folds its group when open is given: the label, a chevron turned to the
// side while folded, and an optional action at its end.
ui::Element groupHeader(const ui::Context& ctx, const ui::Theme& theme, const std::string& key,
                        const std::string& label, bool* open, const std::function<void()>& action,
                        chatRowOrder* order) {
  ctx.Key(ui::anyKey(key));
  ui::Element header = ui::Row(ctx).FillWidth().Height(26).Shrink(0).AlignItems(ui::AlignCenter).Margin({6, 0, 0, 0});
  header.Children([&] {
    if (open == nullptr) {
      // A group that cannot fold shows its title alone.
      ui::Text(ctx, label).FontSize(12).Bold().TextColor(theme.TextMuted).Grow(1).Margin({0, 8});
      if (action) action();
      return;
    }
    ctx.Key(ui::anyKey("toggle"));
    ui::Element toggle = ui::ButtonBase(ctx);
    const bool expanded = *open;
    toggle.Label(label)
        .Grow(1)
        .MinWidth(0)
        .Height(24)
        .Padding({0, 8})
        .Gap(6)
        .Justify(0)
        .Radius({7})
        .FocusRing(true)
        .TextColor(theme.TextMuted)
        .Background(toggle.Hovered() || toggle.FocusVisible() ? theme.SurfaceHover : theme.Surface)
        .Access([expanded](ui::accessNode& a) { a.States |= ui::accExpandable | (expanded ? ui::accExpanded : 0u); });
    toggle.Children([&] {
      ui::Text(ctx, label).FontSize(12).Bold().TextColor(theme.TextMuted);
      ui::Icon(ctx, icons::ChevronDown).Size(12, 12).Shrink(0).Rotate(expanded ? 0 : -90);
    });
    toggle.OnClick([open] { *open = !*open; });
    if (order != nullptr && order->FirstTaking) {
      order->FirstTaking = false;
      toggle.Focus();
    }
    if (action) action();
  });
  return header;
}

// The title row of one project: folds it on a click; its buttons start a chat in it or rename it.
void projectRow(const ui::Context& ctx, const ui::Theme& theme, const domain::Project& project, const SidebarProps& props,
                size_t chats) {
  ui::Element row = navigationRow(ctx, theme, "project-" + project.ID, project.Name, false, props.Busy);
  if (row.zero()) return;
  const bool visible = row.Hovered() || row.FocusWithin();
  const ui::Color bg = navigationBackground(theme, row, false);
  const std::string id = project.ID;
  // An item that holds its buttons, not a button that would hide them from the tree.
  row.Role(ui::RoleListItem).Tooltip(project.Name).Access([expanded = !project.Collapsed](ui::accessNode& a) {
    a.States |= ui::accExpandable | (expanded ? ui::accExpanded : 0u);
  });
  row.Children([&] {
    ui::Icon(ctx, icons::Folder).Label("Project icon").Size(16, 16).Shrink(0).TextColor(theme.TextMuted);
    ctx.Key(ui::anyKey("title-actions"));
    ui::Row(ctx).Grow(1).MinWidth(0).Height(24).AlignItems(ui::AlignCenter).Children([&] {
      ui::Element name = FadingTitle(ctx, theme, project.Name, bg);
      if (visible) name.Margin({0, 54, 0, 0});
      ctx.Key(ui::anyKey("actions"));
      ui::Row(ctx).Absolute().Right(0).Top(0).Gap(0).Opacity(visible ? 1 : 0).Children([&] {
        ui::Element add = iconAction(ctx, theme, icons::Plus, "New chat in " + project.Name, props.Busy);
        if (props.OnNewProjectChat) add.OnClick([f = props.OnNewProjectChat, id] { f(id); });
        ui::Element rename = iconAction(ctx, theme, icons::Pencil, "Rename " + project.Name, props.Busy);
        if (props.OnRenameProject) rename.OnClick([f = props.OnRenameProject, id] { f(id); });
      });
    });
    if (project.Collapsed && chats > 0)
      ui::Text(ctx, std::to_string(chats)).FontSize(11).TextColor(theme.TextMuted).Shrink(0);
    ui::Icon(ctx, icons::ChevronDown).Size(12, 12).Shrink(0).TextColor(theme.TextMuted).Rotate(project.Collapsed ? -90 : 0);
  });
  if (props.OnToggleProject) row.OnClick([f = props.OnToggleProject, id] { f(id); });
}

// The pin and move rows of a chat's options menu. The controller pins and moves only while
// nothing at all runs, so these rows follow the whole busy flag, not only the row's lock.
void chatMenuItems(const ui::Context& ctx, const ui::Theme& theme, const SidebarProps& props,
                   const domain::Conversation& chat, bool locked, const std::function<void()>& close,
                   keyboardMenu& menu, chatRowOrder* order) {
  const bool off = locked || props.Busy;
  const std::string id = chat.ID;
  auto item = [&](const std::string& key, const std::string& label, const icons::icon& icon,
                  std::function<void()> act) {
    ui::Element row = pickerRow(ctx, theme, key, label, false).Disabled(off);
    row.Children([&] {
      ui::Icon(ctx, icon).Size(16, 16).Shrink(0);
      FadingTitle(ctx, theme, label, pickerBackground(theme, row, false));
    });
    menu.item(row, label);
    // The chat's row moves to another group, a new element there: the focus follows it.
    row.OnClick([close, act = std::move(act), order, id] {
      close();
      if (order != nullptr) order->Want = id;
      if (act) act();
    });
  };
  const std::string pinLabel = chat.Pinned ? "Unpin chat" : "Pin chat";
  item("pin-chat", pinLabel, icons::Pin, props.OnPinChat ? std::function<void()>([f = props.OnPinChat, id] { f(id); })
                                                        : std::function<void()>());
  // "out" stands first for the row that takes the chat out of its project, "move-out".
  std::vector<std::string> ids = {"out"};
  for (const domain::Project& p : props.Projects) ids.push_back(p.ID);
  const std::vector<std::string> keys = distinctKeys(ids);
  bool inProject = false;
  for (size_t i = 0; i < props.Projects.size(); i++) {
    const domain::Project& p = props.Projects[i];
    if (p.ID == chat.ProjectID) {
      inProject = true;
      continue;
    }
    std::function<void()> move;
    if (props.OnMoveChat) move = [f = props.OnMoveChat, id, pid = p.ID] { f(id, pid); };
    item("move-" + keys[i + 1], "Move to " + p.Name, icons::Folder, std::move(move));
  }
  if (inProject) {
    std::function<void()> out;
    if (props.OnMoveChat) out = [f = props.OnMoveChat, id] { f(id, ""); };
    item("move-out", "Remove from project", icons::CornerDownRight, std::move(out));
  }
}

// The chats of the list: the archive alone, or the groups.
void chatListContent(const ui::Context& ctx, const ui::Theme& theme, const SidebarProps& props,
                     const ConversationActions& actions) {
  const bool disabled = props.Busy && !props.Generating;
  if (props.ShowArchived) {
    std::vector<domain::Conversation> archived;
    for (const domain::Conversation& c : props.Chats)
      if (c.Archived) archived.push_back(c);
    if (archived.empty()) noChats(ctx, theme, "No chats yet");
    ReorderChats(ctx, theme, archived, props.ActiveChat, disabled, props.OnReorder, &actions, false, "Archived chats");
    return;
  }

  chatGroups groups = groupChats(props);
  if (!groups.pinned.empty()) {
    groupHeader(ctx, theme, "pinned", "Pinned", nullptr, nullptr, actions.Order);
    ctx.Key(ui::anyKey("pinned-chats"));
    ui::Column(ctx).FillWidth().Shrink(0).Children([&] {
      ReorderChats(ctx, theme, groups.pinned, props.ActiveChat, disabled, props.OnReorder, &actions, false,
                   "Pinned chats");
    });
  }

  groupHeader(
      ctx, theme, "projects", "Projects", props.ProjectsOpen,
      [&] {
        ui::Element add = iconAction(ctx, theme, icons::Plus, "New project", props.Busy);
        if (props.OnNewProject) add.OnClick(props.OnNewProject);
      },
      actions.Order);
  if (props.ProjectsOpen == nullptr || *props.ProjectsOpen) {
    const std::vector<std::string> keys = distinctKeys(props.Projects, [](const domain::Project& p) { return p.ID; });
    for (size_t i = 0; i < props.Projects.size(); i++) {
      const domain::Project& p = props.Projects[i];
      auto it = groups.byProject.find(p.ID);
      const size_t count = it == groups.byProject.end() ? 0 : it->second.size();
      ctx.Key(ui::anyKey("project-group-" + keys[i]));
      ui::Column(ctx).FillWidth().Shrink(0).Gap(2).Children([&] {
        projectRow(ctx, theme, p, props, count);
        if (p.Collapsed) return;
        if (count == 0) {
          noChats(ctx, theme, "No chats in this project").Margin({5, 10, 5, 38});
          return;
        }
        ReorderChats(ctx, theme, it->second, props.ActiveChat, disabled, props.OnReorder, &actions, true,
                     "Chats in " + p.Name);
      });
    }
  }

  groupHeader(ctx, theme, "chats", "Chats", props.ChatsOpen, nullptr, actions.Order);
  if (props.ChatsOpen != nullptr && !*props.ChatsOpen) return;
  if (groups.rest.empty() && groups.empty()) noChats(ctx, theme, "No chats yet");
  ctx.Key(ui::anyKey("other-chats"));
  ui::Column(ctx).FillWidth().Shrink(0).Children([&] {
    ReorderChats(ctx, theme, groups.rest, props.ActiveChat, disabled, props.OnReorder, &actions);
  });
}

// Whether the chat list holds a Tab stop without a menu of its own: a group's fold toggle,
// the New project button or a project row. Without one the list itself takes
// the focus, so that the keyboard still reaches its menu.
bool listHasStops(const SidebarProps& props) {
  // The archive holds chat rows alone, and each has its own menu: the list stays a stop.
  if (props.ShowArchived) return false;
  // The fold toggles never go off; the New project button and the project rows do while busy.
  return props.ProjectsOpen != nullptr || props.ChatsOpen != nullptr || !props.Busy;
}

}  // namespace

ui::Element Sidebar(const ui::Context& ctx, const ui::Theme& theme, const SidebarProps& in) {
  // Callbacks run after the pass: they keep a copy of the props, never the caller's record.
  auto props = std::make_shared<const SidebarProps>(in);
  const SidebarProps& p = *props;
  ui::Element column = ui::Column(ctx)
                           .Label("Sidebar")
                           .Width(ClampSidebarWidth(p.Width))
                           .Shrink(0)
                           .FillHeight()
                           .Background(theme.Surface)
                           .Padding({0, 10, 10, 10})
                           .Gap(4);
  column.Children([&] {
    // The fixed rows are kept between frames: each revision encodes every prop its row reads
    // (the theme and the row's hover and focus the memo follows itself). Their callbacks are the
    // controller's own, which stay the same from frame to frame.
    const bool newChatOff = p.Busy && !p.Generating;
    ctx.Key(ui::anyKey("new-chat-memo"));
    ui::Memo(ctx, 1 + (newChatOff ? 1 : 0) + (p.OnNewChat ? 2 : 0), [&] {
      ui::Element newChat = navigationRow(ctx, theme, "new-chat", "New conversation", false, newChatOff).Gap(8);
      newChat.Children([&] {
        ui::Icon(ctx, icons::SidebarNewChat).Label("New chat icon").Size(20, 20).TextColor(theme.TextMuted);
        ui::Text(ctx, "New chat").FontSize(13).Grow(1);
      });
      if (p.OnNewChat) newChat.OnClick(p.OnNewChat);
    }).FillWidth().Shrink(0);

    ConversationActions actions;
    actions.GeneratingChats = p.GeneratingChats;
    actions.Busy = p.Busy && !p.Generating;
    actions.GeneratingChat = p.GeneratingChat;
    actions.Projects = p.Projects;
    actions.OnSelect = p.OnSelectChat;
    actions.OnPin = p.OnPinChat;
    actions.OnArchive = p.OnArchiveChat;
    actions.OnMove = p.OnMoveChat;
    // The whole list is one Tab stop, walked with the arrow keys (and paged over its chats),
    // landing on the open chat. The Menu key or Shift+F10 on anything in it that has no menu
    // of its own (a chat row has) opens the list's menu at its top-left corner, 32 px down.
    ui::Element list = ui::Scroll(ctx)
                           .Label("Sidebar chats")
                           .Role(ui::RoleScrollArea)  // a container still, though it may take the focus
                           .FocusGroup(2)
                           .Grow(1)
                           .MinHeight(60)
                           .Gap(2)
                           .Margin({8, 0, 0, 0});
    const bool listStop = !listHasStops(p);
    if (listStop) list.Focusable();
    smoothChatScroll(ctx, list, nullptr);
    sidebarArchiveMenu* menu = ui::Local(list, "archive-menu", [] { return sidebarArchiveMenu{}; });
    chatRowOrder* order = ui::Local(list, "row-order", [] { return chatRowOrder{}; });
    if (order != nullptr) {
      order->begin();
      order->PageRows = std::max<int64_t>(1, static_cast<int64_t>(list.Bounds().H / kChatRowPitch));
      if (listStop && std::exchange(order->FirstTaking, false)) list.Focus();
    }
    actions.Order = order;
    actions.MenuItems = [&ctx, &theme, props, order](const domain::Conversation& chat, bool locked,
                                                     const std::function<void()>& close, keyboardMenu& m) {
      chatMenuItems(ctx, theme, *props, chat, locked, close, m, order);
    };
    if (menu != nullptr && list.RightClicked()) {
      auto [inside, x, y] = list.PointerPosition();
      (void)inside;
      *menu = sidebarArchiveMenu{true, x, y};
    }
    if (menu != nullptr && (list.Shortcut(0, ui::KeyMenu) || list.Shortcut(ui::ModShift, ui::KeyF10))) {
      *menu = sidebarArchiveMenu{true, 0, std::min(list.Bounds().H, 32.0f)};
    }
    list.Children([&] { chatListContent(ctx, theme, p, actions); });

    if (menu != nullptr) {
      // Closing the menu hands the focus back to where it was when it opened.
      ui::PopoverBase(ctx, list, &menu->Open, [&](ui::Element pop) {
        menuSurface(pop)
            .Label("Sidebar options")
            .Width(210)
            .AttachTo(list, ui::AnchorTopLeft, ui::AnchorTopLeft)
            .Margin({menu->Y, 0, 0, menu->X});
        keyboardMenu keys(ctx, pop, &menu->Open);
        pop.Children([&] {
          const std::string label = p.ShowArchived ? "Show active chats" : "Show archived chats";
          ui::Element row = pickerRow(ctx, theme, "archived-view", label, false);
          row.Children([&] { ui::Text(ctx, label).FontSize(13); });
          keys.item(row, label);
          // The view changes under the focus: it goes to the list's first stop.
          row.OnClick([open = &menu->Open, f = p.OnShowArchived, order] {
            *open = false;
            if (order != nullptr) order->FirstWanted = true;
            if (f) f();
          });
        });
        keys.finish();
      });
    }

    if (!p.GPUWarning.empty()) {
      ui::Element notice = ui::ButtonBase(ctx)
                               .Label("GPU spillover notice")
                               .FillWidth()
                               .Padding({10})
                               .Gap(8)
                               .Justify(0)
                               .Radius({8})
                               .Background(kNoticeBackground)
                               .TextColor(kNoticeText)
                               .FocusRing(true)
                               .Tooltip("GPU work is running on the CPU. Replies may be much slower. Open Models for "
                                        "details.");
      notice.Children([&] {
        ui::Icon(ctx, icons::Warning).Size(16, 16).Shrink(0);
        ui::Text(ctx, p.GPUWarning).FontSize(11).Grow(1).MinWidth(0).TextColor(kNoticeText);
      });
      if (p.OnGPUWarning) notice.OnClick(p.OnGPUWarning);
    }

    // The page rows at the foot differ only in what they name.
    auto pageRow = [&](const char* id, const char* label, const char* iconLabel, const icons::icon& glyph, bool active,
                       const std::function<void()>& onClick) {
      ctx.Key(ui::anyKey(std::string(id) + "-memo"));
      ui::Memo(ctx, 1 + (active ? 1 : 0) + (onClick ? 2 : 0), [&] {
        ui::Element row = choosableItem(navigationRow(ctx, theme, id, label, active, false).Gap(8), active);
        row.Children([&] {
          // Only decoration beside the row's own name.
          ui::Icon(ctx, glyph).Label(iconLabel).Role(ui::RoleNone).Size(20, 20).TextColor(theme.TextMuted);
          ui::Text(ctx, label).FontSize(13).Grow(1).TextColor(theme.TextMuted);
        });
        if (onClick) row.OnClick(onClick);
      }).FillWidth().Shrink(0);
    };
    pageRow("models", "Models", "Models icon", icons::SidebarModels, p.ModelsActive, p.OnModels);
    pageRow("settings", "Settings", "Settings icon", icons::SidebarSettings, p.SettingsActive, p.OnSettings);

    if (p.OnResize) sidebarResizeHandle(ctx, theme, p);
  });
  return column;
}

ui::Element sidebarResizeHandle(const ui::Context& ctx, const ui::Theme&, const SidebarProps& props) {
  const float w = ClampSidebarWidth(props.Width);
  ctx.Key(ui::anyKey("sidebar-resize"));
  ui::Element handle = ui::Box(ctx)
                           .Label("Resize sidebar")
                           .Tooltip("Drag to resize sidebar (200–400 px)")
                           .Absolute()
                           .Right(0)
                           .Top(0)
                           .Bottom(0)
                           .Width(6)
                           .Cursor(kivo::platform::CursorResizeEW)
                           .Focusable()
                           .FocusRing(true)
                           .Role(ui::RoleSeparator)
                           .Range(kSidebarMinWidth, kSidebarMaxWidth, w);
  ui::Handle* bound = ui::Local(handle, "handle", [] { return ui::Handle{}; });
  sidebarDrag* drag = ui::Local(handle, "drag", [] { return sidebarDrag{}; });
  if (bound == nullptr || drag == nullptr) return handle;
  handle.Bind(*bound);
  ui::Handle h = *bound;
  auto onResize = props.OnResize;
  auto onEnd = props.OnResizeEnd;
  handle.HandleInput([=](const ui::InputEvent& ev) -> bool {
    auto keyed = [&](float width) {
      if (onResize) onResize(ClampSidebarWidth(width));
      if (onEnd) onEnd();
      return true;
    };
    auto pointerX = [&] { return h.Bounds(ctx)[0] + ev.X; };
    switch (ev.Kind) {
      case ui::InputKeyDown:
        if (ev.Key == ui::KeyEscape) {
          if (!drag->Active) return false;
          drag->Active = false;
          if (onResize) onResize(drag->StartWidth);
          return true;
        }
        if (ev.Key == ui::KeyHome) return keyed(kSidebarMinWidth);
        if (ev.Key == ui::KeyEnd) return keyed(kSidebarMaxWidth);
        if (ev.Key == ui::KeyLeft) return keyed(w - 10);
        if (ev.Key == ui::KeyRight) return keyed(w + 10);
        return false;
      case ui::InputPointerDown:
        if (ev.Button != 0) return false;
        *drag = sidebarDrag{true, pointerX(), w};
        h.Focus(ctx);
        return true;
      case ui::InputPointerMove:
        if (ev.Button != 0 || !drag->Active) return false;
        if (onResize) onResize(ClampSidebarWidth(drag->StartWidth + pointerX() - drag->StartX));
        return true;
      case ui::InputPointerUp: {
        if (ev.Button != 0 || !drag->Active) return false;
        drag->Active = false;
        if (onResize) onResize(ClampSidebarWidth(drag->StartWidth + pointerX() - drag->StartX));
        if (onEnd) onEnd();
        return true;
      }
      default:
        return false;
    }
  });
  return handle;
}

}  // namespace murlo::components
