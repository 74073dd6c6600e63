/*
 * Lays out the composer as one column of optional boxes above a prompt stack, and turns key
 * presses, clicks, pastes and drops into calls on the props. Almost nothing is kept between
 * frames: the exceptions are the field's handle and a composing flag, both stored with the input
 * panel, where the key handler and the panel's click reach them by pointer. The bound draft is the
 * only text storage. The panel's background is painted separately, by a material that blurs, tints
 * and then covers the two bottom corners.
 */
#include "internal/components/composer.h"

#include <algorithm>

#include "internal/components/controls.h"
#include "internal/components/image_strip.h"
#include "internal/components/staged_messages.h"
#include "internal/icons/icons.h"
#include "kivo/plugins/glass/glass.h"
#include "kivo/ui/access.h"
#include "kivo/ui/element.h"
#include "kivo/ui/input.h"
#include "kivo/ui/node.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/path.h"
#include "kivo/ui/textinput.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

// The widest the chat's content gets, and the composer's bottom padding before reductions.
constexpr float kContentWidth = 760;
constexpr float kBottomPadding = 12;

// The panel accepts pictures, file lists and links to files.
const std::vector<kivo::transfer::Format> kDropFormats = {"image/png", "application/x-kivo-file-list",
                                                          "text/uri-list"};

// The field's handler sees each event before the field edits: Enter sends instead of breaking
// the line (unless an input method is composing), and a paste first offers the clipboard's
// images to the controller.
std::function<bool(const ui::InputEvent&)> messageInput(const ComposerProps& props, bool* composing) {
  // Enter works when a message may be sent or queued, while the Send button needs CanSend alone.
  // The values and callbacks are copied because the returned handler captures by value and must
  // not depend on the props reference. Only composing is shared, as a pointer into the panel's
  // state.
  bool canSend = props.CanSend || props.CanQueue;
  std::function<void()> onSend = props.OnSend;
  std::function<bool()> onPaste = props.OnPasteImages;
  return [=](const ui::InputEvent& ev) {
    switch (ev.Kind) {
      // Marked text that is not empty means an input method is still composing; an empty one ends
      // it. Returning false leaves the event to the field, which still has to show the text.
      case ui::InputComposition:
        *composing = !ev.Text.empty();
        return false;
      // Committed text ends a composition too, so the next Enter sends again.
      case ui::InputText:
        *composing = false;
        return false;
      default:
        break;
    }
    // Requiring no modifiers leaves Shift+Enter to the field, which breaks the line. During a
    // composition Enter also goes on to the field.
    if (ev.Kind == ui::InputKeyDown && ev.Key == ui::KeyEnter && ev.Mods == 0 && !*composing) {
      // Enter is consumed even when nothing is sent, so neither a held key nor a chat that cannot
      // send puts a line break into the draft.
      if (canSend && !ev.Repeat && onSend) onSend();
      return true;
    }
    // A paste can arrive as a command or as the plain shortcut, and both must be caught before the
    // field inserts text.
    bool paste = (ev.Kind == ui::InputCommand && ev.Text == "paste") ||
                 (ev.Kind == ui::InputKeyDown && ev.Key == ui::KeyV && ev.Mods == ui::ModPrimary);
    // The callback's answer becomes the handler's: true ends the event here, false lets the field
    // paste the clipboard's text.
    if (paste && onPaste) return onPaste();
    return false;
  };
}

// The inverted round button at the toolbar's end: Stop while a reply may be stopped, else Send.
void sendOrStop(const ui::Context& ctx, const ui::Theme& theme, const ComposerProps& props, bool working) {
  // While working without CanStop the button stays Send, and CanSend alone decides whether it is
  // enabled. Stop is never disabled.
  bool stop = working && props.CanStop;
  const std::string word = stop ? "Stop" : "Send";
  bool disabled = !stop && !props.CanSend;
  ui::Element b = ui::ButtonBase(ctx)
                      .Label(word)
                      .Tooltip(word)
                      .Size(28, 28)
                      .Shrink(0)
                      .Radius({14})
                      .TextColor(theme.Background)
                      .Disabled(disabled)
                      .FocusRing(true);
  // The hover colour needs the disabled check, otherwise a Send button that does nothing would
  // still react to the pointer.
  b.Background(b.Hovered() && !disabled ? theme.AccentHover : theme.Text);
  b.Children([&] { ui::Icon(ctx, stop ? icons::Stop : icons::ArrowUp).Size(16, 16); });
  std::function<void()> click = stop ? props.OnStop : props.OnSend;
  if (click) b.OnClick(click);
}

void toolbar(const ui::Context& ctx, const ui::Theme& theme, const ComposerProps& props) {
  bool working = composerWorking(props);
  bool images = props.ModelPicker.Model.SupportsImages();
  ui::Row(ctx).Label("Input toolbar").FillWidth().Height(28).Gap(8).Children([&] {
    // The row around the button carries the reason why attaching is unavailable; the button keeps
    // its own label and tooltip in both cases.
    ui::Row(ctx)
        .Label("Image attachment control")
        .Size(28, 28)
        .Shrink(0)
        .Tooltip(images ? "Attach images" : "This model accepts text only")
        .Children([&] {
          ui::Element attach = composerAction(ctx, theme, icons::Plus, "Attach images", "Attach images", !images);
          if (props.OnAttach) attach.OnClick(props.OnAttach);
        });
    ModelPicker(ctx, theme, props.ModelPicker);
    ui::Spacer(ctx);
    ContextMeter(ctx, theme, props.Context);
    // Queue and Send both call OnSend, so whoever receives the call has to decide between queueing
    // and sending. Enter takes the same path.
    if (working && props.CanQueue) {
      ui::Element queue = composerAction(ctx, theme, icons::ListEnd, "Queue message", "Queue message (Enter)", false);
      if (props.OnSend) queue.OnClick(props.OnSend);
    }
    sendOrStop(ctx, theme, props, working);
  });
}

void inputPanel(const ui::Context& ctx, const ui::Theme& theme, const ComposerProps& props) {
  // The key identifies the panel whether or not staged messages precede it in the stack, which its
  // stored handle and flag rely on.
  ctx.Key(ui::anyKey("input-shell"));
  ui::Element panel = ui::Column(ctx)
                          .Label("Chat input panel")
                          // Only the frame of the field and its buttons: a press in it focuses the
                          // field, which the keyboard reaches directly.
                          .Role(ui::RoleNone)
                          .FillWidth()
                          .Shrink(0)
                          .Padding({12, 8, 8, 12})
                          .Gap(28)
                          .Radius({24})
                          .Material(std::make_shared<composerMaterial>(theme.SurfacePressed.Alpha(0.9f), theme.Surface))
                          .Border(1, theme.TextMuted.Alpha(0.08f));
  ui::Handle* input = ui::Local(panel, "input-handle", [] { return ui::Handle{}; });
  bool* composing = ui::Local(panel, "composition", [] { return false; });
  // Without its stored state the panel stays an empty frame, since the field and the click handler
  // below both dereference these pointers.
  if (input == nullptr || composing == nullptr) return;
  // The panel asks for drop data only when there is a callback, so without one a drag over it is
  // not accepted.
  if (props.OnDropImages) {
    auto [data, op, dropped] = panel.DropData(kDropFormats, 0);
    if (dropped) props.OnDropImages(data);
  }
  // The handle lives in the panel's state; copies made before its first binding would not
  // share it, so everything goes through the one kept there.
  panel.OnClick([input] { input->Focus(); });
  panel.Children([&] {
    if (!props.Images.empty()) ImageStrip(ctx, theme, props.Images, props.OnRemoveImage, 72);
    // The image strip before the field comes and goes with the attachments; the key keeps the
    // field's identity apart from its position.
    ctx.Key(ui::anyKey("message"));
    ui::Element field = ui::TextAreaBase(ctx, props.Draft)
                            .Bind(*input)
                            .Label("Message")
                            .Placeholder("Do anything")
                            .FillWidth()
                            .MinWidth(0)
                            .FontSize(14)
                            .FixedLineHeight(20)
                            .Lines(1, 6)
                            .TextColor(theme.Text)
                            .FocusRing(false)
                            .HandleInput(messageInput(props, composing));
    if (props.OnDraftChange) field.OnChange(props.OnDraftChange);
    // This follows the Bind above, so the handle already refers to the field when focus is asked
    // for.
    if (props.FocusInput) input->Focus(ctx);
    toolbar(ctx, theme, props);
  });
}

}  // namespace

// Zero or less stands for no given width: 0 gives 760, 500 gives 500 and 1200 gives 760.
float chatContentWidth(float width) { return width <= 0 ? kContentWidth : std::min(width, kContentWidth); }

// A reduction larger than the padding is cut off at zero: 5 leaves 7, and 20 would give −8 but
// leaves 0.
float composerBottomPadding(float reduction) { return std::max(0.0f, kBottomPadding - reduction); }

// With Busy set to "setup" and AcceptWhileLoading true this is false, so the toolbar looks idle
// while the model loads.
bool composerWorking(const ComposerProps& props) { return !props.Busy.empty() && !props.AcceptWhileLoading; }

// The click handler is left to the caller, which adds it to the returned element only when the
// matching callback exists.
ui::Element composerAction(const ui::Context& ctx, const ui::Theme& theme, const std::shared_ptr<const ui::SVG>& icon,
                           const std::string& label, const std::string& tooltip, bool disabled) {
  ui::Element b = ui::ButtonBase(ctx)
                      .Label(label)
                      .Tooltip(tooltip)
                      .Size(28, 28)
                      .Shrink(0)
                      .Radius({14})
                      .TextColor(theme.Text)
                      .Disabled(disabled)
                      .FocusRing(true);
  if (b.Hovered()) b.Background(theme.SurfaceHover);
  b.Children([&] { ui::Icon(ctx, icon).Size(16, 16); });
  return b;
}

ui::Element Composer(const ui::Context& ctx, const ui::Theme& theme, const ComposerProps& props) {
  // The column lets the pointer through its empty margins to the message list beneath.
  ui::Element outer = ui::Column(ctx)
                          .Label("Composer")
                          .FillWidth()
                          .MaxWidth(chatContentWidth(props.MaxWidth))
                          .AlignSelf(ui::AlignCenter)
                          .Shrink(0)
                          .Padding({12, 28, composerBottomPadding(props.BottomInsetReduction), 28})
                          .Gap(10)
                          .PassThrough();
  outer.Children([&] {
    if (props.Editing) {
      ui::Row(ctx).FillWidth().Children([&] {
        ui::Text(ctx, "Editing message · replaces later replies").FontSize(11).TextColor(theme.TextMuted).Grow(1);
        // Cancelling looks at Busy itself, not at composerWorking, so it is disabled during a
        // model load even while messages are accepted.
        ui::Element cancel = ui::Button(ctx, "Cancel edit").FontSize(11).Disabled(!props.Busy.empty());
        if (props.OnCancelEdit) cancel.OnClick(props.OnCancelEdit);
      });
    }
    // The box has a fixed height and scrolls, so a long error cannot push the input panel away.
    if (!props.Failure.empty()) {
      // A status that a screen reader names by its text and speaks when it appears.
      ui::Element box = ui::Scroll(ctx)
                            .Role(ui::RoleStatus)
                            .Height(82)
                            .Padding({12})
                            .Radius({8})
                            .Background(theme.SurfaceHover);
      box.Children([&] { ui::Text(ctx, props.Failure).FontSize(12).TextColor(theme.Text).Selectable(); });
      announceNew(ctx, box, props.Failure);
    }
    if (!props.Hint.empty()) {
      ctx.Key(ui::anyKey("send-hint"));
      ui::Element hint = ui::Row(ctx)
                             .Label(props.Hint)
                             .Role(ui::RoleStatus)
                             .FillWidth()
                             .Shrink(0)
                             .Padding({8, 8, 8, 12})
                             .Gap(12)
                             .AlignItems(ui::AlignCenter)
                             .Radius({8})
                             .Background(theme.SurfaceHover);
      hint.Children([&] {
        ui::Icon(ctx, icons::SidebarModels).Size(16, 16).Shrink(0).TextColor(theme.TextMuted);
        ui::Text(ctx, props.Hint).FontSize(12).TextColor(theme.Text).Grow(1).MinWidth(0);
        // The visible text is fixed, while HintLabel becomes the button's label.
        ui::Element go = ui::Button(ctx, "Open Models").Label(props.HintLabel).Height(28).FontSize(12).Shrink(0);
        if (props.OnHint) go.OnClick(props.OnHint);
      });
      announceNew(ctx, hint, props.Hint);
    }
    // The boxes above are optional; the key keeps the stack, and the field inside it, the same
    // element when one appears or goes.
    ctx.Key(ui::anyKey("prompt-stack"));
    // The gap of −10 tucks each child 10 pixels under the one below it.
    ui::Column(ctx).FillWidth().Shrink(0).Gap(-10).Children([&] {
      if (!props.Staged.empty()) stagedMessages(ctx, theme, props);
      inputPanel(ctx, theme, props);
    });
  });
  return outer;
}

// ---- The input panel's material ----

void composerMaterial::PaintMaterial(ui::Painter& p, ui::Rect rect, ui::Radii radii) {
  // The order matters: the tint must lie over the blurred backdrop, and the corner patches come
  // last so that they cover whatever was drawn outside the rounded outline.
  kivo::glass::Blur(10).PaintMaterial(p, rect, radii);
  p.Fill(rect.X, rect.Y, rect.W, rect.H, radii[0], tint);
  paintComposerBottomCorners(p, rect, radii, surround);
}

void paintComposerBottomCorners(ui::Painter& p, ui::Rect rect, ui::Radii radii, ui::Color color) {
  // The control points of a quarter circle drawn as one cubic curve sit this share of the
  // radius in from the corner.
  constexpr float k = 0.44771522f;
  // x is the corner's side edge, d the direction from it into the rectangle, and r its radius.
  struct corner {
    float x, d, r;
  };
  // Radii index 3 belongs to the bottom left corner and index 2 to the bottom right.
  const corner corners[] = {{rect.X, 1, radii[3]}, {rect.X + rect.W, -1, radii[2]}};
  float b = rect.Y + rect.H;
  for (const corner& c : corners) {
    // Half the width and height cap the radius so the two patches cannot overlap: a width of 20
    // turns a radius of 24 into 10.
    float r = std::min({c.r, rect.W / 2, rect.H / 2});
    // The negated test skips a radius of zero or less, and also one that is not a number.
    if (!(r > 0)) continue;
    ui::Path path;
    // The path runs down the side to the corner, inwards along the bottom and back along the arc.
    // For the left corner at x 0, bottom 100 and radius 24 it visits (0, 76), (0, 100) and (24,
    // 100), then curves back with control points near (10.7, 100) and (0, 89.3).
    path.MoveTo(c.x, b - r);
    path.LineTo(c.x, b);
    path.LineTo(c.x + c.d * r, b);
    path.CubeTo(c.x + c.d * r * k, b, c.x, b - r * k, c.x, b - r);
    path.Close();
    p.FillPath(path, color);
  }
}

}  // namespace murlo::components
