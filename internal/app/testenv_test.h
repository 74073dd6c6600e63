// Test helpers of the controller: a loopback host that publishes an engine build (the fake
// llama-server) and model files, controllers made on fresh data folders
// with their installers pointed at that host, local models whose fake-server scenario lies
// beside their file, and a main-thread loop that drains the event queue until a condition
// holds.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/random.h"
#include "base/sha256.h"
#include "internal/app/desktop.h"
#include "internal/inference/host_platform.h"
#include "testing/archive/archive_writer.h"
#include "testing/filehost/filehost.h"
#include "testing/gguf/gguf_writer.h"
#include "testing/temp_dir.h"

namespace murlo::app::testing {

// The engine build of the tests: the fake llama-server itself, which takes the scenario
// "<model>.json" beside a model file that has one.
inline std::string engineProgram() {
  base::Result<std::string> bytes = base::os::ReadFile(FAKE_LLAMA_SERVER);
  EXPECT_TRUE(bytes.Ok()) << FAKE_LLAMA_SERVER;
  return bytes.ValueOr("");
}

// Where the engine archives hold the server.
inline std::string engineEntry() { return "build/bin/llama-server" + std::string(inference::ExecutableSuffix()); }

// A GGUF file with a trained context length.
inline std::string ggufBytes(int64_t context = 32768) {
  return testing_support::GGUFWriter().String("general.architecture", "llama").U64("llama.context_length", context).Bytes();
}

// What every controller of a test binary shares: the host and what it publishes.
class Environment {
 public:
  static Environment& Get() {
    static Environment* env = new Environment();
    return *env;
  }

  testing_support::FileHost host;
  inference::AssetTable engines;

  // A catalogue model served by the host: a GGUF file of `size_pad` extra bytes, optionally
  // with a projector.
  domain::Model Publish(const std::string& id, bool projector = false, size_t size_pad = 0) {
    domain::Model m;
    m.ID = id;
    m.Name = "Model " + id;
    m.Repo = "test/" + id;
    m.Revision = "r1";
    m.Filename = id + ".gguf";
    std::string bytes = ggufBytes() + std::string(size_pad, 'x');
    m.SHA256 = base::SHA256Hex(bytes);
    m.Size = static_cast<int64_t>(bytes.size());
    m.MaxContext = 32768;
    host.Serve(PathOf(m.URL(host.URL())), bytes);
    if (projector) {
      std::string proj = ggufBytes();
      m.Projector = domain::ModelFile{id + "-mmproj.gguf", base::SHA256Hex(proj), static_cast<int64_t>(proj.size())};
      host.Serve(PathOf(m.FileURL(m.Projector->Filename, host.URL())), proj);
    }
    return m;
  }

  std::string PathOf(const std::string& url) const { return url.substr(host.URL().size()); }

 private:
  // The host serves the archives' bytes; the folder they are written in goes with the
  // constructor, since the environment itself lives as long as the program.
  Environment() {
    testing_support::TempDir root;
    const std::string name = "llama-b11669-bin-ubuntu-x64.tar.gz";
    std::string archive = root.Join(name);
    base::Status s = testing_support::WriteArchive(
        archive, {testing_support::DirEntry("build/"),
                  testing_support::FileEntry(engineEntry(), engineProgram(), 0755)});
    EXPECT_TRUE(s.Ok());
    std::string bytes = base::os::ReadFile(archive).ValueOr("");
    host.Serve("/ggml-org/llama.cpp/releases/download/b11669/" + name, bytes);
    inference::Asset asset{name, base::SHA256Hex(bytes), static_cast<int64_t>(bytes.size())};
    engines["linux/amd64/cpu"] = asset;
    // The GPU build never starts (it is no program at all), so that side engines fall back to
    // the CPU.
    const std::string gpu = "llama-b11669-bin-ubuntu-vulkan-x64.tar.gz";
    std::string gpu_archive = root.Join(gpu);
    EXPECT_TRUE(testing_support::WriteArchive(
                    gpu_archive, {testing_support::FileEntry(engineEntry(), "not a program\n", 0755)})
                    .Ok());
    std::string gpu_bytes = base::os::ReadFile(gpu_archive).ValueOr("");
    host.Serve("/ggml-org/llama.cpp/releases/download/b11669/" + gpu, gpu_bytes);
    engines["linux/amd64/vulkan"] =
        inference::Asset{gpu, base::SHA256Hex(gpu_bytes), static_cast<int64_t>(gpu_bytes.size())};
  }
};

// Points a controller's installers at the test host and picks the CPU backend.
inline void PointAtHost(desktop& d) {
  Environment& env = Environment::Get();
  d.engineInstaller.ReleaseHost = env.host.URL();
  d.engineInstaller.Engines = env.engines;
  d.engineInstaller.Runtimes.clear();
  d.engineInstaller.OS = "linux";
  d.engineInstaller.Arch = "amd64";
  d.modelInstaller.Hub = env.host.URL();
  d.state.Settings.Backend = "cpu";
}

// A controller on a fresh data folder, with the engine installer and the model hub pointed at
// the test host, the CPU backend, and the given catalogue.
class Controller {
 public:
  explicit Controller(std::vector<domain::Model> catalog = {}) {
    base::Result<std::unique_ptr<desktop>> made = newDesktop(dir_.Path(), std::move(catalog));
    EXPECT_TRUE(made.Ok()) << (made.Ok() ? "" : made.Err().Text());
    d = std::move(*made);
    PointAtHost(*d);
  }
  ~Controller() {
    d->shutdown();
    d.reset();
  }

  desktop* operator->() { return d.get(); }
  desktop& operator*() { return *d; }
  const std::string& Dir() const { return dir_.Path(); }
  std::string Join(const std::string& name) const { return dir_.Join(name); }

  // A local (imported) model whose file lies in the data folder, with the fake-server
  // scenario `scenario` beside it; it is added to the settings.
  domain::Model AddLocal(const std::string& name, const std::string& scenario = "{}", int64_t context = 32768,
                         bool projector = false) {
    const std::string id = "local-" + base::RandomHex(12);
    std::string path = dir_.Join("local/" + name + ".gguf");
    EXPECT_TRUE(base::os::MkdirAll(base::filepath::Dir(path), 0700).Ok());
    EXPECT_TRUE(base::os::WriteFileAtomic(path, ggufBytes(context)).Ok());
    EXPECT_TRUE(base::os::WriteFileAtomic(path + ".json", scenario).Ok());
    domain::Model m;
    m.ID = id;
    m.Name = name;
    m.LocalPath = path;
    m.Size = static_cast<int64_t>(ggufBytes(context).size());
    m.MaxContext = context;
    if (projector) {
      std::string proj = ggufBytes();
      m.Projector = domain::ModelFile{id + "-mmproj.gguf", base::SHA256Hex(proj), static_cast<int64_t>(proj.size())};
      std::string at = m.ProjectorPath(dir_.Path());
      EXPECT_TRUE(base::os::MkdirAll(base::filepath::Dir(at), 0700).Ok());
      EXPECT_TRUE(base::os::WriteFileAtomic(at, proj).Ok());
    }
    d->state.Settings.LocalModels.push_back(m);
    d->readCacheProfile(m);
    return m;
  }

  // Rewrites a local model's scenario (read by the next server start).
  void SetScenario(const domain::Model& m, const std::string& scenario) {
    EXPECT_TRUE(base::os::WriteFileAtomic(m.LocalPath + ".json", scenario).Ok());
  }

  // Drains the event queue as the main thread does until `done` holds, and says so. It never
  // gives up: however loaded the machine, the event comes; one that never comes is a hang,
  // which the test runner's time-out reports with the test's name.
  template <class Pred>
  bool Until(Pred done) {
    for (;;) {
      d->drain();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Drains for a while without a condition (to show that nothing more happens).
  void Settle(std::chrono::milliseconds d_ = std::chrono::milliseconds(50)) {
    auto end = std::chrono::steady_clock::now() + d_;
    do {
      d->drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
  }

  std::unique_ptr<desktop> d;

 private:
  testing_support::TempDir dir_;
};

// A chat with the given messages (alternating user and assistant, user first), put first. The
// reference is good until the next change of the chat list.
inline domain::Conversation& AddChat(desktop& d, const std::vector<std::string>& texts, const std::string& model) {
  domain::Conversation c = domain::NewConversation(model);
  for (size_t i = 0; i < texts.size(); ++i) {
    domain::Message m;
    m.Role = i % 2 == 0 ? "user" : "assistant";
    m.Content = texts[i];
    c.Messages.push_back(m);
  }
  c.Title = texts.empty() ? "New conversation" : texts[0];
  d.state.Chats.insert(d.state.Chats.begin(), c);
  return d.state.Chats.front();
}

// A catalogue model of ten bytes that is not downloaded.
inline domain::Model CataloguedModel() {
  domain::Model m;
  m.ID = "catalogued";
  m.Name = "Catalogued 4B";
  m.Filename = "catalogued.gguf";
  m.Size = 10;
  return m;
}

// A scripted stream: content pieces, then (with `hang`) a stream that stays open.
inline std::string hangingChat() {
  return R"({"chat":[{"events":[{"data":{"choices":[{"index":0,"delta":{"content":"partial"}}]}}],"hang":true}]})";
}

}  // namespace murlo::app::testing
