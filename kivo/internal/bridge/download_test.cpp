/*
 * Checks how a download gets its name and path and how a fetch through an application scheme is
 * saved and reported. The naming and header tests run tables of inputs through a single function,
 * while the others work on real files in a temporary folder. For scheme downloads, a handler
 * registered on a ProtocolModule plays the application and hooks record what was asked and
 * reported. The handler runs inside downloadScheme, so the records can be checked as soon as it
 * returns.
 */
#include "kivo/internal/bridge/download.h"

#include <gtest/gtest.h>

#include "base/os/files.h"
#include "testing/temp_dir.h"

namespace kivo::bridge {
namespace {

// Each name is rooted and cleaned before its last element is taken: "../../etc/passwd" becomes
// "/etc/passwd" and gives "passwd", while ".." becomes "/" and falls back to "download". Only that
// last element is checked for Windows, so the colon in "C:\Users\me\report.pdf" does no harm but
// the one in "C:report.pdf" does.
TEST(Downloads, Names) {
  struct Case {
    const char* suggested;
    const char* want;
  };
  const Case cases[] = {
      {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..", "download"},
      {"", "download"},
      {"a/b/", "b"},
      {"notes.txt", "notes.txt"},
      // Names Windows reads as something else are replaced as unusable ones are.
      {"report.pdf:hidden", "download"},
      {"C:report.pdf", "download"},
      {"CON", "download"},
      {"con.txt", "download"},
      {"Nul.tar.gz", "download"},
      {"AUX .txt", "download"},
      {"COM1", "download"},
      {"lpt9.log", "download"},
      {"report.pdf.", "download"},
      {"report.pdf ", "download"},
      {"tab\tname.txt", "download"},
      {"line\nbreak", "download"},
      {"COM0", "download"},
      {"lpt0.txt", "download"},
      {"COM\xC2\xB9.txt", "download"},  // superscript one
      {"LPT\xC2\xB2", "download"},      // superscript two
      {"com\xC2\xB3 .log", "download"},  // superscript three
      {"CONIN$", "download"},
      {"conout$.txt", "download"},
      // Characters Windows refuses in names.
      {"a<b.txt", "download"},
      {"a>b.txt", "download"},
      {"say \"hi\".txt", "download"},
      {"a|b.txt", "download"},
      {"what?.txt", "download"},
      {"*.txt", "download"},
      {"bell\x07.txt", "download"},
      {"del\x7f.txt", "download"},
      // Names that show otherwise than they are: "x\u202Egpj.exe" shows as "xexe.jpg".
      {"x\xE2\x80\xAEgpj.exe", "download"},   // right-to-left override
      {"x\xE2\x81\xA7gpj.exe", "download"},   // first-strong isolate
      {"x\xE2\x80\x8Fgpj.exe", "download"},   // right-to-left mark
      {"a\xFF.txt", "download"},              // not UTF-8
      {"COM10.txt", "COM10.txt"},
      {"COM\xC2\xB9\xC2\xB9", "COM\xC2\xB9\xC2\xB9"},
      {"COM\xE2\x81\xB4", "COM\xE2\x81\xB4"},  // superscript four names no device
      {"r\xC3\xA9sum\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.pdf", "r\xC3\xA9sum\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.pdf"},
      {"console.txt", "console.txt"},
      {"connection", "connection"},
      {"LPT", "LPT"},
      {"a.b.c", "a.b.c"},
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(downloadName(c.suggested), c.want) << c.suggested;
}

// downloadPath picks a name without creating the file, so each path must be written before the
// next call or the same name would come back.
TEST(Downloads, UniquePaths) {
  testing_support::TempDir tmp;
  std::string folder = tmp.Join("Downloads");
  // The folder does not exist yet; this call creates it, which the write below relies on.
  std::string first = downloadPath(folder, "report.pdf");
  EXPECT_EQ(first, tmp.Join("Downloads/report.pdf"));
  ASSERT_TRUE(base::os::WriteFileAtomic(first, "1").Ok());
  std::string second = downloadPath(folder, "report.pdf");
  EXPECT_EQ(second, tmp.Join("Downloads/report (2).pdf"));
  ASSERT_TRUE(base::os::WriteFileAtomic(second, "2").Ok());
  // Counting restarts from the plain stem each time, so two taken names lead to "report (3).pdf",
  // not "report (2) (2).pdf".
  EXPECT_EQ(downloadPath(folder, "report.pdf"), tmp.Join("Downloads/report (3).pdf"));
  ASSERT_TRUE(base::os::WriteFileAtomic(tmp.Join("Downloads/README"), "r").Ok());
  // Without a dot the extension is empty and the number goes at the very end.
  EXPECT_EQ(uniquePath(tmp.Join("Downloads/README")), tmp.Join("Downloads/README (2)"));
  EXPECT_EQ(downloadPath(base::Error("no downloads folder"), "a.txt"), "");
  ASSERT_TRUE(base::os::WriteFileAtomic(tmp.Join("file"), "x").Ok());
  EXPECT_EQ(downloadPath(tmp.Join("file"), "a.txt"), "");  // not a folder
}

// An extended filename* is percent-decoded and preferred to a plain filename. A missing
// disposition type or an empty unquoted value makes the whole header unusable, which gives an
// empty name.
TEST(Downloads, ContentDisposition) {
  struct Case {
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"attachment; filename=data.csv", "data.csv"},
      {"attachment; filename=\"my \\\"data\\\".csv\"", "my \"data\".csv"},
      {"attachment; filename*=UTF-8''%E2%82%AC%20rates.csv; filename=rates.csv", "€ rates.csv"},
      {"inline", ""},
      {"attachment; filename=", ""},
      {"; filename=x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dispositionFilename(c.value), c.want) << c.value;
}

struct Report {
  std::string url, path;
  std::optional<base::Error> err;
};

// The hooks capture `this`, so a copied Fixture would still record into the original, and the
// fixture must outlive any copy of its hooks.
struct Fixture {
  testing_support::TempDir tmp;
  std::vector<std::string> asked;
  std::vector<Report> reports;
  bool refuse = false;
  DownloadHooks hooks{[this](const std::string&, const std::string& name) {
                        // Records the name as it arrives, before downloadName changes it.
                        asked.push_back(name);
                        return refuse ? std::string() : downloadPath(tmp.Join("dl"), downloadName(name));
                      },
                      [this](const std::string& url, const std::string& path, const std::optional<base::Error>& err) {
                        reports.push_back({url, path, err});
                      }};
};

TEST(Downloads, AppSchemeDownloads) {
  ProtocolModule m;
  m.Handle("files", [](ResponseWriter& w, const Request& r) {
    if (r.URL.Path == "/missing") {
      NotFound(w, r);
      return;
    }
    // The header has to be set before the first Write, which implies status 200 and reads the file
    // name from it.
    if (r.URL.Path == "/named") HeaderSet(w.header(), "Content-Disposition", "attachment; filename=data.csv");
    (void)w.Write("a,b\n");
  });

  Fixture f;
  downloadScheme(m, "files://localhost/files/data.csv", f.hooks);
  downloadScheme(m, "files://localhost/named", f.hooks);
  downloadScheme(m, "files://localhost/missing", f.hooks);
  downloadScheme(m, "nowhere://localhost/x", f.hooks);
  // The first name comes from the URL's last element, the second from the header. A 404 ends
  // before asking, and an unknown scheme never reaches a writer.
  EXPECT_EQ(f.asked, (std::vector<std::string>{"data.csv", "data.csv"}));
  ASSERT_EQ(f.reports.size(), 4u);
  EXPECT_EQ(f.reports[0].path, f.tmp.Join("dl/data.csv"));
  EXPECT_FALSE(f.reports[0].err.has_value());
  EXPECT_EQ(*base::os::ReadFile(f.reports[0].path), "a,b\n");
  EXPECT_EQ(f.reports[1].path, f.tmp.Join("dl/data (2).csv"));
  EXPECT_EQ(f.reports[2].path, "");
  EXPECT_EQ(f.reports[2].err->Text(), "kivo: downloading files://localhost/missing: 404 Not Found");
  EXPECT_EQ(f.reports[3].err->Text(), "kivo: cannot download nowhere://localhost/x");

  Fixture refused;
  refused.refuse = true;
  downloadScheme(m, "files://localhost/files/data.csv", refused.hooks);
  // Both Write and the closing step try to send the status again, but only the first attempt asks.
  EXPECT_EQ(refused.asked.size(), 1u);
  EXPECT_TRUE(refused.reports.empty());  // refused downloads are not reported
}

// Here opening the target fails, so the handler's bytes are accepted and dropped, and the stored
// error is reported once at the end.
TEST(Downloads, AFailedWriteLeavesNoFile) {
  ProtocolModule m;
  Fixture f;
  std::string target;
  // Only `started` is replaced in the copy; `finished` still records into f.reports.
  DownloadHooks hooks = f.hooks;
  hooks.started = [&](const std::string&, const std::string&) {
    target = f.tmp.Join("sub");  // a folder: the file cannot be created there
    (void)base::os::MkdirAll(target, 0755);
    return target;
  };
  m.Handle("files", [](ResponseWriter& w, const Request&) { (void)w.Write("x"); });
  downloadScheme(m, "files://localhost/a", hooks);
  ASSERT_EQ(f.reports.size(), 1u);
  // The path is empty because no file was ever opened.
  EXPECT_EQ(f.reports[0].path, "");
  EXPECT_TRUE(f.reports[0].err.has_value());
}

}  // namespace
}  // namespace kivo::bridge
