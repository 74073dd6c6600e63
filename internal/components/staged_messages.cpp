/*
 * Builds the stack of staged messages for the composer. stagedMessages sets up the scroll area and
 * makes a card for each message, in queue order; stagedCard fills it with a thumbnail, the preview
 * text, the steer button, a delete button and a menu. Actions report the message's ID through the
 * callbacks in ComposerProps and change nothing here, so the queue itself is the owner's to
 * update. Busy alters only the wording of the steer button, while CanSteer and CanEditStaged
 * decide what can be used.
 */
#include "internal/components/staged_messages.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/components/controls.h"
#include "internal/components/image_strip.h"
#include "internal/icons/icons.h"
#include "kivo/ui/access.h"
#include "kivo/ui/element.h"
#include "kivo/ui/menu.h"
#include "kivo/ui/node.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

// Cards overlap by 10 pixels: each shows 34 of its 44.
constexpr float kCardHeight = 44;
constexpr float kCardOverlap = 10;
// The area grows up to this many cards; further ones are reached by scrolling.
constexpr size_t kVisibleCards = 3;

// Tests for ASCII white space only, so the bytes of UTF-8 characters pass through. Comparing
// directly also avoids std::isspace, which is undefined for a negative char.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void stagedCard(const ui::Context& ctx, const ui::Theme& theme, const ComposerProps& props,
                const domain::StagedMessage& message, const std::string& key, bool first) {
  // Copied because the click handlers use it after this build has returned.
  const std::string id = message.ID;
  bool busy = !props.Busy.empty();
  ctx.Key(ui::anyKey(key));
  ui::Element card = ui::Row(ctx)
                         .Label("Staged message " + id)
                         .Description(message.Text)
                         .FillWidth()
                         .Height(kCardHeight)
                         .Shrink(0)
                         .Padding({0, 10, 10, 10})
                         .Gap(8)
                         .Background(ui::Hex("#2b2b2b"))
                         .Border(1, ui::Hex("#414141"));
  // Only the first card forms the top of the stack, so only it gets rounded corners.
  if (first) card.Radius({16, 16, 0, 0});
  card.Children([&] {
    ui::Icon(ctx, icons::ListEnd).Label("Queued message icon").Size(12, 12).Shrink(0).TextColor(theme.TextMuted);
    // Only the first image is drawn and the rest are counted: three images give one thumbnail and
    // "+2".
    if (!message.Images.empty()) {
      stagedThumbnail(ctx, theme, message.Images.front());
      if (message.Images.size() > 1)
        ui::Text(ctx, fmt::format("+{}", message.Images.size() - 1))
            .FontSize(11)
            .TextColor(theme.TextMuted)
            .Shrink(0);
    }
    ui::Box(ctx)
        .Label("Staged preview " + id)
        .Grow(1)
        .Shrink(1)
        .MinWidth(0)
        .Height(20)
        .AlignItems(ui::AlignCenter)
        .Tooltip(message.Text)
        .Children([&] {
          ui::Text(ctx, stagedPreview(message.Text))
              .FillWidth()
              .MinWidth(0)
              .FontSize(14)
              .TextColor(theme.Text)
              .SingleLine()
              .Ellipsis("…");
        });

    // Its name carries the message's ID; what it reads and what its tip says are its description.
    const std::string tip = busy ? "Stop the current reply and send this message" : "Send this staged message";
    ui::Element steer = ui::ButtonBase(ctx)
                            .Label("Steer staged message " + id)
                            .Description(busy ? "Steer" : "Send")
                            .Description(tip)
                            .Tooltip(tip)
                            .Height(28)
                            .Padding({0, 4})
                            .Gap(5)
                            .Shrink(0)
                            .Radius({6})
                            .Disabled(!props.CanSteer)
                            .FocusRing(true);
    // The button is created before its colours are chosen, because the hover state is asked of the
    // element itself.
    ui::Color text = steer.Hovered() ? theme.Text : theme.TextMuted;
    if (steer.Hovered()) steer.Background(theme.SurfaceHover);
    steer.TextColor(text).Children([&] {
      ui::Icon(ctx, icons::CornerDownRight).Size(14, 14);
      ui::Text(ctx, busy ? "Steer" : "Send").FontSize(13);
    });
    // Without a callback no handler is attached. With one, the handler keeps its own copy of it
    // and of the ID.
    if (props.OnSteer) steer.OnClick([on = props.OnSteer, id] { on(id); });

    ui::Element remove = stagedAction(ctx, theme, icons::Trash, "Delete staged message " + id);
    remove.Tooltip("Delete staged message");
    if (props.OnRemoveStaged) remove.OnClick([on = props.OnRemoveStaged, id] { on(id); });

    ui::Element more = stagedAction(ctx, theme, icons::Ellipsis, "More options for staged message " + id);
    more.Tooltip("More options");
    // The props are captured by reference here, unlike in the handlers above, so they must still
    // be alive whenever this function runs.
    more.Menu([&props, id](ui::Menu& m) {
      ui::MenuItem edit = m.Item("Edit message");
      edit.Disabled(!props.CanEditStaged);
      if (edit.Chosen() && props.OnEditStaged) props.OnEditStaged(id);
      ui::MenuItem next = m.Item("Send next");
      // Shares its condition with the steer button but calls a different callback.
      next.Disabled(!props.CanSteer);
      if (next.Chosen() && props.OnPrioritizeStaged) props.OnPrioritizeStaged(id);
    });
  });
}

}  // namespace

std::string stagedPreview(const std::string& text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (isSpace(c)) {
      // A space is only noted here and written before the next visible character. Leading white
      // space finds the output empty, and trailing white space has nothing after it, so " a  b "
      // becomes "a b".
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += c;
  }
  return out.empty() ? "Image message" : out;
}

void stagedMessages(const ui::Context& ctx, const ui::Theme& theme, const ComposerProps& props) {
  if (props.Staged.empty()) return;
  // The height counts 34 pixels for each shown card and adds the overlap once, for the last: one
  // card gives 34 + 10 = 44, three or more give 3 * 34 + 10 = 112.
  size_t shown = std::min(props.Staged.size(), kVisibleCards);
  ctx.Key(ui::anyKey("staged-messages"));
  ui::Scroll(ctx)
      .Label("Staged messages")
      .FillWidth()
      .Height(static_cast<float>(shown) * (kCardHeight - kCardOverlap) + kCardOverlap)
      .Shrink(0)
      .Padding({0, 12})
      .Gap(-kCardOverlap)
      .Children([&] {
        // One key for each message, matched by index below. They start from the IDs and go through
        // distinctKeys, so that cards can be told apart.
        const std::vector<std::string> keys =
            distinctKeys(props.Staged, [](const domain::StagedMessage& m) { return m.ID; });
        for (size_t i = 0; i < props.Staged.size(); i++)
          stagedCard(ctx, theme, props, props.Staged[i], keys[i], i == 0);
      });
}

ui::Element stagedAction(const ui::Context& ctx, const ui::Theme& theme, const std::shared_ptr<const ui::SVG>& icon,
                         const std::string& label) {
  ui::Element b = ui::ButtonBase(ctx).Label(label).Size(24, 24).Shrink(0).Radius({6}).FocusRing(true);
  ui::Color text = b.Hovered() ? theme.Text : theme.TextMuted;
  if (b.Hovered()) b.Background(theme.SurfaceHover);
  b.TextColor(text).Children([&] { ui::Icon(ctx, icon).Size(12, 12); });
  return b;
}

void stagedThumbnail(const ui::Context& ctx, const ui::Theme& theme, const domain::Attachment& image) {
  ctx.Key(ui::anyKey("thumbnail-" + image.ID));
  ui::Element box = ui::Box(ctx)
                        .Label("Staged image " + image.Name)
                        .Tooltip(image.Name)
                        .Size(28, 28)
                        .Shrink(0)
                        .Radius({4})
                        .Border(1, theme.TextMuted.Alpha(0.3f))
                        .Background(theme.Background)
                        .Clip();
  // Both the pointer and the bitmap behind it are tested below; when either is null, the word
  // "Image" takes the picture's place.
  auto* bitmap = ui::Local(box, image.ID, [&] { return thumbnailBitmap(image); });
  box.Children([&] {
    if (bitmap != nullptr && *bitmap)
      ui::Image(ctx, *bitmap).Fill().Fit(ui::FitCover);
    else
      ui::Text(ctx, "Image").FontSize(8).TextColor(theme.TextMuted);
  });
}

}  // namespace murlo::components
