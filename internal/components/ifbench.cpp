// The IFBench tab of the Models page: the family filter, the source links, the results card
// and the score chart.
#include "internal/components/ifbench.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "internal/components/controls.h"
#include "internal/components/model_library.h"
#include "internal/icons/icons.h"
#include "internal/models/catalog.h"
#include "internal/models/ifbench.h"
#include "kivo/ui/access.h"
#include "kivo/ui/anykey.h"
#include "kivo/ui/element.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/path.h"
#include "kivo/ui/tooltip.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

// Used as lookup text too: ifbenchRows passes both source names to models::IFBenchScores, and
// IFBench compares kPublisher with each source's Name. Rewording either one changes which scores
// are asked for, not just what is shown.
constexpr std::string_view kIndependent = "Artificial Analysis";
constexpr std::string_view kPublisher = "Prism ML paper";
// An option of the selector, the family chosen at first, and the value ifbenchRows compares with
// to skip its provider filter.
constexpr std::string_view kAllModels = "All models";


// The provider each family's option selects.
std::string familyProvider(const std::string& family) {
  // These strings must equal the option texts in IFBench character for character. An unknown
  // family gives an empty provider, so ifbenchRows then keeps only models that have no provider.
  if (family == "Gemma 4") return "Google";
  if (family == "Qwen3.5") return "Qwen";
  if (family == "Bonsai 2") return "Prism ML";
  return "";
}

// The same-size baseline of a publisher's model.
std::string baselineID(const std::string& id) {
  // A publisher's model without a line here gets an empty ID, which matches no model's scores: its
  // row then shows a dash for both the baseline and the change.
  if (id == "bonsai2-2b") return "qwen35-2b";
  if (id == "bonsai2-4b") return "qwen35-4b";
  if (id == "bonsai2-9b") return "qwen35-9b";
  return "";
}

// A number in its shortest exact decimal form: 4 prints "4", 0.8 prints "0.8".
std::string shortest(double v) { return fmt::format("{}", v); }

// The format is a parameter, so fmt::runtime moves its check from compile time to the call, where
// a malformed one throws. A missing score never reaches the format and becomes a dash.
std::string percent(std::optional<double> score, const char* format) {
  return score ? fmt::format(fmt::runtime(format), *score) : "—";
}

// The words are part of each dot's key and label in pointTarget, for example "IFBench point
// qwen35-2b Thinking", so changing them renames the chart's targets as well.
const char* modeName(bool thinking) { return thinking ? "Thinking" : "Non-thinking"; }

// The colour of a score: the provider's, at half opacity with reasoning off.
ui::Color scoreColor(const std::string& provider, bool thinking) {
  // Used for the table's bars. The chart keeps the full colour for both modes and marks reasoning
  // off with a hollow dot instead.
  ui::Color c = ifbenchColor(provider);
  return thinking ? c : c.Alpha(0.5f);
}


// ==== Results card ====

void rankingSection(const ui::Context& ctx, const ui::Theme& theme, const std::vector<ifbenchRow>& ranked) {
  // The heading and the rows are separate Row elements, so the columns line up because both use
  // the same gap of 10 and the same widths: 126, 126 and 64, with the name taking the rest. Change
  // a width in both places.
  ui::Column(ctx).Label("IFBench ranking").FillWidth().Gap(0).Children([&] {
    ui::Text(ctx, "Independent ranking · Artificial Analysis").FontSize(13).Bold().Padding({0, 0, 12, 0});
    ui::Row(ctx).FillWidth().Gap(10).Padding({0, 0, 10, 0}).Children([&] {
      muted(ctx, theme, "MODEL", 10).Grow(1);
      muted(ctx, theme, "THINKING", 10).Width(126);
      muted(ctx, theme, "NON-THINKING", 10).Width(126);
      muted(ctx, theme, "PARAMS", 10)
          .Width(64)
          .Tooltip("Total language-model parameters, including embeddings and all MoE experts.");
    });
    for (const ifbenchRow& row : ranked) {
      // Keyed by model ID, not by position, because choosing another family changes which model
      // stands at a given position.
      ctx.Key(ui::anyKey(row.model.ID));
      ui::Row(ctx)
          .Label("IFBench row " + row.model.ID)
          .FillWidth()
          .MinHeight(48)
          .Padding({8, 0})
          .Gap(10)
          .AlignItems(ui::AlignCenter)
          .BorderWidth({1, 0, 0, 0})
          .BorderColor(theme.Border)
          .Children([&] {
            ifbenchModelName(ctx, theme, row);
            // ifbenchScore fills the width it gets, so this box sets it. Of the 126, the number
            // takes 48 and the gap 6, which leaves 72 for the bar.
            ui::Box(ctx).Width(126).Children(
                [&] { ifbenchScore(ctx, theme, row.thinking, true, row.model.Provider); });
            ui::Box(ctx).Width(126).Children(
                [&] { ifbenchScore(ctx, theme, row.nonthinking, false, row.model.Provider); });
            muted(ctx, theme, shortest(row.model.ParametersBillions) + "B", 11).Width(64);
          });
    }
  });
}

// Takes the unfiltered rows, unlike rankingSection, and skips the independent ones in the loop.
// The rows arrive sorted by ifbenchOrder, so the publisher's models appear from the smallest up.
void publisherSection(const ui::Context& ctx, const ui::Theme& theme, const std::vector<ifbenchRow>& rows) {
  ui::Column(ctx).Label("IFBench publisher comparison").FillWidth().Gap(8).Children([&] {
    ui::Text(ctx, "Publisher comparison · unranked").FontSize(13).Bold();
    muted(ctx, theme, "Prism ML · thinking mode · Qwen and Bonsai evaluated in the same setup", 11).FillWidth();
    ui::Row(ctx).FillWidth().Gap(10).Padding({6, 0, 2, 0}).Children([&] {
      muted(ctx, theme, "MODEL", 10).Grow(1);
      muted(ctx, theme, "QWEN BASELINE", 10)
          .Width(112)
          .Tooltip("Same-size Qwen3.5 in BF16, evaluated by Prism ML with the same harness and settings as Bonsai.");
      muted(ctx, theme, "BONSAI *", 10).Width(112);
      muted(ctx, theme, "CHANGE (pp)", 10)
          .Width(92)
          .Tooltip("Difference in percentage points: Bonsai minus Prism's Qwen baseline.");
    });
    for (const ifbenchRow& row : rows) {
      if (!row.selfReported) continue;
      ctx.Key(ui::anyKey(row.model.ID));
      ui::Row(ctx)
          .Label("IFBench publisher row " + row.model.ID)
          .FillWidth()
          .MinHeight(40)
          .Gap(10)
          .AlignItems(ui::AlignCenter)
          .BorderWidth({1, 0, 0, 0})
          .BorderColor(theme.Border)
          .Children([&] {
            ifbenchModelName(ctx, theme, row);
            // Two decimals here, against one in the ranking, so that the change column can be
            // checked by hand from the two scores beside it.
            ui::Text(ctx, percent(row.baseline, "{:.2f}%"))
                .FontSize(12)
                .Width(112)
                .Tooltip(row.baselineName + " · BF16 · Prism ML");
            ui::Text(ctx, percent(row.thinking, "{:.2f}%")).FontSize(12).Width(112);
            std::string change = "—";
            // Needs both scores; with either one missing the dash stays. The plus flag prints a
            // sign for gains too: 57.00 against a baseline of 57.33 gives "-0.33", and equal
            // scores give "+0.00".
            if (row.thinking && row.baseline) change = fmt::format("{:+.2f}", *row.thinking - *row.baseline);
            muted(ctx, theme, change, 12).Width(92);
          });
    }
    muted(ctx, theme, "* Self-reported score from Prism ML. Non-thinking results are not published.", 11)
        .FillWidth();
  });
}

// ==== Score chart ====

// The plot's frame inside the paint rectangle of the plot box.
struct plotFrame {
  // The margins hold the text around the plot: 36 on the left for the percentages, 32 on the
  // right, 16 above, and 49 below for the sizes and the axis title. pointTarget repeats these
  // numbers, so the two must change together.
  float left, top, width, height;

  explicit plotFrame(ui::Rect r) : left(r.X + 36), top(r.Y + 16), width(r.W - 68), height(r.H - 65) {}
  float right() const { return left + width; }
  // Screen y grows downwards, so 100% lies at the top and 0% at the bottom. With a height of 275,
  // a score of 70 lands 82.5 below the top.
  float y(double score) const { return top + static_cast<float>(1 - score / 100) * height; }
  // Maps 0.5 to the left edge and 32 to the right, six doublings apart: 8 gives (3 + 1) / 6, two
  // thirds of the width. Sizes outside that range fall outside the frame, and the caller must rule
  // out zero and negative ones, which have no logarithm.
  float x(double billions) const { return left + static_cast<float>((std::log2(billions) + 1) / 6) * width; }
};

// Paints from back to front: the grid, then each model's connecting line and dots, then the names.
// The names wait until all rows are seen, because placeLabels needs the whole set to keep them
// apart.
void paintPlot(ui::Painter& p, ui::Rect r, const ui::Theme& theme, const std::vector<ifbenchRow>& ranked) {
  plotFrame f(r);
  for (int s = 0; s <= 100; s += 20) {
    float y = f.y(s);
    p.Line(f.left, y, f.right(), y, 1, theme.Border);
    p.Text(fmt::format("{}%", s), r.X, y - 6, 10, theme.TextMuted);
  }
  // Each size is twice the one before, so on the logarithmic axis the lines are evenly spaced, a
  // sixth of the width apart.
  for (double b : {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0}) {
    float x = f.x(b);
    p.Line(x, f.top, x, f.top + f.height, 1, theme.Border);
    p.Text(shortest(b), x - 8, f.top + f.height + 10, 10, theme.TextMuted);
  }
  p.Text("Total parameters · billions (log scale)", f.left, f.top + f.height + 32, 10, theme.TextMuted);

  std::vector<label> labels;
  for (const ifbenchRow& row : ranked) {
    // A size that is not positive has no place on the logarithmic axis.
    if (!(row.model.ParametersBillions > 0)) continue;
    float x = f.x(row.model.ParametersBillions);
    ui::Color color = ifbenchColor(row.model.Provider);
    // Joins a model's two dots. It is painted before them so that they cover its ends.
    if (row.thinking && row.nonthinking)
      p.Line(x, f.y(*row.thinking), x, f.y(*row.nonthinking), 2, color.Alpha(0.5f));
    for (bool thinking : {true, false}) {
      std::optional<double> s = thinking ? row.thinking : row.nonthinking;
      if (!s) continue;
      float y = f.y(*s);
      // An 8 by 8 square with a corner radius of 4 is a disc centred on the point. For reasoning
      // off, a smaller disc in the surface colour then hollows it out.
      p.Fill(x - 4, y - 4, 8, 8, 4, color);
      if (!thinking) p.Fill(x - 2, y - 2, 4, 4, 2, theme.Surface);
    }
    // Must stay ahead of the next statement, whose last branch reads nonthinking without checking
    // it.
    if (!row.thinking && !row.nonthinking) continue;
    // The name goes beside the upper of the two dots; with one score, beside that dot.
    double higher = row.thinking && row.nonthinking ? std::max(*row.thinking, *row.nonthinking)
                    : row.thinking                  ? *row.thinking
                                                    : *row.nonthinking;
    // Raised 15 above the dot's centre: the 12 high text box then ends 3 above it. The leader line
    // below adds the same 15 to get back to the dot.
    labels.push_back(label{x, f.y(higher) - 15, ifbenchLabelName(row.name()), color});
  }
  for (const placedLabel& l : placeLabels(std::move(labels), f.right())) {
    // A name pushed down may end up nearer another model's dots, so a thin line ties it to its
    // own: from the dot's centre to the left edge of the text, 5 below its top.
    if (l.moved) {
      ui::Path leader;
      leader.MoveTo(l.source.x, l.source.y + 15);
      leader.LineTo(l.box.X, l.box.Y + 5);
      p.StrokePath(leader, 1, l.source.color.Alpha(0.5f));
    }
    p.Text(l.source.name, l.box.X, l.box.Y, 10, l.source.color);
  }
}

// The focusable target over one dot, with its tooltip.
void pointTarget(const ui::Context& ctx, const ui::Theme& theme, const ifbenchRow& row, bool thinking, double score) {
  // The logarithm below needs a positive size. ifbenchChart skips other rows before calling this.
  double b = row.model.ParametersBillions;
  // The same fraction of the axis as plotFrame::x, kept apart from the width because the plot's
  // width is not known here.
  float d = static_cast<float>((std::log2(b) + 1) / 6);
  std::string mode = modeName(thinking);
  std::string key = "IFBench point " + row.model.ID + " " + mode;
  ui::Color color = ifbenchColor(row.model.Provider);
  // The mode belongs in the key because one model can have two targets.
  ctx.Key(ui::anyKey(key));
  // Centres a 16 by 16 target on the painted dot. The dot lies at 36 + d * (W - 68); the
  // percentage supplies d * W, and the left margin the remaining 36 - 68 * d, less 8 for half the
  // target. For 8B in a plot 900 wide that is 600 - 17.33, so the centre is at 590.67. Vertically,
  // 275 is the chart's height of 340 less the frame's 65, and 16 its top margin.
  ui::Element target = ui::Box(ctx)
                           .Label(key)
                           .Absolute()
                           .LeftPercent(d * 100)
                           .Margin({0, 0, 0, 36 - 68 * d - 8})
                           .Top(275 * static_cast<float>(1 - score / 100) + 16 - 8)
                           .Size(16, 16)
                           .Focusable()
                           .FocusRing(true)
                           .Description(fmt::format("{}, {}, IFBench {}%, {} billion parameters", row.name(), mode,
                                                    shortest(score), shortest(b)));
  if (target.Hovered() || target.FocusVisible()) {
    // Captures a copy of the colour, so painting does not depend on this function's locals.
    target.Draw([color](ui::Painter& p, ui::Rect r) {
      p.Stroke(ui::Rect{r.X + 1, r.Y + 1, r.W - 2, r.H - 2}, 1.5f, 7, color);
    });
  }
  ui::TooltipBase(ctx, target, [&](ui::Element box) {
    box.Label("IFBench result tooltip")
        .Width(244)
        .Padding({10, 12})
        .Radius({10})
        .Background(theme.SurfaceHover)
        .Border(1, theme.Border)
        .Shadow(0, 4, 16, 0, ui::Color(0, 0, 0, 255).Alpha(0.35f));
    box.Children([&] {
      ui::Column(ctx).FillWidth().Gap(6).Children([&] {
        ui::Text(ctx, row.name()).FontSize(13).Bold().PassThrough();
        ui::Text(ctx, fmt::format("{} · IFBench {}%", mode, shortest(score)))
            .FontSize(12)
            .TextColor(color)
            .PassThrough();
        // The tooltip of one dot also reports the other mode, or says that it is not published, so
        // a reader need not find the second dot.
        std::optional<double> other = thinking ? row.nonthinking : row.thinking;
        std::string otherMode = modeName(!thinking);
        muted(ctx, theme, other ? fmt::format("{}: {}%", otherMode, shortest(*other)) : otherMode + ": not published",
              11)
            .PassThrough();
        muted(ctx, theme, "Total parameters: " + shortest(b) + "B", 11).PassThrough();
        muted(ctx, theme, "Artificial Analysis", 11).PassThrough();
      });
    });
  });
}

void emptyChart(const ui::Context& ctx, const ui::Theme& theme) {
  // Stands in for the plot in two cases: no ranked rows at all, or ranked rows without a single
  // score. The word "above" in the text relies on IFBench putting the table before the chart.
  muted(ctx, theme, "No independent results for this selection. See the publisher comparison above.", 12)
      .Label("IFBench chart empty")
      .FillWidth()
      .Padding({30, 0});
}

}  // namespace

// The asterisk points to the footnote under the publisher comparison.
std::string ifbenchRow::name() const { return selfReported ? model.Name + " *" : model.Name; }

// Makes one row per matching catalogue model, fills its scores from the two sources, adds a
// baseline to the publisher's rows, and sorts at the end. A model without scores still gets a row,
// which shows dashes in the ranking.
std::vector<ifbenchRow> ifbenchRows(const std::string& family) {
  const std::string provider = familyProvider(family);
  const std::vector<models::IFBenchScore> independent = models::IFBenchScores(kIndependent);
  const std::vector<models::IFBenchScore> publisher = models::IFBenchScores(kPublisher);
  std::vector<ifbenchRow> rows;
  for (const domain::Model& m : models::CatalogModels()) {
    if (family != kAllModels && m.Provider != provider) continue;
    ifbenchRow row;
    row.model = m;
    // The order matters: the independent source goes first and takes the slots, so a publisher's
    // score can fill only what it left empty.
    for (const auto* scores : {&independent, &publisher}) {
      for (const models::IFBenchScore& s : *scores) {
        if (s.ModelID != m.ID) continue;
        std::optional<double>& slot = s.Thinking ? row.thinking : row.nonthinking;
        // The first score found for a mode stands. The skip also comes before the mark below, so a
        // publisher's score that is not used does not take the model out of the ranking.
        if (slot) continue;
        slot = s.Percent;
        // The address tells which source the loop is in. One publisher's score that is used is
        // enough to move the whole row to the unranked comparison.
        if (scores == &publisher) row.selfReported = true;
      }
    }
    if (row.selfReported) {
      std::string baseline = baselineID(m.ID);
      // Read from the publisher's own scores, even when the baseline model has independent ones,
      // so that both sides of the change come from one source. Reasoning-off scores are passed
      // over because the comparison is for thinking mode.
      for (const models::IFBenchScore& s : publisher) {
        if (s.ModelID != baseline || !s.Thinking) continue;
        row.baseline = s.Percent;
        row.baselineName = models::Lookup(baseline).Name;
      }
    }
    rows.push_back(std::move(row));
  }
  ifbenchOrder(rows);
  return rows;
}

void ifbenchOrder(std::vector<ifbenchRow>& rows) {
  // The sort must be stable, since the comparison calls rows equal when their scores or sizes are,
  // and those then stay in catalogue order.
  std::stable_sort(rows.begin(), rows.end(), [](const ifbenchRow& a, const ifbenchRow& b) {
    if (a.selfReported != b.selfReported) return !a.selfReported;
    if (a.selfReported) return a.model.ParametersBillions < b.model.ParametersBillions;
    // Reasoning-off scores play no part in the order. A row with 30 on and 70 off still goes
    // before one that has just 60 off, and two rows without a reasoning-on score count as equal.
    if (a.thinking && b.thinking) return *a.thinking > *b.thinking;
    return a.thinking.has_value() && !b.thinking.has_value();
  });
}

std::string ifbenchLabelName(std::string name) {
  // The search resumes after the inserted text, so a replacement is not replaced again. The text
  // to look for must not be empty, or the loop would never end.
  auto replaceAll = [&](std::string_view from, std::string_view to) {
    for (size_t at = name.find(from); at != std::string::npos; at = name.find(from, at + to.size()))
      name.replace(at, from.size(), to);
  };
  // Each variant word is removed with one neighbouring space, so no double space stays behind:
  // "Gemma 4 · Unified 12B" becomes "Gemma 4 Unified 12B" and then "Gemma 4 12B".
  replaceAll(" · ", " ");
  replaceAll("Unified ", "");
  replaceAll(" Dense", "");
  return name;
}

std::vector<ifbenchRow> ifbenchRankedRows(const std::vector<ifbenchRow>& rows) {
  std::vector<ifbenchRow> ranked;
  for (const ifbenchRow& r : rows)
    if (!r.selfReported) ranked.push_back(r);
  return ranked;
}

ui::Color ifbenchColor(const std::string& provider) {
  if (provider == "Qwen") return ui::Hex("#a99af4");
  if (provider == "Google") return ui::Hex("#75b7ef");
  // Also the colour of any provider not named above, including an empty one.
  return ui::Hex("#e5ad71");
}

std::vector<placedLabel> placeLabels(std::vector<label> labels, float rightEdge) {
  // Smaller y is higher on the screen. Since labels are only ever pushed down, going from the top
  // lets the upper ones keep their places. Labels at equal heights come in no guaranteed order.
  std::sort(labels.begin(), labels.end(), [](const label& a, const label& b) { return a.y < b.y; });
  std::vector<placedLabel> placed;
  placed.reserve(labels.size());
  for (label& l : labels) {
    // An estimate of 5.5 per byte of the name, not a measured width. A character outside ASCII
    // takes several bytes and so counts as wider.
    float w = static_cast<float>(l.name.size()) * 5.5f;
    float lx = l.x + 7;
    if (lx + w > rightEdge) lx = l.x - w - 7;
    float ly = l.y;
    for (size_t i = 0; i < placed.size();) {
      const ui::Rect& b = placed[i].box;
      // The boxes count as overlapping when they are closer than 4 sideways or 2 vertically, so
      // names do not merely avoid touching. The 12 is the height of the box made below.
      if (b.X + b.W + 4 > lx && lx + w + 4 > b.X && b.Y + b.H + 2 > ly && ly + 12 > b.Y) {
        // Three below the box clears the margin of 2 in the test, so the same box cannot match
        // again. The search restarts because the new place may hit a box already passed; it ends
        // because each push moves the label further down.
        ly = b.Y + b.H + 3;
        i = 0;
        continue;
      }
      i++;
    }
    placed.push_back(placedLabel{std::move(l), ui::Rect{lx, ly, w, 12}, false});
    // An exact comparison works here: ly is an untouched copy of the label's y unless a push
    // changed it.
    placed.back().moved = ly != placed.back().source.y;
  }
  return placed;
}

void ifbenchModelName(const ui::Context& ctx, const ui::Theme& theme, const ifbenchRow& row) {
  // Shared by both sections. It grows into the space that the fixed columns leave, just like the
  // "MODEL" heading above it.
  ui::Row(ctx).Grow(1).MinWidth(0).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
    ui::Icon(ctx, icons::Provider(row.model.Provider)).Size(18, 18).Shrink(0).TextColor(theme.Text);
    ui::Text(ctx, row.name()).FontSize(12).Grow(1).MinWidth(0);
  });
}

void ifbenchScore(const ui::Context& ctx, const ui::Theme& theme, std::optional<double> score, bool thinking,
                  const std::string& provider) {
  ui::Row(ctx).FillWidth().Gap(6).AlignItems(ui::AlignCenter).Children([&] {
    // The empty track is drawn with or without a score, so a missing one shows as a bare bar with
    // a dash, and the columns keep their shape.
    ui::Element track = ui::Box(ctx).Grow(1).Height(7).Radius({2}).Background(theme.Border);
    if (score) {
      ui::Color color = scoreColor(provider, thinking);
      // The filled share of the track: a score of 42 covers 0.42 of its width. Scores are expected
      // between 0 and 100, as nothing here limits them.
      track.Draw([share = *score / 100, color](ui::Painter& p, ui::Rect r) {
        p.Fill(r.X, r.Y, static_cast<float>(share) * r.W, r.H, 2, color);
      });
    }
    ui::Text(ctx, percent(score, "{:.1f}%")).Width(48).FontSize(12);
  });
}

void ifbenchTable(const ui::Context& ctx, const ui::Theme& theme, const std::vector<ifbenchRow>& rows) {
  std::vector<ifbenchRow> ranked = ifbenchRankedRows(rows);
  // Each section appears only when it has rows: Bonsai 2 alone shows no ranking, and Gemma 4 alone
  // no publisher comparison.
  bool publisher = std::any_of(rows.begin(), rows.end(), [](const ifbenchRow& r) { return r.selfReported; });
  ui::Column(ctx)
      .Label("IFBench results")
      .FillWidth()
      .Radius({12})
      .Border(1, theme.Border)
      .Padding({12})
      .Gap(14)
      .Children([&] {
        if (!ranked.empty()) rankingSection(ctx, theme, ranked);
        if (publisher) publisherSection(ctx, theme, rows);
      });
}

void ifbenchChart(const ui::Context& ctx, const ui::Theme& theme, const std::vector<ifbenchRow>& rows) {
  std::vector<ifbenchRow> ranked = ifbenchRankedRows(rows);
  ui::Column(ctx).FillWidth().Gap(10).Radius({12}).Border(1, theme.Border).Padding({14}).Children([&] {
    ui::Text(ctx, "Score vs. parameters · Artificial Analysis").FontSize(14).Bold();
    if (ranked.empty()) {
      emptyChart(ctx, theme);
      // Leaves just the Children callback, so the card keeps its title but gets no legend.
      return;
    }
    ui::Row(ctx).FillWidth().Gap(12).Wrap().AlignItems(ui::AlignCenter).Children([&] {
      // Just the two providers with independent results; the publisher's rows are not plotted.
      for (const char* provider : {"Google", "Qwen"}) {
        ui::Row(ctx).Gap(5).AlignItems(ui::AlignCenter).Children([&] {
          ui::Box(ctx).Size(7, 7).Radius({4}).Background(ifbenchColor(provider));
          muted(ctx, theme, provider, 10);
        });
      }
      muted(ctx, theme, "● Thinking   ○ Non-thinking", 10);
    });
    // Rows can be ranked without having a score, and a plot of them would be an empty grid. The
    // legend is already built by now, so it stays above the note.
    bool scored = std::any_of(ranked.begin(), ranked.end(),
                              [](const ifbenchRow& r) { return r.thinking || r.nonthinking; });
    if (!scored) {
      emptyChart(ctx, theme);
      return;
    }
    // The height is fixed at 340 because pointTarget places its targets with a plot height of 275
    // worked out from it. The callback keeps its own copies of the theme and the rows.
    ui::Box(ctx)
        .Label("IFBench score chart")
        .FillWidth()
        .Height(340)
        .Shrink(0)
        .Draw([theme, ranked](ui::Painter& p, ui::Rect r) { paintPlot(p, r, theme, ranked); })
        .Children([&] {
          // Skips the same rows and scores as paintPlot, so each target has a dot beneath it.
          // Building them in row order, reasoning on first, also sets the order in which Tab
          // visits them.
          for (const ifbenchRow& row : ranked) {
            if (!(row.model.ParametersBillions > 0)) continue;
            if (row.thinking) pointTarget(ctx, theme, row, true, *row.thinking);
            if (row.nonthinking) pointTarget(ctx, theme, row, false, *row.nonthinking);
          }
        });
  });
}

void IFBench(const ui::Context& ctx, const ui::Theme& theme) {
  ui::Element page = ui::Column(ctx).Label("IFBench published comparison").FillWidth().Gap(16);
  // The chosen family is kept with the page element and starts as "All models". selectControl gets
  // this pointer, and the rows below are built from the value it points to.
  std::string* family = ui::Local(page, "family", [] { return std::string(kAllModels); });
  if (family == nullptr) return;
  page.Children([&] {
    ui::Column(ctx).FillWidth().Gap(5).Children([&] {
      ui::Text(ctx, "Instruction following").FontSize(20).Bold().Role(ui::RoleHeading).Level(2);
      muted(ctx, theme, "Published IFBench scores · higher is better", 12);
      muted(ctx, theme,
            "Tests precise output requirements, such as word counts and formatting. It measures one skill, not "
            "overall intelligence.",
            12)
          .FillWidth();
    });
    ui::Row(ctx).FillWidth().Gap(8).Wrap().Children([&] {
      // Apart from "All models", each option needs a line in familyProvider, or choosing it finds
      // no provider.
      selectControl(ctx, theme, family, {std::string(kAllModels), "Gemma 4", "Qwen3.5", "Bonsai 2"})
          .Label("IFBench models")
          .Width(130);
    });
    ui::Row(ctx).FillWidth().Gap(12).Wrap().AlignItems(ui::AlignCenter).Children([&] {
      muted(ctx, theme, "Snapshot 2026-10-15", 11);
      for (const models::IFBenchSource& source : models::IFBenchSources()) {
        // Any source other than the publisher gets the second text, so a third source would need
        // its own case.
        std::string text = source.Name == kPublisher ? "Prism ML report ↗" : "Artificial Analysis ↗";
        ui::Link(ctx, text, source.URL).FontSize(11);
      }
    });
    // The table and the chart share one list, so they show the same selection.
    std::vector<ifbenchRow> rows = ifbenchRows(*family);
    ifbenchTable(ctx, theme, rows);
    ifbenchChart(ctx, theme, rows);
  });
}

}  // namespace murlo::components
