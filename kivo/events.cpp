// JSON forms and texts of the framework's event records.
#include "kivo/events.h"

#include <fmt/format.h>

namespace kivo {

// The table is built on the first call and shared afterwards. Its order is the order of the keys
// in the output: paths, x, y.
const base::json::Table<FileDropEvent>& FileDropEvent::JSONFields() {
  static const auto table = base::json::Table<FileDropEvent>("kivo.FileDropEvent")
                                .Field("paths", &FileDropEvent::Paths)
                                .Field("x", &FileDropEvent::X)
                                .Field("y", &FileDropEvent::Y);
  return table;
}

const base::json::Table<NetworkStatus>& NetworkStatus::JSONFields() {
  static const auto table = base::json::Table<NetworkStatus>("kivo.NetworkStatus")
                                .Field("online", &NetworkStatus::Online)
                                .Field("metered", &NetworkStatus::Metered);
  return table;
}

// Code is printed with its sign, so -105 ends the text as "(-105)". An empty Description leaves
// its place blank and the punctuation stays.
base::Error LoadError::Err() const {
  return base::Error(fmt::format("kivo: failed to load {}: {} ({})", URL, Description, Code));
}

}  // namespace kivo
