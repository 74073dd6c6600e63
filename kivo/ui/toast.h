// Toasts: short, timed notices stacked at the bottom centre of a window, with a title, an
// optional description and an optional action button. The engine keeps the live toasts and
// builds them into the overlay layer after the view of every build pass. Time counts only
// while the toasts run: they pause while the pointer rests on one, while the focus is inside
// them and while the window is in the background.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kivo/ui/element.h"
#include "kivo/ui/motion.h"

namespace kivo::ui {

struct context;
struct engine;
struct node;

struct Toast {
  std::string ID;           // what CloseToast and the action button close
  std::string Title;        // bold when a description follows
  std::string Description;  // optional second line, dimmer
  std::string Type;         // carried along; the stock look does not read it
  Duration Timeout{0};      // 0: 4 s; negative: never expires
  std::string Action;       // label of the action button; empty: none
  std::function<void()> OnAction;
  std::function<void()> OnClose;  // after the toast was removed (expired or closed)
  std::any Data;
};

// A live toast.
struct toast {
  Toast t;
  uint64_t key = 0;  // the element key of its row
  Duration spent{0};  // running time counted up to the last pause
  Time at{};          // when the current running stretch began
};

// How long a toast lives: 0 for never.
Duration life(const Toast& t);

// Shows a toast in the context's window, after the live ones; it replaces a live toast with
// the same ID (whose OnClose runs).
void ShowToast(const Context& c, Toast t);
// Closes the live toasts with the ID; an empty ID closes all of them.
void CloseToast(const Context& c, const std::string& id);
void closeToast(engine& e, const std::string& id);

// The toasts of the window, built after the view of every pass.
void buildToasts(engine& e, context& c);
// Prunes expired toasts and builds the viewport with the visible ones; nothing when the
// viewport was already built in this pass or (unless always) no toast is live.
node* toastViewport(context& c, bool always, const std::function<void(node*, const std::vector<Toast>&)>& builder);

struct toastParts {
  node* row = nullptr;
  context* c = nullptr;
  std::string ID;
  Duration age{0}, remaining{0};

  // The toast's action button: its click runs OnAction, then closes the toast.
  node* ActionButton(const std::string& label, const Color& toastText) const;
};

toastParts coreToastBase(context& c, const Toast& t);

}  // namespace kivo::ui
