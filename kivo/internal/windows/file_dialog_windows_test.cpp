/*
 * Runs setupFileDialog on a real shell dialog object and reads the settings back through its
 * getters. Each case creates its own dialog, so no folder or name carries over from the one
 * before. The helpers turn the COM results into strings, and the folders are finally matched by
 * file identity.
 */
#include "kivo/internal/windows/file_dialog_windows.h"

#include <gtest/gtest.h>

#include "base/os/files.h"
#include "kivo/internal/windows/data_object_windows.h"
#include "kivo/internal/windows/file_dialog.h"
#include "kivo/internal/windows/ole_util_windows.h"
#include "testing/temp_dir.h"

namespace kivo::windows {
namespace {

// The file name set; "" when there is none (the dialog then fails the call).
std::string FileName(IFileDialog* dialog) {
  wchar_t* name = nullptr;
  if (FAILED(dialog->GetFileName(&name)) || !name) return "";
  std::string out = ole::narrow(name);
  CoTaskMemFree(name);
  return out;
}

std::string Folder(IFileDialog* dialog) {
  ole::Ref<IShellItem> item;
  if (FAILED(dialog->GetFolder(item.out())) || !item) return "<none>";
  return itemPath(item.get());
}

// The settings reach the shell's own dialog object, read back without showing it (the
// dialog's modal loop needs a user).
TEST(FileDialogWindowsTest, SetupReachesTheDialog) {
  initDropTarget();
  testing_support::TempDir dir;
  const std::string file = dir.Join("notes.txt");
  ASSERT_TRUE(base::os::WriteFileAtomic(file, "x").Ok());

  struct Case {
    const char* name;
    std::string defaultPath;
    std::string wantFolder, wantName;
  };
  const Case cases[] = {
      {"folder", dir.Path(), dir.Path(), ""},
      {"file", file, dir.Path(), "notes.txt"},
  };
  for (const Case& c : cases) {
    ole::Ref<IFileOpenDialog> dialog(createOpenDialog());
    ASSERT_TRUE(dialog) << "no open dialog class";
    // Setup adds to the dialog's default options, so the check needs them from before the call.
    FILEOPENDIALOGOPTIONS before = 0;
    ASSERT_TRUE(SUCCEEDED(dialog->GetOptions(&before)));
    platform::OpenDialogOptions o;
    o.Multiple = true;
    // The filter without extensions is dropped on the way, so one file type reaches the dialog.
    setupFileDialog(dialog.get(), openDialogOptionBits(o), "Pick", "_Open", c.defaultPath,
                    {{"Text", {"txt"}}, {"None", {}}});
    FILEOPENDIALOGOPTIONS after = 0;
    ASSERT_TRUE(SUCCEEDED(dialog->GetOptions(&after)));
    EXPECT_EQ(after, before | openDialogOptionBits(o)) << c.name;
    EXPECT_EQ(FileName(dialog.get()), c.wantName) << c.name;
    const std::string folder = Folder(dialog.get());
    base::Result<base::os::FileInfo> got = base::os::Stat(folder);
    base::Result<base::os::FileInfo> want = base::os::Stat(c.wantFolder);
    ASSERT_TRUE(got.Ok() && want.Ok()) << c.name << ": " << folder;
    // Compared as files and not as text, because the shell may spell the same folder differently,
    // for instance with long names where the temporary path has short ones.
    EXPECT_TRUE(base::os::SameFile(*got, *want)) << c.name << ": " << folder;
  }
}

}  // namespace
}  // namespace kivo::windows
