/*
 * Supplies fixed dark colours and wraps the window's content in one clipped column painted with
 * them. WindowFrame hands its theme to the pass first, then sets the root background, creates the
 * frame and runs the children, so widgets built inside find the theme already in place.
 */
#include "internal/components/theme.h"

namespace murlo::components {

namespace ui = kivo::ui;

const std::array<ui::Color, 4> chartPalette = {ui::Hex("#75b7ef"), ui::Hex("#a99af4"), ui::Hex("#c7ccd4"),
                                               ui::Hex("#e5ad71")};
const ui::Color overBudgetColor = ui::Hex("#ef6b73");
const ui::Color budgetMarkerColor = ui::Hex("#ffffff");
const ui::Color failureColor = ui::Hex("#ef6b73");

ui::Theme Theme() {
  ui::Theme t;
  t.Dark = true;
  t.Background = ui::Hex("#181818");
  t.Surface = ui::Hex("#171717");
  t.SurfaceHover = ui::Hex("#242424");
  t.SurfacePressed = ui::Hex("#363636");
  t.Border = ui::Hex("#2b2b2b");
  t.Text = ui::Hex("#ffffff");
  t.TextMuted = ui::Hex("#aaaaaa");
  t.Accent = ui::Hex("#ffffff");
  t.AccentHover = ui::Hex("#e6e6e6");
  t.AccentPressed = ui::Hex("#cccccc");
  t.AccentText = ui::Hex("#000000");
  // Status colours stay white like the text: views that need a status colour bring their own.
  t.Danger = ui::Hex("#ffffff");
  t.Warning = ui::Hex("#ffffff");
  t.Success = ui::Hex("#ffffff");
  // The alpha tokens derive from Text, so Text must be set before them. White at 0.18 becomes
  // alpha 46, since 0.18 * 255 = 45.9.
  t.Selection = t.Text.Alpha(0.18f);
  t.Focus = t.Text.Alpha(0.6f);
  t.Inverse = ui::Hex("#303030");
  t.InverseText = ui::Hex("#ffffff");
  t.Scrollbar = t.Text.Alpha(0.35f);
  t.Radius = 10;
  t.Spacing = 4;
  t.FontSize = 14;
  return t;
}

ui::Element WindowFrame(const ui::Context& ctx, const ui::Theme& theme, bool transparent, bool maximized,
                        const std::function<void()>& children) {
  ui::SetTheme(ctx, theme);
  // A transparent root lets the frame's rounded corners show the desktop behind the window.
  if (transparent) ui::Root(ctx).Background(ui::Color(0, 0, 0, 0));
  // A maximized window keeps square corners even when transparent, because rounding would let the
  // desktop show through at the screen's edges.
  float radius = transparent && !maximized ? 18 : 0;
  ui::Element frame = ui::Column(ctx).Label("Window frame").Fill().Background(theme.Surface).Radius({radius}).Clip();
  // An empty function still yields a frame that fills the window.
  if (children) frame.Children(children);
  return frame;
}

}  // namespace murlo::components
