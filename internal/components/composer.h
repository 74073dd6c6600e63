// The composer: the message input floating at the bottom of the chat area. From top to bottom
// an editing banner, an error box, the queued (staged) messages and the input panel with the
// attached images, the message field and the toolbar (attach, model picker, context meter,
// queue, send or stop). It is rebuilt from its props every frame, writes the message text
// through the bound draft and reports every action through the props' callbacks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/components/context_meter.h"
#include "internal/components/model_picker.h"
#include "internal/domain/attachment.h"
#include "internal/domain/settings.h"
#include "kivo/transfer/transfer.h"
#include "kivo/ui/api.h"
#include "kivo/ui/material.h"
#include "kivo/ui/style/theme.h"
#include "kivo/ui/svg.h"

namespace kivo::ui {
class Painter;
}

namespace murlo::components {

// What the composer shows and whom it tells. Every callback may be absent; its action then
// does nothing.
struct ComposerProps {
  float MaxWidth = 0;              // widest the composer may be (see chatContentWidth)
  float BottomInsetReduction = 0;  // taken off the bottom padding (see composerBottomPadding)
  std::vector<domain::StagedMessage> Staged;  // queued messages of the active chat, in order
  bool CanQueue = false;       // a message may be queued now
  bool CanSteer = false;       // staged messages may be sent or steered now
  bool CanEditStaged = false;  // staged messages may be taken back into the field
  std::function<void(const std::string&)> OnSteer;             // by staged message ID
  std::function<void(const std::string&)> OnRemoveStaged;      // by staged message ID
  std::function<void(const std::string&)> OnEditStaged;        // by staged message ID
  std::function<void(const std::string&)> OnPrioritizeStaged;  // by staged message ID
  std::vector<domain::Attachment> Images;                      // attached to the draft
  std::function<void()> OnAttach;
  std::function<void()> OnDraftChange;
  // A paste was asked for in the field; true when images were taken, so no text is pasted.
  std::function<bool()> OnPasteImages;
  // A payload dropped on the input panel; the result is not used.
  std::function<bool(const kivo::transfer::Data&)> OnDropImages;
  std::function<void(const std::string&)> OnRemoveImage;  // by attachment ID
  std::string* Draft = nullptr;  // the message field's text, read and written in place
  ModelPickerProps ModelPicker;
  ContextUsage Context;
  std::string Busy;     // non-empty while the application is busy with a long operation
  std::string Status;   // not shown by the composer
  std::string Failure;  // shown above the input; empty for none
  // Why a send did not go and where to go on: shown above the input with a button named
  // HintLabel that calls OnHint; empty for none.
  std::string Hint;
  std::string HintLabel;
  std::function<void()> OnHint;
  bool Ready = false;   // a model is ready; read by the chat area
  bool CanSend = false;
  bool CanStop = false;
  bool Editing = false;     // a past message is being edited
  bool FocusInput = false;  // focus the message field in this frame
  bool AcceptWhileLoading = false;  // messages are accepted while a model loads
  std::function<void()> OnCancelEdit;
  std::function<void()> OnSend;
  std::function<void()> OnStop;
  std::function<void()> OnNewChat;  // not called by the composer
  std::function<void()> OnModels;   // not called by the composer
};

// Builds the composer under the current parent and returns its outer element.
kivo::ui::Element Composer(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const ComposerProps& props);

// The width the chat's content may take: 760, or less when width is smaller (0 or less: 760).
float chatContentWidth(float width);
// The composer's bottom padding, 12 less the reduction, at least 0.
float composerBottomPadding(float reduction);

// Whether the composer shows its working state (queue and stop buttons).
bool composerWorking(const ComposerProps& props);

// A round 28 by 28 icon button of the toolbar.
kivo::ui::Element composerAction(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                                 const std::shared_ptr<const kivo::ui::SVG>& icon, const std::string& label,
                                 const std::string& tooltip, bool disabled);

// The input panel's background: the backdrop blurred, a tint over it, and the two bottom
// corners outside the rounded outline painted in the colour around the panel.
class composerMaterial : public kivo::ui::Material {
 public:
  composerMaterial(kivo::ui::Color tint, kivo::ui::Color surround) : tint(tint), surround(surround) {}
  void PaintMaterial(kivo::ui::Painter& p, kivo::ui::Rect rect, kivo::ui::Radii radii) override;

  kivo::ui::Color tint;
  kivo::ui::Color surround;
};

// Fills the parts of the rectangle's two bottom corners that lie outside its rounded outline.
void paintComposerBottomCorners(kivo::ui::Painter& p, kivo::ui::Rect rect, kivo::ui::Radii radii,
                                kivo::ui::Color color);

}  // namespace murlo::components
