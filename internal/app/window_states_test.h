// Saved states of the whole window, one per view worth drawing: each fills a fresh data
// folder's state (saved before the program starts on it) and the controller of the run (what
// is not saved: the open page or tab, running work). The snapshot pictures and the live
// window's captures are drawn from these same states.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/png/png.h"
#include "base/sha256.h"
#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"

namespace murlo::app::testing {

// A fixed moment, so that nothing in a picture depends on the day the test runs.
inline base::Time fixtureTime() { return *base::Time::ParseRFC3339("2026-03-02T10:00:00Z"); }

inline domain::Conversation& addChat(desktop& d, const std::string& title, std::vector<domain::Message> messages) {
  domain::Conversation c = domain::NewConversation(d.state.Settings.SelectedModel);
  c.Title = title;
  c.Updated = fixtureTime();
  c.Messages = std::move(messages);
  d.state.Chats.insert(d.state.Chats.begin(), c);
  return d.state.Chats.front();
}

inline domain::Message message(const std::string& role, const std::string& content) {
  domain::Message m;
  m.Role = role;
  m.Content = content;
  m.CreatedAt = fixtureTime();
  return m;
}

// A small picture: a diagonal gradient of the given hue, as a PNG attachment.
inline domain::Attachment picture(const std::string& name, uint8_t r, uint8_t g, uint8_t b) {
  const int w = 48, h = 36;
  std::vector<uint8_t> px;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int k = (x + y) * 255 / (w + h);
      px.insert(px.end(), {static_cast<uint8_t>(r * k / 255), static_cast<uint8_t>(g * k / 255),
                           static_cast<uint8_t>(b * k / 255), 255});
    }
  std::vector<uint8_t> png = *base::png::Encode(base::Image::FromRGBA(w, h, px));
  domain::Attachment a;
  a.ID = base::SHA256Hex(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  a.Name = name;
  a.MIME = "image/png";
  a.Width = w;
  a.Height = h;
  a.Data = std::make_shared<const std::vector<uint8_t>>(std::move(png));
  return a;
}

// A downloaded local model (its file in the data folder), selected.
inline void selectLocalModel(desktop& d, bool images) {
  domain::Model m;
  m.ID = "local-00000000000000000000000a";
  m.Name = images ? "Vision Chat 4B" : "Tiny Chat 1B";
  m.LocalPath = d.dataDir() + "/imported/tiny.gguf";
  std::string bytes = ggufBytes();
  ASSERT_TRUE(base::os::MkdirAll(d.dataDir() + "/imported", 0700).Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(m.LocalPath, bytes).Ok());
  m.Size = static_cast<int64_t>(bytes.size());
  m.MaxContext = 32768;
  if (images) {
    m.Projector = domain::ModelFile{"tiny-mmproj.gguf", base::SHA256Hex(bytes), static_cast<int64_t>(bytes.size())};
    std::string at = m.ProjectorPath(d.dataDir());
    ASSERT_TRUE(base::os::MkdirAll(base::filepath::Dir(at), 0700).Ok());
    ASSERT_TRUE(base::os::WriteFileAtomic(at, bytes).Ok());
  }
  d.state.Settings.LocalModels.push_back(m);
  d.state.Settings.SelectedModel = m.ID;
}

// A sidebar worth looking at: a project with a chat, a pinned chat and two others.
inline void someChats(desktop& d) {
  domain::Project p;
  p.ID = "0000000000000000000000b1";
  p.Name = "Garden";
  d.state.Projects.push_back(p);
  addChat(d, "Tomato seedlings", {message("user", "When to plant?")}).ProjectID = p.ID;
  addChat(d, "Weekly groceries", {message("user", "Milk, eggs")});
  addChat(d, "Trip to Lisbon", {message("user", "Three days")}).Pinned = true;
  addChat(d, "Rust lifetimes", {message("user", "Explain 'a")});
}

// A short chat with a downloaded model, open.
inline void quickQuestion(desktop& d) {
  selectLocalModel(d, false);
  d.state.Settings.ActiveChat = addChat(d, "Quick question", {message("user", "Hi")}).ID;
}

inline constexpr const char* kReply =
    "Here is a short plan.\n\n"
    "1. Measure the room\n2. Pick the paint\n3. Tape the edges\n\n"
    "```python\ndef area(w, h):\n    return w * h  # square metres\n```\n\n"
    "| Wall | Width | Height |\n|---|--:|--:|\n| North | 4.2 m | 2.5 m |\n| East | 3.1 m | 2.5 m |\n";

// A downloaded local model beside the selected one.
inline domain::Model secondLocalModel(desktop& d) {
  domain::Model m;
  m.ID = "local-00000000000000000000000c";
  m.Name = "Second Chat 3B";
  m.LocalPath = d.dataDir() + "/imported/second.gguf";
  std::string bytes = ggufBytes(16384);
  EXPECT_TRUE(base::os::WriteFileAtomic(m.LocalPath, bytes).Ok());
  m.Size = static_cast<int64_t>(bytes.size());
  m.MaxContext = 16384;
  d.state.Settings.LocalModels.push_back(m);
  return m;
}

// A measured capacity case of the given models; memory figures as the server reported them.
inline domain::CapacityCase capacityCase(std::vector<std::string> ids, int64_t context, int64_t parallel,
                                         double slowest, int64_t ram, int64_t gpu) {
  domain::CapacityCase c;
  c.ModelIDs = std::move(ids);
  c.ContextSize = context;
  c.Parallel = parallel;
  c.Status = slowest > 0 ? "passed" : "failed";
  c.TotalTPS = slowest * static_cast<double>(parallel) * 1.3;
  c.SlowestTPS = slowest;
  c.P95FirstTokenSeconds = 0.25 * static_cast<double>(parallel);
  c.P95Seconds = 4 + static_cast<double>(parallel);
  c.PeakResidentBytes = ram;
  c.PeakResidentKnown = true;
  for (const std::string& id : c.ModelIDs) {
    domain::MemoryInfo m;
    m.Buffers = {{"Vulkan0", "model", gpu, false}};
    c.Memory.push_back({id, m});
  }
  return c;
}

// The stored capacity test of the models, as the controller saves it when a run starts.
inline domain::CapacityResult& storeCapacityResult(desktop& d, const std::vector<domain::Model>& models,
                                                   bool together) {
  domain::CapacityOptions& o = d.capacityOptions();
  o.ModelIDs.clear();
  for (const domain::Model& m : models) o.ModelIDs.push_back(m.ID);
  o.Together = together;
  o.Contexts = {4096, 8192};
  domain::CapacityResult r;
  r.Options = o;
  r.Backend = "vulkan";
  r.EngineVersion = "b11669";
  r.Models = models;
  r.StartedAt = fixtureTime().Unix();
  d.state.Settings.CapacityBenchmark = r;
  return *d.state.Settings.CapacityBenchmark;
}

// The Models page on a tab, with the machine's memory fixed so that no picture depends on
// the computer that draws it.
inline void openModelsTab(desktop& d, const std::string& tab) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  d.modelsOpen = true;
  d.modelsTab = tab;
  d.hardwareChecked = true;
  d.hardwareBackend = d.state.Settings.Backend;
  d.hardware.SystemTotal = 32 * kGiB;
  d.hardware.SystemAvailable = 20 * kGiB;
  d.hardware.Devices = {{.ID = "Vulkan0", .Name = "Test GPU", .TotalBytes = 5 * kGiB}};
}

struct windowCase {
  const char* name;
  // Fills the saved state (it is saved afterwards); may be empty.
  std::function<void(desktop&)> state;
  // Changes the controller of the run (what is not saved: open pages and menus); may be empty.
  std::function<void(desktop&)> live;
  // Checks the state saved in the data folder after the picture was drawn; may be empty.
  std::function<void(desktop&)> kept = nullptr;
};

// Saves the case's state into the data folder `dir`, as an earlier run of the program left it.
inline void SaveWindowState(const std::string& dir, const windowCase& c) {
  if (!c.state) return;
  std::unique_ptr<desktop> d = *newDesktop(dir);
  c.state(*d);
  d->save();
  d->shutdown();
}

// Runs the case's check of the state that the run left in `dir`.
inline void CheckKeptState(const std::string& dir, const windowCase& c) {
  if (!c.kept) return;
  std::unique_ptr<desktop> d = *newDesktop(dir);
  c.kept(*d);
  d->shutdown();
}

// The views of the window from its saved states: first start, chats, the composer, the model
// picker, the Models page and its tabs, the settings page and the update banner.
inline std::vector<windowCase> SavedStateWindows() {
  return std::vector<windowCase>{
      {"first_start", nullptr, nullptr},
      // The first start's ways on: the picker names the model's state and leads to the Models
      // page, and a question sent before any download says why it did not go.
      {"first_start_picker_open", nullptr, [](desktop& d) { d.modelMenuOpen = true; }},
      {"first_start_send_refused", nullptr,
       [](desktop& d) {
         d.draft = "What can you do?";
         d.send();
       }},
      {"sidebar_collapsed",
       [](desktop& d) {
         d.state.Settings.SidebarCollapsed = true;
         domain::Conversation& chat =
             addChat(d, "Packing list", {message("user", "What should I pack?"), message("assistant", "A rain jacket.")});
         d.state.Settings.ActiveChat = chat.ID;
       },
       nullptr},
      {"chat_reply",
       [](desktop& d) {
         someChats(d);
         domain::Message reply = message("assistant", kReply);
         reply.AppendReasoning("The user wants to paint a room; list the steps and the wall sizes.");
         reply.CompleteThinking(3.2);
         domain::WebSource src{"How much paint do I need?", "https://example.com/paint", "One litre covers about 10 m².",
                               true, ""};
         domain::ToolActivity tool{"web-1-0", "web_search", "", "completed", "", {src}};
         reply.RecordToolActivity(tool);
         reply.Sources = {src};
         reply.DurationSeconds = 8.5;
         domain::Conversation& chat =
             addChat(d, "Painting the bedroom", {message("user", "How do I paint my bedroom?"), reply});
         d.state.Settings.ActiveChat = chat.ID;
       },
       nullptr},
      {"composer_images_staged",
       [](desktop& d) {
         selectLocalModel(d, true);
         domain::Conversation& chat = addChat(d, "Holiday photos", {message("user", "Sort these"), message("assistant", "Done.")});
         d.state.Settings.ActiveChat = chat.ID;
         // The composer's content, kept as the chat's draft when the state is saved.
         d.draft = "Which one is sharper?";
         d.images = {picture("beach.png", 240, 180, 60), picture("forest.png", 60, 200, 90)};
         for (const char* text : {"Then crop the best one", "And make it black and white"}) {
           domain::StagedMessage m;
           m.ID = std::string(26 - std::string(text).size() % 10, 'A') + std::string(std::string(text).size() % 10, 'B');
           m.Text = text;
           m.CreatedAt = fixtureTime();
           d.state.Staged[chat.ID].push_back(m);
         }
       },
       nullptr},
      {"model_picker_open",
       quickQuestion,
       [](desktop& d) { d.modelMenuOpen = true; }},
      {"models_page",
       [](desktop& d) {
         selectLocalModel(d, false);
         // An imported model whose file was deleted while it stays listed.
         domain::Model gone;
         gone.ID = "local-00000000000000000000000b";
         gone.Name = "Deleted finetune";
         gone.LocalPath = d.dataDir() + "/imported/gone.gguf";
         gone.Size = 4'000'000'000;
         d.state.Settings.LocalModels.push_back(gone);
       },
       [](desktop& d) {
         d.modelsOpen = true;
         d.downloads.queue = {d.catalog.at(1)};
         d.downloads.failure = "Model download interrupted: connection reset";
       }},
      // The planner against a 5 GiB graphics card, then against 32 GiB of system memory.
      {"models_planner_over_budget", [](desktop& d) { d.state.Settings.Backend = "vulkan"; },
       [](desktop& d) { openModelsTab(d, "Memory planner"); }},
      {"models_planner_within_budget", [](desktop& d) { d.state.Settings.Backend = "cpu"; },
       [](desktop& d) { openModelsTab(d, "Memory planner"); }},
      {"models_ifbench", nullptr, [](desktop& d) { openModelsTab(d, "IFBench"); }},
      // The settings page over a chat, with settings of the user's own.
      {"settings",
       [](desktop& d) {
         quickQuestion(d);
         d.state.Settings.SystemPrompt = "Answer in one short paragraph.";
         d.state.Settings.IdleUnloadMinutes = 15;
         d.state.Settings.WebSearchEnabled = true;
         d.state.Settings.SearXNGURL = "http://127.0.0.1:8888";
       },
       [](desktop& d) { d.settingsOpen = true; }},
      {"update_available",
       quickQuestion,
       [](desktop& d) {
         d.updates.release = updates::Release{"2.0.0", "Faster replies.", nullptr};
         d.updates.status = "Murlo 2.0.0 is available.";
       }},
      {"update_installing",
       quickQuestion,
       [](desktop& d) {
         d.updates.release = updates::Release{"2.0.0", "Faster replies.", nullptr};
         d.updates.downloading = true;
         d.updates.progress = 0.426f;
         d.updates.status = "Downloading Murlo 2.0.0…";
       }},
  };
}

// The capacity test on the Benchmark tab: running with a thousand rows, and failed half-way.
inline std::vector<windowCase> CapacityWindows() {
  auto benchmarkTab = [](desktop& d) {
    d.modelsOpen = true;
    d.modelsTab = "Benchmark";
  };
  return std::vector<windowCase>{
      // A long run in progress: its thousand measured rows stream into the table under the
      // pinned progress.
      {"capacity_running",
       [](desktop& d) {
         selectLocalModel(d, false);
         domain::Model tiny = d.state.Settings.LocalModels.front();
         domain::CapacityResult& r = storeCapacityResult(d, {tiny}, false);
         r.Options.SearchMode = "full";
         r.Options.MaxParallel = 64;
         r.Options.Contexts = {2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 1048576,
                               1500, 3000, 6000, 12000, 24000, 48000};
         for (int64_t i = 0; i < 1000; i++)
           r.Cases.push_back(capacityCase({tiny.ID}, r.Options.Contexts[static_cast<size_t>(i / 64)], 1 + i % 64,
                                          60.0 / static_cast<double>(1 + i % 64), 900'000'000 + i * 1'000'000,
                                          700'000'000));
         // The first rows shown: a reading of nothing, and one larger than any machine.
         r.Cases[640].PeakResidentBytes = 0;
         r.Cases[640].Memory[0].Memory.Buffers[0].Bytes = 0;
         r.Cases[641].PeakResidentBytes = std::numeric_limits<int64_t>::max();
         r.Cases[641].Memory[0].Memory.Buffers[0].Bytes = std::numeric_limits<int64_t>::max();
       },
       [benchmarkTab](desktop& d) {
         benchmarkTab(d);
         d.busy = "benchmark";
         d.capacityRunning = true;
         d.benchmarkStatus = "Preparing capacity tests…";
         d.capacityProgress.Index = 1001;
         d.capacityProgress.Stage = "Round 1 of 1";
         d.capacityProgress.Case = capacityCase({d.state.Settings.SelectedModel}, 48000, 41, 0, 0, 0);
       },
       [](desktop& d) {
         const std::optional<domain::CapacityResult>& r = d.state.Settings.CapacityBenchmark;
         ASSERT_TRUE(r.has_value());
         ASSERT_EQ(r->Cases.size(), 1000u);
         EXPECT_EQ(r->Cases[641].PeakResidentBytes, std::numeric_limits<int64_t>::max());
         EXPECT_EQ(r->Options.MaxParallel, 64);
       }},
      // A run that failed half-way, with memory readings of nothing and of more than any
      // machine has: the reason under the progress, then the form to try again.
      {"capacity_failed",
       [](desktop& d) {
         selectLocalModel(d, false);
         domain::Model tiny = d.state.Settings.LocalModels.front();
         domain::Model second = secondLocalModel(d);
         domain::CapacityResult& r = storeCapacityResult(d, {tiny, second}, true);
         const int64_t huge = std::numeric_limits<int64_t>::max();
         r.Cases = {capacityCase({tiny.ID}, 4096, 1, 48.5, 0, 0), capacityCase({tiny.ID}, 4096, 2, 31.0, huge, huge),
                    capacityCase({second.ID}, 4096, 1, 3.5, 1'600'000'000, 1'200'000'000),
                    capacityCase({tiny.ID, second.ID}, 4096, 1, 0, 2'900'000'000, huge)};
         r.Cases.back().Error = "llama-server exited with status 1";
       },
       [benchmarkTab](desktop& d) {
         benchmarkTab(d);
         d.benchmarkStatus = "Capacity test failed: llama-server exited with status 1 while loading Second Chat 3B";
       },
       [](desktop& d) {
         const std::optional<domain::CapacityResult>& r = d.state.Settings.CapacityBenchmark;
         ASSERT_TRUE(r.has_value());
         ASSERT_EQ(r->Cases.size(), 4u);
         EXPECT_EQ(r->Cases[3].Error, "llama-server exited with status 1");
         EXPECT_EQ(r->Options.ModelIDs, d.state.Settings.CapacityOptions->ModelIDs);
         EXPECT_EQ(r->Options.ModelIDs.size(), 2u);
       }},
  };
}

}  // namespace murlo::app::testing
