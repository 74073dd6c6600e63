/*
 * Lays out a draggable row: optional sidebar buttons at the left, a spacer, then three window
 * controls. Each button is created first, coloured by hotColours from its hover and focus state,
 * and then given an icon in that same colour. Nothing is stored here: the labels and the choice of
 * buttons follow the arguments of each call, and presses go to the caller's callbacks.
 */
#include "internal/components/titlebar.h"

#include "internal/icons/icons.h"
#include "kivo/ui/access.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

// Hover and visible focus look the same on the title bar's buttons.
void hotColours(const ui::Theme& theme, const ui::Element& b, ui::Color& text) {
  bool hot = b.Hovered() || b.FocusVisible();
  // The colour also goes back through text, because the icon inside the button is given its colour
  // separately.
  text = hot ? theme.Text : theme.TextMuted;
  b.TextColor(text);
  // At rest no background is set, so the surface behind the button shows through.
  if (hot) b.Background(theme.SurfaceHover);
}

}  // namespace

ui::Element windowControl(const ui::Context& ctx, const ui::Theme& theme, const std::shared_ptr<const ui::SVG>& svg,
                          const std::string& label, const std::function<void()>& onClick) {
  ui::Element b = ui::ButtonBase(ctx).Size(40, 36).Label(label).Tooltip(label).FocusRing(true);
  ui::Color text;
  // Must run before Children, whose callback reads text to colour the icon.
  hotColours(theme, b, text);
  // Without a callback the control is still built and keeps its place in the row.
  if (onClick) b.OnClick(onClick);
  b.Children([&] { ui::Icon(ctx, svg).Size(16, 16).TextColor(text); });
  return b;
}

ui::Element TitleBar(const ui::Context& ctx, const ui::Theme& theme, bool collapsed,
                     const std::function<void()>& onToggleSidebar, bool maximized,
                     const std::function<void()>& onMinimize, const std::function<void()>& onMaximize,
                     const std::function<void()>& onClose, const std::function<void()>& onNewChat) {
  // Shrink(0) holds the bar at 36 when the column around it runs out of height.
  ui::Element bar = ui::Row(ctx).Label("Title bar").FillWidth().Height(36).Shrink(0).DragWindow();
  bar.Children([&] {
    if (onToggleSidebar) {
      // The key stays the same while the label switches between expand and collapse, so the button
      // keeps its identity across the change.
      ctx.Key(ui::anyKey(std::string("sidebar-toggle")));
      const std::string label = collapsed ? "Expand sidebar" : "Collapse sidebar";
      // The margins of 4 above and below centre the 28 high button in the 36 high bar; the left
      // margin of 14 is its distance from the window edge.
      ui::Element b = ui::ButtonBase(ctx)
                          .Label(label)
                          .Tooltip(label)
                          .Size(28, 28)
                          .Margin({4, 0, 4, 14})
                          .Radius({9})
                          .FocusRing(true)
                          .OnClick(onToggleSidebar);
      ui::Color text;
      hotColours(theme, b, text);
      b.Children([&] { ui::Icon(ctx, icons::SidebarToggle).Label("Sidebar toggle icon").Size(20, 20).TextColor(text); });
    }
    if (collapsed && onNewChat) {
      ctx.Key(ui::anyKey(std::string("title-new-chat")));
      ui::Element b = ui::ButtonBase(ctx)
                          .Label("New chat")
                          .Tooltip("New chat")
                          .Size(28, 28)
                          .Margin({4, 0, 4, 6})
                          .Radius({9})
                          .FocusRing(true)
                          .OnClick(onNewChat);
      ui::Color text;
      hotColours(theme, b, text);
      b.Children([&] { ui::Icon(ctx, icons::SidebarNewChat).Size(18, 18).TextColor(text); });
    }
    // Out of the flow and centred on the bar, so the controls beside it never push it aside.
    ui::Text(ctx, "Murlo").Label("Window title").Description("Murlo").FontSize(13).TextColor(theme.TextMuted).Attach(4, 4);
    // Takes the free width and so pushes the controls right. In a 600 wide bar the three 40 wide
    // controls start at 480, 520 and 560.
    ui::Spacer(ctx);
    windowControl(ctx, theme, icons::Minus, "Minimize", onMinimize);
    // Both forms call onMaximize, so the caller decides which way to switch from its own state.
    if (maximized) {
      windowControl(ctx, theme, icons::Copy, "Restore", onMaximize);
    } else {
      windowControl(ctx, theme, icons::Square, "Maximize", onMaximize);
    }
    windowControl(ctx, theme, icons::X, "Close window", onClose);
  });
  return bar;
}

}  // namespace murlo::components
