// Grid layout: in-flow children on column and row tracks (fixed, fraction or automatic),
// placed in explicit cells or automatically in reading order.
#pragma once

#include <utility>
#include <vector>

#include "kivo/ui/node.h"

namespace kivo::ui {

struct gridScratch;
struct gridItem;
struct contrib;

std::pair<float, float> gridLayout(node* n, bool place, float availW, float availH);
// Min- or max-content width of the columns with their gaps (no padding or borders).
float gridIntrinsic(node* n, bool max);

// Places the in-flow children: items are appended to the scratch list; returns the column and
// row counts.
std::pair<int, int> gridPlace(node* n, gridScratch& s, size_t itemsFrom);
// Sizes count tracks from the contributions; the sizes are appended to out.
void sizeTracks(const std::vector<Track>& tracks, int count, const contrib* cs, size_t ncs, bool minOnly,
                bool stretchAuto, float avail, float gap, std::vector<float>& out);

}  // namespace kivo::ui
