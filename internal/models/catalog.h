// The built-in model catalogue: the open-weight models the program can download and run,
// each pinned to one GGUF file and one image projector at a fixed revision on the model hub,
// and the replacements of catalogue IDs that earlier versions offered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/model.h"

namespace murlo::models {

// The catalogue, in the order the models are offered.
const std::vector<domain::Model>& CatalogModels();

// The catalogue record with this ID, or an empty Model.
domain::Model Lookup(std::string_view id);

// The current model that replaces a retired catalogue ID, if the ID is a retired one.
std::optional<std::string> ReplacementID(std::string_view id);

}  // namespace murlo::models
