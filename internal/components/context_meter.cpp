/*
 * Turns a token count and a capacity into a share, a line of text and a painted ring. One clamped
 * ratio feeds the percentage, the choice of colour and the sweep of the arc, so the three agree.
 * The element tree is built during the call, while the draw callback holds its own copies of the
 * ratio and colours and needs neither the usage nor the theme afterwards.
 */
#include "internal/components/context_meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "kivo/ui/access.h"
#include "kivo/ui/element.h"
#include "kivo/ui/node.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/path.h"

namespace murlo::components {

namespace ui = kivo::ui;

double contextRatio(const ContextUsage& usage) {
  // Guards the division below: a capacity of zero would give infinity or NaN.
  if (usage.Capacity < 1) return 0;
  return std::clamp(static_cast<double>(usage.Tokens) / static_cast<double>(usage.Capacity), 0.0, 1.0);
}

std::string contextTooltip(const ContextUsage& usage) {
  // std::round rounds halves away from zero.
  auto percent = static_cast<int64_t>(std::round(100 * contextRatio(usage)));
  // The counts are printed unclamped beside the clamped percentage, so 5000 of 4096 reads "5000 /
  // 4096" with 100%.
  return fmt::format("{} / {} context tokens · {}%", usage.Tokens, usage.Capacity, percent);
}

void ContextMeter(const ui::Context& ctx, const ui::Theme& theme, const ContextUsage& usage) {
  if (usage.Capacity < 1) return;
  double ratio = contextRatio(usage);
  ui::Color track = theme.TextMuted.Alpha(0.25f);
  // The threshold is inclusive: 3072 of 4096 is exactly 0.75 and takes the full text colour.
  // Compacting forces that colour at any level.
  ui::Color arc = ratio >= 0.75 || usage.Compacting ? theme.Text : theme.TextMuted;
  ui::Color wedgeColour = arc.Alpha(kContextWedgeAlpha);
  ui::Row(ctx)
      .Label("Context usage")
      .Size(28, 28)
      .Justify(ui::AlignCenter)
      .Shrink(0)
      .Focusable()
      .FocusRing(true)
      .Tooltip(contextTooltip(usage))
      .Children([&] {
        ui::Box(ctx)
            .Label("Context usage ring")
            .Size(20, 20)
            .Role(ui::RoleProgress)
            .Range(0, static_cast<double>(usage.Capacity), static_cast<double>(usage.Tokens))
            .Draw([ratio, track, arc, wedgeColour](ui::Painter& p, ui::Rect r) {
              // A box 20 wide gives radius 8; the stroke of 2 reaches 9 and so stays inside the
              // box.
              float mx = r.X + r.W / 2, my = r.Y + r.H / 2, radius = r.W / 2 - 2;
              ui::Path ring;
              ring.Circle(mx, my, radius);
              p.StrokePath(ring, 2, track);
              if (!(ratio > 0)) return;
              // 64 segments for the full ring, and at least one for the smallest share.
              int n = std::max(1, static_cast<int>(std::ceil(64 * ratio)));
              ui::Path path, wedge;
              wedge.MoveTo(mx, my);
              for (int i = 0; i <= n; i++) {
                // The quarter turn taken off moves the start from the right-hand side to the top.
                // At ratio 0.25, n is 16 and the angles run from -pi/2 to 0.
                double a = ratio * 2 * std::numbers::pi * i / n - std::numbers::pi / 2;
                float x = mx + radius * static_cast<float>(std::cos(a));
                float y = my + radius * static_cast<float>(std::sin(a));
                if (i == 0)
                  path.MoveTo(x, y);
                else
                  path.LineTo(x, y);
                wedge.LineTo(x, y);
              }
              // The share is also filled from the centre, faintly: a short arc alone on the
              // track looks like a loading spinner, a slice reads as a part of the whole.
              wedge.Close();
              // Filled before the arc is stroked, so the arc lies over the edge of the slice.
              p.FillPath(wedge, wedgeColour);
              p.StrokePath(path, 2, arc);
            });
      });
}

}  // namespace murlo::components
