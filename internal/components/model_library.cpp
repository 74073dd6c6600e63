// The Models page with its tab row and library sections, and the two panels above its
// content: the background download queue and the model setup status.
#include "internal/components/model_library.h"

#include <algorithm>
#include <string_view>

#include "internal/components/capacity.h"
#include "internal/components/controls.h"
#include "internal/components/theme.h"
#include "internal/format/bytes.h"
#include "internal/icons/icons.h"
#include "kivo/ui/access.h"
#include "kivo/ui/anykey.h"
#include "kivo/ui/element.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {


// These strings are at once the text on the tab, the value stored as the selection and part of the
// content's key. Changing one also changes what an owner of the selection must store.
constexpr std::string_view kLibraryTab = "Library";
constexpr std::string_view kMemoryTab = "Memory usage";
constexpr std::string_view kPlannerTab = "Memory planner";
constexpr std::string_view kBenchmarkTab = "Benchmark";
constexpr std::string_view kIFBenchTab = "IFBench";


std::string byteCounts(const download::Progress& p) {
  return format::MemoryBytes(p.Done) + " / " + format::MemoryBytes(p.Total);
}

// Total must be above zero, which both callers check before they draw a bar. 1 of 4 bytes gives
// 0.25; the result is not clamped.
double fraction(const download::Progress& p) {
  return static_cast<double>(p.Done) / static_cast<double>(p.Total);
}

// The click handler keeps the tab pointer and writes the name through it later, so it must point
// to storage that outlives the build: the page's local state or the owner's string.
void tabButton(const ui::Context& ctx, const ui::Theme& theme, const std::string& name, std::string* tab,
               bool focus) {
  ctx.Key(ui::anyKey("tab-" + name));
  ui::Element b = ui::ButtonBase(ctx)
                      .Label(name == kMemoryTab ? std::string("Memory charts") : name)
                      .Role(ui::RoleTab)
                      .Checked(*tab == name)
                      .Padding({7, 10})
                      .Radius({8})
                      .FocusRing(true);
  // A tab named otherwise than it reads still says what it reads.
  if (name == kMemoryTab) b.Description(name);
  if (*tab == name || b.Hovered()) b.Background(theme.SurfaceHover);
  b.Children([&] { ui::Text(ctx, name).FontSize(12); });
  b.OnClick([tab, name] { *tab = name; });
  // Focus is asked for on the whole row, but just the selected tab takes it, so the name
  // comparison picks one button.
  if (focus && *tab == name) b.Focus();
}

void workerSummaries(const ui::Context& ctx, const ui::Theme& theme, const std::vector<std::string>& lines) {
  ui::Column(ctx).FillWidth().Padding({12}).Gap(8).Border(1, theme.Border).Radius({10}).Children([&] {
    ui::Text(ctx, "Other active chats").FontSize(13).Bold();
    for (const std::string& line : lines) muted(ctx, theme, line, 12).FillWidth();
  });
}

// The same rule as in modelActionOf: a loaded model counts even when it is not marked as
// downloaded. The section a card stands in and the word on its button agree because of this.
bool onDevice(const ModelItem& item) { return item.Downloaded || item.Loaded; }

// Called once for each value of local, so a model lands in exactly one of the two sections. With
// no models on the device the local section stays and says so, while an empty download section is
// left out altogether.
void librarySection(const ui::Context& ctx, const ui::Theme& theme, const ModelLibraryProps& props,
                    const std::string& title, bool local) {
  int64_t count = std::count_if(props.Models.begin(), props.Models.end(),
                                [&](const ModelItem& m) { return onDevice(m) == local; });
  if (!local && count == 0) return;
  // Keyed by title, so a section keeps its identity whether or not the other one is built.
  ctx.Key(ui::anyKey("section-" + title));
  ui::Column(ctx).FillWidth().Gap(10).Children([&] {
    ui::Row(ctx).FillWidth().Gap(8).AlignItems(ui::AlignCenter).Children([&] {
      ui::Text(ctx, title).FontSize(13).Bold().Role(ui::RoleHeading).Level(2);
      muted(ctx, theme, std::to_string(count), 11);
    });
    if (count == 0) {
      ui::Row(ctx)
          .FillWidth()
          .Padding({18})
          .Gap(12)
          .AlignItems(ui::AlignCenter)
          .Radius({12})
          .Border(1, theme.Border)
          .Children([&] {
            ui::Icon(ctx, icons::Boxes).Size(20, 20).TextColor(theme.TextMuted);
            muted(ctx, theme, "No models downloaded yet", 13);
          });
    }
    // Made from the whole list and not from the section's part, so that index i fits both vectors.
    // The ID alone would not do as a key, since two cards may show one ID.
    const std::vector<std::string> keys = distinctKeys(props.Models, [](const ModelItem& m) { return m.Model.ID; });
    for (size_t i = 0; i < props.Models.size(); i++) {
      const ModelItem& model = props.Models[i];
      if (onDevice(model) != local) continue;
      // A copy, because the two fields set below belong to the page and the props are read-only.
      ModelItem item = model;
      item.AllowDownloadWhileBusy = props.AllowDownloadWhileBusy;
      // Focus holds either "page", which sends the focus to the tab row, or a model's ID, which
      // sends it to that card's action button.
      item.FocusAction = props.Focus == item.Model.ID;
      // A downloaded model stays usable during a job whenever the controller allows a change.
      bool busy = props.Busy && !(props.CanSelect && item.Downloaded);
      // Use is the fallback, also for a model not on the device when no download callback is
      // given.
      std::function<void(const std::string&)> action = props.OnUse;
      if (!onDevice(item) && props.OnDownload) action = props.OnDownload;
      // Comes last so that cancelling wins, as it does in modelActionOf. The two orders must
      // match, or a button that reads "Cancel" would start something else.
      if (item.Downloading || item.QueuePosition > 0) action = props.OnCancelDownload;
      ctx.Key(ui::anyKey(keys[i]));
      ModelCard(ctx, theme, busy, props.OnSelect, action, item);
    }
  });
}

}  // namespace

// The panel builds nothing when there is no running download, no queue, no memory check and no
// failure, so the page can call it on every build.
void ModelDownloads(const ui::Context& ctx, const ui::Theme& theme, const ModelDownloadsProps& props) {
  // The name of the active download doubles as the sign that one is running.
  bool running = !props.Active.empty();
  if (!running && props.Queued == 0 && !props.Checking && props.Failure.empty()) return;
  ui::Column(ctx)
      .Label("Model download queue")
      .FillWidth()
      .Shrink(0)
      .Padding({12})
      .Gap(8)
      .Radius({10})
      .Background(kPanelBackground)
      .Border(1, theme.Border)
      .Children([&] {
        ui::Row(ctx).FillWidth().Gap(10).AlignItems(ui::AlignCenter).Children([&] {
          ui::Column(ctx).Grow(1).MinWidth(0).Gap(3).Children([&] {
            // A running download comes before a memory check; the plain "Downloads" is left for a
            // queue that waits or a failure alone.
            std::string title = running         ? "Downloading · " + props.Active
                                : props.Checking ? "Checking model memory…"
                                                 : "Downloads";
            ui::Text(ctx, title).FontSize(13).Bold().FillWidth();
            if (props.Queued > 0) muted(ctx, theme, std::to_string(props.Queued) + " queued", 11);
          });
          // This button is for the waiting models and the next one for the active download, so
          // both can show at once.
          if (props.Queued > 0) {
            ui::Button(ctx, "Clear queue")
                .Label("Clear model download queue")
                .Height(30)
                .FontSize(11)
                .Shrink(0)
                .OnClick([f = props.OnClearQueue] {
                  if (f) f();
                });
          }
          if (running) {
            ui::Button(ctx, "Cancel")
                .Label("Cancel active model download")
                .Height(30)
                .FontSize(11)
                .Shrink(0)
                .Disabled(!props.CanCancel)
                .OnClick([f = props.OnCancel] {
                  if (f) f();
                });
          }
        });
        if (running) {
          // Until the total is known there is no bar, which also keeps a zero out of the division
          // in fraction.
          if (props.Progress.Total > 0) {
            ui::Progress(ctx, fraction(props.Progress)).Label("Background model download progress").FillWidth();
            muted(ctx, theme, byteCounts(props.Progress), 11);
          }
          if (!props.Status.empty()) muted(ctx, theme, props.Status, 11).FillWidth();
        }
        // Does not depend on running, so an earlier failure stays readable beside the next
        // download until it is dismissed.
        if (!props.Failure.empty()) {
          const std::string failed = "Download failed: " + props.Failure;
          ui::Row(ctx).Label(failed).Role(ui::RoleStatus).FillWidth().Gap(8).AlignItems(ui::AlignCenter).Children([&] {
            muted(ctx, theme, failed, 11).TextColor(failureColor).Grow(1).MinWidth(0);
            ui::Button(ctx, "Dismiss")
                .Label("Dismiss model download error")
                .Height(26)
                .FontSize(11)
                .OnClick([f = props.OnDismiss] {
                  if (f) f();
                });
          });
        }
      });
}

// Shows setup and unload jobs, and after them a failure with no job left. For any other value of
// Busy, and with no failure, it builds nothing.
void ModelStatus(const ui::Context& ctx, const ui::Theme& theme, const ModelStatusProps& props) {
  bool active = props.Busy == "setup" || props.Busy == "unload";
  if (!active && props.Failure.empty()) return;
  // The title is settled by overriding: this first guess, then the reported stage, then unloading,
  // then failure. A setup with a total above zero and no stage reads "Downloading model"; with a
  // failure set it reads "Model setup failed", whatever came before.
  std::string title = props.Progress.Total > 0 ? "Downloading model" : props.Loading ? "Loading model" : "Preparing download";
  // "Ready" is passed over, as it would be an odd title for a panel that shows a job at work.
  if (!props.Progress.Stage.empty() && props.Progress.Stage != "Ready") title = props.Progress.Stage;
  if (props.Busy == "unload") title = "Unloading model";
  if (!props.Failure.empty()) title = "Model setup failed";
  ui::Column(ctx)
      .Label("Model setup status")
      .FillWidth()
      .Shrink(0)
      .Padding({14})
      .Gap(10)
      .Radius({10})
      .Background(kPanelBackground)
      .Border(1, theme.Border)
      .Children([&] {
        ui::Row(ctx).FillWidth().Gap(12).AlignItems(ui::AlignCenter).Children([&] {
          // The spinner and the Stop button go with a job, so a failure left behind by a finished
          // one shows neither.
          if (active) activitySpinner(ctx, theme).Label("Model setup activity").Tooltip(props.Status);
          ui::Column(ctx).Grow(1).MinWidth(0).Gap(3).Children([&] {
            ui::Text(ctx, title).FontSize(13).Bold();
            if (!props.ModelName.empty())
              muted(ctx, theme, props.ModelName, 12).FillWidth().Label("Model setup name: " + props.ModelName);
          });
          if (active) {
            ui::Button(ctx, "Stop").Height(30).FontSize(12).Shrink(0).Disabled(!props.CanCancel).OnClick([f = props.OnStop] {
              if (f) f();
            });
          }
        });
        // Asks for setup itself, so byte counts that are still set during an unload draw no bar.
        if (props.Busy == "setup" && props.Progress.Total > 0) {
          ui::Progress(ctx, fraction(props.Progress)).Label("Model download progress").FillWidth();
          muted(ctx, theme, byteCounts(props.Progress), 11);
        }
        if (!props.Failure.empty()) {
          // The fixed height makes a long failure text scroll inside its box instead of pushing
          // the page's content down, and the text can be selected for copying.
          ui::Scroll(ctx)
              .Label(title + ": " + props.Failure)
              .Role(ui::RoleStatus)
              .FillWidth()
              .Height(82)
              .Padding({10})
              .Radius({8})
              .Background(theme.SurfaceHover)
              .Children([&] { ui::Text(ctx, props.Failure).FontSize(12).FillWidth().Selectable(); });
        }
      });
}

// Settles the selected tab and the benchmark mode first, then builds the header, the tab row, the
// status panels and the scrolled content of that tab. The two pointers into local state are what
// the controls write to, so a click takes effect in the next build.
void ModelLibrary(const ui::Context& ctx, const ui::Theme& theme, const ModelLibraryProps& props) {
  ui::Element page = ui::Column(ctx).Label("Model library").Grow(1).MinHeight(0).FillWidth().Gap(20);
  if (!props.Embedded) page.Padding({24, 28});
  std::string* ownTab = ui::Local(page, "selected-tab", [] { return std::string(kLibraryTab); });
  std::string* mode = ui::Local(page, "benchmark-mode", [] { return std::string(kCapacityMode); });
  // Without both pieces of local state there is nothing to select by, so the page stays without
  // children.
  if (ownTab == nullptr || mode == nullptr) return;
  std::string* tab = ownTab;
  // An owner's string replaces the page's own selection, and an empty one is filled in with the
  // Library tab. The write goes to the owner, who then sees which tab is open.
  if (props.Tab != nullptr) {
    tab = props.Tab;
    if (tab->empty()) *tab = kLibraryTab;
  }
  // Runs on every build, so the mode stays on the running job and cannot be switched away until it
  // ends. A capacity run wins if both flags are set.
  if (props.Runtime.CapacityRunning)
    *mode = kCapacityMode;
  else if (props.Runtime.BenchmarkRunning)
    *mode = kQuickMode;
  // A copy that can take the mode pointer here and the pinned flags further down.
  ModelRuntimeProps runtime = props.Runtime;
  runtime.BenchmarkMode = mode;

  page.Children([&] {
    ui::Row(ctx).FillWidth().Gap(16).AlignItems(ui::AlignCenter).Children([&] {
      ui::Column(ctx).Grow(1).MinWidth(0).Gap(6).Children([&] {
        // Embedded drops the heading but not its column, which still grows and holds the import
        // button at the right end.
        if (!props.Embedded) ui::Text(ctx, "Models").FontSize(24).Bold().Role(ui::RoleHeading).Level(1);
      });
      ui::Button(ctx, "Import GGUF…").Height(32).FontSize(12).Disabled(props.Busy).OnClick([f = props.OnImport] {
        if (f) f();
      });
    });
    // One Tab stop; the arrow keys move between the tabs and open the one they land on.
    ui::Row(ctx).Label("Model tabs").Role(ui::RoleTabList).FocusGroup(1, true).FillWidth().Gap(6).Children([&] {
      for (std::string_view name : {kLibraryTab, kMemoryTab, kPlannerTab, kBenchmarkTab, kIFBenchTab}) {
        // With no models to plan for, the planner gets no tab.
        if (name == kPlannerTab && props.Planner.Models.empty()) continue;
        tabButton(ctx, theme, std::string(name), tab, props.Focus == "page");
      }
    });
    ModelDownloads(ctx, theme, props.Downloads);
    // A benchmark already hides the panel's job part; this check also keeps an older setup failure
    // off the page while one runs.
    if (props.Status.Busy != "benchmark") ModelStatus(ctx, theme, props.Status);
    // The run's progress stays in view above the scrolled content; the pinned flags tell the
    // views inside it not to repeat it.
    if (*tab == kBenchmarkTab) {
      // The capacity panel depends on a result and not on a running job, so it stays after the run
      // has ended. The quick panel goes with its run.
      if (*mode == kCapacityMode && runtime.CapacityResult != nullptr) {
        capacityProgressPanel(ctx, theme, runtime);
        // Must be set before the content below is built, because the Benchmark tab passes this
        // copy on.
        runtime.capacityProgressPinned = true;
      } else if (runtime.BenchmarkRunning) {
        quickBenchmarkProgressPanel(ctx, theme, runtime);
        runtime.quickProgressPinned = true;
      }
    }

    // With the tab in the key, each tab has a scroll area of its own and does not take over the
    // state of the one before.
    ctx.Key(ui::anyKey("content-" + *tab));
    ui::Element content = ui::Scroll(ctx).Label("Model collections").Grow(1).MinHeight(0).FillWidth().Gap(20);
    // The returns below leave just this lambda. A name that matches none of the four tests falls
    // through to the library sections.
    content.Children([&] {
      if (*tab == kIFBenchTab) {
        IFBench(ctx, theme);
        return;
      }
      if (*tab == kBenchmarkTab) {
        ModelRuntimeProps only = runtime;
        only.BenchmarkOnly = true;
        ModelRuntime(ctx, theme, only);
        return;
      }
      if (*tab == kMemoryTab) {
        if (!props.WorkerSummaries.empty()) workerSummaries(ctx, theme, props.WorkerSummaries);
        // Gets the caller's props and not the copy, so neither the mode pointer nor the pinned
        // flags set above reach this tab.
        ModelRuntime(ctx, theme, props.Runtime);
        return;
      }
      if (*tab == kPlannerTab) {
        MemoryPlanner(ctx, theme, props.Planner);
        return;
      }
      librarySection(ctx, theme, props, "On this device", true);
      librarySection(ctx, theme, props, "Available to download", false);
    });
  });
}

}  // namespace murlo::components
