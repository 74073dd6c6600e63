// ==== Model set-up, load, unload, import, warm-up ====
#include "base/filepath.h"
#include "base/os/files.h"
#include "internal/app/desktop.h"
#include "internal/format/bytes.h"
#include "internal/models/cache_profile.h"
#include "internal/models/gguf.h"
#include "internal/web/client.h"

namespace murlo::app {
namespace {

// Only the ASCII letters a to z change, so other bytes, such as those of UTF-8 text, pass through
// as they are. For 'c' the sum is 99 - 97 + 65 = 67, which is 'C', so "cpu" is shown as "CPU".
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

// Last step of a set-up. A failed warm-up stops the engine again, so a failed set-up leaves no
// half-prepared model running. The warm-up's own error is returned, and the result of that stop is
// dropped.
base::Status warmChatModel(const base::Context& ctx, inference::Engine& engine, const std::string& system_prompt,
                           bool search) {
  std::vector<inference::ToolDefinition> tools;
  if (search) tools = web::Tools();
  base::Status warmed = engine.WarmChat(ctx, chatSystemPrompt(system_prompt, search, base::Time::Now()), tools);
  if (!warmed.Ok()) (void)engine.Stop();
  return warmed;
}

void desktop::selectLibraryModel(const std::string& id) {
  if (!canSelectModel()) return;
  domain::Model model = modelByID(id);
  if (model.ID.empty()) return;
  if (modelDownloaded(model)) {
    useLibraryModel(id);
  } else {
    selectModel(id);
  }
}

// Checks canSelectModel itself because importModelPath calls it directly, without passing through
// selectLibraryModel.
void desktop::useLibraryModel(const std::string& id) {
  if (canSelectModel()) requestLibraryAction(id, false);
}

void desktop::prepareModel(bool /*load*/) {
  if (!busy.empty()) return;
  // Must come before the call below, which reads ContextSize as normalizeContext leaves it.
  normalizeContext();
  prepareRequestedModel(true, state.Settings.Backend, state.Settings.ContextSize, selected());
}

// Takes backend, context and model as arguments because a waiting reply may need other values than
// the saved settings. The work has three parts: the fields are set here, the slow steps run in the
// go() function, and the posted function at the end applies the outcome. A non-empty busy keeps a
// second set-up from starting beside the first.
void desktop::prepareRequestedModel(bool /*load*/, const std::string& backend, int64_t context_size,
                                    const domain::Model& model) {
  if (!busy.empty() || model.ID.empty()) return;
  modelMenuOpen = false;
  ready = false;
  benchmarkStatus.clear();
  memory = {};
  memoryUpdated = {};
  failure.clear();
  modelFailure = false;
  busy = "setup";
  setupModel = model.ID;
  setupLoad = true;
  setupSuperseded = false;
  setupBackend = backend;
  setupContext = context_size;
  status = "Preparing " + model.Name;
  progress = {};
  base::Cancelable token = base::WithCancel(ctx);
  cancel = token.cancel;
  bool search = searchForChat();
  std::string prompt = state.Settings.SystemPrompt;
  // A waiting reply brings its own search switch and system prompt, so the warm-up uses those and
  // not the present settings.
  if (pendingReply) {
    search = pendingReply->Search.Enabled;
    prompt = pendingReply->Config.SystemPrompt;
  }
  save();

  // The worker gets copies of all it needs, and the shared pointer keeps the engine alive while it
  // runs. Controller fields must be changed only in posted functions, not in the worker's own
  // steps.
  std::shared_ptr<inference::Engine> eng = engine;
  inference::Installer engines = engineInstaller;
  models::Installer files = modelInstaller;
  std::string data = dataDir();
  download::ProgressFunc engine_report = report("Engine");
  download::ProgressFunc model_report = report(model.Name);
  download::ProgressFunc projector_report = report("Vision projector");
  go([=, this] {
    std::string model_path;
    auto run = [&]() -> base::Status {
      // The old engine stops before anything is fetched. An error in one step ends run() with that
      // error and skips the steps after it.
      BASE_TRY(eng->Stop());
      BASE_ASSIGN(std::string server, engines.EnsureEngine(token.ctx, backend, engine_report));
      BASE_ASSIGN(model_path, files.EnsureModel(token.ctx, model, model_report));
      BASE_ASSIGN(std::string projector, files.EnsureProjector(token.ctx, model, projector_report));
      post([this, name = model.Name] {
        // After a newer choice the status already reads "Switching to …", which this late update
        // must not overwrite.
        if (setupSuperseded) return;
        status = "Loading " + name + "…";
        progress = {};
      });
      std::vector<std::string> projectors;
      if (!projector.empty()) projectors.push_back(projector);
      BASE_TRY(eng->Start(token.ctx, server, model_path, model.ID, backend, data, context_size, projectors));
      return warmChatModel(token.ctx, *eng, prompt, search);
    };
    base::Status result = run();
    // Tried even when run() failed. The path stays empty if the failure came before the model file
    // was ensured, and a profile that cannot be read is ignored and does not fail the set-up.
    base::Result<domain::CacheProfile> profile = models::ReadCacheProfile(model_path);
    std::optional<base::Error> err;
    if (!result.Ok()) err = result.Err();
    std::optional<domain::CacheProfile> read;
    if (profile.Ok()) read = *profile;
    post([this, err, read, model, backend, context_size] {
      forgetModelFiles();  // the set-up may have downloaded the model's files
      if (read) cacheProfiles[model.ID] = *read;
      // Cleared before the branches below, since prepareRequestedModel returns at once while busy
      // is set.
      busy.clear();
      cancel = nullptr;
      setupModel.clear();
      setupLoad = false;
      progress = {};
      // A newer choice makes this outcome irrelevant, whether it succeeded or failed. The waiting
      // reply's model goes first, otherwise the selected model is restored.
      if (setupSuperseded) {
        setupSuperseded = false;
        ready = false;
        if (pendingReply) {
          pendingResponse next = *pendingReply;
          prepareRequestedModel(true, next.Backend, next.Config.ContextSize, modelByID(next.ModelID));
        } else {
          restoreSelectedModel();
        }
        return;
      }
      if (err) {
        modelFailure = true;
        const bool stopped = isCanceled(*err);
        if (stopped) {
          status = "Setup stopped. Downloads will resume next time.";
        } else {
          failure = err->Text();
          status = "Could not load model. You can retry or select CPU mode.";
        }
        // Copied now because generatingChat is cleared below, while the staged clean-up still
        // needs the chat's ID.
        const std::string generating = generatingChat;
        if (pendingReply) {
          chatActivity.LoadingModel.clear();
          if (stopped) {
            chatActivity.ModelFailure = "Model loading stopped. Your message is saved.";
          } else {
            setReplyError(pendingReply->Chat.ID, pendingReply->Assistant, "Could not load model",
                          err->Text() + "\nCheck Models and retry the response.");
          }
          pendingReply.reset();
          generatingChat.clear();
          save();
        }
        // A steered chat moves on to its staged message. With other replies still running only
        // this chat's mark is removed, and with none running all marks go.
        if (!steerChat.empty()) {
          startNextStaged("");
        } else if (parallelCount() > 0) {
          stagedReady.erase(generating);
        } else {
          stagedReady.clear();
        }
        return;
      }
      hardwareChecked = false;
      ready = true;
      focusComposer = true;
      loadedModel = model.ID;
      loadedBackend = backend;
      loadedContext = context_size;
      status = "Ready · " + model.Name + " · " + domain::ContextLabel(context_size) + " context · " + upper(backend);
      progress = {};
      // A waiting reply starts even if the settings changed meanwhile. Without one, a difference
      // in model, context or backend leads back to the selected model.
      if (pendingReply) {
        startResponse(*pendingReply);
      } else if (loadedModel != state.Settings.SelectedModel || loadedContext != state.Settings.ContextSize ||
                 loadedBackend != state.Settings.Backend) {
        restoreSelectedModel();
      }
    });
    // run() has ended by now, so this interrupts none of its steps.
    token.cancel();
  });
}

void desktop::unload() {
  if (!busy.empty()) return;
  busy = "unload";
  // Noted before the engine stops, while its info still names the model.
  unloadedModel = engine->Info().ModelID;
  ready = false;
  failure.clear();
  modelFailure = false;
  status = "Unloading model…";
  std::shared_ptr<inference::Engine> eng = engine;
  go([this, eng] {
    base::Status stopped = eng->Stop();
    std::optional<base::Error> err;
    if (!stopped.Ok()) err = stopped.Err();
    post([this, err] {
      busy.clear();
      loadedContext = 0;
      loadedModel.clear();
      loadedBackend.clear();
      memory = {};
      memoryUpdated = {};
      status = "Model unloaded. Its download is kept on disk.";
      if (err) failure = err->Text();
    });
  });
}

void desktop::importModelPath(const std::string& chosen) {
  if (!busy.empty()) return;
  // Made absolute first, so that the same file reached by a relative path matches the stored
  // LocalPath below.
  base::Result<std::string> path = base::os::Abs(chosen);
  if (!path.Ok()) {
    failure = path.Err().Text();
    return;
  }
  if (base::Status valid = models::ValidateGGUF(*path); !valid.Ok()) {
    failure = valid.Err().Text();
    return;
  }
  // A file that was imported before is used again under its old ID and gets no second entry.
  for (const domain::Model& m : state.Settings.LocalModels) {
    if (m.LocalPath == *path) {
      useLibraryModel(m.ID);
      return;
    }
  }
  base::Result<base::os::FileInfo> info = base::os::Stat(*path);
  if (!info.Ok()) {
    failure = info.Err().Text();
    return;
  }
  base::Result<int64_t> limit = models::ReadContextLimit(*path);
  if (!limit.Ok()) {
    failure = "Read model metadata: " + limit.Err().Text();
    return;
  }
  domain::Model model;
  // A new conversation is created only to borrow its unique ID, and the rest of it is discarded.
  model.ID = "local-" + domain::NewConversation("").ID;
  model.Name = base::filepath::Base(*path);
  model.Description = "Local GGUF · " + format::MemoryBytes(static_cast<int64_t>(info->Size));
  model.LocalPath = *path;
  model.Size = static_cast<int64_t>(info->Size);
  model.MaxContext = *limit;
  // The entry is added only after all checks have passed, and before useLibraryModel, which is
  // given nothing but the ID.
  state.Settings.LocalModels.push_back(model);
  readCacheProfile(model);
  useLibraryModel(model.ID);
}

}  // namespace murlo::app
