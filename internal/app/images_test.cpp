// The composer's image sources that go through the window: the attach button's file dialog
// and the clipboard paste, driven through the controller's framework hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/os/files.h"
#include "base/png/png.h"
#include "base/sha256.h"
#include "internal/app/testenv_test.h"
#include "internal/attachments/attachments.h"
#include "kivo/modules.h"
#include "kivo/transfer/transfer.h"

namespace murlo::app {
namespace {

using testing::Controller;

// A small PNG whose pixels depend on `seed`, so that different seeds give different IDs.
std::string pngText(uint8_t seed) {
  // Four RGBA pixels make 16 bytes, all set to the seed. The loop then sets bytes 3, 7, 11 and 15,
  // the alpha values, to 255, so only the colour channels vary with the seed.
  std::vector<uint8_t> pix(2 * 2 * 4, seed);
  for (size_t i = 3; i < pix.size(); i += 4) pix[i] = 255;
  base::Result<std::vector<uint8_t>> enc = base::png::Encode(base::Image::FromRGBA(2, 2, std::move(pix)));
  EXPECT_TRUE(enc.Ok());
  return std::string(enc->begin(), enc->end());
}

// The tests expect an attachment's ID to be the SHA-256 of its file bytes, so the same content has
// the same ID whatever its file name.
std::string idOf(const std::string& bytes) { return base::SHA256Hex(bytes); }

std::vector<std::string> idsOf(const std::vector<domain::Attachment>& images) {
  std::vector<std::string> ids;
  for (const domain::Attachment& a : images) ids.push_back(a.ID);
  return ids;
}

// Stands in for the window: both hooks record what they were asked for and hand back a canned
// result. A test sets `dialogAnswer` or `clipboard`, calls the controller, then checks its images,
// `failure` and the recorded requests.
class ComposerImages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The selected model must support images, or `attachImages` returns before it reaches the
    // dialog hook and `addImage` refuses everything.
    domain::Model vision = c.AddLocal("vision", "{}", 32768, /*projector=*/true);
    c->state.Settings.SelectedModel = vision.ID;
    // The hooks capture the fixture and read the canned answer at call time, so a test may change
    // the answer after SetUp has run.
    c->openDialog = [this](const kivo::OpenDialogOptions& o) -> base::Result<std::vector<std::string>> {
      asked.push_back(o);
      return dialogAnswer;
    };
    c->readClipboard = [this](const std::vector<std::string>& formats) -> base::Result<kivo::transfer::Data> {
      wanted.push_back(formats);
      return clipboard;
    };
  }

  void useTextOnlyModel() { c->state.Settings.SelectedModel = c.AddLocal("text").ID; }

  // Writes an image file into the data folder and returns its path.
  std::string writeFile(const std::string& name, const std::string& bytes) {
    std::string path = c.Join(name);
    EXPECT_TRUE(base::os::WriteFileAtomic(path, bytes).Ok());
    return path;
  }

  Controller c;
  std::vector<kivo::OpenDialogOptions> asked;
  // A successful result with no paths is what a cancelled dialog gives, so cancelling is the
  // default answer.
  base::Result<std::vector<std::string>> dialogAnswer = std::vector<std::string>{};
  std::vector<std::vector<std::string>> wanted;
  base::Result<kivo::transfer::Data> clipboard = kivo::transfer::Data();
};

TEST_F(ComposerImages, AttachOpensTheImageDialogAndAddsTheChosenFilesInOrder) {
  const std::string a = pngText(10), b = pngText(200);
  dialogAnswer = std::vector<std::string>{writeFile("a.png", a), writeFile("b photo.png", b)};
  // A stale message is planted to show that a successful add clears it.
  c->failure = "an earlier failure";

  c->attachImages();

  ASSERT_EQ(asked.size(), 1u);
  const kivo::OpenDialogOptions& o = asked[0];
  EXPECT_EQ(o.Title, "Choose images");
  EXPECT_TRUE(o.Multiple);
  ASSERT_EQ(o.Filters.size(), 1u);
  EXPECT_EQ(o.Filters[0].Name, "Images");
  EXPECT_EQ(o.Filters[0].Extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "gif"}));
  EXPECT_FALSE(o.Directory);
  EXPECT_FALSE(o.ShowHiddenFiles);
  EXPECT_FALSE(o.CreateDirectories);
  EXPECT_FALSE(o.TreatPackagesAsDirectories);
  // The joined string is empty only if all three fields are, so one check covers them.
  EXPECT_EQ(o.DefaultPath + o.ButtonLabel + o.Message, "");

  // Comparing the whole list of IDs checks the count and the order of the chosen files as well as
  // their content.
  EXPECT_EQ(idsOf(c->images), (std::vector<std::string>{idOf(a), idOf(b)}));
  EXPECT_EQ(c->images[1].Name, "b photo.png");
  EXPECT_EQ(c->failure, "");
  EXPECT_TRUE(c->focusComposer);
}

TEST_F(ComposerImages, AttachChangesNothingOnCancelAndShowsADialogFailure) {
  const std::string held = pngText(1);
  c->addImage(*attachments::FromFile(writeFile("held.png", held)));
  // These two are set after the setup's `addImage` call, which clears `failure` and sets
  // `focusComposer` itself. Set earlier, they would be overwritten and the checks below would
  // prove nothing.
  c->failure = "kept";
  c->focusComposer = false;

  c->attachImages();  // cancelled: no paths
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(idsOf(c->images), std::vector<std::string>{idOf(held)});
  EXPECT_EQ(c->failure, "kept");
  EXPECT_FALSE(c->focusComposer);

  // The error text must reach `failure` unchanged, and the image already held must survive.
  dialogAnswer = base::Error("dialog broke");
  c->attachImages();
  EXPECT_EQ(c->failure, "dialog broke");
  EXPECT_EQ(idsOf(c->images), std::vector<std::string>{idOf(held)});
}

TEST_F(ComposerImages, AttachDoesNothingForATextOnlyModelOrWithoutAWindow) {
  dialogAnswer = std::vector<std::string>{writeFile("a.png", pngText(3))};

  // The dialog would return a good file, so an empty `asked` shows that the model check comes
  // before the dialog and not after it.
  useTextOnlyModel();
  c->attachImages();
  EXPECT_TRUE(asked.empty()) << "no dialog for a model that cannot read images";
  EXPECT_TRUE(c->images.empty());
  EXPECT_EQ(c->failure, "");

  // A model with images, but no window: the hooks are absent.
  c->state.Settings.SelectedModel = c.AddLocal("vision2", "{}", 32768, true).ID;
  // The model has to support images here: with a text-only one, `attachImages` would return at the
  // model check and the missing hook would never be tested.
  c->openDialog = nullptr;
  c->readClipboard = nullptr;
  c->attachImages();
  EXPECT_FALSE(c->pasteImages());
  EXPECT_TRUE(c->images.empty());
  EXPECT_EQ(c->failure, "");
}

TEST_F(ComposerImages, PasteTakesImageBytesElseFiles) {
  const std::string pasted = pngText(50);
  c->failure = "an earlier failure";
  clipboard = kivo::transfer::New(kivo::transfer::NewItem(kivo::transfer::Bytes(kivo::transfer::kPNG, pasted)));
  EXPECT_TRUE(c->pasteImages());
  ASSERT_EQ(wanted.size(), 1u);
  // The formats are spelled out instead of using the constants, so a change in a constant's value
  // fails here too. PNG comes first, as it does in `acceptImageData`.
  EXPECT_EQ(wanted[0], (std::vector<std::string>{"image/png", "application/x-kivo-file-list", "text/uri-list"}));
  ASSERT_EQ(c->images.size(), 1u);
  EXPECT_EQ(c->images[0].ID, idOf(pasted));
  EXPECT_EQ(c->images[0].Name, "Pasted image.png");
  EXPECT_EQ(c->failure, "");

  // The payload's files are the window platform's local paths, which name nothing here: each
  // one reaches the file reader, whose failure shows that it was taken.
  struct Case {
    std::string name;
    kivo::transfer::Data data;
    std::string path;
  };
  std::vector<Case> cases = {
      {"file list", *kivo::transfer::FileData({"C:\\pics\\a.png"}), "C:\\pics\\a.png"},
      {"uri list only",
       kivo::transfer::New(kivo::transfer::NewItem(kivo::transfer::Bytes(kivo::transfer::kURIList, "file:///C:/pics/b.png"))),
       "C:\\pics\\b.png"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Without this, the message from the previous case could still be there and mix with what this
    // case shows.
    c->failure.clear();
    clipboard = tc.data;
    EXPECT_TRUE(c->pasteImages());
    EXPECT_THAT(c->failure, ::testing::HasSubstr(tc.path));
    // The image pasted first stays the only one, as neither path could be read.
    EXPECT_EQ(idsOf(c->images), std::vector<std::string>{idOf(pasted)});
  }
}

TEST_F(ComposerImages, PasteOfNothingUsableReturnsFalseAndChangesNothing) {
  const std::string held = pngText(9);
  c->addImage(*attachments::FromFile(writeFile("held.png", held)));
  c->failure = "kept";

  struct Case {
    std::string name;
    // Held as a result and not as plain data, so that a failed clipboard read can be a case beside
    // the empty and text ones.
    base::Result<kivo::transfer::Data> clipboard;
  };
  // The second case is text that looks like an image path; it must not be opened as a file. The
  // third makes the hook itself fail, which `pasteImages` answers with false and no message.
  std::vector<Case> cases = {
      {"empty clipboard", kivo::transfer::Data()},
      {"text only", kivo::transfer::TextData("/tmp/a.png")},
      {"clipboard error", base::Error("kivo: the event loop has stopped")},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    clipboard = tc.clipboard;
    EXPECT_FALSE(c->pasteImages());
    EXPECT_EQ(idsOf(c->images), std::vector<std::string>{idOf(held)});
    EXPECT_EQ(c->failure, "kept");
  }
}

TEST_F(ComposerImages, PasteIntoATextOnlyModelSaysSo) {
  useTextOnlyModel();
  clipboard = kivo::transfer::New(kivo::transfer::NewItem(kivo::transfer::Bytes(kivo::transfer::kPNG, pngText(5))));
  // `acceptImageData` returns true once the PNG bytes were read, even though `addImage` then turns
  // the image down.
  EXPECT_TRUE(c->pasteImages()) << "the image was taken, and refused";
  EXPECT_TRUE(c->images.empty());
  EXPECT_EQ(c->failure, "This model accepts text only. Choose a model marked Text + images in Models.");
}

}  // namespace
}  // namespace murlo::app
