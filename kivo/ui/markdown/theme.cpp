/*
 * Builds the typography and colours a Markdown view draws with. One function derives a complete
 * theme from the window's interface theme, and the other lays a caller's partial theme over such a
 * set by replacing its zero fields. Zero therefore means "not set", as judged by the overloads of
 * zero() that fill() picks by field type. Neither function keeps state: both return a new value.
 */
#include "kivo/ui/markdown/theme.h"

namespace kivo::markdown {

namespace {

bool zero(float v) { return v == 0; }  // NaN is not zero
// Alpha 0 alone does not make a colour unset: Color(10, 0, 0, 0) counts as set and survives
// resolve.
bool zero(const ui::Color& c) { return c.IsZero(); }
bool zero(const std::string& s) { return s.empty(); }
bool zero(int v) { return v == 0; }
template <class T>
bool zero(const std::shared_ptr<T>& p) {
  return p == nullptr;
}

template <class T>
void fill(T& field, const T& with) {
  if (zero(field)) field = with;
}

}  // namespace

Theme DefaultTheme(const ui::Theme& ui) {
  Theme t;
  t.FontSize = ui.FontSize == 0 ? 14 : ui.FontSize;
  t.Font = ui.Font;
  t.CodeFont = "monospace";
  t.LineHeight = 1.5f;
  t.CodeLineHeight = 1.4f;
  t.Text = ui.Text;
  t.Muted = ui.TextMuted;
  t.Link = ui.Accent;
  t.Strong = ui.Text;
  t.StrongWeight = 600;
  t.Code = ui.Text;
  // Alpha scales the text colour's own alpha: 255 gives 18 here, and a fully transparent text
  // gives a transparent background.
  t.CodeBackground = ui.Text.Alpha(0.07f);
  t.CodeSize = 0.875f;
  t.BlockSpacing = 0.75f;
  t.ItemSpacing = 0.25f;
  // Multiples of FontSize: at 14 px a first-level heading is 1.6 * 14 = 22.4 px.
  const float sizes[6] = {1.6f, 1.35f, 1.15f, 1.0f, 0.95f, 0.9f};
  const int weights[6] = {700, 650, 600, 600, 600, 600};
  for (int i = 0; i < 6; i++) {
    HeadingStyle& h = t.Headings[static_cast<size_t>(i)];
    h.Size = sizes[i];
    h.Weight = weights[i];
    h.Color = i == 5 ? ui.TextMuted : ui.Text;
    h.Top = 1.4f;
    h.Bottom = 0.55f;
  }
  t.ListIndent = 1.6f;
  t.QuoteBar = ui.Border;
  t.QuoteText = ui.TextMuted;
  t.QuoteBarWidth = 3;
  t.Rule = ui.Border;
  t.CodeBlockBackground = ui.Text.Alpha(0.04f);
  t.CodeBlockBorder = ui.Border;
  t.CodeBlockRadius = ui.Radius + 2;
  t.CodeBlockPadding = 0.85f;
  // A new object on each call, and themes compare this pointer by identity, so two results for the
  // same window theme are unequal. Keep one result while the window theme stands, or every
  // comparison reports a change.
  t.CodeColors = std::make_shared<const editor::Theme>(editor::DefaultTheme(ui));
  t.TableBorder = ui.Border;
  t.TableHeader = ui.Text.Alpha(0.04f);
  t.TableCellPadding = {0.6f, 0.4f};
  t.TableMaxColumn = 24;
  t.Mark = ui::Color(250, 204, 21, 89);
  t.Checkbox = ui.Accent;
  t.CheckboxMark = ui.AccentText;
  return t;
}

Theme resolve(const Theme* caller, const Theme& d) {
  if (caller == nullptr) return d;
  Theme t = *caller;
  // A caller cannot ask for a true zero: a BlockSpacing of 0, for instance, comes back as the
  // default 0.75.
  fill(t.FontSize, d.FontSize);
  fill(t.Font, d.Font);
  fill(t.CodeFont, d.CodeFont);
  fill(t.LineHeight, d.LineHeight);
  fill(t.CodeLineHeight, d.CodeLineHeight);
  fill(t.Text, d.Text);
  fill(t.Muted, d.Muted);
  fill(t.Link, d.Link);
  // Falls back to t.Text, not d.Strong, so the caller's text colour carries over. Text and Muted
  // must be filled before the fields that borrow them.
  fill(t.Strong, t.Text);
  fill(t.StrongWeight, d.StrongWeight);
  fill(t.Code, t.Text);
  fill(t.CodeBackground, d.CodeBackground);
  fill(t.CodeSize, d.CodeSize);
  fill(t.BlockSpacing, d.BlockSpacing);
  fill(t.ItemSpacing, d.ItemSpacing);
  for (size_t i = 0; i < 6; i++) {
    HeadingStyle& h = t.Headings[i];
    const HeadingStyle& dh = d.Headings[i];
    fill(h.Size, dh.Size);
    fill(h.Weight, dh.Weight);
    fill(h.Top, dh.Top);
    fill(h.Bottom, dh.Bottom);
    // A caller's colourless heading follows the caller's text colours, not the window's; its
    // rule stays as the caller set it.
    fill(h.Color, i == 5 ? t.Muted : t.Text);
  }
  fill(t.ListIndent, d.ListIndent);
  fill(t.QuoteBar, d.QuoteBar);
  fill(t.QuoteText, t.Muted);
  fill(t.QuoteBarWidth, d.QuoteBarWidth);
  fill(t.Rule, d.Rule);
  fill(t.CodeBlockBackground, d.CodeBlockBackground);
  fill(t.CodeBlockBorder, d.CodeBlockBorder);
  fill(t.CodeBlockRadius, d.CodeBlockRadius);
  fill(t.CodeBlockPadding, d.CodeBlockPadding);
  fill(t.CodeColors, d.CodeColors);
  fill(t.TableBorder, d.TableBorder);
  fill(t.TableHeader, d.TableHeader);
  // Each padding is filled by itself, so a caller may set the vertical one and keep the default
  // horizontal one.
  fill(t.TableCellPadding[0], d.TableCellPadding[0]);
  fill(t.TableCellPadding[1], d.TableCellPadding[1]);
  fill(t.TableMaxColumn, d.TableMaxColumn);
  fill(t.Mark, d.Mark);
  fill(t.Checkbox, d.Checkbox);
  fill(t.CheckboxMark, d.CheckboxMark);
  return t;
}

}  // namespace kivo::markdown
