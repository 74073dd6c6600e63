// The window's icon: a 256 by 256 PNG of the product's mark, drawn from a drawing built into
// the program the first time it is asked for.
#pragma once

#include <string>

namespace murlo::app {

const std::string& windowIconPNG();

}  // namespace murlo::app
