// Checks of identifiers and file names that come from stored data (the database, a legacy
// state file, a legacy folder's snapshot). Chat IDs name folders of their own and model IDs
// and file names are joined into paths under the data folder, so a value that is not of the
// form this program writes is refused instead of being used to build a path.
#pragma once

#include <string_view>

#include "base/error.h"
#include "internal/domain/settings.h"

namespace murlo::storage {

// 24 lowercase hexadecimal digits, as chat and project IDs are drawn.
bool IsConversationID(std::string_view id);
// A catalogue model ID (current or retired), or "local-" and 24 lowercase hexadecimal digits.
bool IsModelID(std::string_view id);
// A file name without folder separators that is not "." or "..".
bool IsBaseName(std::string_view name);

// Why a stored chat or project ID, or an imported model record, is refused (its IDs and file
// names fail the checks above), as an error that names the value; nothing when it is fine.
base::Status CheckStoredChatID(std::string_view id);
base::Status CheckStoredProjectID(std::string_view id);
base::Status CheckStoredModel(const domain::Model& model);

}  // namespace murlo::storage
