/*
 * Pins the default settings both as values and as JSON text, then decodes partial documents over
 * them to show that absent keys keep their defaults while present ones win, even when empty.
 */
#include "internal/storage/defaults.h"

#include <gtest/gtest.h>

#include "internal/platform/backends.h"

namespace murlo::storage {
namespace {

namespace json = base::json;

TEST(DefaultSettings, Values) {
  domain::Settings want;
  want.SelectedModel = "gemma4-e4b";
  want.Backend = "vulkan";
  want.ContextSize = 8192;
  want.MaxTokens = -1;
  want.SystemPrompt = "You are a helpful assistant. Give clear, concise answers.";
  want.Verbosity = "Standard";
  want.SearXNGURL = "http://127.0.0.1:8888";
  EXPECT_EQ(DefaultSettings(), want);
  // With the literal above, this ties "vulkan" to the front of the list, so reordering the
  // backends fails here.
  EXPECT_EQ(DefaultSettings().Backend, platform::Backends().front());
  // Key names and their order are fixed too: the empty active_chat is written, while the empty
  // LocalModels is left out.
  EXPECT_EQ(*json::Marshal(DefaultSettings()),
            R"({"selected_model":"gemma4-e4b","backend":"vulkan","context_size":8192,)"
            R"("max_tokens":-1,"system_prompt":"You are a helpful assistant. Give clear, concise answers.",)"
            R"("verbosity":"Standard","active_chat":"","searxng_url":"http://127.0.0.1:8888"})");
}

// Stored settings are decoded on top of the defaults.
TEST(DefaultSettings, StoredDocumentsDecodeOverThem) {
  domain::Settings s = DefaultSettings();
  ASSERT_TRUE(json::Unmarshal("{}", s).Ok());
  EXPECT_EQ(s, DefaultSettings());

  s = DefaultSettings();
  ASSERT_TRUE(json::Unmarshal(R"({"system_prompt":"","context_size":4096})", s).Ok());
  EXPECT_EQ(s.SystemPrompt, "");  // the user's empty prompt survives
  EXPECT_EQ(s.Verbosity, "Standard");
  EXPECT_EQ(s.ContextSize, 4096);
  EXPECT_EQ(s.SearXNGURL, "http://127.0.0.1:8888");

  // An empty prompt is written, so it survives the next reload too.
  domain::Settings again = DefaultSettings();
  // If Marshal dropped the empty prompt, decoding over fresh defaults would bring the default one
  // back.
  ASSERT_TRUE(json::Unmarshal(*json::Marshal(s), again).Ok());
  EXPECT_EQ(again, s);
}

}  // namespace
}  // namespace murlo::storage
