// ==== Composer image attachments ====
#include <algorithm>

#include "internal/app/desktop.h"
#include "internal/attachments/attachments.h"
#include "kivo/modules.h"
#include "kivo/transfer/transfer.h"

namespace murlo::app {
namespace {

// Image files from the dialog, lists of paths and clipboard data are turned into attachments here,
// and they all meet in `addImage`, which decides whether the message may hold one more. Reading or
// refusal problems end up as text in `failure`, not as return values. The bool results of the
// paste methods say only whether the data was taken, so a refused image still counts as taken.
constexpr size_t kMaxImages = 4;

}  // namespace

void desktop::attachImages() {
  if (!selected().SupportsImages() || !openDialog) return;
  kivo::OpenDialogOptions options;
  options.Title = "Choose images";
  options.Multiple = true;
  options.Filters = {{"Images", {"png", "jpg", "jpeg", "webp", "gif"}}};
  base::Result<std::vector<std::string>> paths = openDialog(options);
  if (!paths.Ok()) {
    failure = paths.Err().Text();
    return;
  }
  attachPaths(*paths);
}

void desktop::attachPaths(const std::vector<std::string>& paths) {
  // A file that cannot be read does not stop the loop; the paths after it are still tried.
  for (const std::string& path : paths) {
    base::Result<domain::Attachment> image = attachments::FromFile(path);
    if (!image.Ok()) {
      failure = image.Err().Text();
      continue;
    }
    addImage(*image);
  }
}

void desktop::addImage(const domain::Attachment& image) {
  if (!selected().SupportsImages()) {
    failure = "This model accepts text only. Choose a model marked Text + images in Models.";
    return;
  }
  // Duplicates are dropped before the limit is checked, so adding a held image again while four
  // are held is a silent no-op and not an error.
  for (const domain::Attachment& held : images) {
    if (held.ID == image.ID) return;
  }
  if (images.size() >= kMaxImages) {
    failure = "You can attach up to " + std::to_string(kMaxImages) + " images per message.";
    return;
  }
  std::vector<domain::Attachment> next = images;
  next.push_back(image);
  images = std::move(next);
  failure.clear();
  focusComposer = true;
  save();
}

void desktop::removeImage(const std::string& id) {
  std::vector<domain::Attachment> next;
  for (const domain::Attachment& held : images) {
    if (held.ID != id) next.push_back(held);
  }
  images = std::move(next);
  save();
  focusComposer = true;
}

bool desktop::acceptImageData(const kivo::transfer::Data& data) {
  base::Result<std::string> png = data.Read(kivo::transfer::kPNG);
  if (png.Ok()) {
    const std::string& bytes = *png;
    base::Result<domain::Attachment> image = attachments::FromBytes(
        "Pasted image.png", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!image.Ok()) {
      failure = image.Err().Text();
    } else {
      addImage(*image);
    }
    return true;
  }
  // Only a missing PNG representation leads on to the file list. Any other read error is shown,
  // and true is returned because an image was there.
  if (!base::Is(png.Err(), kivo::transfer::ErrRepresentationUnavailable)) {
    failure = png.Err().Text();
    return true;
  }
  base::Result<std::vector<std::string>> files = data.Files();
  // False leaves `failure` and `images` as they were, so the caller can treat the paste as not
  // about images.
  if (!files.Ok() || files->empty()) return false;
  attachPaths(*files);
  return true;
}

bool desktop::pasteImages() {
  if (!readClipboard) return false;
  base::Result<kivo::transfer::Data> data = readClipboard(
      {std::string(kivo::transfer::kPNG), std::string(kivo::transfer::kFileList), std::string(kivo::transfer::kURIList)});
  if (!data.Ok()) return false;
  return acceptImageData(*data);
}

}  // namespace murlo::app
