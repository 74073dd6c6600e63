// An image attached to a message, a draft or a staged message. The encoded bytes are shared
// and immutable: copies of a message, a draft or a request copy the reference, never the image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"

namespace murlo::domain {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

struct Attachment {
  std::string ID;    // 64 lowercase hex digits: SHA-256 of Data
  std::string Name;  // file name shown to the user
  std::string MIME;  // "image/png" or "image/jpeg"
  int64_t Width = 0;
  int64_t Height = 0;
  Bytes Data;  // the encoded image; never part of any JSON form

  // The bytes, or an empty span when there are none.
  const uint8_t* data() const { return Data ? Data->data() : nullptr; }
  size_t size() const { return Data ? Data->size() : 0; }

  // Two attachments are equal when their fields and bytes are: the image rows are keyed by
  // the digest, so equal bytes held in different buffers are the same image.
  bool operator==(const Attachment& o) const;

  static const base::json::Table<Attachment>& JSONFields();
};

}  // namespace murlo::domain
