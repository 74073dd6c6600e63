// The left column of the window body: the New chat row, the scrolling chat list grouped into
// pinned chats, projects and the other chats (or the archive alone), the list's context menu,
// the GPU spill-over notice, the Models and Settings rows, and the handle on the right edge
// that changes the sidebar's width.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/components/sidebar_width.h"
#include "internal/domain/conversation.h"
#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

struct SidebarProps {
  std::map<std::string, bool> GeneratingChats;
  float Width = 0;  // as stored; clamped on use
  std::function<void(float)> OnResize;
  std::function<void()> OnResizeEnd;
  std::string GPUWarning;
  std::function<void(const std::vector<std::string>&)> OnReorder;
  std::vector<domain::Project> Projects;
  std::vector<domain::Conversation> Chats;  // in their stored order
  std::string ActiveChat;
  std::string GeneratingChat;
  bool SettingsActive = false;
  bool ModelsActive = false;
  bool Busy = false;
  bool Generating = false;
  bool ShowArchived = false;
  bool* ProjectsOpen = nullptr;  // the projects group is expanded
  bool* ChatsOpen = nullptr;     // the group of chats outside projects is expanded
  std::function<void()> OnNewChat;
  std::function<void()> OnNewProject;
  std::function<void()> OnSettings;
  std::function<void()> OnModels;
  std::function<void()> OnGPUWarning;
  std::function<void()> OnShowArchived;
  std::function<void(const std::string&)> OnSelectChat;
  std::function<void(const std::string&)> OnArchiveChat;
  std::function<void(const std::string&)> OnPinChat;
  std::function<void(const std::string&, const std::string&)> OnMoveChat;
  std::function<void(const std::string&)> OnToggleProject;
  std::function<void(const std::string&)> OnNewProjectChat;
  std::function<void(const std::string&)> OnRenameProject;
};

// The list's context menu, kept on the list under "archive-menu".
struct sidebarArchiveMenu {
  bool Open = false;
  float X = 0, Y = 0;  // where it opened, in the list's coordinates
};

// The resize drag, kept on the handle under "drag".
struct sidebarDrag {
  bool Active = false;
  float StartX = 0;  // the pointer's window x when the drag began
  float StartWidth = 0;
};

// The range of the resize handle; ClampSidebarWidth keeps every width within it.
inline constexpr float kSidebarMinWidth = 200;
inline constexpr float kSidebarMaxWidth = 400;

kivo::ui::Element Sidebar(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const SidebarProps& props);

// The 6 px handle along the sidebar's right edge: drag it, or use Home, End and the arrow keys.
kivo::ui::Element sidebarResizeHandle(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                                      const SidebarProps& props);

}  // namespace murlo::components
