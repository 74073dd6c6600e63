// The desktop controller: the one record that owns all product state while the program runs
// (saved state, store, installers, the main engine and the side-chat engines, the download
// queue, the update client, the window) and every operation the views call on it.
//
// Threads: the record lives on the main thread and is touched only there. Background tasks
// get copies of what they work on and hand results back by posting steps to the event queue
// (`post`), which the main thread runs in posting order (`drain`). Every task runs under a
// child of `ctx`; `shutdown` cancels them all and the destructor joins them.
//
// Contents (greppable section markers in the .cpp files):
//   desktop.cpp        construction, event queue, progress, save, drafts, lookups
//   chats.cpp          chat list, projects, model selection, stop, small panel operations
//   turn.cpp           new chat, send, beginMessage
//   response.cpp       main-engine reply: worker, delta merge, completion
//   stream.cpp         streaming driver with compaction (both engines)
//   context_meter.cpp  context meter and exact counts
//   prompt.cpp         system prompt, web-search settings and tools
//   edit.cpp           edit and retry
//   staged.cpp         staged messages
//   parallel.cpp       side engines: workers, progress, memory, notices, waiting chats
//   images.cpp         composer image attachments
//   model_choice.cpp   model choice and context size
//   setup.cpp          model set-up, load, unload, import, warm-up
//   downloads.cpp      model download queue
//   memory.cpp         memory readings, fit warnings, library actions
//   benchmark.cpp      quick benchmark, memory planner, capacity runs
//   idle.cpp           idle unload and the heartbeat
//   update_flow.cpp    application updates
//   tick.cpp           the per-frame values
//   smoke.cpp          the smoke test
//   view.cpp           window composition, the memory warning dialog
//   snapshot.cpp       snapshot and window capture
//   run.cpp            Run and its modes
//   sidebar_props.cpp  props of the sidebar and the project editor
//   chat_props.cpp     props of the chat area, the message list's states
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/time.h"
#include "internal/app/props.h"
#include "internal/components/composer.h"
#include "internal/components/model_card.h"
#include "internal/components/settings.h"
#include "internal/chatcontext/chatcontext.h"
#include "internal/domain/settings.h"
#include "internal/download/downloader.h"
#include "internal/inference/engine.h"
#include "internal/inference/installer.h"
#include "internal/models/installer.h"
#include "internal/storage/store.h"
#include "internal/updates/updates.h"

namespace kivo {
struct OpenDialogOptions;
class Window;
}
namespace kivo::ui {
class Context;
struct Theme;
}
namespace murlo::components {
struct SidebarProps;
struct ProjectEditorProps;
struct ChatAreaProps;
}
namespace kivo::transfer {
class Data;
}

namespace murlo::app {

struct chatViewState;

// A function without arguments that a background task hands to the main thread.
using step = std::function<void()>;

// Room of the event queue.
inline constexpr size_t kEventQueueSize = 256;

// The window's size at start, and the snapshot's.
inline constexpr int kWindowWidth = 1180;
inline constexpr int kWindowHeight = 820;

// The web search of one reply.
struct webSearchConfig {
  bool Enabled = false;
  std::string Address;

  bool operator==(const webSearchConfig&) const = default;
};

// A reply about to be generated.
struct pendingResponse {
  std::string ModelID;
  std::string Backend;
  // The conversation after the new user message, before the empty assistant message.
  domain::Conversation Chat;
  // The user's own system prompt (without the date and web paragraphs), the context size and
  // the reply limit of the request.
  chatcontext::Config Config;
  int64_t Assistant = 0;  // index of the empty assistant message in the stored conversation
  webSearchConfig Search;

  // The configuration a worker uses: the full prompt for this moment, the context size of the
  // engine that serves the reply, and no reply limit.
  chatcontext::Config runtimeConfig(base::Time now, int64_t context_size) const;
};

// The exact count in flight of a context counter.
struct contextCountRequest {
  base::CancelFunc cancel;
};

// One context-meter counter: an estimate corrected by the last exact count of its scope.
struct contextCount {
  std::string scope;
  std::string key;
  int64_t tokens = 0;
  int64_t estimate = 0;
  int64_t correction = 0;
  bool exact = false;
  bool calibrated = false;
  std::shared_ptr<contextCountRequest> request;

  void reset(const std::string& scope, const std::string& key, int64_t estimate);
  void record(int64_t tokens, bool exact);
  void stop();
};

// What the context meter reads of one message: the same fields its token key and estimate
// read.
struct meterMessage {
  std::string Role;
  std::string Content;
  std::string Reasoning;
  std::vector<std::string> Images;  // attachment IDs
};

// The context meter's figures of the shown chat, kept while the chat's messages, its summary
// checkpoint and the system prompt stay the same (and its token key while the engine does
// too): the meter runs in every frame, and a frame that changes none of them neither copies,
// estimates nor hashes the chat. The draft's figures are kept the same way while the draft
// stays the same.
struct contextFigures {
  bool valid = false;
  std::string chat;
  std::vector<meterMessage> messages;
  std::optional<domain::ContextCheckpoint> checkpoint;
  std::string prompt;

  bool estimated = false;
  int64_t estimate = 0;
  bool keyed = false;
  domain::EngineInfo identity;  // only the fields of the token key
  std::string key;

  bool draftValid = false;
  std::string draftText;
  std::vector<std::string> draftImages;
  int64_t draftEstimate = 0;
  std::string draftKey;

  // Brings the kept inputs up to date with the first `shown` messages of the chat, copying
  // only the messages that changed; any change drops the figures made from them.
  void sync(const domain::Conversation& chat, size_t shown, const std::optional<domain::ContextCheckpoint>& checkpoint,
            const std::string& prompt);
};

using contextTokenCounter =
    std::function<base::Result<int64_t>(const base::Context&, const std::vector<domain::Message>&)>;

// The code points of a text that only grows at its end, counted once per appended byte. The
// count stops at the start of the text's last sequence: no sequence reaches across a byte that
// can start one, so a character split between two appends still counts as one.
struct runeTally {
  size_t bytes = 0;  // counted up to here
  size_t runes = 0;
  size_t count(std::string_view text);
};

// The code points of a streamed reply, its content and its reasoning, kept across deltas.
struct replyRunes {
  runeTally content, reasoning;
  size_t count(const domain::Message& message) {
    return content.count(message.Content) + reasoning.count(message.Reasoning);
  }
};

// The live progress of one generating chat.
struct conversationProgress {
  MessageActivity activity;
  std::string status;
  int64_t input = 0;
  int64_t tokens = 0;
  bool exact = false;
  bool measured = false;
};

// A side chat generating on an engine of its own.
struct parallelChat {
  bool waiting = false;
  pendingResponse reply;
  std::shared_ptr<inference::Engine> engine;
  base::CancelFunc cancel;
  conversationProgress progress;
  base::Time started;
  bool done = false;
  std::string backend;
  domain::MemoryInfo memory;
  base::Time memoryUpdated;
  bool memoryPolling = false;
  std::string failure;
  replyRunes runes;
};

// A library action held for the memory review.
struct modelAction {
  std::string ID;
  bool Download = false;

  bool operator==(const modelAction&) const = default;
};

// The running model download.
struct modelDownload {
  domain::Model model;
  base::CancelFunc cancel;
  bool stopping = false;
};

// The model download queue.
struct modelDownloads {
  std::shared_ptr<modelDownload> active;
  std::vector<domain::Model> queue;
  std::vector<modelAction> pending;
  bool checking = false;
  download::Progress progress;
  std::string status;
  std::string failure;
};

// Application self-update state.
struct updateState {
  std::optional<updates::Client> client;
  std::optional<updates::Release> release;
  std::string path;
  std::string status;
  bool checking = false;
  bool downloading = false;
  bool installed = false;
  bool hidden = false;
  float progress = 0;
  base::CancelFunc cancel;
};

// The values the per-frame tick derives for the composer and the message area.
struct frameValues {
  std::string Busy;
  std::string Status;
  std::string Failure;
  std::string Hint;  // the refused send's way on (downloadHint while it still holds)
  bool Ready = false;
  bool CanSend = false;
  bool CanStop = false;
  bool FocusInput = false;
  std::string GeneratingChat;
  MessageActivity Activity;
  components::ContextUsage Context;
};

// What one tick produced: the values, and when the next frame is wanted (none: no request).
struct tickResult {
  frameValues values;
  std::optional<base::Duration> after;
};

// Writes console text (the smoke test's printout).
using consoleWriter = std::function<void(std::string_view)>;

// The status line of a download step: the label, " · ", the stage, and for a transfer the
// file's name, with where a resumed transfer picked up.
std::string downloadStatus(const std::string& label, const download::Progress& p);

// The console printer of installs: the stage alone, or "<stage>: <done> / <total>", after a
// line naming each file as its transfer begins (and where it resumes).
download::ProgressFunc consoleProgress(const consoleWriter& out);

struct desktop {
  desktop() = default;
  ~desktop();
  desktop(const desktop&) = delete;
  desktop& operator=(const desktop&) = delete;

  // ---- State (the field order of the design) ----
  updateState updates;
  std::string restartImage;
  std::map<std::string, std::shared_ptr<parallelChat>> parallelChats;
  modelDownloads downloads;
  domain::MemoryInfo hardware;
  std::string hardwareBackend;
  bool hardwarePolling = false;
  bool hardwareChecked = false;
  bool memoryWarningOpen = false;
  std::string memoryWarningText;
  std::optional<modelAction> memoryWarningAction;
  std::string modelsTab;
  base::Time lastModelActivity;
  int64_t idleWorkerPID = 0;
  int64_t webCheckGeneration = 0;
  bool webChecking = false;
  std::string webCheckStatus;
  base::CancelFunc webCheckCancel;
  domain::SavedState state;
  storage::Store store;
  inference::Installer engineInstaller;
  models::Installer modelInstaller;
  std::shared_ptr<inference::Engine> engine;
  base::Context ctx;
  base::CancelFunc shutdown;
  base::CancelFunc cancel;
  std::unique_ptr<base::BoundedQueue<step>> events;
  std::string draft;
  std::vector<domain::Attachment> images;
  base::Time draftChangedAt;
  std::vector<domain::Attachment> editRestoreImages;
  int64_t editingMessage = -1;
  std::string editRestoreDraft;
  bool focusComposer = false;
  std::string contextChoice;
  bool settingsOpen = false;
  bool modelsOpen = false;
  bool modelMenuOpen = false;
  // The message list's scroll and list state, kept as the few values the controller sets:
  // the vertical offset (the largest float means "at the end"), whether the list follows its
  // end, a pending request to scroll to the end, and a counter that grows whenever the list
  // state is replaced by a fresh one.
  float chatScrollY = 0;
  static constexpr float kChatScrollEnd = std::numeric_limits<float>::max();
  bool chatFollowEnd = true;
  bool chatScrollToEnd = false;
  int64_t chatListResets = 0;
  // The states the message list is drawn with, made on the first frame (chat_props.cpp).
  std::shared_ptr<chatViewState> chatView;
  bool projectsOpen = false;
  bool chatsOpen = false;
  bool showArchived = false;
  bool projectEditorOpen = false;
  std::string projectName;
  std::string editingProject;
  std::string busy;
  std::string generatingChat;
  std::string status;
  std::string failure;
  // A send refused because the model in use is still to download: not a failure of anything,
  // so the composer shows it with the way to that model's Download button, and Models does not.
  std::string downloadHint;
  // What the Models page focuses when it is next built (its opener went with the page it left):
  // a model's ID for that model's card action, kModelsPage for the page's open tab.
  std::string modelsFocus;
  static constexpr const char* kModelsPage = "page";
  std::string announcedDownloadFailure;  // the download failure last told to assistive technology
  download::Progress progress;
  bool ready = false;
  int64_t loadedContext = 0;
  std::string loadedModel;
  std::string loadedBackend;
  std::string setupModel;
  bool setupLoad = false;
  bool setupSuperseded = false;
  std::string setupBackend;
  int64_t setupContext = 0;
  std::optional<pendingResponse> pendingReply;
  std::map<std::string, bool> stagedReady;
  std::string steerChat;
  std::string steerID;
  std::string unloadedModel;
  bool modelFailure = false;
  domain::MemoryInfo memory;
  base::Time memoryUpdated;
  bool memoryPolling = false;
  std::map<std::string, domain::CacheProfile> cacheProfiles;
  std::map<std::string, bool> modelFiles;  // model ID → modelDownloaded, as last checked
  base::Time modelFilesChecked;
  bool modelFilesPolling = false;
  uint64_t modelFilesEpoch = 0;  // moved by forgetModelFiles: a check started before is stale
  std::string benchmarkStatus;
  bool capacityRunning = false;
  domain::CapacityProgress capacityProgress;
  base::Time started;
  int64_t chunks = 0;
  MessageActivity chatActivity;
  contextCount contextHistory;
  contextFigures contextFigure;
  contextCount contextDraft;
  int64_t liveContextInput = 0;
  int64_t liveContextTokens = 0;
  bool liveContextExact = false;
  bool liveContextMeasured = false;
  replyRunes liveReplyRunes;  // of the reply the main engine streams

  // The application window; absent in the smoke test and the snapshot.
  std::shared_ptr<kivo::Window> window;

  // The built-in catalogue the controller offers; tests put models of their own here.
  std::vector<domain::Model> catalog;
  // Hooks of the application framework, set in window mode; absent, the controller has no
  // window. Quitting the application; the open-file dialog owned by the window (the hook makes
  // the window the options' parent); reading the clipboard in the wanted formats.
  std::function<void()> quitApp;
  std::function<base::Result<std::vector<std::string>>(const kivo::OpenDialogOptions&)> openDialog;
  std::function<base::Result<kivo::transfer::Data>(const std::vector<std::string>&)> readClipboard;

  // ---- Construction, event queue, save (desktop.cpp) ----
  void post(step s);
  void drain();
  // Sets the redraw request; any thread may call wake afterwards.
  void setWake(std::function<void()> wake);
  void wake();
  download::ProgressFunc report(std::string label);
  void save();
  void keepDraft();
  void restoreDraft();
  // Runs `task` on a background thread that the controller joins before it is destroyed.
  void go(std::function<void()> task);

  // ---- Lookups ----
  std::vector<domain::Model> models() const;
  domain::Model modelByID(std::string_view id) const;
  domain::Model selected() const;
  domain::Conversation* chatByID(std::string_view id);
  domain::Conversation* active();
  std::string activeChatID();
  domain::Project* project(std::string_view id);
  std::shared_ptr<parallelChat> parallelFor(std::string_view chat_id) const;
  int64_t parallelCount() const;
  int64_t concurrentCount() const;
  std::set<std::string> runningChats() const;
  bool chatRunning(std::string_view chat_id) const;
  const std::string& dataDir() const { return store.Dir; }

  // ---- Chat list and projects (chats.cpp) ----
  void selectModel(const std::string& id);
  void selectChat(const std::string& id);
  void discardEmptyChat();
  void stop();
  void reorderChats(const std::vector<std::string>& ids);
  void togglePin(const std::string& id);
  void toggleArchive(const std::string& id);
  void moveChat(const std::string& chat_id, const std::string& project_id);
  void toggleProject(const std::string& id);
  void newProjectChat(const std::string& id);
  void saveProject();
  bool modelDownloaded(const domain::Model& model) const;
  // The answer of modelDownloaded as last checked, for what every frame shows. Events that
  // change model files forget the answers (the next frame checks the models it shows once);
  // refreshModelFiles checks every model again on a background task when the answers are
  // older than a few seconds, so a file removed outside the program is noticed without a
  // frame reading files.
  bool modelOnDisk(const domain::Model& model);
  void forgetModelFiles();
  void refreshModelFiles(base::Time now);
  void openModels();
  void openModelMemory();
  // Opens Models on its library with the focus on the model's card action (its Download
  // button), or on the page when id is empty.
  void openModelsAt(const std::string& id);
  void toggleArchivedView();
  void editProject(const std::string& id);
  void cancelMessageEdit();
  void clearModelDownloadQueue();
  // A fresh message list state that follows its end, scrolled to the start or the end.
  void resetChatList(bool at_end);

  // ---- Chat turn (turn.cpp) ----
  void newChat();
  bool imageContext();
  bool acceptingMessage();
  void send();
  void beginMessage(domain::Conversation& chat, const std::string& text,
                    const std::vector<domain::Attachment>& images, const domain::StagedRequest& request,
                    int64_t tokens, int64_t context_size, bool exact, bool compacting);

  // ---- Main-engine reply (response.cpp) ----
  void startResponse(pendingResponse reply);
  void applyReplyDelta(const std::string& chat_id, int64_t index, const inference::Delta& delta);
  void completeResponse(const std::string& chat_id, int64_t index, const std::optional<base::Error>& reply_err,
                        const std::optional<base::Error>& compact_err, const chatcontext::Config& config,
                        const domain::EngineInfo& snapshot);
  void setReplyError(const std::string& chat_id, int64_t index, const std::string& title, const std::string& detail);

  // ---- Streaming driver (stream.cpp); runs on a worker thread ----
  struct streamResult {
    std::optional<base::Error> reply;
    std::optional<base::Error> compaction;
  };
  streamResult streamConversationOn(const base::Context& token, inference::Engine& engine,
                                    const std::string& system_prompt, int64_t context_size, int64_t max_tokens,
                                    int64_t assistant, domain::Conversation chat,
                                    const std::function<void(const inference::Delta&)>& on_delta,
                                    const std::optional<webSearchConfig>& search);

  // ---- Context meter (context_meter.cpp) ----
  void countContext(contextCount& counter, const std::vector<domain::Message>& messages,
                    const contextTokenCounter& count);
  components::ContextUsage contextMeter(bool fetch);

  // ---- System prompt and web settings (prompt.cpp) ----
  bool searchForChat();
  void updateWebSettings();
  void testWebSearch();
  void setChatSearch(bool enabled);

  // ---- Edit and retry (edit.cpp) ----
  void editMessage(int64_t index);
  void retryMessage(int64_t index);

  // ---- Staged messages (staged.cpp) ----
  std::pair<std::string, int64_t> findStaged(const std::string& id) const;
  bool canStageMessage() const;
  domain::StagedRequest stagedRequest();
  void stageDraft();
  void removeStaged(const std::string& id);
  void editStaged(const std::string& id);
  void prioritizeStaged(const std::string& id);
  void steerStaged(const std::string& id);
  std::pair<std::string, int64_t> nextStaged(const std::string& preferred);
  bool workerMatches(const pendingResponse& reply) const;
  bool startNextStaged(const std::string& preferred);
  bool finishStaged(const std::string& chat_id, const std::optional<base::Error>& reply_err,
                    const std::optional<base::Error>& compact_err);

  // ---- Side engines (parallel.cpp) ----
  void updateChatProgress(const std::string& chat_id, const std::function<void(conversationProgress&)>& change);
  void startParallelResponse(int64_t tokens, bool exact, pendingResponse reply);
  bool completeParallelResponse(const std::shared_ptr<parallelChat>& record, const std::string& backend,
                                const std::optional<base::Error>& reply_err,
                                const std::optional<base::Error>& compact_err);
  void stopCurrentChat();
  void refreshParallelMemory();
  std::string parallelSpilloverNotice();
  std::vector<std::string> parallelWorkerSummaries();
  bool resumeWaitingChat();

  // ---- Composer images (images.cpp) ----
  // The attach button: the file dialog, then attachPaths.
  void attachImages();
  void attachPaths(const std::vector<std::string>& paths);
  void addImage(const domain::Attachment& image);
  void removeImage(const std::string& id);
  bool acceptImageData(const kivo::transfer::Data& data);
  // A paste into the composer; false when nothing was taken.
  bool pasteImages();

  // ---- Model choice (model_choice.cpp) ----
  void normalizeContext();
  void setContext(int64_t size);
  void chooseChatModel(const std::string& id);
  void restoreSelectedModel();
  void updateBackend();
  bool canSelectModel();
  void supersedeModelSetup();
  void loadModel();

  // ---- Model set-up (setup.cpp) ----
  void selectLibraryModel(const std::string& id);
  void useLibraryModel(const std::string& id);
  void prepareModel(bool load);
  void prepareRequestedModel(bool load, const std::string& backend, int64_t context_size, const domain::Model& model);
  void unload();
  // "Import GGUF…": the file dialog, then importModelPath.
  void importModel();
  // The import after the file dialog: adds the GGUF file at `path` as a local model.
  void importModelPath(const std::string& path);

  // ---- Download queue (downloads.cpp) ----
  int64_t downloadPosition(const std::string& id) const;
  void requestModelDownload(const std::string& id);
  void reviewNextModelDownload();
  void enqueueModelDownload(const std::string& id);
  void startNextModelDownload();
  void cancelModelDownload(const std::string& id);
  void downloadLibraryModel(const std::string& id);
  ModelDownloadsProps modelDownloadsProps();

  // ---- Memory readings (memory.cpp) ----
  domain::MemoryInfo availableMemory() const;
  void refreshModelMemory();
  void refreshHardware();
  std::string modelMemoryWarning(const domain::Model& model) const;
  void requestLibraryAction(const std::string& id, bool download);
  void reviewLibraryAction(const std::string& id, bool download);
  void performLibraryAction(const std::string& id, bool download);
  // The warning dialog's buttons.
  void cancelMemoryWarning();
  void confirmMemoryWarning();

  // ---- Benchmarks (benchmark.cpp) ----
  void readCacheProfile(const domain::Model& model);
  MemoryPlannerProps plannerProps() const;
  void selectBenchmarkModel(const std::string& id);
  void runBenchmark();
  domain::CapacityOptions& capacityOptions();
  void runCapacityBenchmark();

  // ---- Idle unload (idle.cpp) ----
  // Starts the heartbeat; `run_on_main` runs a step on the main thread and waits for it. The
  // heartbeat runs a step only when results were posted or the idle timer falls due.
  void startIdleMonitor(std::function<void(const step&)> run_on_main);
  void heartbeat();
  // Asks the heartbeat for a step soon (any thread).
  void kickHeartbeat();
  void checkIdleUnload(base::Time now);
  void updateIdleUnload();

  // ---- Updates (update_flow.cpp) ----
  void startUpdateMonitor();
  // The monitor with its delays: the first check after `first`, then every `every`.
  void startUpdateMonitorEvery(base::Duration first, base::Duration every);
  void checkAppUpdates();
  void downloadAppUpdate();
  bool canRestartForUpdate() const;
  void restartForUpdate();
  AppUpdatesProps updateProps();

  // ---- Per-frame tick (tick.cpp) ----
  tickResult tick(base::Time now);

  // ---- Window composition (view.cpp) ----
  // The view function of the window (and of the snapshot): the tick, then the window.
  void view(const kivo::ui::Context& ctx);
  void windowBody(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const frameValues& values);
  // The page of the main panel; sidebar is the sidebar width in use, margin the panel's.
  void mainPanel(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const frameValues& values,
                 float sidebar, float margin);
  void modelWarningDialog(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme);
  bool windowMaximized();

  // ---- Snapshot and capture (snapshot.cpp) ----
  // Renders the view without a window at 1180 x 820 into a PNG at path.
  base::Status snapshot(const std::string& path, const consoleWriter& out);
  // Captures the live window into a PNG at path after `delay`, then quits.
  void captureWindow(const std::string& path, base::Duration delay, const consoleWriter& out);

  // ---- View props (sidebar_props.cpp) ----
  components::SidebarProps sidebarProps();
  components::ProjectEditorProps projectEditorProps();

  // ---- View props (update_flow.cpp) ----
  // The settings page's props; its controls edit the saved settings in place.
  components::SettingsProps settingsProps();

  // ---- View props (chat_props.cpp) ----
  // The chat area's props, all but the composer's record; the window and sidebar widths are
  // those of this frame.
  components::ChatAreaProps chatAreaProps(const frameValues& v, float window_width, float sidebar_width);
  // Takes the controller's scroll values over into the message list's states and the user's
  // scroll position back.
  void syncChatView();

  // ---- Models page props (models_props.cpp) ----
  // Refreshes the hardware reading first, as the page shows it.
  components::ModelLibraryProps modelLibraryProps();
  components::ModelRuntimeProps modelRuntimeProps();

  // ---- Composer props (composer_props.cpp) ----
  // The composer's props for a frame; panel_margin is the main panel's bottom margin, which
  // the composer takes off its own bottom padding.
  components::ComposerProps composerProps(const frameValues& values, float panel_margin);
  components::ModelPickerProps modelPickerProps(const frameValues& values);
  // One row per model (catalogue first, then imported ones), only those on this device when
  // downloaded_only is set.
  std::vector<components::ModelItem> modelItems(bool downloaded_only);

 private:
  std::mutex wakeMu_;
  std::function<void()> wake_;
  // The heartbeat's wake-ups: a kick, and the idle timer's deadline (none while it is off).
  std::mutex beatMu_;
  std::condition_variable beatCv_;
  bool beatDue_ = false, beatReplan_ = false;
  std::optional<base::Time> beatAt_;
  struct backgroundTask {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex tasksMu_;
  std::vector<backgroundTask> tasks_;
};

// Builds the controller for a resolved data folder; fails only when the saved state cannot be
// loaded. `catalog` replaces the built-in catalogue (tests). With `ahead`, a new database is
// written on a thread meanwhile (storage::Store::LoadAhead), and store.Ready() tells how that
// went.
base::Result<std::unique_ptr<desktop>> newDesktop(const std::string& data_dir,
                                                  std::optional<std::vector<domain::Model>> catalog = std::nullopt,
                                                  bool ahead = false);

// The full system prompt of a request at `now` (taken in its own UTC offset).
std::string chatSystemPrompt(std::string_view user_prompt, bool web, base::Time now);

// The identity of a model input on an engine: a 128-bit hash in hex, compared in memory only.
std::string contextTokenKey(const std::vector<domain::Message>& messages, const domain::EngineInfo& engine);

// The tool settings of a reply with web search: tools written as text are recognised, the
// context size of the reply, web_search and web_fetch, and an executor that makes one search
// client for the address on first use and keeps it for the reply.
struct webToolSettings {
  bool TextTools = true;
  int64_t ContextSize = 0;
  std::vector<inference::ToolDefinition> Tools;
  inference::ToolExecutor Execute;
};
webToolSettings webTools(bool enabled, const std::string& address, int64_t context_size);

// One warm-up request on a started engine with the system prompt and tools a reply with these
// settings sends; the engine is stopped when it fails.
base::Status warmChatModel(const base::Context& ctx, inference::Engine& engine, const std::string& system_prompt,
                           bool search);

// When the idle timer started at `start` for engine process `pid` falls due; none while it is
// off (no engine, or unloading switched off).
std::optional<base::Time> idleDeadline(int64_t minutes, int64_t pid, base::Time start);
// Advances the idle timer; true when the engine should be unloaded now.
bool advanceIdleTimer(base::Time now, bool in_use, int64_t minutes, int64_t& pid, base::Time& start,
                      const domain::EngineInfo& info);

// The layers-on-CPU note of one engine, empty when there is nothing to say.
std::string gpuSpilloverText(const domain::EngineInfo& info, const domain::MemoryInfo& memory);

// The merge of one streamed increment into a stored message (statistics included).
void applyChatDelta(domain::Message& message, const inference::Delta& delta);

// Whether an error is a cancellation.
bool isCanceled(const std::optional<base::Error>& err);
bool isCanceled(const base::Error& err);

// The smoke test: installs, starts and chats with a catalogue model without a window.
base::Status smokeTest(desktop& d, const std::string& model_id, const consoleWriter& out);

}  // namespace murlo::app
