/*
 * Decides whether IDs and file names taken from stored records are well formed. The predicates
 * return a plain yes or no, and the CheckStored functions turn a no into an error that quotes the
 * offending value. No state is kept between calls, and only model IDs need the catalogue as well
 * as a test of form.
 */
#include "internal/storage/validate.h"

#include <fmt/format.h>

#include "base/strconv.h"
#include "internal/models/catalog.h"

namespace murlo::storage {

namespace {

using base::strconv::Quote;

bool IsLowerHex(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

base::Status CheckStoredModel(const domain::Model& m) {
  if (!IsModelID(m.ID)) {
    return base::Error(fmt::format(
        "stored model ID {} is neither a catalogue model nor \"local-\" and 24 lowercase "
        "hexadecimal digits",
        Quote(m.ID)));
  }
  auto check_name = [&](const std::string& name) -> base::Status {
    // An empty name passes here, although IsBaseName alone rejects it.
    if (name.empty() || IsBaseName(name)) return {};
    return base::Error(fmt::format("stored file name {} of model {} is not a plain file name",
                                   Quote(name), Quote(m.ID)));
  };
  BASE_TRY(check_name(m.Filename));
  if (m.Projector) BASE_TRY(check_name(m.Projector->Filename));
  return {};
}

bool IsConversationID(std::string_view id) { return IsLowerHex(id, 24); }

bool IsModelID(std::string_view id) {
  constexpr std::string_view kLocal = "local-";
  // The prefix settles the matter: "local-" with 23 digits fails without a catalogue lookup. For
  // an ID shorter than the prefix, substr(0, ...) is clamped and does not throw.
  if (id.substr(0, kLocal.size()) == kLocal) return IsLowerHex(id.substr(kLocal.size()), 24);
  if (id.empty()) return false;
  // An ID absent from the catalogue still passes if it has a replacement.
  return !models::Lookup(id).ID.empty() || models::ReplacementID(id).has_value();
}

bool IsBaseName(std::string_view name) {
  // "." and ".." contain no separator, so the search below would let them through. That search
  // needs its explicit length of 4, or the set would end before the NUL.
  if (name.empty() || name == "." || name == "..") return false;
  // Separators of every system the data folder may be used on, and the drive and stream
  // marker of Windows names.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

base::Status CheckStoredChatID(std::string_view id) {
  if (IsConversationID(id)) return {};
  return base::Error(
      fmt::format("stored chat ID {} is not 24 lowercase hexadecimal digits", Quote(id)));
}

// Chat and project IDs share one form, so this cannot tell one from the other.
base::Status CheckStoredProjectID(std::string_view id) {
  if (IsConversationID(id)) return {};
  return base::Error(
      fmt::format("stored project ID {} is not 24 lowercase hexadecimal digits", Quote(id)));
}

}  // namespace murlo::storage
