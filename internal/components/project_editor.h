// The project editor: the modal dialog in which the user names a new project or renames one.
// Its text and its visibility live in the controller, reached through the props' pointers.
#pragma once

#include <functional>
#include <string>

#include "kivo/ui/api.h"

namespace murlo::components {

struct ProjectEditorProps {
  bool* Open = nullptr;         // shown while true; the dialog sets it false to close
  std::string* Name = nullptr;  // the name being edited
  bool Editing = false;         // renaming an existing project
  bool Busy = false;
  std::function<void()> OnSave;
};

// The dialog panel bound to Open, or the zero Element while closed.
kivo::ui::Element ProjectEditor(const kivo::ui::Context& ctx, const ProjectEditorProps& props);

}  // namespace murlo::components
