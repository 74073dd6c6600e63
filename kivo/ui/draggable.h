// Moving a laid-out subtree for painting only (the drag picture, element poses) and the
// offset of a spring-driven draggable element.
#pragma once

#include <cstdint>
#include <string>

namespace kivo::ui {

struct node;

// Whether the element or a descendant has a world transform of its own.
bool hasVisualTransform(const node* n);
// Translates the world transforms of the subtree (applied after them); 0, 0 changes nothing.
void shiftVisual(node* n, float dx, float dy);
// Gives the subtree back the world transforms of its states.
void restoreVisual(node* n);
// Moves the laid-out boxes and text fragments of the subtree.
void shift(node* n, float dx, float dy);
// The decimal digits of n.
std::string itoa(int64_t n);

}  // namespace kivo::ui
