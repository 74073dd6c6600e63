/*
 * Runs the wrappers against the real Windows calls: names are registered and read back, bytes go
 * through global memory, and a dropped-files record is parsed by the shell itself. Each test frees
 * the blocks it allocates, since dataGlobal hands over ownership.
 */
#include "kivo/internal/windows/transfer_formats_windows.h"

#include <gtest/gtest.h>

#include "kivo/internal/windows/transfer_formats.h"

namespace kivo::windows {
namespace {

const base::Error kTooLarge("too large");
const base::Error kLocked("lock failed");

TEST(WindowsFormatsTest, RegisteredNamesReadBackAsTransferFormats) {
  const uint16_t html = htmlFormatID();
  ASSERT_NE(html, 0);
  // Registering a known name again returns the id it already has.
  EXPECT_EQ(html, registerClipboardFormat("HTML Format"));
  EXPECT_EQ(oleFormat(html), "text/html");
  EXPECT_EQ(oleFormat(pngFormatID()), "image/png");
  EXPECT_EQ(oleFormat(registerClipboardFormat("UniformResourceLocatorW")), "text/uri-list");
  EXPECT_EQ(oleFormat(registerClipboardFormat("Rich Text Format")), "text/rtf");

  // The é shows that a name survives the way to UTF-16 and back.
  const uint16_t own = registerClipboardFormat("application/x-kivo-test-é");
  ASSERT_NE(own, 0);
  EXPECT_EQ(oleRegisteredFormatName(own), "application/x-kivo-test-é");
  EXPECT_EQ(oleFormat(own), "application/x-kivo-test-é");

  EXPECT_EQ(oleRegisteredFormatName(cfUnicodeText), "");
  EXPECT_EQ(oleFormat(cfUnicodeText), "text/plain");
  EXPECT_EQ(oleFormat(cfHDrop), "application/x-kivo-file-list");
  EXPECT_EQ(oleFormat(cfDIB), "");
}

TEST(WindowsFormatsTest, GlobalMemoryRoundTrip) {
  const std::string bytes("a\0b", 3);
  HGLOBAL memory = dataGlobal(bytes);
  ASSERT_NE(memory, nullptr);
  base::Result<std::string> back = globalBytes(memory, kTooLarge, kLocked);
  ASSERT_TRUE(back.Ok());
  EXPECT_EQ(back->substr(0, 3), bytes);  // the block may be longer than what was put in it
  GlobalFree(memory);

  HGLOBAL empty = dataGlobal("");
  ASSERT_NE(empty, nullptr);
  EXPECT_GE(GlobalSize(empty), 1u);
  GlobalFree(empty);
}

TEST(WindowsFormatsTest, DropFilesRecordReadThroughTheShell) {
  const std::vector<std::string> paths = {"C:\\データ\\😀.txt", "\\\\host\\share\\b"};
  // An HDROP is a handle to global memory that starts with a DROPFILES header, so the block can be
  // passed to the shell directly. Getting the same paths back confirms offsets, terminators and
  // the UTF-16 flag.
  HGLOBAL memory = dataGlobal(dropFilesData(paths));
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(droppedHDropPaths(static_cast<HDROP>(memory)), paths);
  GlobalFree(memory);
}

}  // namespace
}  // namespace kivo::windows
