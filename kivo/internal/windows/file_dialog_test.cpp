/*
 * Checks the dialog settings worked out from the options, without creating a dialog. The option,
 * label and filter cases are plain values in and out. The start-folder cases depend on what exists
 * on disk, so that test first writes a file into a temporary folder.
 */
#include "kivo/internal/windows/file_dialog.h"

#include <gtest/gtest.h>

#include "base/filepath.h"
#include "base/os/files.h"
#include "testing/temp_dir.h"

namespace kivo::windows {
namespace {

TEST(FileDialogTest, OptionBits) {
  struct Case {
    const char* name;
    platform::OpenDialogOptions options;
    uint32_t want;
  };
  // Both flags together show that picking folders drops the file-must-exist bit while multiple
  // selection still adds its own.
  platform::OpenDialogOptions folders;
  folders.OpenDirectories = true;
  folders.Multiple = true;
  platform::OpenDialogOptions hidden;
  hidden.ShowHiddenFiles = true;
  hidden.CreateDirectories = true;  // no effect here
  // The expected bits are written as numbers, so a changed constant in the header fails here.
  const Case cases[] = {
      {"files", {}, 0x40 | 0x800 | 0x1000},
      {"several folders", folders, 0x40 | 0x800 | 0x20 | 0x200},
      {"hidden files", hidden, 0x40 | 0x800 | 0x1000 | 0x10000000},
  };
  for (const Case& c : cases) EXPECT_EQ(openDialogOptionBits(c.options), c.want) << c.name;
}

TEST(FileDialogTest, ButtonLabelLosesMnemonicMarks) {
  EXPECT_EQ(dialogButtonLabel("_Open"), "Open");
  EXPECT_EQ(dialogButtonLabel("Add_ _files_"), "Add files");
}

TEST(FileDialogTest, StartFolderAndFileName) {
  testing_support::TempDir dir;
  const std::string file = dir.Join("notes.txt");
  ASSERT_TRUE(base::os::WriteFileAtomic(file, "x").Ok());
  struct Case {
    const char* name;
    std::string path;
    DialogStart want;
  };
  const Case cases[] = {
      {"existing folder", dir.Path(), {dir.Path(), ""}},
      {"existing file", file, {dir.Path(), "notes.txt"}},
      {"missing file", dir.Join("new.md"), {dir.Path(), "new.md"}},
      {"nothing", "", {"", ""}},
  };
  for (const Case& c : cases) {
    const DialogStart got = dialogStart(c.path);
    // Clean on both sides keeps mere spelling differences, such as a trailing separator, from
    // failing the case.
    EXPECT_EQ(base::filepath::Clean(got.folder), base::filepath::Clean(c.want.folder)) << c.name;
    EXPECT_EQ(got.fileName, c.want.fileName) << c.name;
  }
}

TEST(FileDialogTest, FilterPatterns) {
  // The empty filter stands in the middle, so "Text" as second result proves that it was dropped.
  const std::vector<DialogFilter> got = dialogFilters({
      {"Pictures", {"png", ".jpg", "*"}},
      {"Nothing", {}},
      {"Text", {"txt"}},
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "Pictures");
  EXPECT_EQ(got[0].spec, "*.png;*.jpg;*.*");
  EXPECT_EQ(got[1].name, "Text");
  EXPECT_EQ(got[1].spec, "*.txt");
}

}  // namespace
}  // namespace kivo::windows
