// Test helpers: a scenario for the fake llama-server (the file the Engine is given as its
// model) and what the fake recorded of its command line and requests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/os/files.h"
#include "internal/inference/engine.h"
#include "testing/temp_dir.h"

namespace murlo::inference::testing {

inline const std::string kFakeServer = FAKE_LLAMA_SERVER;

// One recorded request of the fake.
struct Recorded {
  std::string Method, Path, Authorization, Connection, Body;
};

class FakeScenario {
 public:
  // `scenario` is a JSON object of the fake's knobs (see testing/fake_llama_server/main.cpp);
  // the files it records into are added here.
  explicit FakeScenario(std::string_view scenario = "{}", std::string_view name = "model") {
    auto value = base::json::Value::Parse(scenario);
    EXPECT_TRUE(value.Ok()) << scenario;
    base::json::Value v = value.Ok() ? *value : base::json::Value::MakeObject();
    args_ = dir_.Join(std::string(name) + ".args");
    requests_ = dir_.Join(std::string(name) + ".requests");
    key_ = dir_.Join(std::string(name) + ".key");
    v["args_file"] = args_;
    v["key_file"] = key_;
    v["requests_file"] = requests_;
    model_ = dir_.Join(std::string(name) + ".gguf");
    EXPECT_TRUE(base::os::WriteFileAtomic(model_, *v.Marshal()).Ok());
  }

  const std::string& Model() const { return model_; }
  const testing_support::TempDir& Dir() const { return dir_; }

  // The command line of the last start, without the program.
  std::vector<std::string> Args() const {
    std::vector<std::string> out;
    std::string text = base::os::ReadFile(args_).ValueOr("");
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(text.substr(start, nl - start));
    }
    return out;
  }

  // The API key the fake accepted at its last start.
  std::string Key() const { return base::os::ReadFile(key_).ValueOr(""); }

  // Every request the fake answered, in order, optionally only those of one path.
  std::vector<Recorded> Requests(std::string_view path = "") const {
    std::vector<Recorded> out;
    std::string text = base::os::ReadFile(requests_).ValueOr("");
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto v = base::json::Value::Parse(std::string_view(text).substr(start, nl - start));
      if (!v.Ok()) continue;
      Recorded r{(*v)["method"].AsString(), (*v)["path"].AsString(), (*v)["authorization"].AsString(),
                 (*v)["connection"].AsString(), (*v)["body"].AsString()};
      if (path.empty() || r.Path == path) out.push_back(std::move(r));
    }
    return out;
  }

 private:
  testing_support::TempDir dir_;
  std::string model_, args_, requests_, key_;
};

// Starts `engine` on the fake with the scenario as its model, logs under the scenario's folder.
// Wine fails a process start now and then before the program ran ("fork/exec …: Internal
// error."): such a start is tried again, at most three times; any other failure is returned.
inline base::Status StartFake(Engine& engine, const FakeScenario& s, std::string_view model_id = "test-model",
                              int64_t context = 4096, int64_t parallel = 1, std::string_view backend = "cpu") {
  base::Status st;
  for (int attempt = 0; attempt < 3; attempt++) {
    st = engine.StartWithOptions(base::Background(), kFakeServer, s.Model(), model_id, backend, s.Dir().Path(),
                                 context, parallel, "", false);
    if (st.Ok() || st.Err().Text().rfind("start engine: fork/exec ", 0) != 0) break;
  }
  // Said where a test that expected a start shows only that it failed.
  if (!st.Ok()) std::fprintf(stderr, "fake server start: %s\n", st.Err().Text().c_str());
  return st;
}

}  // namespace murlo::inference::testing
