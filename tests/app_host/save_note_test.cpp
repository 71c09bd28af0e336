// Saving edited pages, as a table of requests against temporary folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_host/host.h"
#include "app_host/save_note.h"
#include "core/files.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "core/platform/fs.h"
#include "tests/support/support.h"

namespace morvane::app_host {
namespace {

using test::TempDir;

// Fixture for the save handler: base holds the host's root and its "app" folder, and pages is a
// separate folder for pages that already exist.
class SaveNote : public ::testing::Test {
 protected:
  // host is rebuilt for each test, so the notes folders the handler makes ("My notes", "Mine")
  // land under this test's base.
  void SetUp() override { host = Host{base.path(), base / "app"}; }

  struct Reply {
    int status = 0;
    json::Doc body;
  };
  // Calls the handler directly with the given method and JSON text, then parses the first body
  // chunk. An empty or unparsable body gives an empty Doc, so field checks still run and simply
  // fail.
  Reply post(const std::string& body, std::string method = "POST") {
    http::Request req{.method = std::move(method), .body = body};
    http::Response res;
    handleSaveEditedNote(host, req, res);
    return {res.status, json::parse(res.body.empty() ? "" : res.body[0].text).value_or(json::Doc())};
  }

  TempDir base, pages;
  // host is default-built here and only becomes usable once SetUp assigns it.
  Host host;
};

// Each case pairs a request with the expected target file and bytes. An existing image keeps its
// path and its jpeg type even when PNG data arrives, and a data-URL prefix is cut off. Keys match
// in any case. usedNotesFolder wins over myNotesFolder, and a path without an extension gets
// ".png".
TEST_F(SaveNote, WritesTheDecodedImageWhereTheRulesSay) {
  // The first case edits this file, so it has to exist before the loop.
  test::writeFile(pages / "Side.jpg", "old jpeg");
  // An absolute folder for usedNotesFolder, outside base.
  TempDir other;
  struct Case {
    json::Map request;
    std::string target;
    std::string type;
    std::string bytes;
  } cases[] = {
      // An edited image is replaced in place, whatever the new bytes are.
      {{{"path", pages / "Side.jpg"}, {"imageData", "data:image/png;base64,iVBORw0KGgo="}},
       pages / "Side.jpg",
       "image/jpeg",
       "\x89PNG\r\n\x1a\n"},
      // A page of a PDF becomes a PNG in the notes folder.
      {{{"path", pages / "Bog.PDF"}, {"name", "Song.pdf"}, {"imageData", "YQ=="}},
       paths::join(base / "My notes", "Song.png"),
       "image/png",
       "a"},
      {{{"imageData", ""}}, paths::join(base / "My notes", "node.png"), "image/png", ""},
      {{{"name", "Uden endelse"}, {"imageData", "data:,YWI="}, {"targetFolder", "Mine"}},
       paths::join(base / "Mine", "Uden endelse.png"),
       "image/png",
       "ab"},
      {{{"Name", "x.Pdf"}, {"IMAGEDATA", "YWJj"}, {"usedNotesFolder", other.path()}, {"myNotesFolder", "no"}},
       paths::join(other.path(), "x.png"),
       "image/png",
       "abc"},
      {{{"path", pages / "Uden"}, {"imageData", "YWJj"}}, pages / "Uden.png", "image/png", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = post(json::write(c.request));
    // Dumping the body on failure shows the handler's error text.
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body["ok"], true);
    // The dumps are compared so that path, name and type must all match together. The name is the
    // target's last path element, for example "Song.png".
    EXPECT_EQ(r.body["file"].dump(),
              json::Doc({{"path", c.target}, {"name", paths::lastElement(c.target)}, {"type", c.type}}).dump());
    EXPECT_EQ(test::readFile(c.target), c.bytes);
  }
}

// "{"name": 5}" fails as invalid JSON because a field has the wrong type. "YQ" lacks padding and
// "***" is outside the alphabet, and both count as missing image data.
TEST_F(SaveNote, RefusedRequestsWriteNothing) {
  struct Case {
    std::string method, body;
    int status;
    std::string error;
  } cases[] = {
      {"PUT", "{}", 405, "method not allowed"},
      {"POST", "{", 400, "Ugyldig JSON"},
      {"POST", R"({"name": 5})", 400, "Ugyldig JSON"},
      {"POST", R"({"imageData": "data:image/png;base64,***"})", 400, "Mangler billeddata"},
      {"POST", R"({"imageData": "YQ"})", 400, "Mangler billeddata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = post(c.body, c.method);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["error"], c.error);
  }
  // Checked after all cases: no refused request created the default notes folder.
  EXPECT_FALSE(platform::fileStatus(base / "My notes"));
}

TEST_F(SaveNote, TheOldPageStaysWholeUntilTheNewOneIsWritten) {
  const std::string page = pages / "Side.png";
  test::writeFile(page, "old page");
  // The new page takes the name by rename: a second link to the old file
  // keeps the old bytes.
  std::error_code ec;
  // ec is kept so that on file systems without hard links the link check below is skipped.
  std::filesystem::create_hard_link(page, pages / "link.png", ec);
  auto r = post(json::write(json::Map{{"path", page}, {"imageData", "bmV3IHBhZ2U="}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(test::readFile(page), "new page");
  if (!ec) EXPECT_EQ(test::readFile(pages / "link.png"), "old page");

  // A save that can't be put in place fails with 500 and leaves no
  // temporary file behind.
  ASSERT_TRUE(files::makeDirs(pages / "folder.png"));
  test::writeFile(paths::join(pages / "folder.png", "inside"), "x");
  r = post(json::write(json::Map{{"path", pages / "folder.png"}, {"imageData", "YQ=="}}));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["ok"], false);
  EXPECT_FALSE(r.body["error"].get<std::string>().empty());
  auto names = platform::listDir(pages.path()).value_or(std::vector<platform::DirEntry>{});
  // The count depends on whether the hard link was made. Any temporary file left over would make
  // it one higher.
  EXPECT_EQ(names.size(), ec ? 2u : 3u) << "Side.png, folder.png (and link.png)";
}

}  // namespace
}  // namespace morvane::app_host
