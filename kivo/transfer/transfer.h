// The one payload model for everything that moves data between places: the clipboard, drags
// inside a window, drags that cross into other programs, and files dropped from the desktop.
// A payload (Data) is a list of items; each item offers the same content in one or more
// formats; each format is backed by bytes or by a provider that makes the bytes on first use.
//
// Payloads never change after construction. Copies of a Data share their value cells, so a
// provider runs at most once for all of them; Snapshot makes a payload with cells of its own.
// Every read returns a fresh copy of the bytes. A payload may be read from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "kivo/internal/scene/geom.h"

namespace kivo::scene {
class Image;
}  // namespace kivo::scene

namespace kivo::transfer {

// The name of a representation, as a rule a MIME type. Valid when non-empty and free of NUL,
// CR and LF.
using Format = std::string;

inline constexpr std::string_view kPlainText = "text/plain";
inline constexpr std::string_view kURIList = "text/uri-list";
inline constexpr std::string_view kFileList = "application/x-kivo-file-list";
inline constexpr std::string_view kPNG = "image/png";
inline constexpr std::string_view kHTML = "text/html";
inline constexpr std::string_view kMarkdown = "text/markdown";
inline constexpr std::string_view kRTF = "text/rtf";
// Carries the session token of a framework data drag; a drag's own data never holds it.
inline constexpr std::string_view kDragSession = "application/x-kivo-drag-session";

// "transfer: representation unavailable"
extern const base::Error ErrRepresentationUnavailable;
// "transfer: provider panicked"
extern const base::Error ErrProviderPanicked;

// Makes a representation's bytes on first use. An exception thrown by it is caught and read
// as a failure matching ErrProviderPanicked.
using Provider = std::function<base::Result<std::string>()>;

namespace internal {
struct Cell;
}  // namespace internal

// One format of an item with its value cell.
class Representation {
 public:
  // Without a cell: invalid, refused by NewItem.
  Representation() = default;

  const Format& format() const { return format_; }
  bool valid() const { return cell_ != nullptr; }

 private:
  friend Representation Bytes(std::string_view format, std::string_view data);
  friend Representation Lazy(std::string_view format, Provider provider);
  friend class Item;
  friend class Data;
  Representation(Format format, std::shared_ptr<internal::Cell> cell)
      : format_(std::move(format)), cell_(std::move(cell)) {}

  Format format_;
  std::shared_ptr<internal::Cell> cell_;
};

// A byte-backed representation holding a copy of `data`. An invalid format stops the program
// with "transfer: invalid format".
Representation Bytes(std::string_view format, std::string_view data);
// A provider-backed representation; the provider runs on the first read.
Representation Lazy(std::string_view format, Provider provider);

// The same content in one or more distinct formats.
class Item {
 public:
  Item() = default;

  // The formats in representation order.
  std::vector<Format> Formats() const;
  // The bytes of the first representation of `format` (exact comparison), or
  // ErrRepresentationUnavailable.
  base::Result<std::string> Read(std::string_view format) const;

 private:
  friend Item NewItem(std::vector<Representation> reps);
  friend class Data;
  explicit Item(std::vector<Representation> reps) : reps_(std::move(reps)) {}
  const Representation* Find(std::string_view format) const;

  std::vector<Representation> reps_;
};

// An item of the representations. A representation without a cell, or a format given twice,
// stops the program with "transfer: invalid or duplicate representation".
Item NewItem(std::vector<Representation> reps);

template <class... Reps>
Item NewItem(Reps... reps) {
  return NewItem(std::vector<Representation>{std::move(reps)...});
}

class Data {
 public:
  // The empty payload.
  Data() = default;

  // The distinct formats of all items in order of first appearance.
  std::vector<Format> Formats() const;
  // The bytes of `format`. The text and list formats ("text/plain", "text/uri-list" and the
  // file list) join the bytes of every item that offers them (LF between texts, CR LF between
  // lists); any other format is read from the first item that offers it.
  base::Result<std::string> Read(std::string_view format) const;
  // A payload of only byte-backed representations of the wanted formats; every provider
  // involved has run. Items offering none of them are dropped; when none is left, the error
  // is ErrRepresentationUnavailable.
  base::Result<Data> Materialize(const std::vector<Format>& wanted) const;
  // A copy with cells of its own: providers run again on it, bytes are copied.
  Data Snapshot() const;
  // The URL list: trimmed lines, without empty lines and "#" comments.
  base::Result<std::vector<std::string>> URLs() const;
  // Local file paths (Windows form) from the file list, else from the URL list. Lines that
  // are not absolute local file: URLs are skipped.
  base::Result<std::vector<std::string>> Files() const;

  const std::vector<Item>& Items() const { return items_; }

 private:
  friend Data New(std::vector<Item> items);
  explicit Data(std::vector<Item> items) : items_(std::move(items)) {}

  std::vector<Item> items_;
};

Data New(std::vector<Item> items);

template <class... Items>
Data New(Items... items) {
  return New(std::vector<Item>{std::move(items)...});
}

// One item with one "text/plain" representation of the text's bytes.
Data TextData(std::string_view text);
// One item per path, each offering the path's file: URL as the file list and as the URL
// list. Every path must be absolute (a drive path or a UNC path) and free of NUL, else the
// error is "transfer: file path must be absolute: %q".
base::Result<Data> FileData(const std::vector<std::string>& paths);

// ---- Drag operations ----

// A bit set of drag operations.
using Operation = uint8_t;
inline constexpr Operation Copy = 1;
inline constexpr Operation Move = 2;

// The effective set of `op`: Copy for 0, else `op` restricted to Copy and Move.
Operation Allowed(Operation op);

// What a drag source offers a target.
struct Offer {
  std::vector<Format> Formats;
  Operation Operations = 0;  // what the source allows
  Operation Suggested = 0;   // what the source proposes (from the keyboard state)
};

struct DropOptions {
  std::vector<Format> Formats;  // formats the target accepts
  Operation Operations = 0;     // what the target allows; 0 means copy only
};

struct Drop {
  transfer::Data Data;
  transfer::Operation Operation = 0;
};

// How a drag ended.
struct Result {
  transfer::Operation Operation = 0;  // performed; 0 when none
  bool Canceled = false;
  std::optional<base::Error> Err;
};

struct DragOptions {
  Operation Operations = 0;  // what the source allows; 0 means copy only
  std::shared_ptr<const scene::Image> Preview;
  scene::IPoint Hotspot;  // inside the preview
  std::function<void(const Result&)> Done;
};

// The operation a drop performs: the offer's suggestion when it is exactly Copy or Move and
// both sides allow it, else Copy, else Move, else 0 (refused).
Operation Negotiate(const Offer& offer, Operation allowed);

}  // namespace kivo::transfer
