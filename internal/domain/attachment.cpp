#include "internal/domain/attachment.h"

namespace murlo::domain {

namespace json = base::json;

bool Attachment::operator==(const Attachment& o) const {
  if (ID != o.ID || Name != o.Name || MIME != o.MIME || Width != o.Width ||
      Height != o.Height) {
    return false;
  }
  if (Data == o.Data) return true;
  // No bytes and an empty buffer are the same image data.
  if (size() == 0 || o.size() == 0) return size() == o.size();
  return *Data == *o.Data;
}

// The bytes stay out of every JSON form: they live once in the image table, and the legacy
// state file never carried them.
const json::Table<Attachment>& Attachment::JSONFields() {
  static const auto table = json::Table<Attachment>("domain.Attachment")
                                .Field("id", &Attachment::ID)
                                .Field("name", &Attachment::Name)
                                .Field("mime", &Attachment::MIME)
                                .Field("Width", &Attachment::Width)
                                .Field("Height", &Attachment::Height);
  return table;
}

}  // namespace murlo::domain
