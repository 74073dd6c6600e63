// Image attachments: image files and bytes (from the file dialog, drag and drop or the
// clipboard) turned into Attachment records, and the small previews the views show.
//
// Accepted: PNG, JPEG, GIF (its first frame), WebP and BMP of at most MaxBytes bytes and
// MaxPixels pixels. PNG and JPEG are stored byte for byte, after reading only their header;
// the others are decoded and stored as PNG. An attachment's ID is the SHA-256 of its stored
// bytes, which is also the key under which the store keeps them once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/image.h"
#include "internal/domain/attachment.h"

namespace murlo::attachments {

// Previews are plain RGBA pictures.
using base::Image;

// Stored bytes of one attachment at most: 16 MiB, "16 MB" in messages.
inline constexpr size_t MaxBytes = 16777216;
// width × height at most.
inline constexpr int64_t MaxPixels = 32000000;
// The longer side of a preview at most.
inline constexpr int PreviewSize = 256;

// "image: unknown format": the cause behind "choose a PNG, JPEG, WebP, or GIF image: ..."
// when no decoder recognises the bytes.
extern const base::Error ErrFormat;

// Reads the file at `path` (at most one byte past MaxBytes) and makes an attachment named
// after the file's base name, as FromBytes does. Failing to open or read the file returns
// that error ("open <path>: no such file or directory").
base::Result<domain::Attachment> FromFile(const std::string& path);

// Makes an attachment of image bytes. Errors, by their texts:
//   "images must be smaller than 16 MB"           empty, or longer than MaxBytes
//   "choose a PNG, JPEG, WebP, or GIF image: ..." no decoder reads the header (the cause
//                                                 follows the colon and is kept as the chain)
//   "image dimensions are too large"              a side of 0, or more than MaxPixels
//   "decoded image is larger than 16 MB"          a GIF, WebP or BMP whose PNG is too long
// and the decoder's own error when a GIF, WebP or BMP fails to decode past its header.
base::Result<domain::Attachment> FromBytes(std::string_view name, std::span<const uint8_t> data);

// Decodes image bytes for display: the picture itself when both sides are at most
// PreviewSize, else a Catmull-Rom reduction whose longer side is PreviewSize and whose
// shorter side keeps the proportion (rounded down, at least 1).
base::Result<Image> Thumbnail(std::span<const uint8_t> data);

}  // namespace murlo::attachments
