/*
 * Draws single chat messages through a headless tester and checks their layout, texts, accessible
 * names and callbacks. The helper view owns the theme, message, props and a clock that moves by
 * hand; the draw callback reads them at each frame, so a test changes a field, calls settle and
 * looks the result up by label or text. Clicks come back through the props' callbacks, which
 * record into the same view. Where something slides or expires, the clock has to be advanced
 * before the next settle. The text functions are checked first without a window, and the last
 * tests compare whole windows with stored pictures.
 */
#include "internal/components/message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>

#include "internal/components/markdown.h"
#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "testing/golden/golden.h"
#include "testing/wine.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;
using namespace std::chrono_literals;

// One message drawn in a window of its own, on a clock the test moves.
struct messageView {
  ui::Theme theme = Theme();
  domain::Message message;
  MessageProps props;
  // Starts an hour past the clock's zero point and moves only when a test adds to it, so timed
  // behaviour does not depend on how fast the test runs.
  ui::Time now = ui::Time{} + 1h;
  // The indices passed to OnEdit and OnRetry, in order of arrival, so a test sees both how often a
  // callback ran and for which message.
  std::vector<int64_t> edits, retries;
  int disclosures = 0;
  std::unique_ptr<ui::Tester> t;
  bool clocked = false;
  int width = 0, height = 0;

  // The callbacks capture this, so the view has to stay where it was built: a copy would go on
  // recording into the original. The tests declare it as a local and keep it until they end.
  messageView() {
    props.ChatID = "c1";
    // The index counts from zero while labels count from one: index 1 is found as "User message
    // 2", yet OnEdit and OnRetry receive 1.
    props.Index = 1;
    props.ContentWidth = 700;
    props.OnEdit = [this](int64_t i) { edits.push_back(i); };
    props.OnRetry = [this](int64_t i) { retries.push_back(i); };
    props.OnDisclosure = [this] { disclosures++; };
  }

  // Fill in whatever the first frame should show before calling this. The returned reference
  // belongs to t, so a second call would destroy the old tester and leave earlier references
  // dangling.
  ui::Tester& open(int w = 760, int h = 600) {
    // The first frames run before the test's clock is in place: they draw nothing.
    clocked = false;
    width = w;
    height = h;
    t = std::make_unique<ui::Tester>(
        [this](const ui::Context& c) {
          if (!clocked) return;
          WindowFrame(c, theme, false, false, [&] {
            // The props hold just a pointer to the message, so a test may edit or reassign
            // v.message between frames and the next frame shows it. Anything a test put in
            // props.Message itself would be overwritten here.
            props.Message = &message;
            Message(c, theme, props);
          });
        },
        w, h);
    // The runtime exists once the constructor has returned, so its clock can be replaced no
    // earlier. The flag follows the clock and settle comes last, so the message's first drawn
    // frame already runs on now and no start time is taken from another clock.
    t->rt().clock = [this] { return now; };
    clocked = true;
    t->settle();
    return *t;
  }
  // Compares the window, with the pointer in its bottom right corner away from every link and
  // button, with the picture testdata/name.
  void expectPicture(const std::string& name) {
    t->Move(static_cast<float>(width - 10), static_cast<float>(height - 10));
    ui::RGBAImage img = t->Image();
    testing_golden::ExpectGoldenNear(testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/" + name),
                                     TEST_BINARY_DIR, static_cast<int>(img.Width), static_cast<int>(img.Height),
                                     img.Pix, 48, 0.01);
  }
  // Moves the pointer over the element named label.
  void hover(const std::string& label) {
    // Aims four pixels in from the top left corner, inside the element and not on its edge.
    // ASSERT_TRUE returns from this helper alone: with a missing label the test is marked failed
    // but its next lines still run.
    auto r = t->Find(label);
    ASSERT_TRUE(r) << label;
    t->Move(r->X + 4, r->Y + 4);
  }
};

// The accessible description (the tooltip) of the element named label.
std::string description(ui::Tester& t, const std::string& label) {
  for (const auto& n : t.Access().Nodes)
    if (n.Label == label) return n.Description;
  return "<none>";
}

// The text of the text element named label in the last frame, or "<none>".
std::string textOf(ui::Tester& t, const std::string& label) {
  // Depth first: the loop goes through the siblings and the recursion through the children, ending
  // at the first match. It is a std::function because the lambda has to call itself by name.
  std::function<const ui::node*(const ui::node*)> find = [&](const ui::node* n) -> const ui::node* {
    for (; n != nullptr; n = n->next) {
      if (n->label == label) return n;
      if (const ui::node* f = find(n->first)) return f;
    }
    return nullptr;
  };
  // Reads the runtime's node tree directly, because the visible text can differ from the label:
  // "Source 1 for message 2" draws "1. example.com ↗".
  const ui::node* n = find(t.rt().c.root);
  return n != nullptr ? n->text : "<none>";
}

// Everything but role and content stays at its default, so the reply has no creation time,
// statistics, tools or thoughts until a test adds them.
domain::Message reply(const std::string& content) {
  domain::Message m;
  m.Role = "assistant";
  m.Content = content;
  return m;
}

domain::Message user(const std::string& content) {
  domain::Message m;
  m.Role = "user";
  m.Content = content;
  return m;
}

// ---- Texts ----

TEST(MessageTexts, BackendLabelsAndStatistics) {
  // A backend without a label of its own passes through unchanged, as "rocm" does, and an empty
  // one stays empty.
  struct {
    std::string backend, label;
  } labels[] = {{"cpu", "CPU"}, {"cuda", "CUDA"}, {"metal", "Metal"}, {"vulkan", "Vulkan"}, {"rocm", "rocm"}, {"", ""}};
  for (const auto& c : labels) EXPECT_EQ(responseBackendLabel(c.backend), c.label) << c.backend;

  domain::ResponseStats s;
  s.InputTokens = 120;
  s.OutputTokens = 48;
  s.CachedTokens = 100;
  // Speed and total time are shown with one decimal, so 23.456 gives 23.5 and 3.04 gives 3.0s; the
  // tooltip uses two. 0.125 is exact in binary and lies halfway between 0.12 and 0.13, and the
  // expected text takes the even digit, 0.12s.
  s.TokensPerSecond = 23.456;
  s.PromptSeconds = 0.125;
  s.GenerationSeconds = 2.5;
  s.Backend = "vulkan";
  EXPECT_EQ(responseStatsLine(s, 3.04), "120 in · 48 out · 23.5 TPS · 3.0s · Vulkan");
  EXPECT_EQ(responseStatsTooltip(s),
            "Compute backend: Vulkan\nInput: 120 tokens (100 cached)\nOutput: 48 tokens, including thinking\n"
            "Prompt processing: 0.12s\nGeneration: 2.50s");
  // An empty backend, a zero speed and a zero total time drop out of the line together with their
  // separators, so it ends after "48 out". The tooltip keeps its backend line and says "Not
  // recorded".
  s.Backend = "";
  s.TokensPerSecond = 0;
  EXPECT_EQ(responseStatsLine(s, 0), "120 in · 48 out");
  // rfind with position 0 can match at the start alone, which makes this a test for a prefix.
  EXPECT_EQ(responseStatsTooltip(s).rfind("Compute backend: Not recorded\nInput: 120", 0), 0u);
}

TEST(MessageTexts, ThinkingAndToolTitles) {
  // Durations round up, so 1.2 gives 2s while 3 stays 3s, and anything between zero and one second
  // reads "<1s". Zero or a negative number counts as no known duration. While thinking is active
  // the seconds are ignored: 5 still gives "Thinking…".
  struct {
    bool active;
    double seconds;
    std::string title;
  } thinking[] = {{true, 5, "Thinking…"}, {false, 0.4, "Thought for <1s"}, {false, 1.2, "Thought for 2s"},
                  {false, 3, "Thought for 3s"},  {false, 0, "Thoughts"},        {false, -1, "Thoughts"}};
  for (const auto& c : thinking) EXPECT_EQ(thinkingTitle(c.active, c.seconds), c.title) << c.seconds;

  // "running" is believed only while the reply is generating: the same search reads "Searching the
  // web…" with generating true and "Web search stopped" with it false. An unknown name takes the
  // wording of a search and an empty state that of a completed one, so "anything" with "" gives
  // "Searched the web".
  struct {
    std::string name, state;
    bool generating;
    std::string title;
  } tools[] = {
      {"web_fetch", "running", true, "Reading web page…"},   {"web_search", "running", true, "Searching the web…"},
      {"web_fetch", "failed", true, "Could not read web page"}, {"web_search", "failed", false, "Web search failed"},
      {"web_fetch", "stopped", true, "Page reading stopped"},   {"web_search", "running", false, "Web search stopped"},
      {"web_fetch", "completed", false, "Read web page"},       {"anything", "", false, "Searched the web"},
  };
  for (const auto& c : tools) {
    domain::ToolActivity a;
    a.Name = c.name;
    a.State = c.state;
    EXPECT_EQ(toolTitle(a, c.generating), c.title) << c.name << " " << c.state << " " << c.generating;
  }
}

TEST(MessageTexts, ElapsedSecondsTruncateAndNeverGoNegative) {
  base::Time sent = base::Time::Unix(1000);
  // 59.9 seconds count as 59, not 60, and a message sent five seconds after the given moment gives
  // 0 instead of -5.
  EXPECT_EQ(elapsedSeconds(sent, sent.Add(59900ms)), 59);
  EXPECT_EQ(elapsedSeconds(sent, sent.Add(-5s)), 0);
  EXPECT_EQ(elapsedSeconds(sent, sent), 0);
  // Values on both sides of each change of unit. The smaller unit is padded to two digits: 125 is
  // 2 × 60 + 5, "2m 05s", and 7380 is 2 × 3600 + 3 × 60, "2h 03m". From an hour on, seconds are
  // left out.
  const std::pair<int64_t, const char*> texts[] = {{0, "0s"},       {59, "59s"},      {60, "1m 00s"},
                                                   {125, "2m 05s"}, {3599, "59m 59s"}, {3600, "1h 00m"},
                                                   {7380, "2h 03m"}};
  for (const auto& [seconds, want] : texts) EXPECT_EQ(elapsedText(seconds), want) << seconds;
}

// ---- User messages ----

TEST(UserMessage, BubbleFitsItsLineWithinTheCapAndTheColumnStaysAtLeast180) {
  messageView v;
  v.message = user("Hi");
  ui::Tester& t = v.open();
  auto root = t.Find("User message 2"), bubble = t.Find("User bubble 2");
  ASSERT_TRUE(root && bubble);
  // The column keeps its minimum of 180 although the bubble for "Hi" needs less than 80; the spare
  // width lies to the left of the bubble, as the right edges coincide.
  EXPECT_EQ(root->W, 180);
  EXPECT_LT(bubble->W, 80);
  EXPECT_EQ(bubble->X + bubble->W, root->X + root->W);  // at the right end
  EXPECT_EQ(root->X + root->W, 760);

  // (min(700, 760) − 56) × 0.75 = 483: a long line wraps inside a bubble of that width.
  v.message = user(std::string(400, 'w'));
  t.settle();
  EXPECT_EQ(t.Find("User bubble 2")->W, 483);
  // Once the bubble is wider than 180 the column follows it, so both measure 483.
  EXPECT_EQ(t.Find("User message 2")->W, 483);
}

TEST(UserMessage, ActionsShowOnHoverAndEditIsDisabledWhileBusyOrArchived) {
  messageView v;
  v.message = user("Hello there");
  ui::Tester& t = v.open();
  // Shown asks for more than presence: hidden actions remain in the tree, and Find still returns a
  // place for them.
  EXPECT_FALSE(t.Shown("Edit message 2"));
  v.hover("User bubble 2");
  ASSERT_TRUE(t.Shown("Copy message 2"));
  ASSERT_TRUE(t.Click("Edit message 2"));
  EXPECT_EQ(v.edits, std::vector<int64_t>{1});
  // Exactly one of the two flags is set in each pass, busy first and then archived, so each has to
  // disable editing by itself. Click still returns true because the button is there; the proof is
  // that edits keeps its single entry.
  for (bool busy : {true, false}) {
    v.props.Busy = busy;
    v.props.Archived = !busy;
    t.settle();
    v.hover("User bubble 2");
    EXPECT_TRUE(t.Click("Edit message 2"));
    EXPECT_EQ(v.edits.size(), 1u) << "busy " << busy;
  }
}

TEST(UserMessage, ImagesWithoutTextShowNoBubbleAndNoCopy) {
  messageView v;
  v.message = user("");
  domain::Attachment broken;
  broken.ID = std::string(64, 'a');
  broken.Name = "gone.png";
  // Three bytes that form no picture, so the attachment has a name and data but nothing to draw.
  broken.Data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
  v.message.Images = {broken};
  ui::Tester& t = v.open();
  EXPECT_FALSE(t.HasText("User bubble 2"));
  EXPECT_TRUE(t.HasText("Image gone.png"));
  EXPECT_TRUE(t.HasText("Image"));  // the picture does not decode
  EXPECT_EQ(t.Find("User message 2")->W, 180);
  // Without a bubble the image serves as the place to hover. Edit is still offered, while Copy is
  // absent and not just hidden, hence HasText below.
  v.hover("Image gone.png");
  EXPECT_TRUE(t.Shown("Edit message 2"));
  EXPECT_FALSE(t.HasText("Copy message 2"));
}

// Out of sight the actions are kept for the keyboard: Tab goes from the message to each of
// them, the one with the focus shows them all, and a press where they hide does nothing.
TEST(UserMessage, TheKeyboardReachesTheHiddenActions) {
  messageView v;
  v.message = user("Hello there");
  ui::Tester& t = v.open();
  // Parks the pointer away from the message, so that from here on focus alone can make the actions
  // appear.
  t.Move(750, 590);
  EXPECT_FALSE(t.Shown("Edit message 2"));
  std::vector<std::string> walked;
  for (int i = 0; i < 3; i++) {
    t.Key(0, ui::KeyTab);
    walked.push_back(t.Focused());
  }
  // The focus is on Edit by now, yet Copy shows as well: focus on one action reveals the whole
  // row.
  EXPECT_TRUE(t.Shown("Copy message 2") && t.Shown("Edit message 2"));
  EXPECT_EQ(walked, (std::vector<std::string>{"User message 2", "Copy message 2", "Edit message 2"}));
  // Enter presses the focused button, so this adds the one entry that the later checks compare
  // with.
  t.Key(0, ui::KeyEnter);
  EXPECT_EQ(v.edits, std::vector<int64_t>{1});
  // With the focus elsewhere they hide again, and a press where they hide does nothing.
  t.Click(750, 590);
  EXPECT_FALSE(t.Shown("Edit message 2"));
  // A hidden button keeps its place in the layout, which is what lets the test press exactly
  // there.
  std::optional<ui::Rect> edit = t.Find("Edit message 2");
  ASSERT_TRUE(edit.has_value());
  t.Click(edit->X + 12, edit->Y + 12);
  EXPECT_EQ(v.edits, std::vector<int64_t>{1});
}

// ---- Replies ----

TEST(Reply, LatestShowsActionsWithoutHoverButNotWhileGenerating) {
  messageView v;
  v.message = reply("Done.");
  v.props.CanRetry = true;
  ui::Tester& t = v.open();
  EXPECT_FALSE(t.Shown("Copy message 2"));
  v.props.Latest = true;
  t.settle();
  EXPECT_TRUE(t.Shown("Copy message 2"));
  EXPECT_TRUE(t.Shown("Retry message 2"));
  v.props.Generating = true;
  t.settle();
  // Generating takes the buttons out of the tree, where an older reply merely hides them, so this
  // asks HasText and not Shown.
  EXPECT_FALSE(t.HasText("Copy message 2"));
  // The row keeps its height while empty, so the text does not move.
  EXPECT_EQ(t.Find("Message actions 2")->H, 24);
}

TEST(Reply, RetryIsOfferedToFailedRepliesUnlessBusyOrArchived) {
  // RetryDisabled holds back a good reply but not a failed one, while Busy and Archived stop even
  // a failed one. A failed reply here has an error and no content.
  struct {
    const char* name;
    bool failed, retryDisabled, busy, archived, retried;
  } cases[] = {
      {"ready", false, false, false, false, true},
      {"not ready", false, true, false, false, false},
      {"failed while not ready", true, true, false, false, true},
      {"failed while busy", true, false, true, false, false},
      {"failed in an archived chat", true, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messageView v;
    v.message = reply(c.failed ? "" : "Answer");
    if (c.failed) v.message.Error = domain::MessageError{"The model stopped", "connection reset"};
    v.props.Latest = true;
    v.props.CanRetry = true;
    v.props.RetryDisabled = c.retryDisabled;
    v.props.Busy = c.busy;
    v.props.Archived = c.archived;
    ui::Tester& t = v.open();
    // The button is present in all five cases, so Click succeeds even when retrying is disabled;
    // the number of recorded retries tells the cases apart.
    ASSERT_TRUE(t.Click("Retry message 2"));
    EXPECT_EQ(v.retries.size(), c.retried ? 1u : 0u);
  }
}

TEST(Reply, CopyWritesTheClipboardAndConfirmsForTwoSeconds) {
  messageView v;
  v.message = reply("Copy **me**");
  v.props.Latest = true;
  ui::Tester& t = v.open();
  EXPECT_EQ(description(t, "Copy message 2"), "Copy");
  ASSERT_TRUE(t.Click("Copy message 2"));
  // The clipboard gets the Markdown source with its asterisks, not the text as drawn.
  EXPECT_EQ(t.host().clipboard, "Copy **me**");
  EXPECT_EQ(description(t, "Copy message 2"), "Copied");
  // A second click within the two seconds starts them again.
  v.now += 1500ms;
  ASSERT_TRUE(t.Click("Copy message 2"));
  // Now 3000 ms after the first click but 1500 ms after the second, so "Copied" is still up. The
  // next 600 ms make it 2100 ms since the second click, past the two seconds.
  v.now += 1500ms;
  t.settle();
  EXPECT_EQ(description(t, "Copy message 2"), "Copied");
  v.now += 600ms;
  t.settle();
  EXPECT_EQ(description(t, "Copy message 2"), "Copy");
  // A reply that grows forgets the confirmation at once.
  ASSERT_TRUE(t.Click("Copy message 2"));
  // The clock does not move here, so it is the changed content that ends the confirmation, not the
  // time.
  v.message.Content += " and more";
  t.settle();
  EXPECT_EQ(description(t, "Copy message 2"), "Copy");
}

TEST(Reply, StatisticsShowOnlyWhileHovered) {
  messageView v;
  v.message = reply("Answer");
  // The zero speed and times leave their parts out, so the line reads "10 in · 5 out · CPU". Being
  // the latest reply shows the buttons but not the statistics; those wait for the pointer.
  v.message.Stats = domain::ResponseStats{"cpu", 10, 5, 0, 0, 0, 0};
  v.props.Latest = true;
  v.props.ShowStats = true;
  ui::Tester& t = v.open();
  EXPECT_TRUE(t.HasText("Copy message 2"));
  EXPECT_FALSE(t.HasText("Response statistics 2"));
  v.hover("Assistant text");
  EXPECT_TRUE(t.HasText("10 in · 5 out · CPU"));
  EXPECT_EQ(description(t, "Response statistics 2").rfind("Compute backend: CPU\n", 0), 0u);
}

// Which one of the waiting, loading, failure, body, preparation and "No response" texts a
// reply shows.
TEST(Reply, ShowsTheFirstNoticeThatApplies) {
  domain::ToolActivity running;
  running.ID = "web-1-0";
  running.Name = "web_search";
  running.State = "running";
  // Each case starts from an empty reply that is still generating, and setup changes what it
  // needs. The expected entries mix visible texts with accessible labels.
  struct {
    const char* name;
    std::function<void(messageView&)> setup;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"waiting", [](messageView& v) { v.props.Activity.Waiting = "Waiting for available memory"; },
       {"Waiting for available memory"}, {"Response preparation"}},
      {"loading",
       [](messageView& v) {
         v.props.Activity.LoadingModel = "Gemma";
         // Loading takes precedence over a body that already exists, so this text must not appear.
         v.message.Content = "old text";
       },
       {"Loading Gemma…", "Loading the model and preparing it to answer.", "Model loading spinner"},
       {"Assistant text"}},
      {"model failure", [](messageView& v) { v.props.Activity.ModelFailure = "Model loading stopped."; },
       {"Model loading stopped."}, {"Response preparation"}},
      {"nothing yet", [](messageView&) {}, {"Response preparation", "Starting reply…", "0s"}, {}},
      {"generating", [](messageView& v) { v.props.Activity.Preparation = "generating"; },
       {"Generating response…"}, {}},
      {"compacting",
       [](messageView& v) { v.props.Activity.Compacting = true; },
       {"Compacting conversation…", "Conversation compaction status"}, {"Response preparation"}},
      {"thinking",
       [](messageView& v) { v.message.Reasoning = "Let me see"; },
       {"Thinking…", "Thinking text 2"}, {"Response preparation"}},
      {"tool running",
       [running](messageView& v) { v.message.ToolActivities = {running}; },
       {"Searching the web…", "Web tool spinner 2 1"}, {"Response preparation"}},
      {"ended empty",
       [](messageView& v) { v.props.Generating = false; },
       {"No response received."}, {"Response preparation"}},
      {"ended with tools",
       [running](messageView& v) {
         // The tool still says "running", but with generation over it is titled as stopped and has
         // no spinner. Its entry is also enough to keep "No response received." away.
         v.props.Generating = false;
         v.message.ToolActivities = {running};
       },
       {"Web search stopped"}, {"No response received.", "Web tool spinner 2 1"}},
      {"failed",
       [](messageView& v) {
         v.props.Generating = false;
         v.message.Error = domain::MessageError{"Could not reach the model", "EOF"};
       },
       {"Message error 2", "Could not reach the model", "EOF"}, {"No response received."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messageView v;
    v.message = reply("");
    v.props.Generating = true;
    // Runs after the defaults, so a case can turn Generating off again, and before open, so the
    // first drawn frame already has the case's state.
    c.setup(v);
    ui::Tester& t = v.open();
    for (const auto& text : c.shown) EXPECT_TRUE(t.HasText(text)) << text;
    for (const auto& text : c.hidden) EXPECT_FALSE(t.HasText(text)) << text;
  }
}

TEST(Reply, PreparationCountsSecondsSinceSending) {
  struct {
    // ago is taken off the frame's time: 59900 ms truncates to "59s", and the negative value puts
    // the creation time 30 seconds ahead, which shows as "0s".
    const char* name;
    std::chrono::milliseconds ago;
    std::string shown;
  } cases[] = {{"59.9 seconds", 59900ms, "59s"}, {"sent in the future", -30s, "0s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messageView v;
    v.message = reply("");
    // frameWallTime turns the test clock's moment into wall time, so the age is measured against
    // now and not against the machine's clock.
    v.message.CreatedAt = frameWallTime(v.now).Add(-c.ago);
    v.props.Generating = true;
    ui::Tester& t = v.open();
    EXPECT_TRUE(t.HasText(c.shown));
    EXPECT_EQ(description(t, "Response preparation elapsed"), "Time since you sent this message");
  }
  // Without a creation time the counter starts when the indicator appears, and ticks.
  messageView v;
  v.message = reply("");
  v.props.Generating = true;
  ui::Tester& t = v.open();
  EXPECT_TRUE(t.HasText("0s"));
  v.now += 3s;
  t.settle();
  EXPECT_TRUE(t.HasText("3s"));
}

TEST(Reply, CompactionNoticeSitsAboveOrBelowAndExplainsItself) {
  messageView v;
  v.message = reply("Body");
  // The numbers are the tokens before and after, as the description below spells out. The last
  // value is AfterResponse; false puts the notice above the text.
  v.message.Compaction = domain::CompactionStats{9000, 1200, false};
  ui::Tester& t = v.open();
  EXPECT_TRUE(t.HasText("Conversation compacted"));
  EXPECT_EQ(description(t, "Conversation compaction status"),
            "Context reduced from 9000 to 1200 tokens. Full chat history is saved.");
  EXPECT_LT(t.Find("Conversation compaction status")->Y, t.Find("Assistant text")->Y);

  // Two changes at once: AfterResponse moves the notice below the text, and the failure replaces
  // both its wording and its description, even though the compaction numbers are still set.
  v.message.Compaction->AfterResponse = true;
  v.props.Activity.Failure = "Context compaction failed · response saved";
  t.settle();
  EXPECT_FALSE(t.HasText("Conversation compacted"));
  EXPECT_TRUE(t.HasText("Context compaction failed · response saved"));
  EXPECT_EQ(description(t, "Conversation compaction status"), "Context compaction failed · response saved");
  EXPECT_GT(t.Find("Conversation compaction status")->Y, t.Find("Assistant text")->Y);
}

TEST(Reply, ThinkingOpensWhileActiveClosesWhenDoneAndKeepsTheUsersChoice) {
  messageView v;
  v.message = reply("");
  // An open segment with no duration yet. Its panel opens by itself, and its presence replaces the
  // preparation indicator.
  v.message.Thoughts = {domain::ThinkingSegment{"First idea", 0, 0, false}};
  v.props.Generating = true;
  ui::Tester& t = v.open();
  EXPECT_TRUE(t.HasText("Thinking…"));
  EXPECT_TRUE(t.HasText("Thinking text 2"));
  EXPECT_FALSE(t.HasText("Response preparation"));

  v.message.Thoughts[0].Closed = true;
  // Rounded up for the title, so 1.2 becomes "Thought for 2s".
  v.message.Thoughts[0].DurationSeconds = 1.2;
  v.message.Content = "Answer";
  // Settle, advance, settle: the first one starts the slide at the old time, and the second finds
  // it finished 300 ms later. Without the step in time the thinking text could still be there.
  t.settle();
  v.now += 300ms;  // the panel slides shut
  t.settle();
  EXPECT_TRUE(t.HasText("Thought for 2s"));
  EXPECT_FALSE(t.HasText("Thinking text 2"));

  ASSERT_TRUE(t.Click("Toggle thinking 2"));
  v.now += 300ms;
  t.settle();
  EXPECT_TRUE(t.HasText("Thinking text 2"));
  // The panel has also opened and closed by itself by now, yet the count is 1: OnDisclosure
  // reports the user's clicks, not the automatic changes.
  EXPECT_EQ(v.disclosures, 1);
  v.message.Content = "Answer, longer";
  t.settle();
  EXPECT_TRUE(t.HasText("Thinking text 2"));  // the user's choice stays
}

TEST(Reply, ThinkingAndToolsInterleaveInTheOrderTheyHappened) {
  messageView v;
  v.message = reply("Final");
  domain::ToolActivity search;
  search.ID = "web-1-0";
  search.Name = "web_search";
  search.State = "completed";
  // Text that came ahead of the tool call; it appears along with the tool entry and separately
  // from the reply's content.
  search.Before = "Let me look that up.";
  v.message.ToolActivities = {search};
  // The second value places a segment among the tools: 0 goes before the first tool and 1 after
  // it. 5 would need five tools where there is one, so that segment is not drawn. The first
  // section's label has the message number alone; later ones add their own number, as in "Thinking
  // section 2 2".
  v.message.Thoughts = {domain::ThinkingSegment{"before", 0, 1, true}, domain::ThinkingSegment{"after", 1, 2, true},
                        domain::ThinkingSegment{"never", 5, 1, true}};
  ui::Tester& t = v.open();
  auto first = t.Find("Thinking section 2"), tool = t.Find("Web tool 2 1"), second = t.Find("Thinking section 2 2");
  ASSERT_TRUE(first && tool && second);
  EXPECT_LT(first->Y, tool->Y);
  EXPECT_LT(tool->Y, second->Y);
  EXPECT_TRUE(t.HasText("Let me look that up."));
  EXPECT_FALSE(t.HasText("Thinking section 2 3"));  // its tool never came
}

// The disclosures' names count as a person does: the first message, segment, tool and source
// are 1, and no name speaks a 0.
TEST(Reply, DisclosureNamesCountFromOne) {
  domain::ToolActivity search;
  search.ID = "web-0-0";
  search.Name = "web_search";
  search.State = "completed";
  search.Sources = {{"Result", "https://example.com/r", "", false, ""}};
  struct testCase {
    const char* name;
    std::function<void(domain::Message&)> fill;
    std::vector<const char*> toggles;  // opened in this order
    std::vector<const char*> names;
  };
  const testCase cases[] = {
      {"thoughts around a tool",
       [&](domain::Message& m) {
         m.ToolActivities = {search};
         m.Sources = search.Sources;
         m.Thoughts = {domain::ThinkingSegment{"before", 0, 1, true}, domain::ThinkingSegment{"after", 1, 2, true}};
       },
       {"Toggle thinking 1", "Toggle thinking 1 2", "Toggle web tool 1 1"},
       {"Thinking section 1", "Thinking text 1", "Thinking section 1 2", "Thinking text 1 2", "Web tool 1 1",
        "Source 1 for message 1"}},
      {"sources", [&](domain::Message& m) { m.Sources = search.Sources; }, {"Toggle sources 1"},
       {"Web sources 1", "Source 1 for message 1"}},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    messageView v;
    // Index 0 is the telling case: a label built from the raw index would speak a 0 here, while
    // with index 1 the slip could pass unnoticed.
    v.props.Index = 0;
    v.message = reply("Answer");
    tc.fill(v.message);
    ui::Tester& t = v.open();
    for (const char* toggle : tc.toggles) ASSERT_TRUE(t.Click(toggle)) << toggle;
    v.now += 300ms;
    t.settle();
    // A set is enough, since the test asks whether a name occurs and not how often.
    std::set<std::string> labels;
    for (const ui::accessNode& n : t.Access().Nodes) {
      labels.insert(n.Label);
      // The added spaces let a 0 at the very start or end of a label match too, while a 0 inside a
      // longer word, such as 10, does not.
      EXPECT_FALSE((" " + n.Label + " ").find(" 0 ") != std::string::npos) << "\"" << n.Label << "\"";
    }
    for (const char* name : tc.names) EXPECT_TRUE(labels.count(name)) << name;
  }
}

TEST(Reply, SourceCardsSkipUnsafeAddressesButKeepTheirNumbers) {
  messageView v;
  v.message = reply("See the sources.");
  // With no title the first card takes its name from the host, without the port 8443. The flag
  // chooses between "Page read" and "Search snippet", and the last value is the publication date.
  // The second, third and fourth get no card, two for their scheme and one for the user name and
  // password in its address; the fifth shows that an upper-case scheme is accepted.
  v.message.Sources = {
      {"", "https://example.com:8443/a", "", true, "2024-05-01"},
      {"Local file", "file:///etc/passwd", "", false, ""},
      {"Mail", "mailto:someone@example.com", "", false, ""},
      {"Sneaky", "https://user:pw@example.org/", "", false, ""},
      {"Shouting", "HTTPS://EXAMPLE.NET/b", "", false, ""},
  };
  ui::Tester& t = v.open();
  // The heading counts all five sources, including the three that get no card.
  EXPECT_TRUE(t.HasText("Sources · 5"));
  EXPECT_FALSE(t.HasText("Source 1 for message 2"));  // closed until opened
  ASSERT_TRUE(t.Click("Toggle sources 2"));
  v.now += 300ms;  // the panel slides open
  t.settle();
  EXPECT_EQ(v.disclosures, 1);
  EXPECT_EQ(textOf(t, "Source 1 for message 2"), "1. example.com ↗");
  EXPECT_TRUE(t.HasText("example.com · Page read"));
  EXPECT_TRUE(t.HasText("Published 2024-05-01"));
  for (int i : {2, 3, 4}) EXPECT_FALSE(t.HasText("Source " + std::to_string(i) + " for message 2")) << i;
  // The number is the position in the message's list, so the second visible card is still 5.
  // Renumbering the cards would break the match with the list.
  EXPECT_EQ(textOf(t, "Source 5 for message 2"), "5. Shouting ↗");
  EXPECT_TRUE(t.HasText("EXAMPLE.NET · Search snippet"));
  ASSERT_TRUE(t.Click("Source 5 for message 2"));
  // The address is opened exactly as written, with its capitals, and the headless host merely
  // records it.
  EXPECT_EQ(t.host().opened, std::vector<std::string>{"HTTPS://EXAMPLE.NET/b"});
}

TEST(Reply, ToolEntriesHoldTheirSourcesAndErrors) {
  messageView v;
  v.message = reply("Answer");
  domain::ToolActivity failed;
  failed.ID = "web-1-0";
  failed.Name = "web_fetch";
  failed.State = "failed";
  failed.Error = "The page could not be read.";
  domain::ToolActivity done;
  done.ID = "web-1-1";
  done.Name = "web_search";
  done.State = "completed";
  done.Sources = {{"Result", "https://example.com/r", "", false, ""}};
  v.message.ToolActivities = {failed, done};
  v.message.Sources = done.Sources;
  ui::Tester& t = v.open();
  EXPECT_FALSE(t.HasText("Web sources 2"));  // shown inside the tool entries instead
  // A toggle's description depends on what its entry holds: the error text for the failed tool, an
  // offer to show sources for the completed one.
  EXPECT_EQ(description(t, "Toggle web tool 2 1"), "The page could not be read.");
  EXPECT_EQ(description(t, "Toggle web tool 2 2"), "Show sources");
  ASSERT_TRUE(t.Click("Toggle web tool 2 1"));
  ASSERT_TRUE(t.Click("Toggle web tool 2 2"));
  v.now += 300ms;
  t.settle();
  EXPECT_TRUE(t.HasText("The page could not be read."));
  EXPECT_EQ(textOf(t, "Source 1 for message 2"), "1. Result ↗");
  EXPECT_EQ(v.disclosures, 2);
}

// ---- Markdown view ----

TEST(MarkdownView, KeepsItsThemeUntilTheWindowThemeChanges) {
  ui::Theme theme = Theme();
  std::shared_ptr<const kivo::markdown::Theme> seen;
  std::vector<const kivo::markdown::Theme*> themes;
  ui::Tester t(
      [&](const ui::Context& c) {
        // Reads the state the view keeps under the key "markdown", so the key and the type here
        // have to stay the same as the view's. When there is no state, nothing is recorded for
        // that frame.
        ui::Element e = markdownView(c, theme, "Some *text*", false);
        if (auto* st = ui::Local(e, "markdown", [] { return markdownState{}; })) themes.push_back(st->options.Theme.get());
      },
      400, 200);
  t.Frame();
  // With a single entry, front and back would be the same element and the next comparison would
  // prove nothing.
  ASSERT_GE(themes.size(), 2u);
  // Compares addresses, not contents: the same object in the first and last frame means the
  // Markdown theme was kept and not rebuilt.
  EXPECT_EQ(themes.front(), themes.back());
  EXPECT_EQ(themes.back()->Text, theme.Text);
  const kivo::markdown::Theme* before = themes.back();
  // The draw callback holds the theme by reference, so changing one colour is enough for the next
  // frame to see a different window theme and build a new Markdown theme.
  theme.TextMuted = ui::Hex("#123456");
  t.Frame();
  EXPECT_NE(themes.back(), before);
  EXPECT_EQ(themes.back()->Muted, ui::Hex("#123456"));
  EXPECT_TRUE(t.HasText("Assistant text"));
}

// The product draws links in the body colour of the text around them (hover underlines them);
// the thinking panel's muted text takes its links along.
TEST(MarkdownView, LinksTakeTheTextColour) {
  ui::Theme theme = Theme();
  ui::Theme muted = theme;
  // Body text in the muted colour, as in the thinking panel. Running both themes shows that the
  // link follows the theme passed in and does not use a fixed colour.
  muted.Text = theme.TextMuted;
  for (const ui::Theme* th : {&theme, &muted}) {
    ui::Tester t([&](const ui::Context& c) { markdownView(c, *th, "Read [the guide](https://example.com) first.", false); },
                 400, 200);
    ui::node* link = nullptr;
    std::function<void(ui::node*)> walk = [&](ui::node* n) {
      if (n->role == ui::RoleLink) link = n;
      for (ui::node* c = n->first; c != nullptr; c = c->next) walk(c);
    };
    // No frame is requested first: the tester has already drawn by the time its constructor
    // returns, so the tree is there to walk. The text holds one link, so it does not matter that a
    // later match would overwrite an earlier one.
    walk(t.rt().c.root);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->ts.color, th->Text);
  }
}

// ---- Pictures ----

// A finished reply that thought, searched the web and answered with a list, code and a table,
// with its thinking and its tool entry opened.
TEST(ReplyPicture, ReasoningToolsCodeTableAndList) {
  messageView v;
  v.message = reply(
      "Here is what I found:\n\n"
      "- **Quicksort** is fast on average\n- Merge sort is stable\n\n"
      "```python\nxs = sorted(ys)\n```\n\n"
      "| Sort | Stable |\n|---|---|\n| merge | yes |\n| quick | no |\n");
  v.message.Thoughts = {domain::ThinkingSegment{"The user wants a comparison of *sorting* algorithms.", 0, 2.3, true}};
  domain::ToolActivity search;
  search.ID = "web-1-0";
  search.Name = "web_search";
  search.State = "completed";
  search.Sources = {{"Sorting algorithm", "https://en.wikipedia.org/wiki/Sorting_algorithm", "", true, "2024-01-02"}};
  v.message.ToolActivities = {search};
  // These do not show in the picture: statistics appear while the reply is hovered, and
  // expectPicture moves the pointer away first.
  v.message.Stats = domain::ResponseStats{"vulkan", 812, 240, 0, 41.5, 0.2, 5.8};
  v.props.Latest = true;
  v.props.CanRetry = true;
  // At 640 the window is narrower than the content width of 700, so here the window sets the
  // limit.
  ui::Tester& t = v.open(640, 620);
  ASSERT_TRUE(t.Click("Toggle thinking 2"));
  ASSERT_TRUE(t.Click("Toggle web tool 2 1"));
  // Both panels have to finish sliding before the picture is taken, or it would catch them half
  // open.
  v.now += 300ms;
  t.settle();
  v.expectPicture("reply_reasoning_tools.png");
}


// A finished reply whose answer cites its sources with links of every kind, in paragraphs, list
// items, a quote and a table, some wrapping across lines.
TEST(ReplyPicture, LinksInTheAnswer) {
  messageView v;
  // Mixes bracketed links, an address in angle brackets, and a bare web and a bare mail address
  // that have no link syntax at all.
  v.message = reply(
      "According to [the Python sorting guide](https://docs.python.org/3/howto/sorting.html), `sorted` is stable; "
      "see also <https://en.wikipedia.org/wiki/Sorting_algorithm>.\n\n"
      "- [Timsort](https://en.wikipedia.org/wiki/Timsort) is what CPython uses\n"
      "- more at www.example.org or ask help@example.org\n\n"
      "> Read [the docs](https://docs.python.org) first.\n\n"
      "| Sort | Source |\n|---|---|\n| merge | [Wikipedia](https://en.wikipedia.org/wiki/Merge_sort) |\n");
  v.props.Latest = true;
  // Nothing has to be opened or clicked, so the picture can be taken as soon as open has settled.
  v.open(640, 260);
  v.expectPicture("reply_links.png");
}

// Chinese, Japanese and Korean, and colour emoji, are drawn from the fonts that have them, not
// as boxes.
TEST(ReplyPicture, OtherScripts) {
  messageView v;
  v.message = reply(
      "排序算法是稳定的。\n\n"
      "並べ替えは安定です。\n\n"
      "정렬은 안정적입니다.");
  v.props.Latest = true;
  v.open(360, 200);
  v.expectPicture("reply_scripts.png");
}

TEST(ReplyPicture, Emoji) {
  // GTEST_SKIP returns from the test, so under Wine no view is built and no picture is compared.
  if (testing_support::UnderWine()) {
    GTEST_SKIP() << "Wine 8's DirectWrite draws no emoji: its font fallback maps none to a font, and it reads no colour "
                    "bitmap (CBDT) glyphs, the only kind Noto Color Emoji has (IsColorFont false, "
                    "TranslateColorGlyphRun DWRITE_E_NOCOLOR, empty outlines)";
  }
  messageView v;
  // The thumb is followed by a skin tone modifier, and the two have to be drawn as one glyph. The
  // first heart has a variation selector asking for the emoji form and the second has none, so the
  // picture records how each is drawn.
  v.message = reply("Done 👍🏽 🎉 🦀 😀 ❤️ ❤");
  v.props.Latest = true;
  v.open(360, 200);
  v.expectPicture("reply_emoji.png");
}

}  // namespace
}  // namespace murlo::components
