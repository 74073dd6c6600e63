// Unpacking a full update (a gzip-compressed tar of the new application folder) into the
// folder that becomes the new installation. Every entry must name a clean relative path, no
// entry may pass through or replace a symbolic link, and links may only point inside.
#pragma once

#include <string_view>

#include "base/error.h"
#include "kivo/internal/update/io.h"

namespace kivo::update {

// Unpacks the gzip-compressed tar stream into the existing `folder`. What was written before
// a failure stays; the caller removes the folder.
base::Status ExtractArchive(Reader& reader, std::string_view folder);

}  // namespace kivo::update
