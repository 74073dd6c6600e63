/*
 * Turns Markdown text into a labelled column, styled from the window theme. The column owns the
 * view's options as local state, so the reveal settings and the derived theme carry over from
 * frame to frame. Each build refreshes that theme if needed, then hands the text to the streaming
 * or the finished view.
 */
#include "internal/components/markdown.h"

#include <chrono>
#include <memory>

namespace murlo::components {

namespace ui = kivo::ui;
namespace md = kivo::markdown;

md::Theme markdownTheme(const ui::Theme& theme) {
  md::Theme t;
  t.FontSize = 14;
  t.Text = theme.Text;
  t.Muted = theme.TextMuted;
  t.Link = theme.Text;
  t.BlockSpacing = 8.0f / 7.0f;
  t.QuoteBar = theme.Border;
  t.QuoteText = theme.TextMuted;
  t.CodeBackground = ui::Hex("#303030");
  t.CodeBlockBackground = ui::Hex("#222222");
  t.CodeBlockRadius = 10;
  t.TableBorder = theme.Border;
  t.TableHeader = theme.SurfaceHover;
  return t;
}

ui::Element markdownView(const ui::Context& ctx, const ui::Theme& theme, std::string_view text, bool streaming) {
  ui::Element root = ui::Column(ctx).Label("Assistant text").FillWidth().MinWidth(0);
  // The initializer runs only when the state is created. The reveal object must persist across
  // frames, since a new one each time would lose the progress of the text's appearance.
  markdownState* st = ui::Local(root, "markdown", [] {
    markdownState s;
    auto reveal = std::make_shared<md::Reveal>();
    reveal->CatchUp = std::chrono::milliseconds(250);
    reveal->Fade = std::chrono::milliseconds(300);
    s.options.Reveal = std::move(reveal);
    return s;
  });
  if (st == nullptr) return root;
  // A streaming reply is drawn many times a second: its theme is rebuilt only when the
  // window's theme changes, never per frame.
  if (!st->options.Theme || !(st->theme == theme)) {
    // The copy kept here is what the next frame compares against; without it the Markdown theme
    // would be rebuilt each time.
    st->theme = theme;
    st->options.Theme = std::make_shared<const md::Theme>(markdownTheme(theme));
  }
  root.Children([&] {
    ui::Element view = streaming ? md::Stream(ctx, text, &st->options) : md::View(ctx, text, &st->options);
    view.FillWidth().MinWidth(0);
  });
  return root;
}

ui::Element Markdown(const ui::Context& ctx, const ui::Theme& theme, std::string_view text) {
  return markdownView(ctx, theme, text, false);
}

}  // namespace murlo::components
