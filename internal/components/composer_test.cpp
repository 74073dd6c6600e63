/*
 * Runs the composer in a headless window and checks what it shows, what it writes to the draft and
 * which callbacks it calls. Each test fills in a view's props, opens a tester on it and sends
 * clicks, keys or drops; the callbacks append to a log that the test takes and compares. Props
 * changed after opening show up only once the tester settles again. Staged messages and the
 * context meter are covered here too, and the last tests compare rendered pictures with stored
 * ones.
 */
#include "internal/components/composer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/png/png.h"
#include "internal/attachments/attachments.h"
#include "testing/golden/golden.h"
#include "internal/components/staged_messages.h"
#include "internal/components/theme.h"
#include "internal/icons/icons.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/node.h"
#include "kivo/ui/runtime.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// A composer at the bottom of a window, with props the test sets and a log of the callbacks
// it receives.
struct composerView {
  // The props hold pointers to draft and menuOpen, and the callbacks capture this, so a view must
  // stay where it was constructed and never be copied or moved.
  ui::Theme theme = Theme();
  std::string draft;
  bool menuOpen = false;
  ComposerProps props;
  std::vector<std::string> calls;
  // What the paste callback answers: true stands for a controller that took images from the
  // clipboard.
  bool pasteTakesImages = false;

  composerView() {
    props.Draft = &draft;
    props.ModelPicker.Open = &menuOpen;
    props.ModelPicker.Model.ID = "m";
    props.ModelPicker.Model.Name = "Model";
    props.ModelPicker.Context = 4096;
    // Each callback made here logs a fixed name. Those from logID add the ID they were given, so
    // steering message B logs "steer B".
    auto log = [this](std::string name) { return [this, name] { calls.push_back(name); }; };
    auto logID = [this](std::string name) {
      return [this, name](const std::string& id) { calls.push_back(name + " " + id); };
    };
    props.OnSend = log("send");
    props.OnStop = log("stop");
    props.OnAttach = log("attach");
    props.OnCancelEdit = log("cancel edit");
    props.OnDraftChange = log("draft");
    // The call is logged whatever the answer, so a test can tell that images were offered even
    // when the text was pasted afterwards.
    props.OnPasteImages = [this] {
      calls.push_back("paste");
      return pasteTakesImages;
    };
    props.OnSteer = logID("steer");
    props.OnRemoveStaged = logID("remove");
    props.OnEditStaged = logID("edit");
    props.OnPrioritizeStaged = logID("next");
    props.OnRemoveImage = logID("remove image");
  }

  // The spacer takes the free height and pushes the composer to the window's bottom edge, which
  // the padding test measures against.
  void build(const ui::Context& c) {
    WindowFrame(c, theme, false, false, [&] {
      ui::Spacer(c);
      Composer(c, theme, props);
    });
  }
  // The callbacks seen since the last call.
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

// The tester keeps a reference to the view and builds from it in each frame, so the view has to
// outlive the tester.
std::unique_ptr<ui::Tester> open(composerView& v, int w = 800, int h = 400) {
  return std::make_unique<ui::Tester>([&v](const ui::Context& c) { v.build(c); }, w, h);
}

std::string tooltip(ui::Tester& t, const std::string& label) {
  const ui::accessNode* n = t.Node(label);
  return n != nullptr ? n->Description : "<none>";
}

// A failed assertion in here leaves only this helper, not the test that called it. Clicking may
// log callbacks, so callers that compare the log empty it afterwards.
void focusField(ui::Tester& t) {
  ASSERT_TRUE(t.Click("Message"));
  ASSERT_EQ(t.Focused(), "Message");
}

// ---- Measures ----

TEST(Composer, OuterMeasures) {
  // Zero and negative widths both count as not given and yield the full 760.
  EXPECT_EQ(chatContentWidth(0), 760);
  EXPECT_EQ(chatContentWidth(-5), 760);
  EXPECT_EQ(chatContentWidth(500), 500);
  EXPECT_EQ(chatContentWidth(1200), 760);
  EXPECT_EQ(composerBottomPadding(0), 12);
  EXPECT_EQ(composerBottomPadding(5), 7);
  // A reduction beyond the 12 pixels of padding stops at zero instead of going negative.
  EXPECT_EQ(composerBottomPadding(20), 0);
}

// The last case has no maximum but a window of 600, narrower than 760, so the window decides. For
// a maximum of 500 in a window of 1000 the left edge must be at 250.
TEST(Composer, WidthFollowsMaxWidthAndTheWindow) {
  struct {
    float maxWidth;
    int window;
    float width;
  } cases[] = {{0, 1000, 760}, {500, 1000, 500}, {1200, 1000, 760}, {0, 600, 600}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.maxWidth);
    composerView v;
    v.props.MaxWidth = tc.maxWidth;
    auto t = open(v, tc.window, 400);
    auto r = t->Find("Composer");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->W, tc.width);
    // Centred in the window.
    EXPECT_EQ(r->X, (static_cast<float>(tc.window) - tc.width) / 2);
  }
}

TEST(Composer, BottomInsetReductionTakesOffThePadding) {
  for (float reduction : {0.0f, 5.0f, 20.0f}) {
    SCOPED_TRACE(reduction);
    composerView v;
    v.props.BottomInsetReduction = reduction;
    auto t = open(v);
    auto panel = t->Find("Chat input panel");
    ASSERT_TRUE(panel);
    // The window is 400 high, so the distance from the panel's end to 400 is the bottom padding:
    // 12, 7 and 0 for the three reductions.
    EXPECT_EQ(400 - (panel->Y + panel->H), composerBottomPadding(reduction));
  }
}

// ---- Sending ----

TEST(Composer, SendButtonAndEnterSendWhenAllowed) {
  composerView v;
  v.props.CanSend = true;
  auto t = open(v);
  ASSERT_TRUE(t->Click("Send"));
  EXPECT_EQ(v.take(), std::vector<std::string>{"send"});
  focusField(*t);
  // Drops anything the click on the field logged, so that the next comparison sees Enter alone.
  v.take();
  t->Key(0, ui::KeyEnter);
  EXPECT_EQ(v.take(), std::vector<std::string>{"send"});
  // The field was empty before Enter, so a line break that slipped through would show up as the
  // draft's only character.
  EXPECT_EQ(v.draft, "") << "Enter never breaks the line";
}

// Being allowed to queue is enough for Enter, unlike for the Send button. The last two cases may
// send in principle and are held back by the composition or by the key's repeat.
TEST(Composer, EnterTable) {
  struct {
    const char* name;
    bool canSend, canQueue;
    bool composing;
    bool repeat;
    bool sends;
  } cases[] = {
      {"can send", true, false, false, false, true},
      {"can queue", false, true, false, false, true},
      {"neither", false, false, false, false, false},
      {"composing with marked text", true, false, true, false, false},
      {"auto-repeat", true, false, false, true, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    composerView v;
    v.props.CanSend = tc.canSend;
    v.props.CanQueue = tc.canQueue;
    v.draft = "hi";
    auto t = open(v);
    focusField(*t);
    // The marked text sets the handler's composing flag, so the Enter that follows belongs to the
    // input method.
    if (tc.composing) {
      ui::surfaceEvent e;
      e.Kind = ui::evComposition;
      e.Text = "ka";
      t->Send(e);
    }
    v.take();
    ui::surfaceEvent e;
    e.Kind = ui::evKeyDown;
    e.Key = ui::KeyEnter;
    e.Repeat = tc.repeat;
    t->Send(e);
    std::vector<std::string> calls = v.take();
    // Only the sends are counted, because the log may also hold draft changes.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "send"), tc.sends ? 1 : 0);
    // During a composition Enter is passed on to the field, so the draft is compared only in the
    // other cases, where Enter must leave it alone even when nothing is sent.
    if (!tc.composing) {
      EXPECT_EQ(v.draft, "hi");
    }
  }
}

// The modifier takes Enter past the send check to the field, which adds the break although sending
// is allowed.
TEST(Composer, ShiftEnterBreaksTheLine) {
  composerView v;
  v.props.CanSend = true;
  v.draft = "a";
  auto t = open(v);
  focusField(*t);
  t->Key(ui::ModShift, ui::KeyEnter);
  EXPECT_EQ(v.draft, "a\n");
  EXPECT_EQ(std::count(v.calls.begin(), v.calls.end(), "send"), 0);
}

TEST(Composer, TypingWritesTheDraftAndReportsTheChange) {
  composerView v;
  auto t = open(v);
  focusField(*t);
  v.take();
  t->Type("hello");
  EXPECT_EQ(v.draft, "hello");
  // The whole typed word is expected to arrive as a single change, not as one per letter.
  EXPECT_EQ(v.take(), std::vector<std::string>{"draft"});
}

// The callback is asked in both rounds. Its answer decides whether the field still inserts the
// clipboard's text.
TEST(Composer, PasteOffersImagesFirst) {
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken);
    composerView v;
    v.pasteTakesImages = taken;
    auto t = open(v);
    t->host().clipboard = "clip";
    focusField(*t);
    v.take();
    t->Key(ui::ModPrimary, ui::KeyV);
    EXPECT_EQ(v.draft, taken ? "" : "clip");
    std::vector<std::string> calls = v.take();
    ASSERT_FALSE(calls.empty());
    // Only the first entry is fixed, since a text paste that goes ahead can log a draft change
    // after it.
    EXPECT_EQ(calls.front(), "paste");
  }
}

// With no callback to ask, the shortcut must reach the field untouched.
TEST(Composer, PasteWithoutCallbackPastesText) {
  composerView v;
  v.props.OnPasteImages = nullptr;
  auto t = open(v);
  t->host().clipboard = "clip";
  focusField(*t);
  t->Key(ui::ModPrimary, ui::KeyV);
  EXPECT_EQ(v.draft, "clip");
}

// ---- Toolbar states ----

TEST(Composer, ToolbarFollowsTheWorkingState) {
  // The buttons follow composerWorking, not the permissions alone: the idle and loading cases may
  // stop and queue, yet show only Send. When work cannot be stopped, Send stays beside the queue
  // button and is enabled by CanSend.
  struct {
    const char* name;
    std::string busy;
    bool acceptWhileLoading, canStop, canQueue, canSend;
    std::vector<std::string> end;  // the buttons after the context meter, in order
    bool sendDisabled;
  } cases[] = {
      {"idle", "", false, true, true, true, {"Send"}, false},
      {"idle, nothing to send", "", false, false, false, false, {"Send"}, true},
      {"working, stop and queue", "chat", false, true, true, false, {"Queue message", "Stop"}, false},
      {"working, stop only", "chat", false, true, false, false, {"Stop"}, false},
      {"working, no stop", "chat", false, false, true, true, {"Queue message", "Send"}, false},
      {"loading model accepts", "setup", true, true, true, true, {"Send"}, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    composerView v;
    v.props.Busy = tc.busy;
    v.props.AcceptWhileLoading = tc.acceptWhileLoading;
    v.props.CanStop = tc.canStop;
    v.props.CanQueue = tc.canQueue;
    v.props.CanSend = tc.canSend;
    auto t = open(v);
    std::vector<std::string> end;
    for (const char* name : {"Queue message", "Stop", "Send"})
      if (t->HasText(name)) end.push_back(name);
    // The names were gathered in a fixed order; sorting by position makes the comparison check the
    // layout from left to right as well.
    std::sort(end.begin(), end.end(), [&](const std::string& a, const std::string& b) {
      return t->Find(a)->X < t->Find(b)->X;
    });
    EXPECT_EQ(end, tc.end);
    if (t->HasText("Send")) {
      EXPECT_EQ(t->Disabled("Send"), tc.sendDisabled);
    }
    if (t->HasText("Queue message")) {
      EXPECT_EQ(tooltip(*t, "Queue message"), "Queue message (Enter)");
    }
    v.take();
    // The last button is Stop or Send. A disabled Send is clicked too, and must then log nothing.
    ASSERT_TRUE(t->Click(tc.end.back()));
    std::vector<std::string> want;
    if (!tc.sendDisabled) want.push_back(tc.end.back() == "Stop" ? "stop" : "send");
    EXPECT_EQ(v.take(), want);
  }
}

TEST(Composer, AttachFollowsTheModelsImageSupport) {
  for (bool images : {false, true}) {
    SCOPED_TRACE(images);
    composerView v;
    // Giving the model a projector is what makes it count as supporting images.
    if (images) v.props.ModelPicker.Model.Projector = domain::ModelFile{};
    auto t = open(v);
    EXPECT_EQ(t->Disabled("Attach images"), !images);
    // The explanation is read from the row around the button, which carries it whether or not the
    // button is disabled.
    EXPECT_EQ(tooltip(*t, "Image attachment control"), images ? "Attach images" : "This model accepts text only");
    // The click's own result is not checked, as the button is disabled in one round; the log tells
    // whether it acted.
    t->Click("Attach images");
    EXPECT_EQ(v.take(), images ? std::vector<std::string>{"attach"} : std::vector<std::string>{});
  }
}

TEST(Composer, EditingBannerAndFailureBox) {
  composerView v;
  v.props.Editing = true;
  v.props.Failure = "Something failed";
  // Busy disables Cancel edit, while the banner and the error stay visible. Clearing it and
  // settling must enable the button within the same window.
  v.props.Busy = "chat";
  auto t = open(v);
  EXPECT_TRUE(t->HasText("Editing message · replaces later replies"));
  EXPECT_TRUE(t->HasText("Something failed"));
  EXPECT_EQ(t->Disabled("Cancel edit"), true);
  v.props.Busy = "";
  t->settle();
  ASSERT_TRUE(t->Click("Cancel edit"));
  EXPECT_EQ(v.take(), std::vector<std::string>{"cancel edit"});
}

TEST(Composer, FocusInputFocusesTheField) {
  composerView v;
  auto t = open(v);
  // Establishes that the field has no focus on its own, so the later check proves that the flag
  // moved it.
  EXPECT_NE(t->Focused(), "Message");
  v.props.FocusInput = true;
  t->settle();
  EXPECT_EQ(t->Focused(), "Message");
}

TEST(Composer, ClickOnThePanelFocusesTheField) {
  composerView v;
  auto t = open(v);
  auto panel = t->Find("Chat input panel");
  ASSERT_TRUE(panel);
  // Three pixels below the top edge lies within the panel's padding of 12, so the click meets the
  // panel and not the field, which would take the focus anyway.
  t->Click(panel->X + panel->W / 2, panel->Y + 3);
  EXPECT_EQ(t->Focused(), "Message");
}

// ---- Drops ----

TEST(Composer, DropsReachTheCallbackOnlyWhenSet) {
  for (bool accepting : {false, true}) {
    SCOPED_TRACE(accepting);
    composerView v;
    int drops = 0;
    // Left unset in the first round, the callback keeps the panel from asking for drops, and both
    // drag events must then be refused.
    if (accepting)
      v.props.OnDropImages = [&](const kivo::transfer::Data& d) {
        EXPECT_EQ(*d.Files(), std::vector<std::string>{"C:\\pictures\\a.png"});
        drops++;
        return true;
      };
    auto t = open(v);
    auto panel = t->Find("Chat input panel");
    ASSERT_TRUE(panel);
    kivo::platform::DataDragEvent ev;
    ev.Data = *kivo::transfer::FileData({"C:\\pictures\\a.png"});
    // The offer repeats the formats of the data itself, so the panel can match them against those
    // it accepts.
    ev.Offer.Formats = ev.Data.Formats();
    ev.Offer.Operations = kivo::transfer::Copy;
    ev.Offer.Suggested = kivo::transfer::Copy;
    ui::surfaceEvent e;
    e.X = panel->X + panel->W / 2;
    e.Y = panel->Y + 4;
    // The event holds a plain pointer, so ev must live until both the drag and the drop have been
    // sent.
    e.Drag = &ev;
    e.Kind = ui::evDataDragOver;
    // The result tells whether something took the event; hovering alone must already be refused
    // when there is no callback.
    EXPECT_EQ(t->Send(e), accepting);
    e.Kind = ui::evDataDrop;
    EXPECT_EQ(t->Send(e), accepting);
    EXPECT_EQ(drops, accepting ? 1 : 0);
  }
}

// ---- Staged messages ----

domain::StagedMessage staged(const std::string& id, const std::string& text) {
  domain::StagedMessage m;
  m.ID = id;
  m.Text = text;
  return m;
}

TEST(StagedMessages, Preview) {
  // Runs of spaces and line breaks become one space and the ends are trimmed. Text with nothing
  // else in it gets a fixed wording, as the message may consist of images alone.
  EXPECT_EQ(stagedPreview("first\n\n   second  "), "first second");
  EXPECT_EQ(stagedPreview(" \t\n"), "Image message");
  EXPECT_EQ(stagedPreview(""), "Image message");
  EXPECT_EQ(stagedPreview("one"), "one");
}

// One card is 44 high and each further one adds 34, so two give 78 and three give 112. From there
// the height stays the same, which the case of five cards shows.
TEST(StagedMessages, StackHeightAndOverlap) {
  struct {
    int count;
    float height;
  } cases[] = {{1, 44}, {2, 78}, {3, 112}, {5, 112}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.count);
    composerView v;
    for (int i = 0; i < tc.count; i++) v.props.Staged.push_back(staged(std::to_string(i), "m"));
    auto t = open(v, 800, 600);
    auto stack = t->Find("Staged messages");
    auto panel = t->Find("Chat input panel");
    ASSERT_TRUE(stack && panel);
    EXPECT_EQ(stack->H, tc.height);
    // The stack tucks 10 pixels under the panel's top edge.
    EXPECT_EQ(stack->Y + stack->H - 10, panel->Y);
  }
}

TEST(StagedMessages, CardsReportTheirActions) {
  composerView v;
  v.props.Staged = {staged("A", "first"), staged("B", "second")};
  v.props.CanSteer = true;
  v.props.CanEditStaged = true;
  auto t = open(v, 800, 600);
  // Acting on B before A shows that each card reports its own ID and not just the first one's.
  ASSERT_TRUE(t->Click("Steer staged message B"));
  ASSERT_TRUE(t->Click("Delete staged message A"));
  EXPECT_EQ(v.take(), (std::vector<std::string>{"steer B", "remove A"}));
  // The menu is opened anew for each choice. Calling popupChosen stands in for the user picking an
  // item: 1 takes the message back for editing, 2 moves it to be next.
  for (int item : {1, 2}) {
    ASSERT_TRUE(t->Click("More options for staged message B"));
    ASSERT_TRUE(t->host().popupChosen);
    t->host().popupChosen(item);
    t->settle();
  }
  EXPECT_EQ(v.take(), (std::vector<std::string>{"edit B", "next B"}));
}

TEST(StagedMessages, PermissionsAndBusyWording) {
  composerView v;
  v.props.Staged = {staged("A", "first")};
  // CanSteer and CanEditStaged keep their default of false, so this card is shown without
  // permission for either action.
  v.props.Busy = "chat";
  auto t = open(v, 800, 600);
  EXPECT_TRUE(t->HasText("Steer"));
  // The name carries the ID; the description says what the button reads, then its tip.
  EXPECT_EQ(tooltip(*t, "Steer staged message A"), "Steer\nStop the current reply and send this message");
  EXPECT_EQ(t->Disabled("Steer staged message A"), true);
  // The menu's items are greyed out and never report a choice.
  ASSERT_TRUE(t->Click("More options for staged message A"));
  // Choosing is forced through the host even though the items are greyed out, which proves that
  // the choice itself is ignored.
  for (int item : {1, 2}) {
    t->host().popupChosen(item);
    t->settle();
  }
  EXPECT_TRUE(v.take().empty());
  // Without a running reply there is nothing to interrupt, so the same button now reads Send. Its
  // accessible name stays the same, which is why it is still found by it.
  v.props.Busy = "";
  t->settle();
  EXPECT_TRUE(t->HasText("Send"));
  EXPECT_EQ(tooltip(*t, "Steer staged message A"), "Send\nSend this staged message");
}

// ---- Context meter ----

TEST(ContextMeter, TooltipAndColour) {
  // 3071 of 4096 is 74.98 percent, which the tip rounds to 75, the same as for 3072. At 8000 the
  // percentage stops at 100 while the token count is still given in full.
  struct {
    int64_t tokens, capacity;
    bool compacting;
    std::string tip;
    bool emphasised;
  } cases[] = {
      {0, 4096, false, "0 / 4096 context tokens · 0%", false},
      {3071, 4096, false, "3071 / 4096 context tokens · 75%", false},
      {3072, 4096, false, "3072 / 4096 context tokens · 75%", true},
      {8000, 4096, false, "8000 / 4096 context tokens · 100%", true},
      {10, 4096, true, "10 / 4096 context tokens · 0%", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.tip);
    composerView v;
    v.props.Context = {tc.tokens, tc.capacity, false, tc.compacting};
    auto t = open(v);
    EXPECT_EQ(tooltip(*t, "Context usage"), tc.tip);
    const ui::accessNode* ring = t->Node("Context usage ring");
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->Role, ui::RoleProgress - 2);
    EXPECT_EQ(ring->Max, static_cast<double>(tc.capacity));
    // The ring reports the raw token count, which may exceed its maximum, as 8000 does against
    // 4096.
    EXPECT_EQ(ring->Now, static_cast<double>(tc.tokens));
  }
}

// The colours the meter's paint uses, in order: the track, then the arc when there is one.
std::vector<kivo::scene::Color> meterColours(const ContextUsage& usage) {
  // The meter is drawn alone on a plain background, so the glyphs in the scene are its own and
  // their order is the order of painting.
  ui::Theme theme = Theme();
  ui::Tester t(
      [&](const ui::Context& c) {
        ui::SetTheme(c, theme);
        ui::Root(c).Background(ui::Color(0, 0, 0, 255));
        ContextMeter(c, theme, usage);
      },
      40, 40);
  // Stroked paths reach the scene as coverage masks drawn like glyphs.
  std::vector<kivo::scene::Color> out;
  for (const auto& g : t.rt().scene.Glyphs) out.push_back(g.Color);
  return out;
}

TEST(ContextMeter, ArcColourAndExtent) {
  ui::Theme theme = Theme();
  // Colours are converted to the scene's form first, because that is what the recorded glyphs
  // hold.
  const auto track = theme.TextMuted.Alpha(0.25f).scene(), muted = theme.TextMuted.scene(), text = theme.Text.scene();
  // The used share is a faint slice under the arc, in the arc's colour.
  const auto mutedSlice = theme.TextMuted.Alpha(kContextWedgeAlpha).scene();
  const auto textSlice = theme.Text.Alpha(kContextWedgeAlpha).scene();
  // The switch lies exactly at three quarters: 3071 of 4096 is still muted and 3072 takes the text
  // colour. Compacting uses the text colour at any share, here with just 10 tokens, and an unused
  // context draws neither slice nor arc.
  struct {
    const char* name;
    ContextUsage usage;
    std::vector<kivo::scene::Color> colours;
  } cases[] = {
      {"empty: only the track", {0, 4096, false, false}, {track}},
      {"one token still draws", {1, 4096, false, false}, {track, mutedSlice, muted}},
      {"just under three quarters", {3071, 4096, false, false}, {track, mutedSlice, muted}},
      {"three quarters", {3072, 4096, false, false}, {track, textSlice, text}},
      {"over capacity", {8000, 4096, false, false}, {track, textSlice, text}},
      {"compacting", {10, 4096, false, true}, {track, textSlice, text}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(meterColours(tc.usage), tc.colours);
  }
}

// With a capacity of zero there is no share to work out, so the meter is left out even though
// tokens are reported.
TEST(ContextMeter, NoCapacityShowsNothing) {
  composerView v;
  v.props.Context = {100, 0, false, false};
  auto t = open(v);
  EXPECT_FALSE(t->HasText("Context usage"));
}

// ---- Pictures ----

// A picture of w by h in two colours split diagonally, as a PNG attachment.
domain::Attachment picture(const std::string& name, int w, int h, ui::Color a, ui::Color b) {
  std::vector<uint8_t> pix(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // Compares x / w with y / h without dividing. In a picture of 1000 by 250, the pixel (500,
      // 100) gives 125000 against 100000 and takes the first colour.
      ui::Color c = x * h > y * w ? a : b;
      // Four bytes per pixel, row after row. The factors are widened before multiplying so that
      // the index is not computed in int.
      size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
      pix[i] = c.R;
      pix[i + 1] = c.G;
      pix[i + 2] = c.B;
      pix[i + 3] = 255;
    }
  // Encoding to PNG first means the attachment is made from file bytes, as for a real picture, and
  // not from raw pixels.
  std::vector<uint8_t> png = *base::png::Encode(base::Image::FromRGBA(w, h, std::move(pix)));
  return *attachments::FromBytes(name, png);
}

// These pictures contain text, so the levels may differ by 48, against 16 in the meter's picture,
// which has none.
void expectComposerPicture(ui::Tester& t, const std::string& name) {
  ui::RGBAImage img = t.Image();
  testing_golden::ExpectGoldenNear(testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/" + name),
                                   TEST_BINARY_DIR, static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix,
                                   48, 0.01);
}

TEST(ComposerPicture, ImagesAndStagedMessages) {
  composerView v;
  // One picture is four times as wide as it is high and the other clearly upright, so the strip
  // has to deal with both shapes.
  v.props.Images = {picture("wide.png", 1000, 250, ui::Hex("#4a7bd0"), ui::Hex("#e0a040")),
                    picture("tall.png", 120, 300, ui::Hex("#50a060"), ui::Hex("#d04a60"))};
  domain::StagedMessage withImages = staged("01HX", "  Look at\n\n these   ");
  // The first picture appears twice on purpose of the count: the card has to show three images,
  // two of them identical.
  withImages.Images = {v.props.Images[0], v.props.Images[1], v.props.Images[0]};
  v.props.Staged = {withImages, staged("01HY", "And then summarise everything in one short paragraph please")};
  v.props.ModelPicker.Model.Projector = domain::ModelFile{};
  v.props.Context = {3072, 4096, true, false};
  // Busy together with CanStop and CanQueue brings up both the queue and the stop button, so the
  // toolbar is pictured at its fullest.
  v.props.Busy = "chat";
  v.props.CanStop = true;
  v.props.CanQueue = true;
  v.props.CanSteer = true;
  v.draft = "Compare the two pictures";
  auto t = open(v, 640, 420);
  expectComposerPicture(*t, "composer_images_staged.png");
}

// The meter from empty to full, and compacting: a small share is a thin slice from the top,
// not an arc that could pass for a spinner. No text, so every platform draws it.
TEST(ComposerPicture, ContextMeterShares) {
  ui::Theme theme = Theme();
  // The shares run from nothing through a single token, half and nearly full to beyond the
  // capacity. The last one is small but compacting, which sets it apart by colour from a share of
  // similar size.
  const ContextUsage usages[] = {{0, 4096, false, false},    {1, 4096, false, false},    {80, 4096, false, false},
                                 {400, 4096, false, false},  {2048, 4096, false, false}, {3500, 4096, false, false},
                                 {8000, 4096, false, false}, {200, 4096, false, true}};
  // The width fits the row exactly: eight meters of 28, seven gaps of 4 and a padding of 6 on both
  // sides make 264.
  ui::Tester t(
      [&](const ui::Context& c) {
        ui::SetTheme(c, theme);
        ui::Root(c).Background(theme.Surface).Children([&] {
          ui::Row(c).Padding({6}).Gap(4).Children([&] {
            for (size_t i = 0; i < std::size(usages); i++) {
              // The meters come from a loop, so each needs a key of its own to be told apart from
              // its siblings.
              c.Key(ui::anyKey("meter-" + std::to_string(i)));
              ContextMeter(c, theme, usages[i]);
            }
          });
        });
      },
      8 * 28 + 7 * 4 + 12, 40);
  // The new scale takes effect in the picture only after settling, so this has to come before the
  // image is taken.
  t.SetScale(2);
  t.settle();
  ui::RGBAImage img = t.Image();
  // The edges' coverage differs by a few levels between the platforms' maths libraries; the
  // faint slice stands more than 40 levels above the surface, so every pixel is held to 16.
  testing_golden::ExpectGoldenNear(std::string(TEST_SOURCE_DIR) + "/testdata/context_meter_shares.png",
                                   TEST_BINARY_DIR, static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix,
                                   16, 0);
}

TEST(ComposerPicture, ModelPickerOpen) {
  composerView v;
  // The last name is long enough to test how the list deals with a name that needs much room.
  for (const char* name : {"Qwen3 4B", "Gemma 3 12B", "A model with a rather long name indeed"}) {
    ModelItem item;
    item.Model.ID = name;
    item.Model.Name = name;
    item.Model.MaxContext = 40960;
    v.props.ModelPicker.Models.push_back(item);
  }
  // The chosen model is the second in the list, so the picture shows a selection that is neither
  // first nor last.
  v.props.ModelPicker.Model = v.props.ModelPicker.Models[1].Model;
  v.props.ModelPicker.Context = 8192;
  v.props.ModelPicker.SearchAvailable = true;
  v.props.ModelPicker.SearchOn = true;
  v.props.Context = {1200, 8192, true, false};
  v.props.CanSend = true;
  v.draft = "Hello";
  auto t = open(v, 640, 460);
  // The picker starts closed, because menuOpen is false in a new view; the click has to open it
  // before the picture is taken.
  ASSERT_TRUE(t->Click("Choose model"));
  expectComposerPicture(*t, "model_picker_open.png");
}

}  // namespace
}  // namespace murlo::components
