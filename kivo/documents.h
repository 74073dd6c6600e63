// Document support: the hook through which a program that registers a document kind gets the
// document menu roles and the files to open, safe replacement of files the framework writes,
// and the list of recently opened documents with its "Open Recent" submenu and its file
// "recent-documents.json" in the user-data folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/os/files.h"
#include "kivo/menu.h"

namespace kivo {

class Window;

using documentRoleHandler = std::function<void(const MenuRole&, const std::shared_ptr<Window>&)>;
using documentOpenHandler = std::function<void(const std::string& path)>;

struct linkedDocumentHandlers {
  documentRoleHandler role;  // absent when no document kind is registered
  documentOpenHandler open;
};
linkedDocumentHandlers linkedDocuments();
bool hasDocuments();

// A new file next to `path`: "." + base name + "." + 8 random base-32 characters + ".tmp",
// created exclusively; up to 10 attempts.
base::Result<base::os::File> createSibling(const std::string& path);
// Runs the writer on the file, then flushes the file to stable storage.
base::Status writeAndSync(base::os::File& file, const std::function<base::Status(base::os::File&)>& writer);
// Replaces the file at `path` with what `writer` writes; the sibling is removed on any failure.
base::Status writeAppFile(const std::string& path, const std::function<base::Status(base::os::File&)>& writer);

// The items of the "Open Recent" submenu.
std::vector<std::shared_ptr<MenuItem>> recentMenuItems();
// Rebuilds every "Open Recent" submenu (main thread).
void updateRecentMenus();
void openRecentDocument(const std::string& path);
// Every item of the menu and of its prepared submenus, depth first in display order.
void walkMenu(const std::shared_ptr<Menu>& menu, const std::function<void(const std::shared_ptr<MenuItem>&)>& visit);

namespace internal {
void resetDocuments();
// Registers a document kind with its handlers (tests; no public registration exists yet).
void registerDocumentKind(documentRoleHandler role, documentOpenHandler open);
}  // namespace internal

}  // namespace kivo
