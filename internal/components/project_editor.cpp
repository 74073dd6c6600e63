/*
 * Builds a modal for entering a project name, with the text and visibility kept in the caller's
 * variables. Each build judges the current name afresh and ties Enter and the primary button to
 * the same callback. Nothing here clears Open after a save.
 */
#include "internal/components/project_editor.h"

#include "base/strings.h"
#include "kivo/ui/access.h"
#include "kivo/ui/element.h"
#include "kivo/ui/node.h"
#include "kivo/ui/textinput.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {

namespace ui = kivo::ui;

ui::Element ProjectEditor(const ui::Context& ctx, const ProjectEditorProps& props) {
  bool* open = props.Open;
  const std::string title = props.Editing ? "Rename project" : "New project";
  ui::Element dialog = ui::Modal(ctx, open, [&] {
    ui::Column(ctx).Width(360).Gap(16).Children([&] {
      ui::Text(ctx, title).Bold().FontSize(18).Role(ui::RoleHeading).Level(1);
      // A null Name counts as blank and is tested first, before it is dereferenced. A name of only
      // spaces is blank too.
      const bool blank = props.Name == nullptr || base::strings::TrimSpace(*props.Name).empty();
      // Enter in the field saves like the button, under the same conditions.
      ui::Element input = ui::TextInput(ctx, props.Name)
          .Label("Project name")
          .Placeholder("Project name")
          .FillWidth()
          .AutoFocus()
          .Disabled(props.Busy);
      // The handler is left unset when saving is not allowed, so Enter then does nothing.
      if (props.OnSave && !props.Busy && !blank) input.OnSubmit(props.OnSave);
      ui::Row(ctx).FillWidth().Gap(8).Justify(ui::AlignEnd).Children([&] {
        // Cancel ignores Busy, so the dialog can still be left during a save.
        ui::Button(ctx, "Cancel").OnClick([open] { *open = false; });
        ui::Element save = ui::PrimaryButton(ctx, props.Editing ? "Save project" : "Create project")
                               .Disabled(props.Busy || blank);
        if (props.OnSave) save.OnClick(props.OnSave);
      });
    });
  });
  // The dialog is spoken by its title.
  if (!dialog.zero()) dialog.Label(title);
  return dialog;
}

}  // namespace murlo::components
