// Inline runs: text elements inside a text element. Their texts are joined into the parent's
// text and their styles become spans, so the paragraph is shaped and wrapped once; after
// layout each inline child gets the fragments its part of the text occupies.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo/ui/richtext.h"

namespace kivo::ui {

class Painter;
struct node;

// A node whose parent is a text.
bool isInline(const node* n);
// Joins the children's texts into the text of n (after its children are built).
void inlineText(node* n);
// The flattened spans of a text with inline children.
const std::vector<Span>& inlineSpans(node* n);
// An inline child's own style as a span without text.
Span spanStyle(const node* child);
// child with its unset fields taken from parent.
Span over(const Span& child, const Span& parent);
// Fragments and boxes of the inline descendants of n, `base` code points into `text`.
void placeInline(node* text, node* n, int64_t base);
// Paints an inline child: focus rings around its fragments, then its children.
void paintInline(Painter& p, node* n);

}  // namespace kivo::ui
