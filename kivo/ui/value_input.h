// Value bindings and build scopes. A control learns what happened to it between frames from
// its element state, and must write the result into the caller's value while the view is
// being built, before the caller's next statement reads that value. Every public constructor
// therefore runs inside a build scope (the engine's build depth); a control registers its
// value input (and any after-input actions) with the depth it was built at, and they are
// delivered once that scope has closed: by the constructor's own endBuild, by a query such as
// Changed that needs them, or by the forced delivery at the end of every build pass.
#pragma once

#include <cstdint>
#include <functional>

namespace kivo::ui {

struct node;
struct listFrame;

// A control whose value-input function runs once its scope closes.
struct valueInput {
  node* n = nullptr;
  int32_t building = 0;  // the build depth at registration
};

// A closure that runs after the value inputs of its scope, while its node is live and
// enabled.
struct inputAction {
  inputAction() = default;
  inputAction(node* at, std::function<void()> f, int32_t depth) : n(at), fn(std::move(f)), building(depth) {}
  // Registered at the node's engine's current build depth.
  inputAction(node* at, std::function<void()> f);

  node* n = nullptr;
  std::function<void()> fn;
  int32_t building = 0;
};

// Registers the node's value-input function (one registration per node and pass); it runs
// when the node's build scope has closed.
void onValueInput(node* n, std::function<void(node*)> fn);
// Registers a closure that runs after the value inputs of the node's scope, only while the
// node is live and enabled.
void afterInput(node* n, std::function<void()> fn);

// The value input of a toggle: the state's binding holds the caller's bool; a click flips it
// and raises a change notice.
void toggleInput(node* n);
// The binding of a selectable list row: its list's frame in this pass and its index.
struct listRowInput {
  listFrame* f = nullptr;
  int64_t i = 0;
};

// The value input of a selectable list row: a click chooses the row and focuses the list's
// owner, a double click submits the owner.
void listRowValueInput(node* n);
// The value input of a list's owner: keyboard navigation and type-ahead while the list has a
// cursor.
void listInput(node* n);

// The value input of a text field: reconciles a platform edit with the bound string, then
// handles the edits queued for the field and writes the text back.
void stringInput(node* n);

}  // namespace kivo::ui
