// ==== Window composition ====
// The controller's view function: every build pass brings the controller up to date (the
// tick), then composes the one window from the product's components: frame, title bar, the
// sidebar sliding in and out under its clip, the main panel with the page it shows, and the
// overlays (the memory warning, the project editor).
#include <cctype>
#include <chrono>
#include <string>
#include <string_view>

#include "internal/app/desktop.h"
#include "internal/components/chat_area.h"
#include "internal/components/model_library.h"
#include "internal/components/project_editor.h"
#include "internal/components/settings.h"
#include "internal/components/updates.h"
#include "internal/components/sidebar.h"
#include "internal/components/sidebar_width.h"
#include "internal/components/theme.h"
#include "internal/components/titlebar.h"
#include "kivo/ui/api.h"
#include "kivo/ui/node.h"
#include "kivo/ui/widgets.h"
#include "kivo/window.h"
#include "kivo/ui/access.h"

namespace murlo::app {

namespace ui = kivo::ui;

namespace {

constexpr auto kSidebarReveal = std::chrono::milliseconds(220);

// A figure and its unit stay on one line: the space between a digit and a byte unit becomes
// a no-break space, so that "16.44 GiB" never wraps before "GiB".
std::string keepUnits(const std::string& text) {
  static constexpr std::string_view kUnits[] = {"GiB", "MiB", "KiB", "GB", "MB", "kB", "B"};
  auto unitFollows = [&](size_t at) {
    std::string_view rest = std::string_view(text).substr(at);
    for (std::string_view unit : kUnits) {
      if (!rest.starts_with(unit)) continue;
      if (rest.size() == unit.size() || !std::isalpha(static_cast<unsigned char>(rest[unit.size()]))) return true;
    }
    return false;
  };
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); i++) {
    bool glue = text[i] == ' ' && i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1])) && unitFollows(i + 1);
    if (glue) {
      out += "\u00a0";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool desktop::windowMaximized() { return window && window->IsMaximized(); }

void desktop::view(const ui::Context& ctx) {
  tickResult tick = this->tick(base::Time::Now());
  if (tick.after) ui::After(ctx, *tick.after);

  ui::Theme theme = components::Theme();
  ui::SetTheme(ctx, theme);
  ui::OnShortcut(ctx, ui::ModPrimary, ui::KeyEnter, [this] { send(); });
  ui::OnShortcut(ctx, ui::ModPrimary, ui::KeyN, [this] { newChat(); });

  // A download fails in the background, wherever the window is: it is told at once.
  if (downloads.failure != announcedDownloadFailure) {
    announcedDownloadFailure = downloads.failure;
    if (!downloads.failure.empty()) ui::Announce(ctx, "Download failed: " + downloads.failure);
  }

  components::WindowFrame(ctx, theme, false, windowMaximized(), [&] { windowBody(ctx, theme, tick.values); });
  modelWarningDialog(ctx, theme);
  components::ProjectEditor(ctx, projectEditorProps());
}

void desktop::windowBody(const ui::Context& ctx, const ui::Theme& theme, const frameValues& values) {
  (void)values;
  const bool collapsed = state.Settings.SidebarCollapsed;
  const bool maximized = windowMaximized();
  // The bar reads only these two flags (and the theme, which the memo follows); its callbacks
  // reach the controller through `this`, which outlives every frame.
  const uint64_t barRevision = 1 + (collapsed ? 1 : 0) + (maximized ? 2 : 0);
  ctx.Key(ui::anyKey(std::string("title-bar")));
  ui::Memo(ctx, barRevision, [&] {
    components::TitleBar(
      ctx, theme, collapsed,
      [this] {
        state.Settings.SidebarCollapsed = !state.Settings.SidebarCollapsed;
        save();
      },
      maximized,
      [this] {
        if (window) window->Minimize();
      },
      [this] {
        if (window) window->ToggleMaximize();
      },
      [this] {
        if (window) window->Close();
      },
      [this] { newChat(); });
  }).FillWidth().Shrink(0);

  const float w = components::ClampSidebarWidth(static_cast<float>(state.Settings.SidebarWidth));
  ctx.Key(ui::anyKey(std::string("window-body")));
  ui::Element body = ui::Row(ctx).Grow(1).MinHeight(0).FillWidth().AlignItems(ui::AlignStretch);
  const float r = body.Animate(ui::anyKey(std::string("sidebar-reveal")), kSidebarReveal, collapsed ? 0.0f : 1.0f);
  const float m = (1 - r) * 10;
  const float corner = (1 - r) * 18;
  body.Children([&] {
    ctx.Key(ui::anyKey(std::string("sidebar-viewport")));
    ui::Element viewport =
        ui::Box(ctx).Label("Sidebar viewport").Role(ui::RoleNone).Width(w * r).Shrink(0).FillHeight().Clip().Disabled(collapsed);
    if (r > 0) {
      // The sidebar keeps its full width while it is revealed, so it slides under the clip
      // instead of reflowing.
      viewport.Children([&] { components::Sidebar(ctx, theme, sidebarProps()); });
    }

    ctx.Key(ui::anyKey(std::string("main-panel")));
    ui::Column(ctx)
        .Label("Main panel")
        .Role(ui::RoleNone)
        .Grow(1)
        .MinWidth(0)
        .Clip()
        .Margin({0, m, m, m})
        .Radius({18, corner, corner, corner})
        .Background(theme.Background)
        .BorderWidth({1, 0, 0, 1})
        .BorderColor(theme.Border.Alpha(r))
        .Children([&] { mainPanel(ctx, theme, values, w, m); });
  });
}

void desktop::mainPanel(const ui::Context& ctx, const ui::Theme& theme, const frameValues& values, float sidebar,
                        float margin) {
  // The notice stays off the Settings page, whose update section shows the same state.
  if (updates.release && !updates.hidden && !settingsOpen) components::AppUpdateBanner(ctx, theme, updateProps());
  if (modelsOpen) {
    components::ModelLibrary(ctx, theme, modelLibraryProps());
    return;
  }
  if (settingsOpen) {
    components::Settings(ctx, theme, settingsProps());
    return;
  }
  components::ChatAreaProps chat = chatAreaProps(values, ui::Size(ctx)[0], sidebar);
  chat.Composer = composerProps(values, margin);
  components::ChatArea(ctx, theme, std::move(chat));
}

// ==== Memory warning dialog ====

void desktop::modelWarningDialog(const ui::Context& ctx, const ui::Theme& theme) {
  if (!memoryWarningAction) return;
  const modelAction action = *memoryWarningAction;
  const std::string name = modelByID(action.ID).Name;
  ui::DialogBase(ctx, &memoryWarningOpen, [&](ui::Element backdrop, ui::Element panel) {
    backdrop.Background(ui::Color(0, 0, 0, 102));
    // Named by its title, the heading it shows.
    panel.Label("This model may not fit")
        .Width(420)
        .MaxWidth(600)
        .Padding({20})
        .Gap(16)
        .Radius({12})
        .Background(theme.Background)
        .Border(1, theme.Border);
    panel.Children([&] {
      ui::Text(ctx, "This model may not fit").FontSize(18).Bold().Role(ui::RoleHeading).Level(1);
      ui::Text(ctx, name).FontSize(13);
      ui::Text(ctx, keepUnits(memoryWarningText)).FontSize(13).FillWidth();
      ui::Row(ctx).FillWidth().Gap(8).Justify(ui::AlignEnd).Children([&] {
        ui::Button(ctx, "Cancel").OnClick([this] { cancelMemoryWarning(); });
        ui::Button(ctx, action.Download ? "Download anyway" : "Use anyway")
            .Disabled(!action.Download && !canSelectModel())
            .OnClick([this] { confirmMemoryWarning(); });
      });
    });
  });
}

}  // namespace murlo::app
