// Value inputs and after-input actions of the build scopes: how a control writes what happened
// to it (a click, typed text) into the caller's value once its constructor's scope closes, and
// how closures run after the value inputs of their scope.
//
// This is the seam the stock widgets build on; the full delivery order of nested scopes lives
// with the engine's endBuild.
#pragma once

#include <functional>

namespace kivo::ui {

struct node;

// Registers the node's value-input function (once per node and pass); it runs when the
// node's build scope has closed.
void onValueInput(node* n, std::function<void(node*)> fn);
// Registers a closure that runs after the value inputs of the node's scope, only while the
// node is live and enabled.
void afterInput(node* n, std::function<void()> fn);
// The value input of a toggle: the state's binding holds the caller's bool; a click flips it
// and raises a change notice.
void toggleInput(node* n);

}  // namespace kivo::ui
