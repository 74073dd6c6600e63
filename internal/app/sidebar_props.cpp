// ==== Props of the sidebar and the project editor ====
// Filled anew on every frame; the callbacks are the controller's own operations.
#include <utility>

#include "internal/app/desktop.h"
#include "internal/components/project_editor.h"
#include "internal/components/sidebar.h"

namespace murlo::app {

// The props hold callbacks on this and pointers to its fields, so they must not outlive the
// controller.
components::SidebarProps desktop::sidebarProps() {
  components::SidebarProps p;
  for (const std::string& id : runningChats()) p.GeneratingChats[id] = true;
  // Only the width handed out is clamped, and the stored setting stays as it is.
  p.Width = components::ClampSidebarWidth(state.Settings.SidebarWidth);
  // Called for every move of a drag, so it changes the setting in memory only. The state is
  // written once, when the drag ends.
  p.OnResize = [this](float width) { state.Settings.SidebarWidth = width; };
  p.OnResizeEnd = [this] { save(); };
  p.GPUWarning = parallelSpilloverNotice();
  p.OnReorder = [this](const std::vector<std::string>& ids) { reorderChats(ids); };
  p.Projects = state.Projects;
  // The list reads a chat's title and flags only: its messages stay out of the frame's copy,
  // which would otherwise copy every conversation's whole history on every frame.
  p.Chats.reserve(state.Chats.size());
  for (const domain::Conversation& c : state.Chats) {
    // A field not copied here keeps its default value in the sidebar, so a new one that the list
    // reads must be added below.
    domain::Conversation row;
    row.ID = c.ID;
    row.Title = c.Title;
    row.ModelID = c.ModelID;
    row.ProjectID = c.ProjectID;
    row.Pinned = c.Pinned;
    row.Archived = c.Archived;
    row.Unread = c.Unread;
    row.Updated = c.Updated;
    p.Chats.push_back(std::move(row));
  }
  p.ActiveChat = state.Settings.ActiveChat;
  p.GeneratingChat = generatingChat;
  p.SettingsActive = settingsOpen;
  p.ModelsActive = modelsOpen;
  // Busy covers any operation, Generating only a chat, a set-up or parallel replies. During
  // "unload" Busy is true and Generating is false.
  p.Busy = !busy.empty() || parallelCount() > 0;
  p.Generating = busy == "chat" || busy == "setup" || parallelCount() > 0;
  p.ShowArchived = showArchived;
  // Given as pointers so that the sidebar can fold and unfold its sections in the controller's own
  // fields.
  p.ProjectsOpen = &projectsOpen;
  p.ChatsOpen = &chatsOpen;
  p.OnNewChat = [this] { newChat(); };
  p.OnNewProject = [this] { editProject(""); };
  p.OnSettings = [this] {
    // The models page closes first, so the two pages are not open together.
    modelsOpen = false;
    settingsOpen = !settingsOpen;
  };
  p.OnModels = [this] { openModels(); };
  p.OnGPUWarning = [this] { openModelMemory(); };
  p.OnShowArchived = [this] { toggleArchivedView(); };
  p.OnSelectChat = [this](const std::string& id) { selectChat(id); };
  p.OnPinChat = [this](const std::string& id) { togglePin(id); };
  p.OnArchiveChat = [this](const std::string& id) { toggleArchive(id); };
  p.OnMoveChat = [this](const std::string& chat, const std::string& project) { moveChat(chat, project); };
  p.OnToggleProject = [this](const std::string& id) { toggleProject(id); };
  p.OnNewProjectChat = [this](const std::string& id) { newProjectChat(id); };
  p.OnRenameProject = [this](const std::string& id) { editProject(id); };
  return p;
}

components::ProjectEditorProps desktop::projectEditorProps() {
  components::ProjectEditorProps p;
  p.Open = &projectEditorOpen;
  // Typing changes this buffer, and the project itself keeps its name until OnSave.
  p.Name = &projectName;
  // An empty ID means a new project, as set by editProject("").
  p.Editing = !editingProject.empty();
  p.Busy = !busy.empty();
  p.OnSave = [this] { saveProject(); };
  return p;
}

}  // namespace murlo::app
