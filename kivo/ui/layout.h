// The layout pass as the frame loop and the commit call it. Layout owns these functions; the
// engine calls them at fixed points of a full frame: layoutTree after the last build pass,
// placeInline from the commit for a text element that has inline children.
#pragma once

namespace kivo::ui {

struct engine;
struct node;

// Gives every node under root its border box (x, y, w, h in layout coordinates) for a window
// of w x h logical pixels.
void layoutTree(engine& e, node* root, float w, float h);

// Positions the inline children of a text element (their fragments) after its layout.
void placeInline(engine& e, node* text);

}  // namespace kivo::ui
