// ==== Smoke test ====
#include <chrono>

#include "base/strconv.h"
#include "internal/app/desktop.h"

namespace murlo::app {

// Runs the local path once from end to end: it finds the model, makes sure the engine, model and
// projector files are there, starts the engine, streams one reply to the console and stops the
// engine. Each step returns its error at once, so the conversation is added to the state and saved
// only after a reply with content and a successful stop.
base::Status smokeTest(desktop& d, const std::string& model_id, const consoleWriter& out) {
  domain::Model model;
  for (const domain::Model& m : d.catalog) {
    if (m.ID == model_id) {
      model = m;
      break;
    }
  }
  // No match leaves the model default-made, so an empty ID marks an unknown one.
  if (model.ID.empty()) return base::Error("unknown model " + base::strconv::Quote(model_id));

  // One ten-minute limit spans the downloads, the start and the reply together; it does not begin
  // anew for each step.
  base::Cancelable token = base::WithTimeout(d.ctx, std::chrono::seconds(600));
  // Cancels the token on every way out, including the early returns inside the macros.
  struct cancelAtEnd {
    base::CancelFunc cancel;
    ~cancelAtEnd() { cancel(); }
  } ends{token.cancel};

  download::ProgressFunc printer = consoleProgress(out);
  const domain::Settings& s = d.state.Settings;
  const std::string backend = s.Backend;
  BASE_ASSIGN(std::string server, d.engineInstaller.EnsureEngine(token.ctx, backend, printer));
  BASE_ASSIGN(std::string model_path, d.modelInstaller.EnsureModel(token.ctx, model, printer));
  BASE_ASSIGN(std::string projector, d.modelInstaller.EnsureProjector(token.ctx, model, printer));
  std::vector<std::string> projectors;
  if (!projector.empty()) projectors.push_back(projector);
  BASE_TRY(d.engine->Start(token.ctx, server, model_path, model.ID, backend, d.dataDir(), s.ContextSize, projectors));
  d.ready = true;
  d.loadedModel = model.ID;
  d.loadedBackend = backend;
  d.state.Settings.SelectedModel = model.ID;

  domain::Conversation chat = domain::NewConversation(model.ID);
  chat.Title = "First local response";
  domain::Message question;
  question.Role = "user";
  question.Content = "Say hello and introduce yourself in one short sentence.";
  chat.Messages.push_back(std::move(question));

  out("\nStreaming a real local response:\n");
  domain::Message reply;
  reply.Role = "assistant";
  BASE_TRY(d.engine->ChatStream(
      token.ctx, chat.Messages, 1024,
      [&](inference::Delta delta) {
        out(delta.Content);
        reply.Content += delta.Content;
        if (!delta.Reasoning.empty()) reply.AppendReasoning(delta.Reasoning);
        if (delta.ReasoningDone) reply.CompleteThinking(delta.ReasoningSeconds);
        if (delta.Stats) reply.Stats = delta.Stats;
      },
      0.2));
  // Reasoning is collected apart from the content, so a reply that only reasoned fails here too.
  if (reply.Content.empty()) return base::Error("model returned no content");
  BASE_TRY(d.engine->Stop());
  d.ready = false;
  out("\n\nPASS: download, checksum, engine startup, streamed inference, and shutdown.\n");

  chat.Messages.push_back(std::move(reply));
  // The ID is read before the next line moves the chat away.
  d.state.Settings.ActiveChat = chat.ID;
  d.state.Chats.insert(d.state.Chats.begin(), std::move(chat));
  d.status = "End-to-end test passed · " + d.loadedBackend;
  return d.store.Save(d.state);
}

}  // namespace murlo::app
