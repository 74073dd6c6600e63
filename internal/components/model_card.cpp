/*
 * Builds one row of the model lists and works out what it says. ModelCard lays out the name
 * button, the capability icons, the details line, an optional memory warning and one action
 * button. The plain functions modelDetails, modelCapabilities and modelActionOf turn a model and
 * its state into strings and flags without drawing, so they can be checked without a window. The
 * card keeps no state of its own: clicks leave through the two callbacks with the model's ID, and
 * a new look comes from building again with a changed item.
 */
#include "internal/components/model_card.h"

#include "internal/components/controls.h"
#include "internal/format/bytes.h"
#include "internal/icons/icons.h"
#include "kivo/ui/access.h"
#include "kivo/ui/anykey.h"
#include "kivo/ui/element.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/richtext.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

// Fills the card and is also handed to the name's FadingTitle, so both stay on one colour when it
// changes.
const ui::Color kCardBackground = ui::Hex("#202020");
const ui::Color kSelectedBorder = ui::Hex("#505050");
const ui::Color kWarningColor = ui::Hex("#e5ad71");

float measure(const ui::Context& ctx, const std::string& text, float size) {
  ui::Span span;
  span.Text = text;
  span.Size = size;
  return ui::MeasureText(ctx, {span}, 0).first;
}

// The button grows into the free room of the row but stops at the width its name needs, so the
// capability icons stand right after a short name.
void nameButton(const ui::Context& ctx, const ui::Theme& theme, bool busy,
                const std::function<void(const std::string&)>& onSelect, const domain::Model& m) {
  // Three lines, for example "Gem", "qwen · Text only" and "A small model."; the access tree
  // reports them as the button's description.
  std::string tip = m.Name + "\n" + m.Provider + " · " + (m.SupportsImages() ? "Text and images" : "Text only") +
                    "\n" + m.Description;
  // The 35 added to the name's width covers the 24 wide logo box and the gap of 10, with 1 to
  // spare.
  ui::Element b = ui::ButtonBase(ctx)
                      .Label("Select " + m.Name)
                      .Grow(1)
                      .MinWidth(0)
                      .MaxWidth(measure(ctx, m.Name, 13) + 35)
                      .Height(32)
                      .Gap(10)
                      .Justify(ui::AlignStart)
                      .Disabled(busy)
                      .FocusRing(true)
                      .Radius({6})
                      .Tooltip(tip);
  b.Children([&] {
    ui::Row(ctx).Label("Provider logo " + m.ID).Size(24, 24).Shrink(0).Justify(ui::AlignCenter).AlignItems(ui::AlignCenter).Children([&] {
      ui::Icon(ctx, icons::Provider(m.Provider)).Size(20, 20).TextColor(theme.Text);
    });
    FadingTitle(ctx, theme, m.Name, kCardBackground).Label("Model name " + m.ID);
  });
  // The handler copies the callback and the ID, because both arrive by reference and the click
  // comes after this build has returned.
  b.OnClick([onSelect, id = m.ID] {
    if (onSelect) onSelect(id);
  });
}

}  // namespace

// The size is written even when the rest is unknown; a context of 0 or an empty quantisation drops
// its part with the separator. A size of 2147483648, a context of 1000 and "Q8_0" give "2.00 GiB ·
// 1000 ctx · Q8_0".
std::string modelDetails(const domain::Model& m) {
  std::string line = format::MemoryBytes(m.DownloadSize());
  if (m.MaxContext > 0) line += " · " + domain::ContextLabel(m.MaxContext) + " ctx";
  if (!m.Quantization.empty()) line += " · " + m.Quantization;
  return line;
}

// Each later rule overrides the earlier ones.
modelAction modelActionOf(const ModelItem& item, bool busy) {
  const std::string& name = item.Model.Name;
  modelAction a{"Download", "Download " + name};
  bool onDevice = item.Downloaded || item.Loaded;
  if (onDevice) a = {"Use", "Use " + name};
  // From here some rules replace the text alone, so the accessible name keeps the action of the
  // state below: "In use" is still named "Use M".
  if (item.Selected && item.Loaded) a.Text = "In use";
  if (item.Preparing) a.Text = "Preparing…";
  if (item.Downloading) a = {"Cancel", "Cancel download " + name};
  // Comes after the download rule, so a place in the queue wins over Downloading.
  if (item.QueuePosition > 0) a = {"Queued " + std::to_string(item.QueuePosition), "Remove queued download " + name};
  if (item.DownloadStopping) a.Text = "Stopping…";
  // A download joins the background queue, so it may be asked for during a job.
  a.Disabled = (busy && !(item.AllowDownloadWhileBusy && !onDevice)) || (item.Selected && item.Loaded) ||
               item.Preparing || item.DownloadStopping;
  // A job blocks the button except for a permitted download of a model that is not on the device.
  // With busy and the permission set, a new model gives !(true && true), so it stays enabled; a
  // downloaded one gives !(true && false) and is disabled.
  return a;
}

std::vector<modelCapability> modelCapabilities(const domain::Model& model) {
  std::vector<modelCapability> caps;
  // Text has no condition, so the list is never empty.
  caps.push_back({"Text", "Text input and text responses · Available in Murlo.", icons::Type, true});
  if (model.SupportsImages())
    caps.push_back({"Images", "Image understanding · Available in Murlo with the included image projector.",
                    icons::Image, true});
  if (model.Capabilities.Video)
    caps.push_back({"Video",
                    "Video-frame understanding · Model capability. Video attachments are not yet available in "
                    "Murlo.",
                    icons::Video, false});
  if (model.Capabilities.Audio)
    caps.push_back({"Audio",
                    "Audio understanding · Model capability. Audio attachments are not yet available in Murlo.",
                    icons::AudioLines, false});
  // Marked as not available because the flag means direct document upload; page images still go in
  // as images.
  if (model.Capabilities.DocumentPages)
    caps.push_back({"Documents",
                    "Document / PDF page understanding through images · Attach page images in Murlo. Direct PDF "
                    "and file uploads are not yet available.",
                    icons::FileText, false});
  return caps;
}

ui::Element modelCapabilityIcons(const ui::Context& ctx, const ui::Theme& theme, const domain::Model& model) {
  return ui::Row(ctx).Label("Model capabilities " + model.ID).Gap(3).Shrink(0).Children([&] {
    // Available and unavailable kinds are drawn alike; the difference is told by the tooltip.
    for (const modelCapability& cap : modelCapabilities(model)) {
      // The name serves as the key because modelCapabilities adds a name at most once.
      ctx.Key(ui::anyKey(cap.Name));
      ui::Row(ctx)
          .Label(cap.Name + " capability " + model.ID)
          .Tooltip(cap.Detail)
          .Size(18, 24)
          .Shrink(0)
          .Justify(ui::AlignCenter)
          .AlignItems(ui::AlignCenter)
          .Focusable()
          .FocusRing(true)
          .Radius({4})
          .TextColor(theme.TextMuted)
          .Children([&] { ui::Icon(ctx, cap.Icon).Size(15, 15).TextColor(theme.TextMuted); });
    }
  });
}

ui::Element ModelCard(const ui::Context& ctx, const ui::Theme& theme, bool busy,
                      const std::function<void(const std::string&)>& onSelect,
                      const std::function<void(const std::string&)>& onAction, const ModelItem& item) {
  const domain::Model& m = item.Model;
  ui::Element card = ui::Row(ctx)
                         .Label("Model card " + m.ID)
                         .Description(m.Name)
                         .FillWidth()
                         .Shrink(0)
                         .Padding({10, 12})
                         .Gap(12)
                         .AlignItems(ui::AlignCenter)
                         .Radius({8})
                         .Background(kCardBackground)
                         .Border(1, item.Selected ? kSelectedBorder : theme.Border);
  card.Children([&] {
    // This part may shrink below its content while the details, the warning and the button may
    // not, so a long name gives way first.
    ui::Row(ctx).Grow(1).MinWidth(0).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
      nameButton(ctx, theme, busy, onSelect, m);
      modelCapabilityIcons(ctx, theme, m);
    });
    ui::Text(ctx, modelDetails(m)).Label("Model details " + m.ID).Description(modelDetails(m)).NoWrap().FontSize(11).TextColor(theme.TextMuted).Shrink(0);
    if (!item.MemoryWarning.empty()) {
      ui::Row(ctx)
          .Label("Memory warning " + m.ID)
          .Size(20, 24)
          .Shrink(0)
          .Justify(ui::AlignCenter)
          .AlignItems(ui::AlignCenter)
          .Focusable()
          .FocusRing(true)
          .Tooltip(item.MemoryWarning)
          .Children([&] { ui::Icon(ctx, icons::Warning).Size(16, 16).TextColor(kWarningColor); });
    }
    modelAction a = modelActionOf(item, busy);
    // Declared ahead of the branches because both kinds of button share the click handler and the
    // focus step below.
    ui::Element b;
    if (item.QueuePosition > 0 && !item.DownloadStopping) {
      // A click takes the model out of the queue: the button shows a remove mark beside its
      // place, so that the action is not known only to a screen reader.
      b = ui::ButtonBase(ctx)
              .Label(a.Label)
              .Tooltip("Remove this model from the download queue")
              .Height(32)
              .Width(88)
              .Shrink(0)
              .Gap(4)
              .Justify(ui::AlignCenter)
              .AlignItems(ui::AlignCenter)
              .Radius({theme.Radius})
              .FocusRing(true)
              .Disabled(a.Disabled);
      // Set after the button exists, since the colour depends on the button's own hover state.
      b.Background(b.Hovered() ? theme.AccentHover : theme.Text);
      b.Children([&] {
        ui::Text(ctx, a.Text).FontSize(12).TextColor(theme.Background);
        ui::Icon(ctx, icons::X).Size(12, 12).Shrink(0).TextColor(theme.Background);
      });
    } else {
      b = ui::Button(ctx, a.Text).Label(a.Label).Height(32).Width(88).Shrink(0).FontSize(12).Disabled(a.Disabled);
      // A loaded model keeps the plain button colours, selected or not; the others get the filled
      // look.
      if (!item.Loaded) b.Background(theme.Text).TextColor(theme.Background);
    }
    // The card does not tell use, download and cancel apart here: the caller passes the callback
    // that fits the item's state.
    b.OnClick([onAction, id = m.ID] {
      if (onAction) onAction(id);
    });
    if (item.FocusAction) b.Focus().ScrollIntoView();
  });
  return card;
}

}  // namespace murlo::components
