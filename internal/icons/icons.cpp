// The icon variables, made in this order when the program starts.
#include "internal/icons/icons.h"

#include "internal/icons/files.h"

namespace murlo::icons {

namespace ui = kivo::ui;

// A missing file, or one that does not parse, stops the program while these are being made, even
// if the icon would not be drawn. Code in another source file must not read them from its own
// start-up initialisers, as C++ leaves the order between source files open.
const icon Google = brand("google");
const icon HuggingFace = brand("huggingface");
const icon Qwen = brand("qwen");
const icon Prism = brand("prism");
// The sidebar glyphs lie outside the lucide folder, so the whole path within the set is given.
const icon SidebarToggle = loadSVG("sidebar/toggle.svg");
const icon SidebarNewChat = loadSVG("sidebar/new-chat.svg");
const icon SidebarModels = loadSVG("sidebar/models.svg");
const icon SidebarSettings = loadSVG("sidebar/settings.svg");
const icon Type = load("type");
const icon Image = load("image");
const icon Video = load("video");
const icon AudioLines = load("audio-lines");
const icon FileText = load("file-text");

// A triangle with rounded corners and an exclamation mark.
const icon Warning = ui::MustParseSVG(
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
    R"(stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M11.25 5.2Q12 3.9 12.75 5.2L21.25 19.9Q22 21.2 20.5 21.2H3.5Q2 21.2 2.75 19.9Z"/>)"
    R"(<path d="M12 9v4M12 17h.01"/></svg>)");

// A circle crossed by a meridian ellipse and the equator.
const icon Globe = ui::MustParseSVG(
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
    R"(stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<circle cx="12" cy="12" r="9"/><ellipse cx="12" cy="12" rx="4" ry="9"/><path d="M3 12h18"/></svg>)");

// A page with a folded corner and two lines of text.
const icon Document = ui::MustParseSVG(
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
    R"(stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M14 3H5v18h14V8z"/><path d="M14 3v5h5M8 12h8M8 16h6"/></svg>)");

const icon ListEnd = load("list-end");
const icon CornerDownRight = load("corner-down-right");
const icon Trash = load("trash");
const icon Pencil = load("pencil");
// The argument is the file's name, hyphens and case included: this reads "lucide/rotate-ccw.svg",
// and the lookup has to match exactly.
const icon RotateCCW = load("rotate-ccw");
const icon Check = load("check");
const icon ArrowUp = load("arrow-up");
const icon Ellipsis = load("ellipsis");
const icon Minus = load("minus");
const icon Square = load("square");

// A filled square with rounded corners.
const icon Stop = ui::MustParseSVG(
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<rect x="3" y="3" width="18" height="18" rx="2" fill="currentColor"/></svg>)");

const icon Copy = load("copy");
const icon X = load("x");
const icon Plus = load("plus");
const icon Boxes = load("boxes");
const icon ChevronDown = load("chevron-down");
const icon Archive = load("archive");
const icon ArchiveRestore = load("archive-restore");
const icon Pin = load("pin");
const icon Folder = load("folder");

// The names are compared exactly, so "qwen" or an empty name gives Boxes, not an error. The
// reference is to one of the icons above, which last as long as the program, so a caller may keep
// it.
const icon& Provider(std::string_view provider) {
  if (provider == "Qwen") return Qwen;
  if (provider == "Google") return Google;
  // The string compared is the provider's name, not the file's: "Prism ML" here goes with "prism"
  // above, as "Hugging Face" does with "huggingface".
  if (provider == "Prism ML") return Prism;
  if (provider == "Hugging Face") return HuggingFace;
  return Boxes;
}

}  // namespace murlo::icons
