/*
 * Checks the recent documents, their submenu and the replacing of files against real files in the
 * fixture's folder. Tests put a list where the framework looks for it before the first call that
 * loads it, since it is read only once, and then compare the returned list, the menu items and the
 * file. Those that clear the list need a running application; the others call the functions
 * directly.
 */
#include "kivo/documents.h"

#include <gtest/gtest.h>

#include "base/filepath.h"
#include "base/strconv.h"
#include "kivo/test_fixture.h"

namespace kivo {
namespace {

using test::Framework;

class Documents : public Framework {
 protected:
  std::string file(const std::string& name) { return base::filepath::Join({dir, name}); }
  std::string recentFile() { return file("recent-documents.json"); }
  // Lists every entry of the folder, so a temporary sibling left behind would show up.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    base::Result<std::vector<base::os::DirEntry>> entries = base::os::ReadDir(dir);
    for (const auto& e : *entries) out.push_back(e.Name);
    return out;
  }
};

TEST_F(Documents, WithoutAFileTheRecentMenuHoldsOnlyADisabledClearItem) {
  EXPECT_TRUE(App.RecentDocuments().empty());
  std::vector<std::shared_ptr<MenuItem>> items = recentMenuItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0]->Disabled);
  EXPECT_FALSE(items[0]->Label.empty());
}

TEST_F(Documents, DeletedDocumentsAreHiddenButStayInTheFile) {
  // Only kept.md is created below; deleted.md never exists, which is all that the filter looks at.
  std::string kept = file("kept.md"), deleted = file("deleted.md");
  ASSERT_TRUE(base::os::WriteFileAtomic(kept, "x").Ok());
  // Quoting escapes the backslashes of Windows paths, which would otherwise break the JSON.
  std::string list = "[" + base::strconv::Quote(deleted) + "," + base::strconv::Quote(kept) + "]";
  ASSERT_TRUE(base::os::WriteFileAtomic(recentFile(), list).Ok());
  EXPECT_EQ(App.RecentDocuments(), (std::vector<std::string>{kept}));
  std::vector<std::shared_ptr<MenuItem>> items = recentMenuItems();
  ASSERT_EQ(items.size(), 3u);  // the document, a separator, the clear item
  EXPECT_EQ(items[0]->Label, "kept.md");
  EXPECT_EQ(items[0]->ToolTip, kept);
  EXPECT_EQ(items[1]->Type, "separator");
  EXPECT_FALSE(items[2]->Disabled);
  // Reading hides the missing document but must not rewrite the file, so the text has to match to
  // the byte.
  EXPECT_EQ(*base::os::ReadFile(recentFile()), list);
}

TEST_F(Documents, AFileThatIsNotJSONIsAnEmptyList) {
  ASSERT_TRUE(base::os::WriteFileAtomic(recentFile(), "just some text").Ok());
  EXPECT_TRUE(App.RecentDocuments().empty());
}

TEST_F(Documents, ClearingEmptiesTheFileTheSystemListAndTheMenus) {
  std::string doc = file("a.md");
  ASSERT_TRUE(base::os::WriteFileAtomic(doc, "x").Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(recentFile(), "[" + base::strconv::Quote(doc) + "]").Ok());
  auto recent = std::make_shared<MenuItem>();
  recent->Role = "openRecent";
  RunAndQuit([&] {
    App.SetMenu(NewMenu({recent}));
    // Setting the menu has already filled the submenu: one document, the separator and the clear
    // item.
    EXPECT_EQ(recent->sub->Items().size(), 3u);
    // The clear item does its work on a task of its own.
    std::shared_ptr<MenuItem> clear = recent->sub->Items().back();
    // The click returns before its task is done, so the loop below steps the backend until the
    // system list is cleared and the rebuilt submenu is down to one item.
    headless->Handler()->MenuItemClicked(clear->uid);
    while (headless->RecentClears() == 0 || recent->sub->Items().size() != 1) backend()->Step();
  });
  // The file is kept and holds an empty array.
  EXPECT_EQ(*base::os::ReadFile(recentFile()), "[]");
  EXPECT_EQ(headless->RecentClears(), 1u);
  // sub is read anew here because the rebuild puts another Menu in its place.
  EXPECT_TRUE(recent->sub->Items().at(0)->Disabled);
}

TEST_F(Documents, ClearingJoinsBothFailures) {
  headless->SetClearRecentError(base::Error("system list locked"));
  // "missing" is created as a plain file on the next line, so nothing can be stored beneath it and
  // the save fails, while the platform's own clearing fails with the error set above.
  App.SetPath("userData", file("missing/and/a/file-below-a-file"));
  ASSERT_TRUE(base::os::WriteFileAtomic(file("missing"), "not a folder").Ok());
  RunAndQuit([&] {
    base::Status st = App.ClearRecentDocuments();
    ASSERT_FALSE(st.Ok());
    EXPECT_NE(st.Err().Text().find("system list locked"), std::string::npos);
    EXPECT_NE(st.Err().Text().find(file("missing")), std::string::npos) << st.Err().Text();
  });
}

TEST_F(Documents, ReplacingAFileLeavesNoSiblingBehind) {
  std::string target = file("data.json");
  ASSERT_TRUE(base::os::WriteFileAtomic(target, "old").Ok());
  std::string seen;
  // Fails after a partial write, the case in which writing straight to the target would have
  // damaged it.
  base::Status failed = writeAppFile(target, [&](base::os::File& f) -> base::Status {
    // The name has to be noted inside the writer, as the sibling is already removed when
    // writeAppFile returns.
    seen = base::filepath::Base(f.Name());
    BASE_TRY(f.Write("half"));
    return base::Error("writer gave up");
  });
  ASSERT_FALSE(failed.Ok());
  EXPECT_EQ(failed.Err().Text(), "writer gave up");
  EXPECT_EQ(*base::os::ReadFile(target), "old");
  EXPECT_EQ(names(), (std::vector<std::string>{"data.json"}));
  // "." + base name + "." + 8 base-32 characters + ".tmp"
  ASSERT_EQ(seen.size(), std::string(".data.json.12345678.tmp").size());
  EXPECT_TRUE(seen.starts_with(".data.json.") && seen.ends_with(".tmp"));

  ASSERT_TRUE(writeAppFile(target, [](base::os::File& f) { return f.Write("new"); }).Ok());
  EXPECT_EQ(*base::os::ReadFile(target), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"data.json"}));
}

TEST_F(Documents, RecentDocumentsOpenThroughTheHandlerOrTheOpenFileListeners) {
  std::vector<std::string> opened;
  App.OnOpenFile([&](std::string p) { opened.push_back("listener " + p); });
  // No kind is registered yet, so the listener runs within this call and comes first in the list.
  openRecentDocument("/a.md");
  // The handler runs on a task, possibly on another thread, so it locks before it appends.
  std::mutex mu;
  internal::registerDocumentKind(nullptr, [&](const std::string& p) {
    std::lock_guard<std::mutex> lock(mu);
    opened.push_back("handler " + p);
  });
  openRecentDocument("/b.md");
  // Waits for that task; without it the comparison could run before the handler has.
  internal::joinTasks();
  EXPECT_EQ(opened, (std::vector<std::string>{"listener /a.md", "handler /b.md"}));
}

}  // namespace
}  // namespace kivo
