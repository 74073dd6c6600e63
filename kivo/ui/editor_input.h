// The engine's side of the editor: what the element state offers an editor while it handles
// its queued keys and commands, and the small questions the engine asks of text fields.
#pragma once

#include <cstdint>

namespace kivo::ui {

struct engine;
struct state;
struct node;
struct editor;

// The editor of a state, or none.
editor* editorOf(const state* st);
// Handles the editor's queued events with the element's state as its host (clipboard,
// submit, consumption, the pointer of a selection drag).
void processField(engine& e, state* st, editor& ed);
// Whether the node or an ancestor, or its committed state, is disabled.
bool disabledNode(const node* n);
// The node has a build context with a live engine and a state.
bool liveNode(const node* n);
// One key handled by the editor at once, with the element's state as its host.
void editorKey(engine& e, state* st, editor& ed, uint16_t key, uint8_t mods);
// The release of a press ends the editor's selection drag.
void stopDragSelect(state* st);

}  // namespace kivo::ui
