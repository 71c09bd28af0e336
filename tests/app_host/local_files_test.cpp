// Media types, sending local files, and finding a song's pages.
#include <gtest/gtest.h>

#include "app_host/host.h"
#include "app_host/local_files.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/platform/mime.h"
#include "tests/support/support.h"

namespace morvane::app_host {
namespace {

using test::TempDir;

TEST(MimeType, FixedTypesThenTheSystemsThenOctetStream) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"x/Song.JPEG", "image/jpeg"},
      {"Song.jpg", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.Bmp", "image/bmp"},
      {"a.gif", "image/gif"},
      {"a.svg", "image/svg+xml"},
      {"a.tif", "image/tiff"},
      {"a.TIFF", "image/tiff"},
      {"a.pdf", "application/pdf"},
      {"Song", "application/octet-stream"},
      // A dot in a folder name is no extension, whichever separator.
      {"my.notes/Song", "application/octet-stream"},
      {"my.notes\\Song", "application/octet-stream"},
  };
  // Extensions are matched in any letter case against a fixed table. A name with no extension
  // gives application/octet-stream.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mimeType(c.path), c.type);
  }
  // Other extensions: what the system registers, if anything.
  const std::string system = platform::systemMediaType(".mid");
  // Whatever the system registers for .mid is expected for an upper-case .MID too, so the test
  // holds on machines with or without such an entry.
  EXPECT_EQ(mimeType("song.MID"), system.empty() ? "application/octet-stream" : system);
  // An extension nobody registers falls back to octet-stream.
  EXPECT_EQ(mimeType("x.no-such-extension-here"), "application/octet-stream");
}

TEST(FileInfo, TheUrlKeyOnlyWhenThereIsOne) {
  // fileInfo takes the name from the last element and the type from the extension.
  FileInfo f = fileInfo(paths::join("notes", "Song.pdf"));
  EXPECT_EQ(f.Name, "Song.pdf");
  EXPECT_EQ(f.Type, "application/pdf");
  // Without a URL, the JSON holds path, name and type in that order and no url key.
  EXPECT_EQ(json::write(toJson(f)),
            json::write(json::Record{{"path", f.Path}, {"name", "Song.pdf"}, {"type", "application/pdf"}}));
  f.URL = "blob:1";
  // The last 16 characters are exactly ,"url":"blob:1"} so the url key comes last once URL is set.
  EXPECT_EQ(json::write(toJson(f)).substr(json::write(toJson(f)).size() - 16), ",\"url\":\"blob:1\"}");
}

class NotePages : public ::testing::Test {
 protected:
  void SetUp() override { host = Host{base.path(), base / "app"}; }

  // Creates files under the base folder ("My notes/Song.jpg").
  void make(std::initializer_list<const char*> names) {
    // Each file's content is its own relative name, so a response body tells which file was sent.
    for (const char* n : names) {
      std::string path = paths::join(base.path(), n);
      // The file's folders are made first.
      ASSERT_TRUE(files::makeDirs(paths::folderOf(path)));
      test::writeFile(path, n);
    }
  }
  std::string in(const char* relative) const { return paths::join(base.path(), relative); }

  TempDir base;
  Host host;
};

TEST_F(NotePages, NumberedNamesBeforePlainOnesAndTheBaseFolderFirst) {
  // Five files: a plain Song in extra, three page-2 variants with different separators and
  // extensions, and a plain Song.gif in My notes.
  make({"extra/Song.jpg", "My notes/Song 02.png", "My notes/Song_02.pdf", "Ny notes/Song-02.jpg", "My notes/Song.gif"});
  const std::string extra = in("extra");
  // Folder by folder; in each, the numbered names (by extension, then "-",
  // "_", " ") before the plain ones.
  EXPECT_EQ(resolveNodeFile(host, extra, "Song", 2), in("extra/Song.jpg"));
  // With no folder given, My notes answers. " 02.png" beats "_02.pdf" because the extension order
  // is weighed before the separator order.
  EXPECT_EQ(resolveNodeFile(host, "", "Song", 2), in("My notes/Song 02.png"));
  // The name is trimmed. There is no page 3, so the plain Song.gif is taken.
  EXPECT_EQ(resolveNodeFile(host, "", " Song ", 3), in("My notes/Song.gif"));
  // Page 0 also ends at the plain name.
  EXPECT_EQ(resolveNodeFile(host, "", "Song", 0), in("My notes/Song.gif"));
  // A name with no file, or a blank one, gives "".
  EXPECT_EQ(resolveNodeFile(host, "", "Other", 1), "");
  EXPECT_EQ(resolveNodeFile(host, "", "  ", 1), "");
}

TEST_F(NotePages, ANameWithAnExtensionIsTakenAsItIs) {
  make({"My notes/Song.pdf", "My notes/Song.pdf-01.jpg", "Ny notes/abs.png"});
  // The name already has an extension, so only that exact file counts, not Song.pdf-01.jpg.
  EXPECT_EQ(resolveNodeFile(host, "", "Song.pdf", 1), in("My notes/Song.pdf"));
  // Song.png does not fall back to Song.pdf.
  EXPECT_EQ(resolveNodeFile(host, "", "Song.png", 1), "");
  // An absolute name that exists needs no search.
  EXPECT_EQ(resolveNodeFile(host, "", in("Ny notes/abs.png"), 1), in("Ny notes/abs.png"));
}

TEST_F(NotePages, ExpandSeriesFollowsAFirstPage) {
  make({"s/Song-1.jpg", "s/Song-2.jpg", "s/Song-3.jpg", "s/Song-5.jpg", "s/Two_01.png", "s/Two_02.png", "s/Two_2.png",
        "s/Ten 1.jpg", "s/Ten 2.jpg", "s/Ten 3.jpg", "s/Ten 4.jpg", "s/Ten 5.jpg", "s/Ten 6.jpg", "s/Ten 7.jpg",
        "s/Ten 8.jpg", "s/Ten 9.jpg", "s/Ten 10.jpg", "s/Ten 11.jpg"});
  // Maps bare names into folder s, and the results back to bare names.
  auto expand = [&](std::vector<std::string> names) {
    for (auto& n : names) n = in(("s/" + n).c_str());
    auto out = expandSeries(names);
    for (auto& p : out) p = paths::lastElement(p);
    return out;
  };
  using V = std::vector<std::string>;
  // Counting stops at the first gap: Song-4 is absent, so Song-5 never joins.
  EXPECT_EQ(expand({"Song-1.jpg"}), (V{"Song-1.jpg", "Song-2.jpg", "Song-3.jpg"}));
  // The given page is always returned. Song-2 and Song-3 join only where the file system ignores
  // letter case.
  EXPECT_EQ(expand({"SONG-1.JPG"}).size(), 1u + (test::onWindows() ? 2u : 0u)) << "letter case of the file system";
  // The number keeps its width: 01 is followed by 02, never by Two_2.
  EXPECT_EQ(expand({"Two_01.png"}), (V{"Two_01.png", "Two_02.png"}));
  // A series starts only at page 1; a later page stands alone.
  EXPECT_EQ(expand({"Song-2.jpg"}), (V{"Song-2.jpg"}));
  // The count runs past 9 into two digits, from Ten 1 to Ten 11.
  EXPECT_EQ(expand({"Ten 1.jpg"}).size(), 11u);
  // Picking two pages of one series repeats them; the callers remove those.
  EXPECT_EQ(expand({"Song-1.jpg", "Song-2.jpg"}), (V{"Song-1.jpg", "Song-2.jpg", "Song-3.jpg", "Song-2.jpg"}));
  // Names with no number, or whose next page does not exist, pass through one by one.
  EXPECT_EQ(expand({"Song.jpg", "a-1.tar.gz", "x-123.jpg"}), (V{"Song.jpg", "a-1.tar.gz", "x-123.jpg"}));
}

// A part is either text or a file slice. A slice is read at its offset, and only the bytes readAt
// reports are kept, none on failure.
std::string bodyOf(const http::Response& res) {
  std::string all;
  for (const auto& p : res.body) {
    if (!p.slice.file) {
      all += p.text;
      continue;
    }
    std::string chunk(p.slice.length, '\0');
    auto n = p.slice.file->readAt(chunk, p.slice.offset);
    all += chunk.substr(0, n.value_or(0));
  }
  return all;
}

TEST_F(NotePages, LocalFileAndNodeSendFilesOrAnswer404) {
  make({"My notes/Song-01.png", "pic.png"});
  // Runs the node handler when node is set, else the local-file handler, with an optional Range
  // header.
  auto get = [&](std::string query, bool node, std::string range = {}) {
    http::Request req;
    req.method = "GET";
    req.rawQuery = std::move(query);
    if (!range.empty()) req.headers.set("Range", range);
    http::Response res;
    if (node)
      handleNode(host, req, res);
    else
      handleLocalFile(req, res);
    return res;
  };
  auto escaped = [](const std::string& path) { return http::queryEscape(path); };

  auto png = get("path=" + escaped(in("pic.png")), false);
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.headers.value("Content-Type"), "image/png");
  EXPECT_TRUE(png.headers.has("Last-Modified"));
  EXPECT_EQ(bodyOf(png), "pic.png");
  // A byte range 0-2 gives 206 and the first three bytes of the content.
  auto part = get("path=" + escaped(in("pic.png")), false, "bytes=0-2");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(bodyOf(part), "pic");
  // No path, a folder, or a missing file all answer 404.
  EXPECT_EQ(get("", false).status, 404);
  EXPECT_EQ(get("path=" + escaped(base.path()), false).status, 404);
  EXPECT_EQ(get("path=" + escaped(in("missing.png")), false).status, 404);

  // A page that is zero, negative, not a number or absent is taken as page 1, which here is
  // Song-01.png.
  for (const char* page : {"page=0", "page=-3", "page=x", "", "page=1"}) {
    SCOPED_TRACE(page);
    auto res = get(std::string("image=Song&") + page, true);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(bodyOf(res), "My notes/Song-01.png");
  }
  // Song has no second page, so the answer is 404 with a plain text body.
  EXPECT_EQ(get("image=Song&page=2", true).status, 404);
  EXPECT_EQ(bodyOf(get("image=Song&page=2", true)), "404 page not found\n");
}

}  // namespace
}  // namespace morvane::app_host
