// The context meter's key of a model input.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "internal/app/desktop.h"

namespace murlo::app {
namespace {

domain::Message keyMessage(std::string role, std::string content, std::string reasoning = "",
                           std::vector<std::string> images = {}) {
  domain::Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  m.Reasoning = std::move(reasoning);
  for (std::string& id : images) {
    domain::Attachment a;
    a.ID = std::move(id);
    m.Images.push_back(std::move(a));
  }
  return m;
}

// Inputs that differ in one thing each have keys of their own: a byte anywhere in a text
// (across the hash's 16-byte blocks and the tail after them), bytes moved from one field to
// the next, a message split in two, an image more, and each part of the engine's identity.
// The same input always has the same key.
TEST(ContextKey, TellsInputsApart) {
  const std::string long_text(70, 'x');
  domain::EngineInfo engine;
  engine.URL = "http://127.0.0.1:8080";
  engine.PID = 42;
  engine.ModelID = "m";
  engine.Backend = "cpu";
  engine.ContextSize = 4096;
  const std::vector<domain::Message> base = {keyMessage("user", "hello"), keyMessage("assistant", long_text)};
  auto changed = [&](auto&& change) {
    std::vector<domain::Message> m = base;
    domain::EngineInfo e = engine;
    change(m, e);
    return contextTokenKey(m, e);
  };
  using msgs = std::vector<domain::Message>;
  std::vector<std::string> keys = {contextTokenKey(base, engine)};
  for (size_t at : {0, 7, 8, 15, 16, 17, 31, 32, 47, 48, 63, 64, 69}) {
    keys.push_back(changed([&](msgs& m, domain::EngineInfo&) { m[1].Content[at] = 'y'; }));
  }
  for (size_t len = 0; len < long_text.size(); len += 5) {
    keys.push_back(changed([&](msgs& m, domain::EngineInfo&) { m[1].Content.resize(len); }));
  }
  keys.push_back(changed([](msgs& m, domain::EngineInfo&) { m[0].Content += '\0'; }));
  keys.push_back(changed([](msgs& m, domain::EngineInfo&) {
    m[0].Content = "hell";
    m[0].Reasoning = "o";
  }));
  keys.push_back(changed([](msgs& m, domain::EngineInfo&) { m[0].Role = "system"; }));
  keys.push_back(changed([](msgs& m, domain::EngineInfo&) {
    m[0].Content = "he";
    m.insert(m.begin() + 1, keyMessage("user", "llo"));
  }));
  keys.push_back(changed([](msgs& m, domain::EngineInfo&) { m[0] = keyMessage("user", "hello", "", {"a"}); }));
  keys.push_back(changed([](msgs& m, domain::EngineInfo&) { m[0] = keyMessage("user", "hello", "", {"a", "b"}); }));
  keys.push_back(changed([](msgs& m, domain::EngineInfo&) { m[0] = keyMessage("user", "hello", "", {"ab"}); }));
  keys.push_back(changed([](msgs& m, domain::EngineInfo&) { m.pop_back(); }));
  keys.push_back(changed([](msgs&, domain::EngineInfo& e) { e.URL = "http://127.0.0.1:8081"; }));
  keys.push_back(changed([](msgs&, domain::EngineInfo& e) { e.PID = 43; }));
  keys.push_back(changed([](msgs&, domain::EngineInfo& e) { e.ModelID = "n"; }));
  keys.push_back(changed([](msgs&, domain::EngineInfo& e) { e.Backend = "gpu"; }));
  keys.push_back(changed([](msgs&, domain::EngineInfo& e) { e.ContextSize = 8192; }));
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
  EXPECT_EQ(changed([](msgs&, domain::EngineInfo&) {}), keys[0]);
  EXPECT_EQ(keys[0].size(), 32u);

  // Random chats, each against a copy of itself and against itself with one byte changed,
  // one byte more or less, or one byte moved across the end of a field.
  std::mt19937 rng(7);
  auto text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>("ab\n\0"[rng() % 4]);
    return s;
  };
  for (int t = 0; t < 2000; ++t) {
    msgs m;
    for (size_t k = 1 + rng() % 3; k > 0; --k) m.push_back(keyMessage("user", text(rng() % 40), text(rng() % 3)));
    const std::string key = contextTokenKey(m, engine);
    ASSERT_EQ(contextTokenKey(msgs(m), engine), key);
    msgs other = m;
    domain::Message& one = other[rng() % other.size()];
    switch (rng() % 4) {
      case 0:
        if (one.Content.empty()) one.Content = "a";
        else one.Content[rng() % one.Content.size()] ^= 1;
        break;
      case 1:
        one.Content += 'a';
        break;
      case 2:
        if (one.Content.empty()) one.Content = "b";
        else one.Content.pop_back();
        break;
      default:
        if (one.Content.empty()) one.Content = "c";
        one.Reasoning.insert(one.Reasoning.begin(), one.Content.back());
        one.Content.pop_back();
        break;
    }
    ASSERT_NE(contextTokenKey(other, engine), key) << t;
  }
}

}  // namespace
}  // namespace murlo::app
