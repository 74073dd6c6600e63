/*
 * Builds a new settings value on each call, so callers may change theirs freely.
 */
#include "internal/storage/defaults.h"

#include "internal/platform/backends.h"

namespace murlo::storage {

domain::Settings DefaultSettings() {
  domain::Settings s;
  s.SelectedModel = std::string(kDefaultModel);
  // The order of the platform's list picks the default; front() needs a non-empty list.
  s.Backend = platform::Backends().front();
  s.ContextSize = 8192;
  s.MaxTokens = -1;
  s.SystemPrompt = std::string(kDefaultSystemPrompt);
  s.Verbosity = "Standard";
  s.SearXNGURL = std::string(kDefaultSearXNGURL);
  return s;
}

}  // namespace murlo::storage
