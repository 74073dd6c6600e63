// Chat turns on the main engine: send, set-up of the requested model, streaming, completion,
// edit, retry, stop and steering.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"

namespace murlo::app {
namespace {

using testing::AddChat;
using testing::Controller;

// One byte stands for the picture, as these tests look at IDs, titles and refusals and not at the
// pixels.
domain::Attachment Image(const std::string& id) {
  domain::Attachment a;
  a.ID = id;
  a.Name = id + ".png";
  a.MIME = "image/png";
  a.Data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1});
  return a;
}

TEST(ChatTurn, SendLoadsTheModelStreamsTheReplyAndSaves) {
  Controller c;
  // Two reasoning tokens and three content tokens share one numbering, so the reasoning is
  // expected as "Tok0 tok1" and the content starts at "Tok2".
  domain::Model m = c.AddLocal("alpha", R"({"chat":[{"generate":{"reasoning":2,"content":3}}]})");
  c->state.Settings.SelectedModel = m.ID;
  // The spaces around the text are there to show that send trims it, for the message as well as
  // for the title.
  c->draft = "  Hello there  ";
  c->send();

  // The turn is written and saved before anything is generated.
  domain::Conversation* chat = c->active();
  ASSERT_NE(chat, nullptr);
  const std::string id = chat->ID;
  EXPECT_EQ(chat->Title, "Hello there");
  ASSERT_EQ(chat->Messages.size(), 2u);
  EXPECT_EQ(chat->Messages[0].Content, "Hello there");
  EXPECT_EQ(chat->Messages[1].Role, "assistant");
  EXPECT_EQ(c->draft, "");
  // No engine is loaded yet, so beginMessage parks the reply and starts a set-up; nothing has been
  // generated when send returns.
  EXPECT_EQ(c->busy, "setup");
  ASSERT_TRUE(c->pendingReply);
  EXPECT_EQ(c->generatingChat, id);
  EXPECT_EQ(c->chatActivity.LoadingModel, "alpha");
  EXPECT_EQ(storage::Store{c.Dir()}.Load()->Chats.at(0).Messages.size(), 2u);

  ASSERT_TRUE(c.Until([&] { return c->busy.empty() && c->generatingChat.empty() && c->ready; }));
  // Fetched again by ID, because a pointer taken before the wait may not outlive changes to the
  // chat list.
  chat = c->chatByID(id);
  const domain::Message& reply = chat->Messages[1];
  EXPECT_EQ(reply.Content, "Tok2 tok3 tok4");
  EXPECT_EQ(reply.Reasoning, "Tok0 tok1");
  EXPECT_TRUE(reply.Stats.has_value());
  EXPECT_FALSE(reply.Error.has_value());
  EXPECT_GT(reply.DurationSeconds, 0);
  EXPECT_FALSE(chat->Unread);
  EXPECT_TRUE(c->status.starts_with("Response complete · ")) << c->status;
  EXPECT_TRUE(c->status.ends_with(" seconds")) << c->status;
  EXPECT_EQ(c->loadedModel, m.ID);
  EXPECT_EQ(c->loadedContext, 8192);
  EXPECT_EQ(c->loadedBackend, "cpu");
  EXPECT_EQ(storage::Store{c.Dir()}.Load()->Chats.at(0).Messages.at(1).Content, "Tok2 tok3 tok4");

  // The next message goes straight to the loaded engine.
  c->draft = "again";
  c->send();
  // The loaded engine matches the request, so the reply starts at once and no pending reply is
  // left behind.
  EXPECT_EQ(c->busy, "chat");
  EXPECT_FALSE(c->pendingReply);
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  ASSERT_EQ(c->chatByID(id)->Messages.size(), 4u);

  // Retry regenerates the last reply from the same user message, keeping its time and the
  // composer's content.
  base::Time asked = c->chatByID(id)->Messages[2].CreatedAt;
  c->draft = "typing meanwhile";
  c->retryMessage(1);  // not the last message: nothing
  EXPECT_EQ(c->busy, "");
  c->retryMessage(3);
  EXPECT_EQ(c->busy, "chat");
  EXPECT_EQ(c->draft, "typing meanwhile");
  EXPECT_EQ(c->editingMessage, -1);
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  chat = c->chatByID(id);
  ASSERT_EQ(chat->Messages.size(), 4u);
  EXPECT_EQ(chat->Messages[2].Content, "again");
  // beginMessage stamps a new message with the current time, so equal times show that the retry
  // carried the first one over.
  EXPECT_EQ(chat->Messages[2].CreatedAt, asked);
  EXPECT_EQ(chat->Messages[3].Content, "Tok2 tok3 tok4");
}

// A retry whose send is refused (images for a model that cannot read them) leaves nothing
// selected for editing, so the next Send adds a turn instead of cutting the chat there.
TEST(RetryMessage, ARefusedRetryLeavesNothingToCut) {
  Controller c;
  domain::Model m = c.AddLocal("text-only");
  c->state.Settings.SelectedModel = m.ID;
  domain::Conversation& chat = AddChat(*c, {"look at this", "a picture"}, m.ID);
  // The image sits in the message before the reply to be retried, so the retry has to bring it to
  // a model that reads text only.
  chat.Messages[0].Images = {Image("pic")};
  const std::string id = chat.ID;
  c->state.Settings.ActiveChat = id;
  c->draft = "typed meanwhile";

  c->retryMessage(1);
  EXPECT_EQ(c->failure, "Select an image-capable model before sending these images.");
  // Had the edit position stayed at the user message, the next accepted send would cut the chat
  // there.
  EXPECT_EQ(c->editingMessage, -1);
  EXPECT_EQ(c->draft, "typed meanwhile");
  EXPECT_TRUE(c->images.empty());
  ASSERT_EQ(c->chatByID(id)->Messages.size(), 2u);

  // The composer holds no image now. The refusal comes from imageContext, which searches the whole
  // chat when nothing is being edited.
  c->send();  // still refused for the chat's image, and nothing is removed
  domain::Conversation* after = c->chatByID(id);
  ASSERT_EQ(after->Messages.size(), 2u);
  EXPECT_EQ(after->Messages[0].Content, "look at this");
  EXPECT_EQ(after->Messages[1].Content, "a picture");
}

TEST(ChatTurn, StopKeepsThePartialReplyAndSteeringStartsTheStagedMessageNext) {
  Controller c;
  // The reply delivers one piece of text and then never ends by itself, so only steering or
  // stopping can finish it.
  const std::string hang = R"({"events":[{"data":{"choices":[{"index":0,"delta":{"content":"partial"}}]}}],"hang":true})";
  domain::Model m = c.AddLocal("beta", R"({"chat":[{"generate":{}},)" + hang + R"(,{"generate":{"content":2}},)" +
                                           hang + "]}");
  c->state.Settings.SelectedModel = m.ID;
  c->draft = "first";
  c->send();
  const std::string id = c->activeChatID();
  // Waits for the text itself and not just for the busy state, so that there is a partial reply to
  // keep when steering interrupts it.
  ASSERT_TRUE(c.Until([&] { return c->chatByID(id)->Messages[1].Content == "partial"; }));
  EXPECT_EQ(c->busy, "chat");

  // A message sent into the generating chat is staged with the request of this moment.
  c->draft = "second";
  c->send();
  // The active chat is the one generating, so acceptingMessage refuses and send stages the draft
  // instead.
  ASSERT_EQ(c->state.Staged[id].size(), 1u);
  const domain::StagedMessage staged = c->state.Staged[id][0];
  EXPECT_EQ(staged.Text, "second");
  EXPECT_EQ(staged.Request.ModelID, m.ID);
  EXPECT_EQ(staged.Request.MaxTokens, -1);
  EXPECT_TRUE(c->stagedReady[id]);
  EXPECT_EQ(c->draft, "");

  c->steerStaged(staged.ID);
  EXPECT_EQ(c->status, "Steering conversation…");
  // The steered message adds its own pair to the first two messages. Waiting for the count as well
  // avoids stopping in the gap between the two replies.
  ASSERT_TRUE(c.Until([&] { return c->busy.empty() && c->chatByID(id)->Messages.size() == 4; }));
  domain::Conversation* chat = c->chatByID(id);
  EXPECT_EQ(chat->Messages[1].Content, "partial");
  // Being cut short by steering is not a failure, so the partial reply carries no error.
  EXPECT_FALSE(chat->Messages[1].Error.has_value());
  EXPECT_EQ(chat->Messages[2].Content, "second");
  EXPECT_EQ(chat->Messages[3].Content, "Tok0 tok1");
  // Checked with count, as the whole entry must go once its last staged message has been used, not
  // just become empty.
  EXPECT_EQ(c->state.Staged.count(id), 0u);
  EXPECT_EQ(c->steerID, "");

  // Stop: the partial reply stays, without an error record.
  c->draft = "third";
  c->send();
  // The third pair makes six messages, and its reply is at index 5.
  ASSERT_TRUE(c.Until([&] { return c->chatByID(id)->Messages.size() == 6 &&
                                   c->chatByID(id)->Messages[5].Content == "partial"; }));
  c->stopCurrentChat();
  // Stopping only asks the reply to end; the final status comes after the controller is no longer
  // busy.
  EXPECT_EQ(c->status, "Stopping…");
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  EXPECT_EQ(c->status, "Stopped · partial response saved");
  chat = c->chatByID(id);
  EXPECT_EQ(chat->Messages[5].Content, "partial");
  EXPECT_FALSE(chat->Messages[5].Error.has_value());
  EXPECT_FALSE(chat->Unread);
}

TEST(ChatTurn, TitlesComeFromTheFirstMessageOnly) {
  Controller c;
  struct Case {
    std::string text;
    std::vector<domain::Attachment> images;
    std::string want;
  } cases[] = {
      {std::string(50, 'a'), {}, std::string(38, 'a')},
      {[] {
         // Each "é" takes two bytes in UTF-8, so a cut after 38 bytes would keep only 19 of them.
         // The expected 38 letters show that the title is measured in characters.
         std::string s;
         for (int i = 0; i < 40; ++i) s += "é";
         return s;
       }(),
       {},
       [] {
         std::string s;
         for (int i = 0; i < 38; ++i) s += "é";
         return s;
       }()},
      {"", {Image("i1")}, "Image conversation"},
      {"short", {}, "short"},
  };
  for (const Case& k : cases) {
    domain::Conversation& chat = AddChat(*c, {}, "m");
    const std::string id = chat.ID;
    c->busy = "unload";  // keeps the turn from starting a model set-up
    // beginMessage is called directly, past the checks in send, so the reply parked by the
    // previous turn is removed by hand.
    c->pendingReply.reset();
    c->beginMessage(chat, k.text, k.images, c->stagedRequest(), 0, 0, false, false);
    EXPECT_EQ(c->chatByID(id)->Title, k.want) << k.text;
    EXPECT_TRUE(base::utf8::Valid(c->chatByID(id)->Title));
    c->pendingReply.reset();
    // The chat now has messages, which is what keeps beginMessage from naming it again.
    c->beginMessage(*c->chatByID(id), "a later message", {}, c->stagedRequest(), 0, 0, false, false);
    EXPECT_EQ(c->chatByID(id)->Title, k.want);
  }
}

TEST(ChatTurn, RefusedAndStagedSends) {
  Controller c;
  domain::Model text_only = c.AddLocal("gamma");
  domain::Model missing;
  missing.ID = "not-on-disk";
  missing.Name = "Nowhere";
  missing.Filename = "x.gguf";
  missing.Size = 10;
  // The catalog knows this model, but no file was made for it, so it can be selected without being
  // on disk.
  c->catalog = {missing};
  c->state.Settings.SelectedModel = text_only.ID;

  // An archived chat takes nothing.
  domain::Conversation& archived = AddChat(*c, {"hi", "hello"}, text_only.ID);
  archived.Archived = true;
  c->state.Settings.ActiveChat = archived.ID;
  c->draft = "x";
  // An archived chat is refused before the draft is read, so neither a message nor a hint results
  // and the text stays.
  c->send();
  EXPECT_EQ(c->active()->Messages.size(), 2u);
  EXPECT_EQ(c->draft, "x");

  domain::Conversation& open = AddChat(*c, {"hi", "hello"}, text_only.ID);
  const std::string open_id = open.ID;
  c->state.Settings.ActiveChat = open_id;
  c->state.Settings.SelectedModel = missing.ID;
  c->send();
  // Not a failure: a hint with the way to the download, which Models does not show as one.
  EXPECT_EQ(c->downloadHint, "Download this model in Models before sending.");
  EXPECT_EQ(c->failure, "");
  c->state.Settings.SelectedModel = text_only.ID;
  // The model is on disk again, so the send gets past the download check and reaches the one for
  // images.
  c->images = {Image("i1")};
  c->send();
  EXPECT_EQ(c->failure, "Select an image-capable model before sending these images.");
  EXPECT_EQ(c->active()->Messages.size(), 2u);
  EXPECT_EQ(c->draft, "x");
  c->images.clear();

  // With two replies running a message is staged, whatever chat it is for.
  c->busy = "chat";
  c->generatingChat = "elsewhere";
  auto side = std::make_shared<parallelChat>();
  c->parallelChats["another"] = side;
  c->state.Settings.WebSearchEnabled = true;
  c->state.Settings.SystemPrompt = "Be brief.";
  c->send();
  ASSERT_EQ(c->state.Staged[open_id].size(), 1u);
  domain::StagedRequest r = c->state.Staged[open_id][0].Request;
  // The whole request is compared, since a staged message keeps the model, prompt, sizes and
  // search settings of the moment it was sent.
  EXPECT_EQ(r, (domain::StagedRequest{text_only.ID, "cpu", "Be brief.", 8192, -1, true, c->state.Settings.SearXNGURL}));
  EXPECT_EQ(c->active()->Messages.size(), 2u);

  // Nothing can be staged while a message is edited.
  c->parallelChats.clear();
  c->busy.clear();
  c->generatingChat.clear();
  // The edit begins before the busy state is set, because a chat that is generating refuses to be
  // edited.
  c->editMessage(0);
  c->busy = "chat";
  c->generatingChat = open_id;
  c->draft = "edited";
  c->send();
  // The count is still the one from the earlier send, so the edited text was neither staged nor
  // sent.
  EXPECT_EQ(c->state.Staged[open_id].size(), 1u);
}

TEST(ChatTurn, AnEditedSendReplacesTheMessageAndWhatFollows) {
  // The edit is at index 2. A checkpoint over four messages includes removed ones and must go; one
  // over two covers just what remains.
  struct Case {
    int64_t covered;
    bool kept;
  } cases[] = {{4, false}, {2, true}};
  for (const Case& k : cases) {
    Controller c;
    domain::Model m = c.AddLocal("delta");
    c->state.Settings.SelectedModel = m.ID;
    domain::Conversation& chat = AddChat(*c, {"u0", "a1", "u2", "a3", "u4", "a5"}, m.ID);
    chat.Context = domain::ContextCheckpoint{"summary", k.covered};
    const std::string id = chat.ID;
    c->state.Settings.ActiveChat = id;
    c->draft = "before editing";
    c->editMessage(2);
    EXPECT_EQ(c->draft, "u2");
    c->draft = "u2 changed";
    // A set-up of the selected model runs: the send becomes its pending reply.
    c->busy = "setup";
    // With no reply pending and the selected model being loaded, acceptingMessage lets the send
    // through instead of having it staged.
    c->setupLoad = true;
    c->setupModel = m.ID;
    c->send();
    domain::Conversation* after = c->chatByID(id);
    // Six messages are cut to two, then the changed message and an empty reply are added.
    ASSERT_EQ(after->Messages.size(), 4u);
    EXPECT_EQ(after->Messages[1].Content, "a1");
    EXPECT_EQ(after->Messages[2].Content, "u2 changed");
    EXPECT_EQ(after->Messages[3].Role, "assistant");
    EXPECT_EQ(after->Context.has_value(), k.kept) << k.covered;
    EXPECT_EQ(c->editingMessage, -1);
    ASSERT_TRUE(c->pendingReply);
    // The snapshot for the engine holds u0, a1 and the changed message. The empty reply exists
    // only in the stored chat, at index 3.
    EXPECT_EQ(c->pendingReply->Chat.Messages.size(), 3u);
    EXPECT_EQ(c->pendingReply->Assistant, 3);
  }
}

TEST(EditMessage, CancellingRestoresTheComposerFromBeforeTheFirstEdit) {
  Controller c;
  domain::Model m = c.AddLocal("eps");
  domain::Conversation& chat = AddChat(*c, {"u0", "a1", "u2", "a3", "u4"}, m.ID);
  chat.Messages[2].Images = {Image("pic")};
  const std::string id = chat.ID;
  c->state.Settings.ActiveChat = id;
  c->draft = "mine";
  c->images = {Image("own")};
  c->editMessage(1);  // not a user message
  EXPECT_EQ(c->editingMessage, -1);
  c->editMessage(2);
  EXPECT_EQ(c->draft, "u2");
  ASSERT_EQ(c->images.size(), 1u);
  EXPECT_EQ(c->images[0].ID, "pic");
  // A second edit starts while the first is open. It must not save "u2" and its picture as the
  // composer's content, or cancelling would bring those back.
  c->editMessage(0);
  EXPECT_EQ(c->draft, "u0");
  c->cancelMessageEdit();
  EXPECT_EQ(c->draft, "mine");
  ASSERT_EQ(c->images.size(), 1u);
  EXPECT_EQ(c->images[0].ID, "own");
  // Editing and cancelling remove no messages; the chat is cut only when the edited text is sent.
  EXPECT_EQ(c->chatByID(id)->Messages.size(), 5u);

  // No edit while the chat generates.
  c->busy = "chat";
  c->generatingChat = id;
  c->editMessage(2);
  EXPECT_EQ(c->editingMessage, -1);
  c->busy.clear();
  c->generatingChat.clear();
  // A new side entry is not done, so it counts as a running reply and blocks the edit just as the
  // main engine did.
  c->parallelChats[id] = std::make_shared<parallelChat>();
  c->editMessage(2);
  EXPECT_EQ(c->editingMessage, -1);
}

}  // namespace
}  // namespace murlo::app
