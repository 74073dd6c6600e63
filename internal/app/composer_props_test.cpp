// The composer on the controller: each frame runs the tick, fills the composer's props and
// builds the real composer in a headless window, and the tests act on it as a user would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/png/png.h"
#include "internal/app/testenv_test.h"
#include "testing/wine.h"
#include "internal/attachments/attachments.h"
#include "internal/components/composer.h"
#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace murlo::app {
namespace {

namespace ui = kivo::ui;
using testing::AddChat;
using testing::Controller;

// Encodes a 4 by 4 picture. The seed first fills all 64 bytes, then the loop sets byte 3, 7, 11
// and so on to 255, so a seed of 10 makes opaque pixels of 10, 10, 10, 255.
std::vector<uint8_t> pngBytes(uint8_t seed) {
  std::vector<uint8_t> pix(4 * 4 * 4, seed);
  for (size_t i = 3; i < pix.size(); i += 4) pix[i] = 255;
  return *base::png::Encode(base::Image::FromRGBA(4, 4, std::move(pix)));
}

// Builds the attachment from real PNG bytes through FromBytes. The result is dereferenced
// unchecked, so it must succeed; the tests that need a broken image therefore swap Data
// afterwards.
domain::Attachment image(uint8_t seed, const std::string& name) {
  std::vector<uint8_t> bytes = pngBytes(seed);
  return *attachments::FromBytes(name, bytes);
}

// The composer of a controller in a window of its own.
struct composerWindow {
  // The frame function captures this, so the window must stay where it was built. It writes
  // this->d because a plain d would name the constructor's parameter, which the lambda does not
  // capture.
  explicit composerWindow(desktop& d) : d(d) {
    t = std::make_unique<ui::Tester>(
        [this](const ui::Context& c) {
          // The tick comes first because composerProps takes the values it returns.
          tickResult r = this->d.tick(base::Time::Now());
          // The record is stored in a member so that a test can read what the latest frame was
          // given. Its Draft points at the controller's own draft, which is how typing in the
          // window reaches the controller.
          props = this->d.composerProps(r.values, 0);
          components::WindowFrame(c, theme, false, false, [&] {
            ui::Spacer(c);
            components::Composer(c, theme, props);
          });
        },
        900, 700);
  }
  // A reference, so the controller must outlive the window.
  desktop& d;
  ui::Theme theme = components::Theme();
  components::ComposerProps props;
  // Declared last, and so destroyed first: the frame function it was given uses theme and props.
  std::unique_ptr<ui::Tester> t;

  // Clicks the field before typing into it. ASSERT_TRUE returns from this helper alone, so after a
  // failed click the calling test still goes on to its next line.
  void type(const std::string& text) {
    ASSERT_TRUE(t->Click("Message"));
    t->Type(text);
  }
};

// A controller with a downloaded local model selected and one chat open.
struct ComposerOnController : ::testing::Test {
  // The model is added first because both the settings and the chat need its ID. The chat starts
  // with two messages, so the next one sent lands at index 2 and its reply at index 3.
  ComposerOnController() {
    model = c.AddLocal("theta");
    c->state.Settings.SelectedModel = model.ID;
    c->state.Settings.ContextSize = 8192;
    chat = AddChat(*c, {"hello", "hi there"}, model.ID).ID;
    c->state.Settings.ActiveChat = chat;
  }
  // The active chat's reply runs: a new message is queued, not sent.
  void replyRuns() {
    // Both fields are needed: contextMeter, for one, takes a chat as generating when busy is
    // "chat" and generatingChat is that chat's ID. No request is started here.
    c->busy = "chat";
    c->generatingChat = chat;
  }
  Controller c;
  domain::Model model;
  std::string chat;
};

TEST_F(ComposerOnController, TypingAndSendingWithTheButton) {
  composerWindow w(*c);
  EXPECT_EQ(w.t->Disabled("Send"), true);
  w.type("a question");
  EXPECT_EQ(c->draft, "a question");
  // Typing marks the draft changed, and the tick keeps it once typing has paused, which the
  // frames of a loaded machine may already have reached.
  auto kept = c->state.Drafts.find(chat);
  EXPECT_TRUE(!c->draftChangedAt.IsZero() || (kept != c->state.Drafts.end() && kept->second.Text == "a question"));
  EXPECT_EQ(w.t->Disabled("Send"), false);
  ASSERT_TRUE(w.t->Click("Send"));
  EXPECT_EQ(c->draft, "");
  domain::Conversation* open = c->chatByID(chat);
  // Two messages from the fixture, the question, and the message that holds the reply. The reply's
  // message is there right after the click, whether or not its text has arrived.
  ASSERT_EQ(open->Messages.size(), 4u);
  EXPECT_EQ(open->Messages[2].Content, "a question");
  // The reply runs for this chat; the fake answers at once, so the frames after the click may
  // already have seen it end.
  ASSERT_TRUE(c.Until([&] { return c->generatingChat.empty(); }));
  // The chat is looked up again instead of reading through the pointer taken before the wait.
  EXPECT_EQ(c->chatByID(chat)->Messages[3].Content, "Tok0 tok1 tok2 tok3");
}

TEST_F(ComposerOnController, EnterSendsTheDraft) {
  composerWindow w(*c);
  w.type("by keyboard");
  w.t->Key(0, ui::KeyEnter);
  EXPECT_EQ(c->chatByID(chat)->Messages[2].Content, "by keyboard");
  EXPECT_EQ(c->draft, "");
}

TEST_F(ComposerOnController, WhileTheReplyRunsEnterStagesAndTheCardsAct) {
  replyRuns();
  composerWindow w(*c);
  w.type("first");
  // The queue button and a disabled Send: the message waits for the reply.
  EXPECT_TRUE(w.t->HasText("Queue message"));
  EXPECT_EQ(w.t->Disabled("Send"), true);
  // The first message is staged with Enter and the second with the button, so both ways are
  // covered. Staging must also empty the field, or the second message would begin with the first.
  w.t->Key(0, ui::KeyEnter);
  w.type("second");
  ASSERT_TRUE(w.t->Click("Queue message"));
  ASSERT_EQ(c->state.Staged[chat].size(), 2u);
  // The IDs are copied now because the steps below reorder and shorten the list, after which an
  // index no longer names the same message.
  const std::string first = c->state.Staged[chat][0].ID, second = c->state.Staged[chat][1].ID;
  // Still the fixture's two messages: staging adds nothing to the chat itself.
  EXPECT_EQ(c->chatByID(chat)->Messages.size(), 2u);
  EXPECT_TRUE(w.t->HasText("Staged message " + first));
  EXPECT_TRUE(w.t->HasText("Steer"));

  // Send next moves the second to the front.
  ASSERT_TRUE(w.t->Click("More options for staged message " + second));
  // Stands in for a choice in the popup menu: 2 is the entry that sends the message next, and 1,
  // used further down, the one that edits it.
  w.t->host().popupChosen(2);
  w.t->settle();
  ASSERT_EQ(c->state.Staged[chat].size(), 2u);
  EXPECT_EQ(c->state.Staged[chat][0].ID, second);

  // Steering names the message that goes next.
  ASSERT_TRUE(w.t->Click("Steer staged message " + first));
  EXPECT_EQ(c->steerID, first);

  // Editing takes the message back into the field.
  ASSERT_TRUE(w.t->Click("More options for staged message " + second));
  // Editing works here because staging left the draft empty; the next test covers a draft that is
  // not.
  w.t->host().popupChosen(1);
  w.t->settle();
  EXPECT_EQ(c->draft, "second");
  ASSERT_EQ(c->state.Staged[chat].size(), 1u);
  EXPECT_FALSE(w.t->HasText("Staged message " + second));

  ASSERT_TRUE(w.t->Click("Delete staged message " + first));
  // Removing the last staged message must remove the chat's entry too, not leave an empty list.
  // count is used because operator[] would create the entry it looks for.
  EXPECT_EQ(c->state.Staged.count(chat), 0u);
  EXPECT_FALSE(w.t->HasText("Staged messages"));
}

TEST_F(ComposerOnController, EditingAStagedMessageWaitsForAnEmptyDraft) {
  replyRuns();
  // Staged by hand under a fixed ID, so the labels in the window are known beforehand.
  c->state.Staged[chat] = {domain::StagedMessage{"S1", "queued", {}, base::Time::Now(), {}}};
  c->draft = "unsent";
  composerWindow w(*c);
  ASSERT_TRUE(w.t->Click("More options for staged message S1"));
  w.t->host().popupChosen(1);
  w.t->settle();
  // The choice must change nothing: loading the staged text would overwrite what the user has not
  // sent, and dropping the staged message would lose it.
  EXPECT_EQ(c->draft, "unsent");
  EXPECT_EQ(c->state.Staged[chat].size(), 1u);
}

TEST_F(ComposerOnController, AttachedImagesShowAndGo) {
  // The fixture's model has no projector and cannot take images, so one that has it is added and
  // selected before the window is built.
  domain::Model vision = c.AddLocal("vision", "{}", 32768, /*projector=*/true);
  c->state.Settings.SelectedModel = vision.ID;
  c->images = {image(10, "a.png"), image(200, "b.png")};
  composerWindow w(*c);
  EXPECT_TRUE(w.t->HasText("Image a.png"));
  EXPECT_EQ(w.t->Disabled("Send"), false) << "images alone may be sent";
  // The remove button shows while the pointer is over the thumbnail.
  EXPECT_FALSE(w.t->Shown("Remove image b.png"));
  auto thumb = *w.t->Find("Image b.png");
  // Moves to the centre of the thumbnail, since the remove button can be clicked only while the
  // pointer is over it.
  w.t->Move(thumb.X + thumb.W / 2, thumb.Y + thumb.H / 2);
  ASSERT_TRUE(w.t->Click("Remove image b.png"));
  ASSERT_EQ(c->images.size(), 1u);
  EXPECT_EQ(c->images[0].Name, "a.png");
  EXPECT_FALSE(w.t->HasText("Image b.png"));
}

TEST_F(ComposerOnController, ImagesWithATextOnlyModelCannotBeSent) {
  c->images = {image(10, "a.png")};
  composerWindow w(*c);
  EXPECT_TRUE(w.t->HasText("This chat contains images. Choose a model marked Text + images."));
  // An image alone can be sent with a model that takes images, as the test above shows, so here it
  // is the model that blocks Send.
  EXPECT_EQ(w.t->Disabled("Send"), true);
  EXPECT_EQ(w.t->Disabled("Attach images"), true);
}

TEST_F(ComposerOnController, ChoosingAModelAndAContextSize) {
  // Added after the fixture selected theta, so theta stays the selected model until the click on
  // omega.
  domain::Model other = c.AddLocal("omega");
  composerWindow w(*c);
  ASSERT_TRUE(w.t->Click("Choose model"));
  EXPECT_TRUE(c->modelMenuOpen);
  EXPECT_TRUE(w.t->HasText("Use theta"));
  ASSERT_TRUE(w.t->Click("Use omega"));
  EXPECT_FALSE(c->modelMenuOpen);
  EXPECT_EQ(c->state.Settings.SelectedModel, other.ID);

  // Choosing a model closed the menu, so it has to be opened again to reach the context sizes.
  ASSERT_TRUE(w.t->Click("Choose model"));
  ASSERT_TRUE(w.t->Click("Context window"));
  ASSERT_TRUE(w.t->Click("Context 16K"));
  // 16K is 16 * 1024 = 16384, up from the fixture's 8192.
  EXPECT_EQ(c->state.Settings.ContextSize, 16384);
  EXPECT_FALSE(c->modelMenuOpen);
  EXPECT_FALSE(w.t->HasText("Model and context menu"));
}

TEST_F(ComposerOnController, ManageModelsOpensTheModelsPage) {
  composerWindow w(*c);
  ASSERT_TRUE(w.t->Click("Choose model"));
  ASSERT_TRUE(w.t->Click("Manage models"));
  EXPECT_TRUE(c->modelsOpen);
  EXPECT_FALSE(c->modelMenuOpen);
}

TEST_F(ComposerOnController, ContextMeterShowsTheControllersReading) {
  composerWindow w(*c);
  // With false the meter starts no token count. The chat and draft are unchanged since the last
  // frame, so this reading should match the one already drawn.
  components::ContextUsage usage = c->contextMeter(false);
  ASSERT_GT(usage.Capacity, 0);
  EXPECT_EQ(w.t->Node("Context usage")->Description, components::contextTooltip(usage));
  EXPECT_EQ(w.t->Node("Context usage ring")->Max, static_cast<double>(usage.Capacity));
}

// ---- Model rows ----

TEST(ModelItems, DownloadedOnlyAndQueuePositions) {
  Controller c;
  auto& env = testing::Environment::Get();
  std::vector<domain::Model> catalog = {env.Publish("qa"), env.Publish("qb"), env.Publish("qc"), env.Publish("qd"),
                                        env.Publish("qe")};
  c->catalog = catalog;
  // With true the list holds downloaded models only, and the published ones are in the catalog but
  // not on disk.
  EXPECT_TRUE(c->modelItems(true).empty());
  std::vector<components::ModelItem> all = c->modelItems(false);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[2].Model.ID, "qc");

  c->downloads.queue = {catalog[0], catalog[1], catalog[2]};
  // The pending models are in the reverse of their catalog order, which shows that positions
  // follow the pending list: qe is 3 + 1 = 4 and qd is 3 + 2 = 5, although qd comes first in the
  // catalog.
  c->downloads.pending = {modelAction{"qe", true}, modelAction{"qd", true}};
  all = c->modelItems(false);
  EXPECT_EQ(all[2].QueuePosition, 3);
  EXPECT_EQ(all[3].QueuePosition, 5) << "second among the pending behind a queue of three";
  EXPECT_EQ(all[4].QueuePosition, 4);

  domain::Model local = c.AddLocal("mine");
  c->state.Settings.SelectedModel = local.ID;
  std::vector<components::ModelItem> on_disk = c->modelItems(true);
  // The five catalog models stay out even though they are queued or pending, since none is on
  // disk.
  ASSERT_EQ(on_disk.size(), 1u);
  EXPECT_EQ(on_disk[0].Model.ID, local.ID);
  EXPECT_TRUE(on_disk[0].Selected);
  EXPECT_TRUE(on_disk[0].Downloaded);
  EXPECT_FALSE(on_disk[0].Loaded);
  // Positions count from 1, so 0 means the model is not waiting.
  EXPECT_EQ(on_disk[0].QueuePosition, 0);
}

TEST(ModelItems, StatesOfTheRows) {
  Controller c;
  domain::Model a = c.AddLocal("a"), b = c.AddLocal("b");
  c->state.Settings.SelectedModel = a.ID;
  // Model a is loaded while b is being set up, so the two rows must differ in every state checked
  // below.
  c->ready = true;
  c->loadedModel = a.ID;
  c->busy = "setup";
  c->setupModel = b.ID;
  std::vector<components::ModelItem> items = c->modelItems(true);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].Loaded && items[0].Selected && !items[0].Preparing);
  EXPECT_TRUE(items[1].Preparing && !items[1].Loaded && !items[1].Selected);

  c->downloads.active = std::make_shared<modelDownload>();
  c->downloads.active->model = b;
  // A download that is stopping still counts as downloading, so b's row has both flags at once.
  c->downloads.active->stopping = true;
  items = c->modelItems(true);
  EXPECT_TRUE(items[1].Downloading && items[1].DownloadStopping);
  EXPECT_FALSE(items[0].Downloading || items[0].DownloadStopping);
}

}  // namespace
}  // namespace murlo::app

namespace murlo::app {
namespace {

// ---- Input the composer must survive ----

TEST_F(ComposerOnController, RenderingChangesNothingOfTheSavedState) {
  struct {
    const char* name;
    std::function<void(desktop&)> setup;
  } cases[] = {
      {"an image that no longer decodes",
       [](desktop& d) {
         domain::Attachment broken = image(10, "broken.png");
         // Three bytes that are no PNG replace the data of a valid attachment, which keeps its
         // name and other fields.
         broken.Data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
         d.images = {broken};
         domain::StagedMessage m{"S1", "", {broken}, base::Time::Now(), {}};
         d.state.Staged[d.state.Settings.ActiveChat] = {m};
       }},
      {"no model at all",
       [](desktop& d) {
         d.state.Settings.LocalModels.clear();
         d.state.Settings.SelectedModel.clear();
       }},
      {"a selected model that no longer exists", [](desktop& d) { d.state.Settings.SelectedModel = "gone"; }},
      {"a megabyte of draft", [](desktop& d) { d.draft = std::string(1 << 20, 'x') + "\nend"; }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Wine 8's DirectWrite crashes laying out a megabyte of text.
    if (testing_support::UnderWine() && std::string_view(tc.name) == "a megabyte of draft") continue;
    // A controller of its own for each case, so that what one setup changes does not reach the
    // next.
    Controller fresh;
    domain::Model m = fresh.AddLocal("theta");
    fresh->state.Settings.SelectedModel = m.ID;
    fresh->state.Settings.ActiveChat = AddChat(*fresh, {"hello", "hi"}, m.ID).ID;
    // Runs after the chat is made active, because a setup may read ActiveChat to know where to
    // stage a message.
    tc.setup(*fresh);
    // Saved before the copy is taken, so that any change saving makes to the state is not mistaken
    // for one made by rendering.
    fresh->save();
    const domain::SavedState saved = fresh->state;
    const std::string draft = fresh->draft;
    composerWindow w(*fresh);
    ASSERT_TRUE(w.t->HasText("Chat input panel"));
    ASSERT_TRUE(w.t->Click("Choose model"));
    EXPECT_TRUE(w.t->HasText("Manage models"));
    w.t->Key(0, ui::KeyEscape);
    EXPECT_TRUE(fresh->state == saved);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, a
    // megabyte each in the last case.
    EXPECT_TRUE(fresh->draft == draft);
  }
}

TEST_F(ComposerOnController, BrokenImagesShowTheirPlaceholder) {
  domain::Attachment broken = image(10, "broken.png");
  broken.Data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
  c->images = {broken};
  c->state.Staged[chat] = {domain::StagedMessage{"S1", "", {broken}, base::Time::Now(), {}}};
  composerWindow w(*c);
  EXPECT_TRUE(w.t->HasText("Image"));
  EXPECT_TRUE(w.t->HasText("Image message"));
  auto thumb = *w.t->Find("Image broken.png");
  w.t->Move(thumb.X + thumb.W / 2, thumb.Y + thumb.H / 2);
  // An image that cannot be drawn must still be removable, or the user could not get it out of the
  // message.
  ASSERT_TRUE(w.t->Click("Remove image broken.png"));
  EXPECT_TRUE(c->images.empty());
}

TEST_F(ComposerOnController, AMissingSelectedModelChecksNoRow) {
  c->state.Settings.SelectedModel = "gone";
  composerWindow w(*c);
  ASSERT_TRUE(w.t->Click("Choose model"));
  EXPECT_TRUE(w.t->HasText("Use theta"));
  // The picker gets an empty model instead of falling back to theta, which is still offered in the
  // menu.
  EXPECT_TRUE(w.props.ModelPicker.Model.ID.empty());
  EXPECT_EQ(w.t->Disabled("Send"), true) << "a model that is gone is not downloaded";
}

}  // namespace
}  // namespace murlo::app

namespace murlo::app {
namespace {

// The record's fields that come from the controller's state rather than the frame values.
TEST_F(ComposerOnController, PropsFollowTheControllersState) {
  struct {
    const char* name;
    std::function<void(desktop&)> setup;
    std::function<void(const components::ComposerProps&)> check;
  } cases[] = {
      {"no active chat, nothing busy",
       [](desktop& d) {
         // Without an active chat there is no reply to queue behind, so CanQueue is false, while
         // web search follows the global setting alone.
         d.state.Settings.ActiveChat.clear();
         d.state.Settings.WebSearchEnabled = true;
       },
       [](const components::ComposerProps& p) {
         EXPECT_TRUE(p.CanSteer);
         EXPECT_FALSE(p.CanQueue);
         EXPECT_TRUE(p.ModelPicker.SearchAvailable);
         EXPECT_TRUE(p.ModelPicker.SearchOn);
         EXPECT_FALSE(p.ModelPicker.Busy);
       }},
      {"an archived chat",
       [](desktop& d) { d.active()->Archived = true; },
       [](const components::ComposerProps& p) {
         EXPECT_FALSE(p.CanSteer);
         EXPECT_FALSE(p.CanSend);
       }},
      {"web search off for this chat",
       [](desktop& d) {
         d.state.Settings.WebSearchEnabled = true;
         // The chat's own switch turns search off but leaves it available, so the user can turn it
         // on again.
         d.active()->SearchDisabled = true;
       },
       [](const components::ComposerProps& p) {
         EXPECT_TRUE(p.ModelPicker.SearchAvailable);
         EXPECT_FALSE(p.ModelPicker.SearchOn);
       }},
      {"the selected model loading with no reply waiting",
       [](desktop& d) {
         d.busy = "setup";
         d.setupLoad = true;
         // The model being set up must be the selected one for this case. Loading is then reported
         // apart from Busy, and messages are accepted meanwhile.
         d.setupModel = d.state.Settings.SelectedModel;
       },
       [](const components::ComposerProps& p) {
         EXPECT_TRUE(p.AcceptWhileLoading);
         EXPECT_TRUE(p.ModelPicker.Loading);
         EXPECT_FALSE(p.ModelPicker.Busy);
         EXPECT_FALSE(p.CanSteer);
       }},
      {"the active chat's reply runs",
       [](desktop& d) {
         d.busy = "chat";
         d.generatingChat = d.state.Settings.ActiveChat;
         // The text gives the user something to queue, and it also keeps a staged message from
         // being taken back into the field.
         d.draft = "next";
       },
       [](const components::ComposerProps& p) {
         EXPECT_TRUE(p.CanQueue);
         EXPECT_FALSE(p.CanSend);
         EXPECT_TRUE(p.CanSteer);
         EXPECT_FALSE(p.CanEditStaged) << "the draft is not empty";
         EXPECT_TRUE(p.ModelPicker.Busy);
         EXPECT_EQ(p.Busy, "chat");
       }},
      {"a past message being edited",
       [](desktop& d) { d.editingMessage = 0; },
       [](const components::ComposerProps& p) {
         // The setup edits message 0, which is the chat's first message and not a mark for no
         // edit; contextMeter likewise takes values from 0 up as an edit.
         EXPECT_TRUE(p.Editing);
         EXPECT_FALSE(p.CanEditStaged);
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Controller fresh;
    domain::Model m = fresh.AddLocal("theta");
    fresh->state.Settings.SelectedModel = m.ID;
    fresh->state.Settings.ContextSize = 8192;
    fresh->state.Settings.ActiveChat = AddChat(*fresh, {"hello", "hi"}, m.ID).ID;
    tc.setup(*fresh);
    // The record is built directly, without a window, in the same order as a frame: first the
    // tick, then the props from its values.
    frameValues v = fresh->tick(base::Time::Now()).values;
    components::ComposerProps p = fresh->composerProps(v, 7);
    // The second argument is passed through unchanged; 7 is told apart from the 0 that
    // composerWindow passes.
    EXPECT_EQ(p.BottomInsetReduction, 7);
    // Addresses are compared, not contents: the composer must edit the controller's own draft and
    // menu flag, and a copy would lose what the user does.
    EXPECT_EQ(p.Draft, &fresh->draft);
    EXPECT_EQ(p.ModelPicker.Open, &fresh->modelMenuOpen);
    EXPECT_EQ(p.ModelPicker.Context, 8192);
    tc.check(p);
  }
}

}  // namespace
}  // namespace murlo::app
