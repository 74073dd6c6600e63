// ==== Message ====
#include <algorithm>
#include <chrono>
#include <fmt/format.h>

#include "internal/components/controls.h"
#include "internal/components/image_strip.h"
#include "internal/components/markdown.h"
#include "internal/components/message.h"
#include "internal/icons/icons.h"
#include "kivo/ui/access.h"
#include "kivo/ui/element.h"
#include "kivo/ui/richtext.h"

namespace murlo::components {

namespace ui = kivo::ui;
using namespace std::chrono_literals;

namespace {

constexpr float kMinUserWidth = 180;
constexpr float kMaxChatWidth = 760;
constexpr float kSidebarWidth = 248;
constexpr float kThumbnail = 80;
constexpr size_t kChunk = 8 << 10;  // bytes of a user message drawn by one text element

// Kept on a user message's root: the content and font its widest line was measured for.
struct lineWidthState {
  std::string content, font;
  float width = 0;
  bool measured = false;
};

// The widest line of text at font size 14 in the theme's font, measured again only when the
// text or the font changes: a long message would otherwise be shaped on every frame.
float widestLine(const ui::Context& ctx, const ui::Element& root, const ui::Theme& theme, const std::string& text) {
  lineWidthState* st = ui::Local(root, "line-width", [] { return lineWidthState{}; });
  if (st != nullptr && st->measured && st->content == text && st->font == theme.Font) return st->width;
  float widest = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      ui::Span span;
      span.Text = text.substr(start, end - start);
      span.Size = 14;
      span.Font = theme.Font;
      widest = std::max(widest, ui::MeasureText(ctx, {span}, 0).first);
    }
    start = end + 1;
  }
  if (st != nullptr) {
    st->content = text;
    st->font = theme.Font;
    st->width = widest;
    st->measured = true;
  }
  return widest;
}

void userContent(const ui::Context& ctx, const ui::Theme& theme, const MessageProps& props, float bubble) {
  const domain::Message& m = *props.Message;
  if (!m.Images.empty()) {
    // The thumbnails sit at the right end of the message, like the bubble.
    ImageStrip(ctx, theme, m.Images, nullptr, kThumbnail);
  }
  if (m.Content.empty()) return;
  ui::Column(ctx)
      .Label("User bubble " + std::to_string(props.Index + 1))
      .Width(bubble)
      .AlignSelf(2)
      .Padding({12, 16})
      .Radius({18})
      .Background(ui::Hex("#303030"))
      .Selectable()
      .Children([&] {
        // A long message is drawn as runs of whole lines: the text system keeps the layouts of
        // small texts between frames but lays out a huge one again on every frame.
        std::string_view rest = m.Content;
        while (!rest.empty()) {
          size_t cut = rest.size() > kChunk ? rest.rfind('\n', kChunk) : std::string_view::npos;
          if (cut == 0 || cut == std::string_view::npos) cut = rest.size() > kChunk ? rest.find('\n', kChunk) : cut;
          std::string_view piece = rest.substr(0, cut);
          ui::Text(ctx, std::string(piece)).FillWidth().FontSize(14).FixedLineHeight(22).Selectable();
          rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        }
      });
}

void replyContent(const ui::Context& ctx, const ui::Theme& theme, const MessageProps& props) {
  const domain::Message& m = *props.Message;
  const MessageActivity& act = props.Activity;
  const bool after = act.After || (m.Compaction && m.Compaction->AfterResponse);
  const domain::CompactionStats* stats = m.Compaction ? &*m.Compaction : nullptr;
  if (!after) compactionStatus(ctx, theme, stats, act);

  const bool toolRunning = runningMessageTool(m.ToolActivities);
  bool thinkingActive = false;
  if (m.Thoughts.empty() && !m.Reasoning.empty()) {
    bool active = props.Generating && m.Content.empty() && !toolRunning;
    messageThinking(ctx, theme, props.Index, 0, m.Reasoning, 0, active, props.OnDisclosure);
    thinkingActive = active;
  }
  auto thoughts = [&](int64_t k) {
    for (size_t j = 0; j < m.Thoughts.size(); j++) {
      const domain::ThinkingSegment& seg = m.Thoughts[j];
      if (seg.ToolOffset != k) continue;
      bool active = props.Generating && !seg.Closed;
      messageThinking(ctx, theme, props.Index, static_cast<int64_t>(j), seg.Text, seg.DurationSeconds, active,
                      props.OnDisclosure);
      if (active) thinkingActive = true;
    }
  };
  messageTools(ctx, theme, props.Index, m.ToolActivities, props.Generating, thoughts, props.OnDisclosure);

  if (!act.Waiting.empty()) {
    ui::Text(ctx, act.Waiting).FontSize(14).TextColor(theme.TextMuted);
  } else if (!act.LoadingModel.empty()) {
    ui::Row(ctx).Label("Model loading response").FillWidth().Gap(8).TextColor(theme.TextMuted).Children([&] {
      activitySpinner(ctx, theme).Label("Model loading spinner");
      ui::Text(ctx, "Loading " + act.LoadingModel + "…").FontSize(14).TextColor(theme.TextMuted);
    });
    ui::Text(ctx, "Loading the model and preparing it to answer.").FillWidth().FontSize(12).TextColor(theme.TextMuted);
  } else if (!act.ModelFailure.empty()) {
    ui::Text(ctx, act.ModelFailure).FontSize(14).TextColor(theme.TextMuted);
  } else if (!m.Content.empty()) {
    markdownView(ctx, theme, m.Content, props.Generating);
  } else if (!m.Error && !act.Compacting && !thinkingActive && !toolRunning) {
    if (props.Generating) {
      responsePreparation(ctx, theme, m.CreatedAt, act);
    } else if (m.ToolActivities.empty()) {
      ui::Text(ctx, "No response received.").FontSize(14).TextColor(theme.TextMuted).Selectable();
    }
  }

  if (after) compactionStatus(ctx, theme, stats, act);
  if (m.Error) messageErrorCard(ctx, props.Index, &*m.Error);
  // A reply with tool activity shows its sources inside the tool entries.
  if (m.ToolActivities.empty()) messageSources(ctx, theme, props.Index, m.Sources, props.OnDisclosure);
}

}  // namespace

std::string responseBackendLabel(const std::string& backend) {
  if (backend == "cpu") return "CPU";
  if (backend == "cuda") return "CUDA";
  if (backend == "metal") return "Metal";
  if (backend == "vulkan") return "Vulkan";
  return backend;
}

std::string responseStatsLine(const domain::ResponseStats& stats, double duration_seconds) {
  std::string line = fmt::format("{} in · {} out", stats.InputTokens, stats.OutputTokens);
  if (stats.TokensPerSecond > 0) line += fmt::format(" · {:.1f} TPS", stats.TokensPerSecond);
  if (duration_seconds > 0) line += fmt::format(" · {:.1f}s", duration_seconds);
  std::string label = responseBackendLabel(stats.Backend);
  if (!label.empty()) line += " · " + label;
  return line;
}

std::string responseStatsTooltip(const domain::ResponseStats& stats) {
  std::string details = fmt::format(
      "Input: {} tokens ({} cached)\nOutput: {} tokens, including thinking\nPrompt processing: {:.2f}s\n"
      "Generation: {:.2f}s",
      stats.InputTokens, stats.CachedTokens, stats.OutputTokens, stats.PromptSeconds, stats.GenerationSeconds);
  std::string label = responseBackendLabel(stats.Backend);
  if (label.empty()) return "Compute backend: Not recorded\n" + details;
  return "Compute backend: " + label + "\n" + details;
}

ui::Element messageAction(const ui::Context& ctx, const ui::Theme& theme, const std::shared_ptr<const ui::SVG>& icon,
                          const std::string& label, const std::string& tooltip, bool disabled, bool active) {
  ui::Element b = ui::ButtonBase(ctx)
                      .Label(label)
                      .Tooltip(tooltip)
                      .Size(24, 24)
                      .Radius({6})
                      .Disabled(disabled)
                      .FocusRing(true);
  ui::Color text = theme.TextMuted;
  if (active || b.Hovered()) {
    b.Background(theme.SurfaceHover);
    text = theme.Text;
  }
  b.TextColor(text);
  // The icon lets the pointer through to the button, so that a hidden button hides whole.
  b.Children([&] { ui::Icon(ctx, icon).Size(14, 14).TextColor(text).PassThrough(); });
  return b;
}

ui::Element messageErrorCard(const ui::Context& ctx, int64_t index, const domain::MessageError* err) {
  const ui::Color red = ui::Hex("#ffaaaa");
  return ui::Column(ctx)
      .Label("Message error " + std::to_string(index + 1))
      .FillWidth()
      .Padding({12, 14})
      .Gap(6)
      .Radius({10})
      .Background(ui::Hex("#301e1e"))
      .Border(1, ui::Hex("#774040"))
      .Children([&] {
        if (err == nullptr) return;
        ui::Text(ctx, err->Title).FillWidth().FontSize(13).TextColor(red).Selectable();
        ui::Text(ctx, err->Detail).FillWidth().FontSize(13).TextColor(red).FixedLineHeight(20).Selectable();
      });
}

ui::Element Message(const ui::Context& ctx, const ui::Theme& theme, const MessageProps& props) {
  if (props.Message == nullptr) return ui::Element();
  const domain::Message& m = *props.Message;
  const bool user = m.Role == "user";
  // Names count messages from one, as a person does; the callbacks get the position.
  const std::string index = std::to_string(props.Index + 1);

  ctx.Key(ui::anyKey(fmt::format("{}-{}", props.ChatID, props.Index)));
  ui::Element root = ui::Column(ctx)
                         .Label((user ? "User message " : "Assistant message ") + index)
                         .Gap(6)
                         .Focusable()
                         .FocusRing(false);

  // The "Copied" confirmation belongs to the content that was copied: a reply that grows
  // since then forgets it.
  messageCopyState* copy = ui::Local(root, "copy", [] { return messageCopyState{}; });
  if (copy != nullptr && copy->until != ui::Time{} && copy->content != m.Content) *copy = messageCopyState{};
  const ui::Time now = ui::Now(ctx);

  float bubble = 0;
  if (user) {
    float w = props.ContentWidth > 0 ? props.ContentWidth : ui::Size(ctx)[0] - kSidebarWidth - 1;
    float cap = std::max(kMinUserWidth, (std::min(w, kMaxChatWidth) - 56) * 0.75f);
    float text = m.Content.empty() ? 0 : widestLine(ctx, root, theme, m.Content);
    bubble = std::min(text + 32, cap);
    float images = static_cast<float>(m.Images.size()) * (kThumbnail + 8) - 8;
    root.Width(std::max({kMinUserWidth, bubble, images})).MinWidth(0).AlignSelf(2);
  } else {
    root.FillWidth().Padding({0, 9, 0, 13});
  }
  const bool hovered = root.Hovered() || root.FocusWithin();

  root.Children([&] {
    if (user)
      userContent(ctx, theme, props, bubble);
    else
      replyContent(ctx, theme, props);

    ui::Element actions = ui::Row(ctx).Label("Message actions " + index).Role(ui::RoleNone).FillWidth().Height(24).Gap(2);
    // A user's actions hang below the bubble, in the gap before the next message.
    if (user) actions.Absolute().Left(0).Right(0).Bottom(-26);
    // Hidden actions are still built, transparent and letting the pointer through, so that
    // Tab reaches them; focus on one shows them all. A reply being written has none.
    const bool show = hovered || (!user && props.Latest);
    auto shown = [show](ui::Element b) {
      if (!show) b.Opacity(0).PassThrough();
      return b;
    };
    actions.Children([&] {
      if (user) ui::Spacer(ctx);
      if (!user && props.Generating) return;
      if (!m.Content.empty()) {
        bool copied = copy != nullptr && now < copy->until;
        ui::Element b = shown(messageAction(ctx, theme, copied ? icons::Check : icons::Copy, "Copy message " + index,
                                            copied ? "Copied" : "Copy", false, false));
        // The click is handled in the build, where the content is at hand, so that no frame
        // has to keep a copy of it for a callback.
        if (b.Clicked() && copy != nullptr) {
          ctx.Services().WriteClipboard(m.Content);
          copy->content = m.Content;
          copy->until = now + 2s;
          ctx.Services().Invalidate();
        }
      }
      if (user) {
        shown(messageAction(ctx, theme, icons::Pencil, "Edit message " + index, "Edit message",
                            props.Busy || props.Archived, false))
            .OnClick([on = props.OnEdit, i = props.Index] {
              if (on) on(i);
            });
      } else if ((!m.Content.empty() || m.Error) && props.CanRetry) {
        bool disabled = props.Busy || props.Archived || (props.RetryDisabled && !m.Error);
        shown(messageAction(ctx, theme, icons::RotateCCW, "Retry message " + index, "Retry response", disabled, false))
            .OnClick([on = props.OnRetry, i = props.Index] {
              if (on) on(i);
            });
      }
      if (!user && hovered && props.ShowStats && m.Stats) {
        ui::Row(ctx)
            .Label("Response statistics " + index)
            .MinWidth(0)
            .Height(24)
            .Margin({0, 0, 0, 8})
            .Tooltip(responseStatsTooltip(*m.Stats))
            .Children([&] {
              ui::Text(ctx, responseStatsLine(*m.Stats, m.DurationSeconds)).FontSize(11).TextColor(theme.TextMuted);
            });
      }
    });
  });

  if (copy != nullptr && now < copy->until) ui::After(ctx, copy->until - now);
  return root;
}

}  // namespace murlo::components
