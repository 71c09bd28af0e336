// The frame's helpers and handlers, called directly.
#include <gtest/gtest.h>

#include "app_host/host.h"
#include "core/files.h"
#include "core/paths.h"
#include "tests/support/support.h"

namespace morvane::app_host {
namespace {

using test::TempDir;

TEST(FirstNonEmpty, TakesTheFirstTextThatIsNotBlankTrimmed) {
  EXPECT_EQ(firstNonEmpty({"  ", " x ", "y"}), "x");
  EXPECT_EQ(firstNonEmpty({"\t\n", "\u00a0"}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
}

TEST(ErrString, TrimsCutsAt700BytesAndFallsBack) {
  // A missing or blank error uses the fallback; any other error is trimmed of surrounding
  // whitespace.
  EXPECT_EQ(errString(std::nullopt, "fallback"), "fallback");
  EXPECT_EQ(errString(Error{"   \n"}, "fallback"), "fallback");
  EXPECT_EQ(errString(Error{"  exit status 1 boom \r\n"}, "fallback"), "exit status 1 boom");
  // Exactly 700 bytes are kept whole, while 701 become the first 700 plus "...".
  EXPECT_EQ(errString(Error{std::string(700, 'a')}, "f"), std::string(700, 'a'));
  EXPECT_EQ(errString(Error{std::string(701, 'a')}, "f"), std::string(700, 'a') + "...");
  // Bytes, not characters: a two-byte letter across the cut is split.
  std::string danish = std::string(699, 'a') + "\xc3\xa6" + "b";
  // 699 'a' plus the first byte of the pair make up the 700 kept bytes.
  EXPECT_EQ(errString(Error{danish}, "f"), std::string(699, 'a') + "\xc3" + "...");
}

TEST(Replies, JsonWithTheTypeALineFeedAndTheStatus) {
  http::Response res;
  sendErr(res, 500, "<fejl> & mere");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.headers.value("Content-Type"), "application/json; charset=utf-8");
  ASSERT_EQ(res.body.size(), 1u);
  EXPECT_EQ(res.body[0].text, "{\"error\":\"\\u003cfejl\\u003e \\u0026 mere\",\"ok\":false}\n");
}

TEST(LocateFolders, ProgramFolderFirstThenTheWorkingFolder) {
  TempDir program, work;
  // The plain file only makes the working folder non-empty. Only app/index.html decides which
  // folder is chosen.
  test::writeFile(work / "dummy", "");
  ASSERT_TRUE(files::makeDirs(work / "app"));
  test::writeFile(paths::join(work / "app", "index.html"), "w");

  // Only the working folder has the front end: both folders move there.
  Host moved = locateFolders(program.path(), work.path());
  EXPECT_EQ(moved.baseFolder, work.path());
  EXPECT_EQ(moved.appFolder, work / "app");

  // Neither has it: the program folder stays.
  Host none = locateFolders(program.path(), program.path());
  EXPECT_EQ(none.baseFolder, program.path());
  // With no working folder given, the app folder is the program folder's app subfolder.
  EXPECT_EQ(locateFolders(program.path(), std::nullopt).appFolder, program / "app");

  // The program folder has it: the working folder is not looked at.
  ASSERT_TRUE(files::makeDirs(program / "app"));
  test::writeFile(paths::join(program / "app", "index.html"), "p");
  EXPECT_EQ(locateFolders(program.path(), work.path()).baseFolder, program.path());
}

// 65536 is beyond the 16-bit port range, so listening fails and run returns 1 rather than
// throwing.
TEST(Run, EndsWithStatusOneWhenItCannotListen) {
  // An address no listener can have; the program itself always asks for
  // 127.0.0.1:0.
  EXPECT_EQ(run("127.0.0.1:65536"), 1);
}

// app2 sits beside app, and the data file beside both, as targets for paths that try to leave the
// app folder.
class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files::makeDirs(base / "app"));
    ASSERT_TRUE(files::makeDirs(base / "app2"));
    test::writeFile(paths::join(base / "app", "index.html"), "<title>Morvane</title>");
    test::writeFile(paths::join(base / "app2", "secret.txt"), "secret");
    test::writeFile(base / "Morvane_AppData.json", "{}");
    host = Host{base.path(), base / "app"};
    // The router is filled from the host, so requests go through the full route table.
    buildRoutes(router, host);
  }

  http::Response serve(std::string method, std::string path) {
    http::Request req;
    req.method = std::move(method);
    req.path = std::move(path);
    http::Response res;
    router.serve(req, res);
    return res;
  }

  static std::string text(const http::Response& res) {
    std::string all;
    for (const auto& p : res.body) all += p.text;
    return all;
  }

  TempDir base;
  Host host;
  http::Router router;
};

TEST_F(Routes, MethodRulesOfTheTable) {
  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      {"GET", "/api/copy-import-notes", 405}, {"post", "/api/save-edited-note", 405}, {"PUT", "/api/data", 405},
      {"DELETE", "/api/export-excel", 405},   {"PUT", "/api/scan-note", 200},         {"BREW", "/api/exit-not", 404},
  };
  // Method names are matched case-sensitively, so "post" is refused with 405. An unknown method on
  // an unlisted path falls through to 404, while PUT on scan-note is accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto res = serve(c.method, c.path);
    EXPECT_EQ(res.status, c.status);
    if (c.status == 405) EXPECT_EQ(text(res), "{\"error\":\"method not allowed\",\"ok\":false}\n");
  }
  // A GET to scan-note gets a JSON error body; its status is not checked here.
  EXPECT_EQ(text(serve("GET", "/api/scan-note")),
            "{\"error\":\"Scanner-funktionen er ikke aktiv endnu.\",\"ok\":false}\n");
}

TEST_F(Routes, StaticFilesStayInsideTheAppFolder) {
  // "/" serves index.html as HTML.
  auto root = serve("GET", "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.headers.value("Content-Type"), "text/html; charset=utf-8");

  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/index.html", 301},
      // /api/ paths outside the table fall to the static route.
      {"/api/data/", 404},
      {"/api/unknown", 404},
      // Backslash elements climb out lexically: the prefix test or the
      // responder's ".." rule stops them.
      {"/..\\Morvane_AppData.json", 404},
      {"/..\\app2\\secret.txt", 400},
      {"/nothing.js", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = serve("GET", c.path);
    EXPECT_EQ(res.status, c.status);
    // The static route answers errors in plain text, not JSON.
    if (c.status == 404) EXPECT_EQ(text(res), "404 page not found\n");
    if (c.status == 400) EXPECT_EQ(text(res), "invalid URL path\n");
  }
  // /index.html redirects with 301 to the relative location "./".
  EXPECT_EQ(serve("GET", "/index.html").headers.value("Location"), "./");
}

}  // namespace
}  // namespace morvane::app_host
