// Every icon the product draws, parsed once when the program starts. Icons are monochrome:
// views draw them with ui::Icon, which tints them with the element's text colour, so one
// drawing serves every state and colour.
#pragma once

#include <memory>
#include <string_view>

#include "kivo/ui/svg.h"

namespace murlo::icons {

using icon = std::shared_ptr<const kivo::ui::SVG>;

// Publisher logos.
extern const icon Google;
extern const icon HuggingFace;
extern const icon Qwen;
extern const icon Prism;
// Sidebar glyphs.
extern const icon SidebarToggle;
extern const icon SidebarNewChat;
extern const icon SidebarModels;
extern const icon SidebarSettings;
// Model capabilities.
extern const icon Type;
extern const icon Image;
extern const icon Video;
extern const icon AudioLines;
extern const icon FileText;
// Notices and tool activity.
extern const icon Warning;
extern const icon Globe;
extern const icon Document;
// Actions and controls.
extern const icon ListEnd;
extern const icon CornerDownRight;
extern const icon Trash;
extern const icon Pencil;
extern const icon RotateCCW;
extern const icon Check;
extern const icon ArrowUp;
extern const icon Ellipsis;
extern const icon Minus;   // minimize
extern const icon Square;  // maximize
extern const icon Stop;
extern const icon Copy;  // also restore
extern const icon X;     // also close
extern const icon Plus;
extern const icon Boxes;  // a model without a known publisher
extern const icon ChevronDown;
extern const icon Archive;
extern const icon ArchiveRestore;
// Chat groups of the sidebar.
extern const icon Pin;
extern const icon Folder;

// The logo of a model publisher, compared exactly ("Qwen", "Google", "Prism ML",
// "Hugging Face"); Boxes for any other name, the empty one included.
const icon& Provider(std::string_view provider);

}  // namespace murlo::icons
