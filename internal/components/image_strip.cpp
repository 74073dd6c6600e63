/*
 * Draws a row of fixed-size square boxes, one per attachment, each holding either the decoded
 * thumbnail or a muted placeholder word. The strip gives each box a key taken from its attachment,
 * gets the bitmap from state local to that box and, when there is a remove callback, lays a button
 * over the top right corner. Decoding happens when that local state is first created, so the
 * pictures are reused only while the keys stay the same from frame to frame.
 */
#include "internal/components/image_strip.h"

#include <span>

#include "internal/attachments/attachments.h"
#include "internal/components/controls.h"
#include "internal/icons/icons.h"
#include "kivo/internal/scene/scene.h"
#include "kivo/ui/access.h"
#include "kivo/ui/element.h"
#include "kivo/ui/node.h"

namespace murlo::components {

namespace ui = kivo::ui;

std::shared_ptr<ui::Bitmap> thumbnailBitmap(const domain::Attachment& image) {
  auto thumb = attachments::Thumbnail(std::span<const uint8_t>(image.data(), image.size()));
  if (!thumb.Ok()) return nullptr;
  const base::Image& img = *thumb;
  kivo::scene::Picture pic;
  pic.Format = kivo::scene::PixelFormat::NRGBA;
  // With the origin at 0,0 the second pair is the thumbnail's own size, not the source's: a 1000
  // by 250 picture scaled to 256 by 64 gives {256, 64}.
  pic.Bounds = kivo::scene::IRect{{0, 0}, {img.Width, img.Height}};
  pic.Stride = static_cast<int64_t>(img.Stride);
  pic.Pix = *img.Pix;
  return ui::NewBitmap(std::move(pic));
}

void ImageStrip(const ui::Context& ctx, const ui::Theme& theme, const std::vector<domain::Attachment>& images,
                const std::function<void(const std::string&)>& onRemove, float size) {
  ui::Row(ctx)
      .Label("Attached images")
      .FillWidth()
      .Gap(8)
      .Justify(onRemove ? ui::AlignStart : ui::AlignEnd)
      .Children([&] {
        // Keys come from the IDs rather than the positions, so removing the middle image leaves
        // the other boxes' keys, and with them their decoded pictures, unchanged. The result is
        // read by the same index as images.
        const std::vector<std::string> keys = distinctKeys(images, [](const domain::Attachment& a) { return a.ID; });
        for (size_t i = 0; i < images.size(); i++) {
          const domain::Attachment& image = images[i];
          ctx.Key(ui::anyKey(keys[i]));
          ui::Element box = ui::Column(ctx)
                                .Label("Image " + image.Name)
                                .Size(size, size)
                                .Shrink(0)
                                .Radius({10})
                                .Border(1, theme.Border)
                                .Background(theme.Background)
                                .Clip();
          // Decoded once per thumbnail: later frames reuse the picture.
          auto* bitmap = ui::Local(box, image.ID, [&] { return thumbnailBitmap(image); });
          // Focus counts as well as the pointer: a button that was just clicked keeps the focus,
          // so it stays visible after the pointer leaves.
          bool active = box.Hovered() || box.FocusWithin();
          box.Children([&] {
            if (bitmap != nullptr && *bitmap)
              ui::Image(ctx, *bitmap).Fill().Fit(ui::FitCover);
            else
              ui::Text(ctx, "Image").FontSize(12).TextColor(theme.TextMuted);
            if (!onRemove) return;
            // Built even while hidden, so that Tab reaches it: focus inside the box shows it.
            // Hidden, it lets the pointer through, so an invisible button takes no click.
            std::string id = image.ID;
            // The click handler holds its own copies of the callback and the ID, because it runs
            // after this build has returned.
            ui::Element remove = ui::ButtonBase(ctx)
                .Label("Remove image " + image.Name)
                .Tooltip("Remove image")
                .Absolute()
                .Top(4)
                .Right(4)
                .Size(22, 22)
                .Radius({11})
                .Background(theme.Surface)
                .TextColor(theme.Text)
                .FocusRing(true)
                .OnClick([onRemove, id] { onRemove(id); })
                .Children([&] { ui::Icon(ctx, icons::X).Size(13, 13).PassThrough(); });
            if (!active) remove.Opacity(0).PassThrough();
          });
        }
      });
}

}  // namespace murlo::components
