// The settings a fresh data folder starts with. Loading decodes stored settings on top of
// them, so every key a stored document lacks keeps its default.
#pragma once

#include <string_view>

#include "internal/domain/settings.h"

namespace murlo::storage {

inline constexpr std::string_view kDefaultModel = "gemma4-e4b";
inline constexpr std::string_view kDefaultSystemPrompt =
    "You are a helpful assistant. Give clear, concise answers.";
inline constexpr std::string_view kDefaultSearXNGURL = "http://127.0.0.1:8888";

domain::Settings DefaultSettings();

}  // namespace murlo::storage
