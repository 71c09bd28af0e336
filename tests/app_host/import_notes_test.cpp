// The import of notes, as tables of requests against temporary folders. The
// fake tool plays PowerShell where PDFs are converted.
#include <gtest/gtest.h>

#include "app_host/host.h"
#include "app_host/import_notes.h"
#include "core/files.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "core/platform/fs.h"
#include "tests/support/support.h"

namespace morvane::app_host {
namespace {

using test::TempDir;

// Names of the entries directly in dir, sorted so comparisons do not depend on listing order; a
// folder that cannot be listed gives an empty list.
std::vector<std::string> folderNames(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : platform::listDir(dir).value_or(std::vector<platform::DirEntry>{})) out.push_back(e.name);
  std::ranges::sort(out);
  return out;
}

// Each test gets new temporary base, source and tool folders. The notes folder defaults to "My
// notes" under the base, and PATH holds only the tool folder, so the handler finds no programs but
// the ones a test installs.
class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    host = Host{base.path(), base / "app"};
    notes = base / "My notes";
  }

  struct Reply {
    int status = 0;
    json::Doc body;
  };
  // Runs the copy-import handler with the PowerShell renderer and parses the first body part. An
  // empty body, or text that is no JSON, gives an empty Doc, and then only the status is left to
  // check.
  Reply post(const std::string& body, std::string method = "POST") {
    http::Request req{.method = std::move(method), .body = body};
    http::Response res;
    handleCopyImportNotes(host, platform::PdfRenderer::PowerShellWinRT, req, res);
    return {res.status, json::parse(res.body.empty() ? "" : res.body[0].text).value_or(json::Doc())};
  }
  // Builds the "localfile:" form that pathFromLocalRefAny reads: the escaped path as the path
  // query value, then "|" and the file name.
  static std::string ref(const std::string& path) {
    return "localfile:/api/local-file?path=" + http::queryEscape(path) + "|" + paths::lastElement(path);
  }
  // The rendering script, played by the fake tool, leaves these pages.
  void renderer(const std::vector<std::string>& pages, int exit = 0) {
    // Each page path is printed on its own CRLF-ended line and also listed among the files the
    // tool writes.
    std::string out;
    json::Map made;
    for (const auto& p : pages) {
      out += p + "\r\n";
      made.emplace(p, "not a png");  // kept as Name-NN.png
    }
    // One default answer serves every run of the tool: the printed lines, the files written and
    // the exit status.
    test::installFakeTool(
        tools.path(), test::powershellTool(),
        json::write(json::Map{{"default", json::Map{{"stdout", out}, {"files", made}, {"exit", exit}}}}));
  }
  // The page record the handler writes for a file: its path, its last element and its media type.
  json::Doc record(const std::string& file, const std::string& type) {
    return json::Doc{{"path", file}, {"name", paths::lastElement(file)}, {"type", type}};
  }

  TempDir base, src, tools;
  Host host;
  std::string notes;
  // Declared after tools, so the tool folder exists before PATH points at it. It is destroyed
  // first, so PATH is restored before the folder goes.
  test::ScopedEnv path{"PATH", tools.path()};
};

// With nothing to do, every count is zero, ok is true and songs stays null because the request had
// none.
TEST_F(Import, AnEmptyRequestCreatesTheNotesFolderAndCountsNothing) {
  auto r = post("{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, json::parse(R"({"conversionErrors":[],"copiedFiles":0,"errors":[],"matchedSongs":0,
                                   "missingSongs":0,"ok":true,"skippedFiles":0,"songs":null})"));
  // The default notes folder is created even though nothing is copied into it.
  EXPECT_TRUE(platform::fileStatus(notes));
  // A JSON null is accepted like an empty object.
  EXPECT_EQ(post("null").status, 200);
  // An empty songs list comes back as an empty array, not as null.
  EXPECT_EQ(post(R"({"songs":[]})").body["songs"], json::Doc::array());
}

TEST_F(Import, RequestsThatAreNotACopyReq) {
  // A wrong method gives 405. A body that is no object, or a known key of the wrong kind (text for
  // a list or a flag, a number for a path, a fraction for an index), gives 400 with the same error
  // text.
  struct Case {
    std::string method, body;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "{}", 405, "method not allowed"},
      {"POST", "", 400, "Ugyldig JSON"},
      {"POST", "[]", 400, "Ugyldig JSON"},
      {"POST", R"({"files": "a.jpg"})", 400, "Ugyldig JSON"},
      {"POST", R"({"convertPdfToJpg": "yes"})", 400, "Ugyldig JSON"},
      {"POST", R"({"files": [{"path": 7}]})", 400, "Ugyldig JSON"},
      {"POST", R"({"songs": [{"index": 1.5}]})", 400, "Ugyldig JSON"},
      {"POST", R"({"songs": [{"pages": "a.jpg"}]})", 400, "Ugyldig JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = post(c.body, c.method);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["error"], c.error);
  }
  // None of the refused requests, the GET included, may create the notes folder.
  EXPECT_FALSE(platform::fileStatus(notes)) << "nothing touched";
}

TEST_F(Import, NotesFolderIsTheFirstNonBlankChoiceRelativeToTheBase) {
  TempDir elsewhere;
  // The first case shows a blank value giving way and an absolute folder taken as it is. The
  // second shows key names matched in any letter case, values trimmed, and myNotesFolder winning
  // over targetFolder. The third shows a relative folder joined to the base, and the last an empty
  // value falling back to "My notes".
  struct Case {
    json::Map request;
    std::string folder;
  } cases[] = {
      {{{"usedNotesFolder010edit6", "  "}, {"usedNotesFolder", elsewhere / "A"}, {"myNotesFolder", "B"}},
       elsewhere / "A"},
      {{{"MYNOTESFOLDER", " B "}, {"targetFolder", "C"}}, base / "B"},
      {{{"targetFolder", "C"}}, base / "C"},
      {{{"usedNotesFolder", ""}}, base / "My notes"},
  };
  test::writeFile(src / "a.jpg", "a");
  // Taken by value, since each case gets its own files entry added below.
  for (auto c : cases) {
    SCOPED_TRACE(c.folder);
    c.request.emplace("files", json::Array{json::Map{{"path", src / "a.jpg"}}});
    auto r = post(json::write(c.request));
    EXPECT_EQ(r.body["copiedFiles"], 1);
    // The single copy lands in the chosen folder, whichever key named it.
    EXPECT_EQ(test::readFile(paths::join(c.folder, "a.jpg")), "a");
  }
}

TEST_F(Import, ListedFilesAreCopiedOnceAndSongPagesPointAtTheCopies) {
  test::writeFile(src / "a.jpg", "new a");
  test::writeFile(src / "b.png", "b");
  // The notes folder is made ahead of time to hold an older a.jpg.
  ASSERT_TRUE(files::makeDirs(notes));
  test::writeFile(paths::join(notes, "a.jpg"), "old a");
  // A folder with an image name, so only a check for a regular file tells it apart.
  ASSERT_TRUE(files::makeDirs(src / "folder.jpg"));
  // "Files" and "PATH" are read in any letter case. a.jpg already exists in the notes folder,
  // b.png is named only by a local-file url, missing.jpg does not exist and folder.jpg is a
  // folder. The blob entry and the null name no local file, and neither is counted in any total.
  const json::Map request{
      {"Files",
       json::Array{json::Map{{"PATH", src / "a.jpg"}}, json::Map{{"url", ref(src / "b.png")}, {"name", "b.png"}},
                   json::Map{{"path", src / "missing.jpg"}}, json::Map{{"path", src / "folder.jpg"}},
                   json::Map{{"path", ""}, {"url", "blob:x"}}, nullptr}},
      {"songs", json::Array{json::Map{{"title", "Blå <dør>"},
                                      {"index", 3},
                                      {"id", json::Map{{"b", 1}, {"a", json::Array{1.50, "x"}}}},
                                      {"pages", json::Array{ref(src / "b.png"), json::Map{{"keep", 1}}, 7, nullptr,
                                                            src / "A.JPG", "relative.jpg"}}},
                            json::Map{{"index", 0}, {"title", ""}, {"imageName", ""}}}},
  };
  auto r = post(json::write(request));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["copiedFiles"], 1);   // b.png
  EXPECT_EQ(r.body["skippedFiles"], 1);  // a.jpg was there already
  EXPECT_EQ(r.body["missingSongs"], 2);  // missing.jpg and the folder
  EXPECT_EQ(r.body["ok"], true);
  EXPECT_EQ(test::readFile(paths::join(notes, "a.jpg")), "old a") << "never overwritten";
  EXPECT_EQ(test::readFile(paths::join(notes, "b.png")), "b");
  EXPECT_EQ(folderNames(notes), (std::vector<std::string>{"a.jpg", "b.png"})) << "no partial or temporary files";

  // Pages found in the copy index (also in another letter case), values
  // that name no file kept as they are; keys in the song's own order.
  const json::Doc song = r.body["songs"][0];
  // src/A.JPG finds the copy of a.jpg even though that file was skipped rather than copied.
  // showPages becomes 6, the number of pages the song ends up with.
  const json::Doc expected{{"index", 3},
                           {"id", {{"a", {1.5, "x"}}, {"b", 1}}},
                           {"title", "Blå <dør>"},
                           {"showPages", 6},
                           {"pages",
                            {record(paths::join(notes, "b.png"), "image/png"),
                             {{"keep", 1}},
                             7,
                             nullptr,
                             record(paths::join(notes, "a.jpg"), "image/jpeg"),
                             "relative.jpg"}}};
  // dump() compares text, so key order counts as well as values.
  EXPECT_EQ(song.dump(), expected.dump());
  // Index 0 is dropped along with the empty texts.
  EXPECT_EQ(r.body["songs"][1], json::Doc::object()) << "empty keys left out";
}

TEST_F(Import, SongsWithoutUsablePagesAreFoundByImageName) {
  test::writeFile(src / "Song.jpg", "song");
  const json::Map request{
      {"base", src.path()},
      {"songs", json::Array{// A kept page value: no search by name.
                            json::Map{{"imageName", "Song"}, {"showPages", 3}, {"pages", json::Array{"x"}}},
                            json::Map{{"imageName", "Nothing"}, {"showPages", 2}},
                            json::Map{{"imageName", "Song"}, {"showPages", 3}}}}};
  auto r = post(json::write(request));
  EXPECT_EQ(r.body["songs"][0]["pages"], json::Doc::array({"x"}));
  // showPages follows the page count: the asked 3 becomes the one page there is.
  EXPECT_EQ(r.body["songs"][0]["showPages"], 1);
  // No file is named Nothing, so the song gets no pages key at all and is the one missing song.
  EXPECT_FALSE(r.body["songs"][1].contains("pages"));
  // Page 1 copies Song.jpg, pages 2 and 3 find the same file and its copy.
  const json::Doc page = record(paths::join(notes, "Song.jpg"), "image/jpeg");
  EXPECT_EQ(r.body["songs"][2]["pages"], json::Doc::array({page, page, page}));
  EXPECT_EQ(r.body["songs"][2]["showPages"], 3);
  EXPECT_EQ(r.body["copiedFiles"], 1);
  EXPECT_EQ(r.body["skippedFiles"], 2);
  // matchedSongs is 3 for the one song found by name, once for each page it asked for.
  EXPECT_EQ(r.body["matchedSongs"], 3);
  EXPECT_EQ(r.body["missingSongs"], 1);

  // Found in the notes folder itself the next time: nothing to copy.
  auto again = post(json::write(json::Map{{"songs", json::Array{json::Map{{"imageName", "Song"}}}}}));
  EXPECT_EQ(again.body["songs"][0]["pages"], json::Doc::array({page}));
  EXPECT_EQ(again.body["skippedFiles"], 1);
  EXPECT_EQ(again.body["matchedSongs"], 1);
}

TEST_F(Import, PdfsAreConvertedWhenAskedAndCopiedOtherwise) {
  test::writeFile(src / "Vals.pdf", "%PDF");
  test::writeFile(src / "Andet.pdf", "%PDF");
  // For every run, the tool prints two temporary page paths in the notes folder, so each
  // conversion gives Vals-01 and Vals-02.
  renderer({paths::join(notes, "Vals-01.__pdf_tmp.png"), paths::join(notes, "Vals-02.__pdf_tmp.png")});
  const json::Doc p1 = record(paths::join(notes, "Vals-01.png"), "image/png");
  const json::Doc p2 = record(paths::join(notes, "Vals-02.png"), "image/png");
  struct Case {
    std::string flag;
    json::Doc expectedPages;
    int copied, matched;
  } cases[] = {
      // The listed PDF's pages stand in for it; the unlisted one is dropped.
      {"convertPdfToJpg", json::Doc::array({p1, p2}), 2, 0},
      {"PDFTOJPG", json::Doc::array({p1, p2}), 2, 0},
      {"splitPdfPages", json::Doc::array({p1, p2}), 2, 0},
      // Off: both copied like any file.
      {"",
       json::Doc::array({record(paths::join(notes, "Vals.pdf"), "application/pdf"),
                         record(paths::join(notes, "Andet.pdf"), "application/pdf")}),
       2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    // Copies from the previous case are removed; otherwise they would count as skipped rather than
    // copied.
    ASSERT_TRUE(files::removeAll(notes));
    json::Map request{{"base", src.path()},
                      {"files", json::Array{json::Map{{"path", src / "Vals.pdf"}, {"type", "application/pdf"}}}},
                      {"songs", json::Array{json::Map{{"imageName", "Vals.pdf"},
                                                      {"pages", json::Array{src / "Vals.pdf", src / "Andet.pdf"}}}}}};
    // Any of the three flag names, in any letter case, turns conversion on; the last case sets
    // none.
    if (!c.flag.empty()) request.emplace(c.flag, true);
    auto r = post(json::write(request));
    // With conversion on, copiedFiles is 2 for the two page images. matchedSongs stays 0 because
    // the song had pages of its own.
    EXPECT_EQ(r.body["songs"][0]["pages"], c.expectedPages);
    EXPECT_EQ(r.body["copiedFiles"], c.copied);
    EXPECT_EQ(r.body["matchedSongs"], c.matched);
    EXPECT_EQ(r.body["ok"], true);
  }

  // A song whose only page is an unlisted PDF: found by image name, converted.
  ASSERT_TRUE(files::removeAll(notes));
  // Dropping the unlisted PDF leaves the song no usable page. imageName Vals is then looked up in
  // the base, found as Vals.pdf and converted: one match, two pages, both counted as copied.
  auto r = post(json::write(
      json::Map{{"base", src.path()},
                {"convertPdfToJpg", true},
                {"songs", json::Array{json::Map{{"imageName", "Vals"}, {"pages", json::Array{src / "Andet.pdf"}}}}}}));
  EXPECT_EQ(r.body["songs"][0]["pages"], json::Doc::array({p1, p2}));
  EXPECT_EQ(r.body["songs"][0]["showPages"], 2);
  EXPECT_EQ(r.body["matchedSongs"], 1);
  EXPECT_EQ(r.body["copiedFiles"], 2);
}

TEST_F(Import, FailedConversionsAreReportedTwiceAndTurnOkOff) {
  test::writeFile(src / "Skadet.pdf", "x");
  // Every run of the tool fails with exit status 1 and writes nothing.
  renderer({}, 1);
  auto r = post(json::write(json::Map{{"base", src.path()},
                                      {"pdfToJpg", true},
                                      {"files", json::Array{json::Map{{"path", src / "Skadet.pdf"}}}},
                                      {"songs", json::Array{json::Map{{"imageName", "Skadet"}, {"title", "t"}}}}}));
  // Two entries, in step with missingSongs 2 below: the listed file and the song found by name
  // both fail to convert.
  ASSERT_EQ(r.body["errors"].size(), 2u);
  EXPECT_EQ(r.body["errors"], r.body["conversionErrors"]);
  // Each entry starts with the file name and the first converter's text, followed by " | " and the
  // others' texts.
  EXPECT_TRUE(r.body["errors"][0].get<std::string>().starts_with("Skadet.pdf: exit status 1 | ")) << r.body.dump();
  EXPECT_EQ(r.body["missingSongs"], 2);
  EXPECT_EQ(r.body["ok"], false);
  // The song keeps only its own keys; no pages key is added.
  EXPECT_EQ(r.body["songs"][0], json::parse(R"({"title":"t","imageName":"Skadet"})"));
}

TEST(PathFromLocalRefAny, LocalFileReferencesAndAbsolutePaths) {
  // A root for the running platform, so the path counts as absolute on either.
  const std::string absolute = paths::join(test::onWindows() ? "C:\\" : "/", "Noder/a b.jpg");
  struct Case {
    json::Value value;
    std::string path;
  } cases[] = {
      {"localfile:/api/local-file?path=" + http::queryEscape(absolute) + "|a b.jpg", absolute},
      {"localfile:http://127.0.0.1:5000/api/local-file?x=1&path=C%3A%5Cx.jpg&path=y|x", "C:\\x.jpg"},
      {"localfile:/api/local-file?path=|x", ""},
      {"localfile:/api/local-file?path=%zz|x", ""},
      {"localfile:file:///C:/Noder/a%20b.jpg|a b.jpg", "/C:/Noder/a b.jpg"},
      {"localfile:file://server/share/x.png", "/share/x.png"},
      {"localfile:file:///bad%zz.jpg", ""},
      {"localfile:blob:123|x", ""},
      {absolute, absolute},
      {"relative/a.jpg", ""},
      {"", ""},
      {7, ""},
      {nullptr, ""},
      {json::Map{{"path", absolute}}, ""},
  };
  // A "localfile:" reference may carry a full URL and other query keys; the first path value is
  // taken, and "|" starts the display name. A file: URL gives its unescaped path, with the host
  // dropped and the leading slash kept. An empty or badly escaped value, a blob, a relative path,
  // a non-text value or an object all give "".
  for (const auto& c : cases) {
    SCOPED_TRACE(json::write(c.value));
    EXPECT_EQ(pathFromLocalRefAny(c.value), c.path);
  }
}

TEST(IsPdf, ByMediaTypeOrEnding) {
  // The extension counts in any letter case, and so does the media type, which may also be
  // application/x-pdf. Only the last extension counts, so a.pdf.jpg with an image type is no PDF.
  EXPECT_TRUE(isPdf("a.PDF", ""));
  EXPECT_TRUE(isPdf("a", "Application/PDF"));
  EXPECT_TRUE(isPdf("a.jpg", "application/x-pdf"));
  EXPECT_FALSE(isPdf("a.pdf.jpg", "image/jpeg"));
}

}  // namespace
}  // namespace morvane::app_host
