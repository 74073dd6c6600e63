// The number input: a styled text field showing a number the caller owns, between buttons
// that step it down and up. The number stays inside [min, max] and is rounded to as many
// decimal places as the step (or a bound, where it has more) has; the field keeps what the user types until it loses the
// focus, then shows the formatted value again.
#pragma once

#include <string>

#include "kivo/ui/element.h"

namespace kivo::ui {

struct context;
struct node;

// The number of digits after the point in the shortest plain decimal form of step
// (0.1 -> 1, 0.25 -> 2, 1 -> 0).
int stepDecimals(double step);
// x in plain decimal notation with exactly d digits after the point.
std::string formatDecimals(double x, int d);

// The row with the field and its two buttons, bound to *value.
node* coreNumberInput(context& c, double* value, double min, double max, double step);

// The number input bound to *value; Changed of the result reports a change made by the control.
Element NumberInput(const Context& c, double* value, double min, double max, double step);

}  // namespace kivo::ui
