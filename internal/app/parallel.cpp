// ==== Side engines: workers, progress, memory, notices, waiting chats ====
#include <algorithm>
#include <chrono>

#include "base/filepath.h"
#include "base/strings.h"
#include "internal/app/desktop.h"
#include "internal/inference/hardware.h"
#include "internal/models/cache_profile.h"

namespace murlo::app {
namespace {

// A CPU side engine is not started when the machine has less memory available than it needs;
// the chat then waits for memory instead.
const base::Error errInsufficientRAM = base::Error::Sentinel("insufficient available RAM for another model worker");


// Changes ASCII letters only; other bytes pass through, which is enough for backend names.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

// Gives callers one way to change a chat's progress. With a side engine the record is changed in
// place; otherwise the main engine's separate fields are gathered into a struct, changed and
// written back. A field added to conversationProgress must be copied in both directions here, and
// `change` must not keep the reference.
void desktop::updateChatProgress(const std::string& chat_id,
                                 const std::function<void(conversationProgress&)>& change) {
  if (std::shared_ptr<parallelChat> side = parallelFor(chat_id)) {
    change(side->progress);
    return;
  }
  conversationProgress p{chatActivity,       status,          liveContextInput,
                         liveContextTokens,  liveContextExact, liveContextMeasured};
  change(p);
  chatActivity = p.activity;
  status = p.status;
  liveContextInput = p.input;
  liveContextTokens = p.tokens;
  liveContextExact = p.exact;
  liveContextMeasured = p.measured;
}

// Registers the record and its progress at once, then leaves the slow work to a background task.
// That task works on copies and hands every change of controller state back through post, so the
// state is touched only where posted functions run.
void desktop::startParallelResponse(int64_t tokens, bool exact, pendingResponse reply) {
  base::Cancelable token = base::WithCancel(ctx);
  auto record = std::make_shared<parallelChat>();
  // The record keeps its own copy of the request, because `reply` is moved into the task below and
  // resumeWaitingChat may need the request again.
  record->reply = reply;
  record->engine = std::shared_ptr<inference::Engine>(inference::NewEngine());
  record->cancel = token.cancel;
  record->started = base::Time::Now();
  record->backend = reply.Backend;
  domain::Model model = modelByID(reply.ModelID);
  record->progress.activity.ChatID = reply.Chat.ID;
  record->progress.activity.Index = reply.Assistant;
  record->progress.activity.LoadingModel = model.Name;
  record->progress.status = "Loading model…";
  record->progress.input = tokens;
  record->progress.tokens = tokens;
  record->progress.exact = exact;
  // Replaces the record of an earlier reply in the same chat.
  parallelChats[reply.Chat.ID] = record;
  focusComposer = true;
  save();

  domain::CacheProfile profile;
  if (auto it = cacheProfiles.find(model.ID); it != cacheProfiles.end()) profile = it->second;
  domain::MemoryEstimate need = models::EstimateMemory(profile, reply.Config.ContextSize, "cpu", model);
  // Without a valid estimate from the cache profile, the need is taken as the download size plus
  // 512 MiB: a 4 GiB model counts as 4.5 GiB. It is worked out for "cpu" because only CPU starts
  // are checked against it.
  int64_t estimate = need.Valid ? need.Total() + need.ProjectorBytes : model.DownloadSize() + (int64_t{512} << 20);

  inference::Installer engines = engineInstaller;
  models::Installer files = modelInstaller;
  std::string data = dataDir();
  go([this, token, reply = std::move(reply), model, estimate, record, engines, files, data]() mutable {
    std::shared_ptr<inference::Engine> eng = record->engine;
    const std::string chat_id = reply.Chat.ID;
    std::string backend = reply.Backend;
    streamResult result;
    auto enoughMemory = [&]() -> base::Status {
      domain::MemoryInfo m = inference::HardwareMemory(token.ctx, engines, "cpu");
      // A reading of zero or less does not block the start; only a known shortage does.
      if (m.SystemAvailable > 0 && m.SystemAvailable < estimate) return errInsufficientRAM;
      return {};
    };
    // Gathers the steps that can fail, so that an early return from any of them reaches the same
    // completion as a finished reply. `backend` is changed from inside, and the completion gets
    // the one really used.
    auto run = [&]() -> base::Status {
      BASE_ASSIGN(std::string server, engines.EnsureEngine(token.ctx, backend, nullptr));
      BASE_ASSIGN(std::string model_path, files.EnsureModel(token.ctx, model, nullptr));
      BASE_ASSIGN(std::string projector, files.EnsureProjector(token.ctx, model, nullptr));
      // Checked after the files are in place, just before loading, so that the reading is not made
      // old by a long download.
      if (backend == "cpu") BASE_TRY(enoughMemory());
      std::vector<std::string> projectors;
      if (!projector.empty()) projectors.push_back(projector);
      // One folder per chat keeps side engines that run at the same time apart.
      const std::string folder = base::filepath::Join({data, "chat-workers", chat_id});
      base::Status started = eng->Start(token.ctx, server, model_path, model.ID, backend, folder,
                                        reply.Config.ContextSize, projectors);
      // A failed GPU start is tried once more on the CPU, but not after a cancel, which would
      // otherwise begin a second load. The CPU needs its own server, and the memory check skipped
      // for the GPU is made now.
      if (!started.Ok() && backend != "cpu" && !token.ctx.Done()) {
        backend = "cpu";
        BASE_ASSIGN(server, engines.EnsureEngine(token.ctx, backend, nullptr));
        BASE_TRY(enoughMemory());
        started = eng->Start(token.ctx, server, model_path, model.ID, backend, folder, reply.Config.ContextSize,
                             projectors);
      }
      BASE_TRY(started);
      BASE_TRY(warmChatModel(token.ctx, *eng, reply.Config.SystemPrompt, reply.Search.Enabled));
      post([record, backend] {
        record->backend = backend;
        record->progress.activity.LoadingModel.clear();
        record->progress.status = "Generating…";
      });
      // Uses the context size the running engine reports, which can be smaller than the one asked
      // for.
      chatcontext::Config config = reply.runtimeConfig(base::Time::Now(), eng->Info().ContextSize);
      const int64_t index = reply.Assistant;
      result = streamConversationOn(
          token.ctx, *eng, config.SystemPrompt, config.ContextSize, config.MaxTokens, index, reply.Chat,
          [this, record, chat_id, index](const inference::Delta& d) {
            // The delta is captured by value because the posted function runs after this callback
            // has returned.
            post([this, record, chat_id, index, d] {
              domain::Conversation* chat = chatByID(chat_id);
              // The chat is looked up again for each delta: it may have been deleted or shortened
              // since the reply began.
              if (!chat || index < 0 || index >= static_cast<int64_t>(chat->Messages.size())) return;
              domain::Message& message = chat->Messages[index];
              // Must come before the count below, or the new content would be counted on top of
              // the old.
              if (d.ResetContent) record->runes.content = {};
              applyChatDelta(message, d);
              conversationProgress& p = record->progress;
              if (d.Stats && d.Stats->InputTokens > 0) {
                p.input = d.Stats->InputTokens;
                p.tokens = d.Stats->InputTokens + d.Stats->OutputTokens;
                p.exact = true;
                p.measured = true;
              } else if (!p.measured) {
                // Until the engine reports its own numbers, output is estimated at one token per
                // three characters, rounded up: 10 characters add (10 + 2) / 3 = 4 tokens to the
                // input. Once `measured` is set, estimates no longer overwrite the figures.
                int64_t n = static_cast<int64_t>(record->runes.count(message));
                p.tokens = p.input + (n + 2) / 3;
                p.exact = false;
              }
            });
          },
          reply.Search);
      return {};
    };
    if (base::Status s = run(); !s.Ok()) result = streamResult{s.Err(), std::nullopt};

    // Carries the completion's decision back to this task, which must know whether the engine now
    // belongs to the controller before it may stop it.
    base::OneShot<bool> promoted;
    post([this, record, backend, result, promoted]() mutable {
      forgetModelFiles();  // the worker may have downloaded its model's files
      promoted.Set(completeParallelResponse(record, backend, result.reply, result.compaction));
    });
    // Waits on the application's context and not on the reply's token, so that a reply the user
    // stopped still gets its completion.
    base::Result<bool> flag = promoted.Wait(ctx);
    if (!flag.Ok()) {
      (void)eng->Stop();  // shutting down: nothing is resumed
      token.cancel();
      return;
    }
    // A promoted engine is now the main one and must keep running. Otherwise Stop comes before the
    // post below, so that the next chat does not start beside an engine this task has yet to stop.
    if (!*flag) (void)eng->Stop();
    post([this, chat_id] {
      // Chats waiting for memory get their turn before staged messages.
      resumeWaitingChat();
      startNextStaged(chat_id);
    });
    token.cancel();
  });
}

// Settles the record after the task ends and returns whether its engine became the main engine; on
// false the task stops the engine. Lack of memory is not a failure: the record stays, not done and
// without a cancel, until resumeWaitingChat or stopCurrentChat takes it up.
bool desktop::completeParallelResponse(const std::shared_ptr<parallelChat>& record, const std::string& backend,
                                       const std::optional<base::Error>& reply_err,
                                       const std::optional<base::Error>& compact_err) {
  conversationProgress& p = record->progress;
  if (reply_err && base::Is(*reply_err, errInsufficientRAM)) {
    record->waiting = true;
    record->cancel = nullptr;
    p.activity.LoadingModel.clear();
    p.activity.Waiting = "Waiting for available memory";
    p.status = "Waiting for available memory";
    return false;
  }
  record->done = true;
  record->cancel = nullptr;
  record->backend = backend;
  p.activity.LoadingModel.clear();
  p.activity.Compacting = false;
  const pendingResponse& reply = record->reply;
  const std::string chat_id = reply.Chat.ID;
  domain::Conversation* chat = chatByID(chat_id);
  if (chat && reply.Assistant >= 0 && reply.Assistant < static_cast<int64_t>(chat->Messages.size())) {
    chat->Messages[reply.Assistant].DurationSeconds =
        std::chrono::duration<double>(base::Time::Now().Sub(record->started)).count();
    // Unread marks a successful reply the user was not looking at: another chat was active, or the
    // models or settings page covered this one.
    chat->Unread = !reply_err && (chat_id != state.Settings.ActiveChat || modelsOpen || settingsOpen);
  }
  if (reply_err) {
    // A stop by the user keeps the partial text and puts no error on the message.
    if (isCanceled(*reply_err)) {
      p.status = "Stopped · partial response saved";
    } else {
      record->failure = reply_err->Text();
      setReplyError(chat_id, reply.Assistant, "Generation failed",
                    reply_err->Text() + "\nRetry the response or choose a smaller model.");
      p.status = "Generation failed · partial response saved";
      p.activity.ModelFailure = "Could not complete this reply. Your message is saved.";
    }
  } else {
    p.status = "Response complete";
  }
  if (compact_err && !isCanceled(*compact_err)) {
    record->failure = "Reply saved, but context compaction failed: " + compact_err->Text();
  }
  bool promoted = false;
  // The engine is promoted only if the main one is idle and the settings ask for just what this
  // one runs. `backend` is the one used in the end: a reply that fell back from "vulkan" to "cpu"
  // is not promoted while the settings still say "vulkan".
  if (!reply_err && busy.empty() && selected().ID == reply.ModelID && state.Settings.Backend == backend &&
      state.Settings.ContextSize == reply.Config.ContextSize && record->engine) {
    std::shared_ptr<inference::Engine> former = engine;
    engine = record->engine;
    record->engine.reset();
    ready = true;
    loadedModel = reply.ModelID;
    loadedBackend = backend;
    // The context asked for, which the settings are compared with: the engine may report
    // less when the server caps a slot at the model's training context.
    loadedContext = reply.Config.ContextSize;
    // Takes over the side engine's last reading, since the old one describes the engine being
    // replaced.
    memory = record->memory;
    memoryUpdated = record->memoryUpdated;
    contextHistory.stop();
    contextDraft.stop();
    // Stopped in a background task, so that the controller does not wait for the old engine to
    // end.
    go([former] { (void)former->Stop(); });
    promoted = true;
  }
  if (chat_id == state.Settings.ActiveChat) focusComposer = true;
  // This covers a stopped reply as well, since a cancel also arrives as `reply_err`.
  if (reply_err || compact_err) stagedReady.erase(chat_id);
  save();
  return promoted;
}

// Acts on the chat being shown. A running reply is only signalled here; its final status is set
// once the task has ended. A waiting chat has no task left to signal, so it is closed on the spot.
void desktop::stopCurrentChat() {
  const std::string id = activeChatID();
  if (std::shared_ptr<parallelChat> side = parallelFor(id)) {
    stagedReady.erase(id);
    if (side->waiting) {
      side->done = true;
      side->waiting = false;
      side->progress.activity.Waiting.clear();
      side->progress.status = "Stopped before generation";
      save();
    } else if (side->cancel) {
      side->cancel();
      side->progress.status = "Stopping…";
    }
    return;
  }
  if (id == generatingChat) {
    stagedReady.erase(id);
    if (cancel) {
      cancel();
      status = "Stopping…";
    }
    return;
  }
  // A set-up with no reply behind it belongs to no chat, so it can be stopped from whichever one
  // is shown.
  if (busy == "setup" && !pendingReply) stop();
}

// ==== Side-engine memory, notices and waiting chats ====

void desktop::refreshParallelMemory() {
  base::Time now = base::Time::Now();
  for (auto& [id, record] : parallelChats) {
    if (record->done || record->memoryPolling || !record->engine) continue;
    // At most one reading every two seconds for each engine; a zero time means none was taken yet,
    // so the first is due at once.
    if (!record->memoryUpdated.IsZero() && now.Sub(record->memoryUpdated) < std::chrono::seconds(2)) continue;
    if (record->engine->Info().PID == 0) continue;
    record->memoryPolling = true;
    std::shared_ptr<parallelChat> r = record;
    std::shared_ptr<inference::Engine> eng = record->engine;
    // The reading is taken off the controller's thread. The captured pointers keep the record and
    // the engine alive even if the record is erased or its engine promoted meanwhile.
    go([this, r, eng] {
      domain::MemoryInfo m = eng->Memory();
      post([r, eng, m] {
        // Cleared before the early returns, or a dropped reading would end polling for this
        // record.
        r->memoryPolling = false;
        if (r->done) return;
        // The engine may have been started anew during the reading, as in the CPU fallback;
        // figures of the former process are dropped.
        if (m.PID != eng->Info().PID) return;
        r->memory = m;
        r->memoryUpdated = base::Time::Now();
      });
    });
  }
}

// Lists the main engine first, then the running side engines. Finished and waiting records are
// left out, as neither is generating.
std::string desktop::parallelSpilloverNotice() {
  std::vector<std::string> lines;
  if (std::string main = gpuSpilloverText(engine->Info(), memory); !main.empty()) lines.push_back(main);
  for (const auto& [id, record] : parallelChats) {
    if (record->done || record->waiting) continue;
    std::string name = modelByID(record->reply.ModelID).Name;
    // Compares the backend in use with the one asked for. A chat that asked for the CPU from the
    // start gets no notice.
    if (record->backend == "cpu" && record->reply.Backend != "cpu") {
      lines.push_back(name + " on CPU\nGPU load failed; using CPU\nReplies may be much slower");
      continue;
    }
    if (!record->engine) continue;
    if (std::string text = gpuSpilloverText(record->engine->Info(), record->memory); !text.empty()) {
      lines.push_back(name + "\n" + text);
    }
  }
  return base::strings::Join(lines, "\n");
}

// Unlike the notice, this includes chats waiting for memory. The chat's id stands in for the title
// when the chat no longer exists.
std::vector<std::string> desktop::parallelWorkerSummaries() {
  std::vector<std::string> out;
  for (const auto& [id, record] : parallelChats) {
    if (record->done) continue;
    domain::Conversation* chat = chatByID(id);
    std::string text = (chat ? chat->Title : id) + " · " + modelByID(record->reply.ModelID).Name + " · " +
                       upper(record->backend);
    if (record->waiting) {
      text += "\nWaiting for memory";
    } else if (record->engine) {
      if (std::string spill = gpuSpilloverText(record->engine->Info(), record->memory); !spill.empty()) {
        text += "\n" + spill;
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

// Moves the longest-waiting chat to the main engine, and only when neither the main engine nor a
// side engine is at work, so that one model is loaded at a time. Returns whether a chat was
// resumed.
bool desktop::resumeWaitingChat() {
  if (!busy.empty() || parallelCount() > 0) return false;
  std::shared_ptr<parallelChat> chosen;
  for (const auto& [id, record] : parallelChats) {
    if (!record->waiting || record->done) continue;
    if (!chosen || record->started.Before(chosen->started)) chosen = record;
  }
  if (!chosen) return false;
  pendingResponse reply = chosen->reply;
  // The record must go first: while it exists, progress updates and Stop for this chat would go to
  // it and not to the main engine.
  parallelChats.erase(reply.Chat.ID);
  generatingChat = reply.Chat.ID;
  domain::Model model = modelByID(reply.ModelID);
  chatActivity = MessageActivity{};
  chatActivity.ChatID = reply.Chat.ID;
  chatActivity.Index = reply.Assistant;
  chatActivity.LoadingModel = model.Name;
  // With a fitting model already loaded the reply starts at once. Otherwise it is kept in
  // `pendingReply` while the model is prepared.
  if (workerMatches(reply)) {
    startResponse(std::move(reply));
    return true;
  }
  pendingReply = reply;
  prepareRequestedModel(true, reply.Backend, reply.Config.ContextSize, model);
  return true;
}

// Empty unless a GPU engine is known to have left layers on the CPU. The process ids must agree,
// so that a reading from an earlier process is not blamed on this one. With 40 layers and 30 on
// the GPU it reports 10.
std::string gpuSpilloverText(const domain::EngineInfo& info, const domain::MemoryInfo& memory) {
  if (!info.Ready || info.Backend == "cpu" || info.PID == 0 || info.PID != memory.PID || !memory.OffloadKnown) {
    return "";
  }
  if (memory.TotalLayers <= 0 || memory.GPULayers < 0 || memory.GPULayers >= memory.TotalLayers) return "";
  return std::to_string(memory.TotalLayers - memory.GPULayers) + " layers on CPU\nReplies may be much slower";
}

}  // namespace murlo::app
