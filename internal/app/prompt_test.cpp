// The system prompt, web-search settings and the context meter.
#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "base/strings.h"
#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"
#include "testing/webhost/webhost.h"

namespace murlo::app {
namespace {

using testing::AddChat;
using testing::Controller;

TEST(SystemPrompt, DateParagraphThenTheWebParagraph) {
  // 23:59 at an offset of 3600 seconds, one hour east of UTC. In UTC it is 22:59 on the same day,
  // so thursday.UTC() changes the zone and keeps the date, while two more minutes reach 6 March.
  base::Time thursday = base::Time::Date(2026, 3, 5, 23, 59, 0, 0, 3600);
  // The blank prompt trims to nothing, but its separator stays, which is why the expected text
  // opens with two newlines.
  std::string off = chatSystemPrompt("  ", false, thursday);
  EXPECT_TRUE(off.starts_with("\n\nCurrent local date: 2026-03-05 (Thursday, March 5, 2026). Time zone: ")) << off;
  // Starts after the zone's abbreviation, and the check above stops before it, so the name printed
  // for a bare offset is left open.
  EXPECT_NE(off.find(" (UTC+01:00). This date comes from the app's system clock for this reply."), std::string::npos);
  EXPECT_TRUE(off.ends_with("\n\nWeb tools are disabled for this reply. Do not claim to search or read websites. "
                            "For current news or other changing facts you cannot verify, say you cannot verify the "
                            "latest information. Do not invent current events, dates, or source links."));

  std::string on = chatSystemPrompt(" Be brief. ", true, thursday.UTC());
  EXPECT_TRUE(on.starts_with("Be brief.\n\nCurrent local date: 2026-03-05 (Thursday, March 5, 2026). Time zone: UTC "
                             "(UTC+00:00)."))
      << on;
  // Skips the two newlines that were searched for, leaving just the web paragraph. Its byte and
  // line counts pin the text, so an edit of kWebOn that changes its length has to change the
  // numbers below too.
  std::string web = on.substr(on.rfind("\n\nYou have web_search") + 2);
  EXPECT_EQ(web.size(), 5018u);
  EXPECT_EQ(base::strings::Split(web, "\n").size(), 17u);
  EXPECT_TRUE(web.ends_with("Do not replace the lookup with a statement that you checked earlier."));

  // Midnight changes the prompt.
  EXPECT_NE(chatSystemPrompt("", false, thursday), chatSystemPrompt("", false, thursday.Add(std::chrono::minutes(2))));
}

// One controller passes through a refused address, a working one, a probe cut short and the
// per-chat switch. The steps build on the state left by those before, so their order matters.
TEST(WebSettings, ProbeResultsAndSettingsChanges) {
  testing_support::WebHost searx;
  // Serves two results, which is the number the status text must report.
  searx.Serve("/search", {200, "application/json",
                          R"({"results":[{"url":"https://a.example/","title":"A","content":"x"},)"
                          R"({"url":"https://b.example/","title":"B","content":"y"}]})",
                          {}});
  Controller c;
  c->state.Settings.WebSearchEnabled = true;
  c->state.Settings.SearXNGURL = "ftp://nope";
  c->testWebSearch();
  // The refusal happens before a worker is started, so the outcome can be checked without waiting.
  EXPECT_FALSE(c->webChecking);
  EXPECT_EQ(c->webCheckStatus, "enter a SearXNG HTTP or HTTPS address without credentials or query parameters");

  c->state.Settings.SearXNGURL = searx.URL();
  c->testWebSearch();
  EXPECT_TRUE(c->webChecking);
  // The flag and the status are set in the same posted callback, so waiting for the flag is enough
  // to read the status.
  ASSERT_TRUE(c.Until([&] { return !c->webChecking; }));
  EXPECT_EQ(c->webCheckStatus, "Connected · 2 search results");

  // A settings change drops the result of a probe still running.
  c->testWebSearch();
  c->updateWebSettings();
  EXPECT_FALSE(c->webChecking);
  // The status must still be empty after the dropped probe has had its chance to report; checking
  // right after updateWebSettings would prove nothing about a late callback.
  c.Settle();
  EXPECT_EQ(c->webCheckStatus, "");

  // Search off globally: the per-chat switch does nothing.
  domain::Conversation& chat = AddChat(*c, {"q", "a"}, "m");
  // Without an active chat setChatSearch would go on to create one, and the checks below would
  // look at a different chat.
  c->state.Settings.ActiveChat = chat.ID;
  c->state.Settings.WebSearchEnabled = false;
  c->setChatSearch(false);
  // The call asked for search to be off, so a flag that is still false shows that the call was
  // ignored.
  EXPECT_FALSE(c->active()->SearchDisabled);
  c->state.Settings.WebSearchEnabled = true;
  c->setChatSearch(false);
  EXPECT_TRUE(c->active()->SearchDisabled);
  EXPECT_FALSE(c->stagedRequest().SearchEnabled);
  // Leaving the chat brings back the global switch, which is on; the flag of the chat just left
  // does not carry over.
  c->state.Settings.ActiveChat.clear();
  EXPECT_TRUE(c->stagedRequest().SearchEnabled);
}

// Sends two messages in one chat, the second with search turned off, and reads what the engine was
// sent from the file its scenario names.
TEST(WebSettings, RepliesOfferToolsOnlyWhereSearchIsOn) {
  Controller c;
  testing_support::TempDir rec;
  std::string requests = rec.Join("requests");
  // The JSON object stays open here: the path is appended as an escaped string, and AddLocal gets
  // the closing brace.
  std::string scenario = R"({"requests_file":)";
  base::json::AppendString(scenario, requests);  // a Windows path holds backslashes
  domain::Model m = c.AddLocal("eta", scenario + "}");
  c->state.Settings.SelectedModel = m.ID;
  c->state.Settings.WebSearchEnabled = true;
  c->draft = "look it up";
  c->send();
  // The reply has to be over before the switch is used, because setChatSearch does nothing while
  // canSelectModel() is false.
  ASSERT_TRUE(c.Until([&] { return c->busy.empty() && !c->generatingChat.size(); }));
  c->setChatSearch(false);
  c->draft = "no lookups";
  c->send();
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  // The chat requests of the two replies (the warm-up asks with "hi").
  std::vector<std::string> chats;
  // The text outlives the loop: Split's views point into it.
  std::string text = base::os::ReadFile(requests).ValueOr("");
  for (std::string_view line : base::strings::Split(text, "\n")) {
    // This text picks out both replies: the first request has it as its question and the second
    // carries it as history, hence the two matches expected below.
    if (base::strings::Contains(line, "\"path\":\"/v1/chat/completions\"") &&
        base::strings::Contains(line, "look it up")) {
      chats.push_back(std::string(line));
    }
  }
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_TRUE(base::strings::Contains(chats[0], "web_search"));
  EXPECT_TRUE(base::strings::Contains(chats[0], "You have web_search and web_fetch tools"));
  EXPECT_TRUE(base::strings::Contains(chats[1], "no lookups"));
  // Looks at the whole request, so neither the tool list nor the system prompt may name the tool.
  EXPECT_FALSE(base::strings::Contains(chats[1], "web_search"));
  EXPECT_TRUE(base::strings::Contains(chats[1], "Web tools are disabled for this reply."));
}

TEST(ContextMeter, EstimatesCorrectedByTheLastExactCount) {
  Controller c;
  domain::Conversation& chat = AddChat(*c, {"question", "answer"}, "m");
  c->state.Settings.ActiveChat = chat.ID;
  components::ContextUsage history = c->contextMeter(false);
  EXPECT_EQ(history.Capacity, 8192);
  EXPECT_FALSE(history.Exact);
  const int64_t estimate = history.Tokens;

  // An exact count 100 below the estimate carries its correction into the draft figure.
  c->contextHistory.record(estimate - 100, true);
  EXPECT_EQ(c->contextMeter(false), (components::ContextUsage{estimate - 100, 8192, true, false}));
  c->draft = "hello";
  components::ContextUsage typed = c->contextMeter(false);
  // Taking away the corrected history leaves the draft's own share. If the correction were lost,
  // the share would come out 100 too high.
  const int64_t share = typed.Tokens - (estimate - 100);
  EXPECT_GT(share, 0);
  // The history was counted but the draft is estimated, so their sum is not exact.
  EXPECT_FALSE(typed.Exact);
  std::string key = c->contextDraft.key;
  // The draft is trimmed before it is keyed, so blanks around it change neither the figure nor the
  // key.
  c->draft = "  hello \n";
  EXPECT_EQ(c->contextMeter(false).Tokens, typed.Tokens);
  EXPECT_EQ(c->contextDraft.key, key);

  // One image adds 1024 to the draft's estimate.
  domain::Attachment image;
  image.ID = "pic";
  // A single byte of data is enough for the image to count as 1024 tokens.
  image.Data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1});
  c->images = {image};
  EXPECT_EQ(c->contextMeter(false).Tokens, typed.Tokens + 1024);
  // Both parts of the draft have to go, or the next figure would include them and not equal the
  // bare estimate.
  c->images.clear();
  c->draft.clear();

  // Another context size is another input: the history counter starts over.
  c->state.Settings.ContextSize = 4096;
  components::ContextUsage other = c->contextMeter(false);
  // The plain estimate is back: the correction of -100 belonged to the input with the old size and
  // must not be applied to this one.
  EXPECT_EQ(other, (components::ContextUsage{estimate, 4096, false, false}));

  // While the main engine generates this chat the live figures are shown.
  c->busy = "chat";
  c->generatingChat = chat.ID;
  c->loadedContext = 2048;
  c->liveContextTokens = 777;
  c->liveContextExact = true;
  c->chatActivity.Compacting = true;
  EXPECT_EQ(c->contextMeter(true), (components::ContextUsage{777, 2048, true, true}));
}

// The meter keeps its figures between frames; every change of what the model would read
// must give the figures a fresh computation gives, never the kept ones.
TEST(ContextMeter, KeptFiguresFollowEveryChangeOfTheInput) {
  // One case: before shapes the chat ahead of the first metering and may be left out, and apply
  // makes the change the kept figures have to notice.
  struct change {
    const char* name;
    std::function<void(desktop&, domain::Conversation&)> apply;
    std::function<void(desktop&, domain::Conversation&)> before;  // the chat as the kept figures saw it
  };
  domain::Attachment image;
  image.ID = "pic";
  image.Data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1});
  const std::vector<change> changes = {
      {"same-length edit of an early message", [](desktop&, domain::Conversation& c) { c.Messages[0].Content[0] = 'Q'; }},
      {"streamed text on the last message", [](desktop&, domain::Conversation& c) { c.Messages.back().Content += " more"; }},
      {"reasoning", [](desktop&, domain::Conversation& c) { c.Messages.back().Reasoning = "thinking"; }},
      {"role", [](desktop&, domain::Conversation& c) { c.Messages[2].Role = "assistant"; }},
      {"an image", [&](desktop&, domain::Conversation& c) { c.Messages[0].Images = {image}; }},
      {"a message added", [](desktop&, domain::Conversation& c) { c.Messages.push_back(c.Messages[0]); }},
      {"a summary checkpoint", [](desktop&, domain::Conversation& c) { c.Context = domain::ContextCheckpoint{"earlier", 2}; }},
      {"an edit cuts the chat", [](desktop& d, domain::Conversation&) { d.editingMessage = 2; }},
      {"the system prompt", [](desktop& d, domain::Conversation&) { d.state.Settings.SystemPrompt = "Be brief."; }},
      {"the model", [](desktop& d, domain::Conversation&) { d.state.Settings.SelectedModel = "other"; }},
      {"the context size", [](desktop& d, domain::Conversation&) { d.state.Settings.ContextSize = 4096; }},
      {"another chat", [](desktop& d, domain::Conversation&) {
         domain::Conversation& other = AddChat(d, {"a different question"}, "m");
         d.state.Settings.ActiveChat = other.ID;
       }},
      // Text that only grows or changes moves the kept estimate by its own share.
      {"text of two messages", [](desktop&, domain::Conversation& c) {
         // One text grows while the other shrinks to a single letter, so the kept estimate has to
         // take a rise and a fall in one step.
         c.Messages[0].Content += " and more";
         c.Messages[3].Content = "a";
       }},
      {"streamed text under a summary checkpoint",
       [](desktop&, domain::Conversation& c) { c.Messages.back().Content += " more"; },
       [](desktop&, domain::Conversation& c) { c.Context = domain::ContextCheckpoint{"earlier", 2}; }},
      {"text of the message a summary heads",
       [](desktop&, domain::Conversation& c) { c.Messages[2].Content += "!"; },
       [](desktop&, domain::Conversation& c) { c.Context = domain::ContextCheckpoint{"earlier", 2}; }},
      {"the last message emptied", [](desktop&, domain::Conversation& c) { c.Messages.back().Content.clear(); }},
      {"an empty message filled", [](desktop&, domain::Conversation& c) { c.Messages[1].Content = "filled"; },
       [](desktop&, domain::Conversation& c) { c.Messages[1].Content.clear(); }},
      {"text streamed while the meter showed live figures", [](desktop& d, domain::Conversation& c) {
         // The meter shows the live 50 while the text grows by three pieces. When the live state
         // is cleared, the kept figures are three pieces behind and must catch up in one go.
         d.busy = "chat";
         d.generatingChat = c.ID;
         d.liveContextTokens = 50;
         for (int i = 0; i < 3; i++) {
           c.Messages.back().Content += " more";
           EXPECT_EQ(d.contextMeter(false).Tokens, 50);
         }
         d.busy.clear();
         d.generatingChat.clear();
         d.liveContextTokens = 0;
       }},
      {"text that ends in half a character, then its rest",
       [](desktop&, domain::Conversation& c) { c.Messages.back().Content += "\xa9 ok"; },
       [](desktop&, domain::Conversation& c) { c.Messages.back().Content += "\xc2"; }},
  };
  // Meters the chat, applies the change, meters again, then repeats the last metering from nothing
  // and compares. In the last case "©" is split into its bytes C2 and A9; counting the two pieces
  // apart and adding them would give one character too many.
  for (const change& ch : changes) {
    SCOPED_TRACE(ch.name);
    Controller c;
    domain::Conversation& chat = AddChat(*c, {"question one", "answer one", "question two", "answer two"}, "m");
    c->state.Settings.ActiveChat = chat.ID;
    c->draft = "a draft";
    // Must run before the first metering, or the kept figures would see this preparation as part
    // of the change.
    if (ch.before) ch.before(*c, chat);
    (void)c->contextMeter(false);
    // Copied, because the next metering replaces the keys in place.
    const std::string before = c->contextHistory.key, draft_before = c->contextDraft.key;
    ch.apply(*c, chat);
    components::ContextUsage kept = c->contextMeter(false);
    const std::string key = c->contextHistory.key, draft_key = c->contextDraft.key;
    const int64_t history = c->contextHistory.tokens;  // the draft's figure hides it
    // The keys are compared as well as the figures, since a change such as the same-length edit
    // can leave the token count as it was.
    EXPECT_NE(key, before);
    EXPECT_NE(draft_key, draft_before);
    // The kept figures and both counters are emptied together; one left filled could feed its old
    // value into the figure that is meant to be fresh.
    c->contextFigure = contextFigures{};
    c->contextHistory = contextCount{};
    c->contextDraft = contextCount{};
    EXPECT_EQ(c->contextMeter(false), kept);
    EXPECT_EQ(c->contextHistory.tokens, history);
    // The key must not depend on the way it was reached: completeResponse compares
    // contextHistory.key with one built directly from the input.
    EXPECT_EQ(c->contextHistory.key, key);
    EXPECT_EQ(c->contextDraft.key, draft_key);
  }
}

// A draft's figures are kept while it stays the same and follow each change of its text or
// images.
TEST(ContextMeter, KeptDraftFiguresFollowTheDraft) {
  Controller c;
  domain::Conversation& chat = AddChat(*c, {"question", "answer"}, "m");
  c->state.Settings.ActiveChat = chat.ID;
  c->draft = "abc";
  const int64_t three = c->contextMeter(false).Tokens;
  // Same length, so the estimate cannot move; whether the meter noticed the new text shows in the
  // key, compared further down.
  c->draft = "abd";
  EXPECT_EQ(c->contextMeter(false).Tokens, three);
  const std::string key = c->contextDraft.key;
  c->draft = "abc";
  (void)c->contextMeter(false);
  EXPECT_NE(c->contextDraft.key, key);
  c->draft = "abcdef";
  // Three more characters add exactly one token wherever the count started, as in a third rounded
  // up: (3 + 2) / 3 is 1 and (6 + 2) / 3 is 2.
  EXPECT_EQ(c->contextMeter(false).Tokens, three + 1);
  domain::Attachment image;
  image.ID = "pic";
  image.Data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1});
  c->images = {image};
  EXPECT_EQ(c->contextMeter(false).Tokens, three + 1 + 1024);
  // A different ID with the same data and the same number of images keeps the figure, so the key
  // has to tell the two drafts apart.
  c->images[0].ID = "other";
  // Still the key made with "pic", because the meter has not run since the ID changed.
  const std::string with_pic = c->contextDraft.key;
  (void)c->contextMeter(false);
  EXPECT_NE(c->contextDraft.key, with_pic);
}

// The draft's estimate is worked out from the kept figures and the draft alone; it must be the
// estimate of the chat's input with the draft as its next message, whatever the chat's shape.
TEST(ContextMeter, TheDraftAddsWhatTheChatWithTheDraftWouldRead) {
  domain::Attachment image;
  image.ID = "pic";
  image.Data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1});
  // A chat to start from; apply is null where the texts alone make the shape.
  struct shape {
    const char* name;
    std::vector<std::string> texts;
    std::function<void(desktop&, domain::Conversation&)> apply;
  };
  const std::vector<shape> shapes = {
      {"a chat ending in a reply", {"question", "answer"}, nullptr},
      {"an empty chat", {}, nullptr},
      {"an empty reply placeholder at the end", {"question", ""}, nullptr},
      {"an empty reply with reasoning at the end", {"question", ""},
       [](desktop&, domain::Conversation& c) { c.Messages[1].Reasoning = "thought first"; }},
      {"a last reply of images only", {"question", ""},
       [&](desktop&, domain::Conversation& c) { c.Messages[1].Images = {image}; }},
      {"a summary covering part of the chat", {"q1", "a1", "q2", "a2"},
       [](desktop&, domain::Conversation& c) { c.Context = domain::ContextCheckpoint{"earlier", 2}; }},
      {"a summary covering the whole chat", {"q1", "a1"},
       [](desktop&, domain::Conversation& c) { c.Context = domain::ContextCheckpoint{"earlier", 2}; }},
      {"a summary whose kept turns are all empty", {"q1", "a1", "", ""},
       [](desktop&, domain::Conversation& c) { c.Context = domain::ContextCheckpoint{"earlier", 2}; }},
      {"an edit that cuts the chat", {"q1", "a1", "q2", "a2"}, [](desktop& d, domain::Conversation&) { d.editingMessage = 2; }},
      {"an edit that cuts the chat where its summary ends", {"q1", "a1", "q2", "a2"},
       [](desktop& d, domain::Conversation& c) {
         // The cut falls exactly where the summary ends, the limit at which the summary still
         // holds.
         c.Context = domain::ContextCheckpoint{"earlier", 2};
         d.editingMessage = 2;
       }},
  };
  struct draft {
    const char* text;
    bool picture;
  };
  // Covers plain text, outer blanks with multi-byte letters, an image without text, and both
  // together.
  const draft drafts[] = {{"a draft", false}, {"  a draft with ünïcödé  ", false}, {"", true}, {"look", true}};
  for (const shape& s : shapes) {
    for (const draft& dr : drafts) {
      SCOPED_TRACE(std::string(s.name) + " / \"" + dr.text + "\"" + (dr.picture ? " + image" : ""));
      // A new controller for each pair, so no kept figure passes from one shape or draft to the
      // next.
      Controller c;
      domain::Conversation& chat = AddChat(*c, s.texts, "m");
      c->state.Settings.ActiveChat = chat.ID;
      if (s.apply) s.apply(*c, chat);
      // Read while the draft is empty, so it is the share of the chat alone.
      const int64_t history = c->contextMeter(false).Tokens;
      c->draft = dr.text;
      c->images.clear();
      if (dr.picture) c->images = {image};
      const int64_t drafted = c->contextMeter(false).Tokens;

      // The same figures made the slow way, from the whole chat with the draft appended; the
      // system prompt adds the same share to both, so any prompt that is not empty will do.
      domain::Conversation shown = chat;
      if (c->editingMessage >= 0) {
        // An edit drops the edited message and those after it: with editingMessage at 2, messages
        // 0 and 1 remain.
        shown.Messages.resize(static_cast<size_t>(c->editingMessage));
        // A summary reaching past the cut speaks of messages that are gone, so it is dropped. With
        // Covered and the cut both at 2 it stays, as 2 < 2 is false.
        if (shown.Context && c->editingMessage < shown.Context->Covered) shown.Context.reset();
      }
      const int64_t before = chatcontext::EstimateTokens(chatcontext::Messages("prompt", shown));
      domain::Message next;
      next.Role = "user";
      // Trimmed as the meter trims the draft, or the outer blanks of the second draft would count
      // on one side alone.
      next.Content = std::string(base::strings::TrimSpace(dr.text));
      next.Images = c->images;
      shown.Messages.push_back(next);
      const int64_t after = chatcontext::EstimateTokens(chatcontext::Messages("prompt", shown));
      EXPECT_EQ(drafted - history, after - before);
    }
  }
}

// Plays the counter through with hand-made keys: a count that succeeds, one that fails and one
// that comes too late.
TEST(ContextMeter, ExactCountsApplyOnlyToTheRequestStillAwaited) {
  Controller c;
  std::vector<domain::Message> input(1);
  c->contextHistory.reset("k", "k", 50);
  c->countContext(c->contextHistory, input,
                  [](const base::Context&, const std::vector<domain::Message>&) -> base::Result<int64_t> { return 42; });
  ASSERT_TRUE(c.Until([&] { return c->contextHistory.exact; }));
  EXPECT_EQ(c->contextHistory.tokens, 42);
  // The exact count minus the estimate: 42 - 50.
  EXPECT_EQ(c->contextHistory.correction, -8);

  // A failed count keeps its request, so no other is made for the same input.
  c->contextHistory.reset("k2", "k2", 50);
  int calls = 0;
  contextTokenCounter failing = [&calls](const base::Context&, const std::vector<domain::Message>&)
      -> base::Result<int64_t> {
    ++calls;
    return base::Error("server busy");
  };
  c->countContext(c->contextHistory, input, failing);
  c.Settle();
  // The key is still "k2", whose request was already made, so this call must not reach the counter
  // and calls stays at 1.
  c->countContext(c->contextHistory, input, failing);
  c.Settle();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(c->contextHistory.exact);

  // A count that returns after its input changed is dropped.
  c->contextHistory.reset("k3", "k3", 60);
  // Atomic because the test sets it while the counter reads it from its own thread.
  std::atomic<bool> release{false};
  c->countContext(c->contextHistory, input,
                  [&](const base::Context&, const std::vector<domain::Message>&) -> base::Result<int64_t> {
                    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return 99;
                  });
  // Moves the counter to a new input while the count for "k3" is held back, so the 99 it returns
  // no longer has an owner.
  c->contextHistory.reset("k4", "k4", 70);
  // Has to come before Settle: the counter loops until this is true, and it uses release by
  // reference, so it must be done before the test ends.
  release.store(true);
  c.Settle();
  // The estimate given with "k4", not the late 99.
  EXPECT_EQ(c->contextHistory.tokens, 70);
  EXPECT_FALSE(c->contextHistory.exact);
}

}  // namespace
}  // namespace murlo::app
