// Go's %q quoting for error texts, kept private to this package until a shared formatting
// helper exists.
#pragma once

#include <string>
#include <string_view>

namespace kivo::i18n {

// s in double quotes with Go's escapes: printable characters as they are, \a \b \f \n \r \t
// \v \\ \" for those, \xNN for invalid bytes, \uNNNN or \UNNNNNNNN for other runes.
std::string quote(std::string_view s);

}  // namespace kivo::i18n
