// The staged app host's document endpoints over loopback: dialogs (the fake
// tool playing zenity on Linux and powershell.exe on Windows), PDF pages,
// import of notes and saving edited pages.
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/platform/env.h"
#include "tests/support/documents.h"
#include "tests/support/support.h"

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

// Each test starts its own host from a fresh copy of the version folder, with browsers hidden so
// that it opens the desktop's opener. It reads the port from that opener's logged arguments. Tests
// then change the dialog's answer with dialog() before each request, and the running host picks up
// the new answer.
class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host runs from the copy, so the pages and notes it writes land under version.path(),
    // where the tests look for them.
    copyTree(versionDir(), version.path());
    // No browser where the host looks first: it falls back on the desktop's
    // opener, played by the fake tool, whose arguments carry the address.
    dialog(json::Map{});
    // Drop every variable that could lead the host to a real browser. Names are upper-cased first
    // because Windows treats them case-insensitively.
    std::vector<std::string> env;
    for (auto& e : platform::environment()) {
      std::string name = e.substr(0, e.find('='));
      for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (name != "PATH" && name != "PROGRAMFILES" && name != "PROGRAMFILES(X86)" && name != "LOCALAPPDATA" &&
          name != "PROGRAMW6432")
        env.push_back(e);
    }
    // Program Files and LocalAppData point at a path that doesn't exist inside an empty folder, so
    // no installed browser is found there.
    for (const char* v : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "LocalAppData"})
      env.push_back(std::string(v) + "=" + (empty / "none"));
    env.push_back(onWindows() ? pathWith(tools.path()) : "PATH=" + tools.path());
    host.emplace(platform::ProcessSpec{.program = version / exeName("Morvane_MainProgramHost"), .env = env});
    // The opener is the first tool the host starts, so the first log record is its own; the wait
    // ends after 15 s.
    ASSERT_TRUE(waitFor([&] { return !toolLog(tools.path()).empty(); }, 15s)) << "the host opened no window";
    auto args = toolLog(tools.path()).front()["args"];
    // The address is the last argument both for rundll32 (after url.dll,FileProtocolHandler) and
    // for xdg-open; 0 means portOf found no port.
    port = portOf(args.back().get<std::string>());
    ASSERT_NE(port, 0);
  }

  // The dialog tool of this platform, its answer, and the opener.
  void dialog(const json::Map& answer) {
    // The opener and the dialog tool share one config and one log in the tools folder. Only the
    // dialog's name has an answer, and there is no "default", so the opener plays nothing and
    // exits with 0.
    const std::string config = json::write(json::Map{{"tools", json::Map{{dialogName(), answer}}}});
    installFakeTool(tools.path(), onWindows() ? "rundll32" : "xdg-open", config);
    installFakeTool(tools.path(), onWindows() ? powershellTool() : "zenity", config);
  }
  static std::string dialogName() { return onWindows() ? "powershell" : "zenity"; }

  // Checks the status and the JSON content type of every reply, and returns an empty Doc when the
  // body doesn't parse.
  json::Doc call(std::string_view method, std::string_view target, std::string_view body = {}, int status = 200) {
    auto reply = httpRequest(port, method, target, {}, body);
    EXPECT_EQ(reply.status, status) << reply.body;
    EXPECT_EQ(reply.headers.value("Content-Type"), "application/json; charset=utf-8");
    return json::parse(reply.body).value_or(json::Doc());
  }

  // The Program Files variables point inside empty; music holds the files the dialogs pretend to
  // pick.
  TempDir version, tools, empty, music;
  std::optional<Running> host;
  std::uint16_t port = 0;
};

// The picked path has a non-ASCII letter and ends in CRLF; the host must drop the line ending and
// give back the path byte for byte.
TEST_F(Documents, FolderDialogThroughThePlatformsTool) {
  const std::string picked = onWindows() ? "C:\\Noder\\Blå" : "/home/x/Noder/Blå";
  dialog(json::Map{{"stdout", picked + "\r\n"}});
  EXPECT_EQ(call("POST", "/api/select-folder"), json::parse(json::write(json::Map{{"ok", true}, {"path", picked}})));
  auto log = toolLog(tools.path());
  // back() is the dialog's run, because the opener's record came first.
  const auto args = log.back()["args"].get<std::vector<std::string>>();
  EXPECT_EQ(log.back()["tool"], dialogName());
  EXPECT_EQ(args.front(), onWindows() ? "-NoProfile" : "--file-selection");

  // Cancelled: PowerShell prints nothing, zenity ends with status 1.
  dialog(onWindows() ? json::Map{} : json::Map{{"exit", 1}});
  // GET is accepted as well, and a cancel gives an empty path.
  EXPECT_EQ(call("GET", "/api/select-folder")["path"], "");

  if (!onWindows()) {
    // Looked up at each request: without zenity (or kdialog) there is no dialog.
    ASSERT_TRUE(platform::removeFile(tools / "zenity"));
    EXPECT_EQ(call("GET", "/api/select-folder", {}, 500)["error"],
              "Kan ikke vise en dialog: installer zenity eller kdialog");
  }
}

// A two-page PDF is split into JPEG pages, while Solo.png is passed on where it lies.
TEST_F(Documents, PickedPdfsAreTurnedIntoPagesInTheTargetFolder) {
  writeFile(music / "Vals.pdf", makePdf({{300, 400}, {300, 400}}));
  writeFile(music / "Solo.png", "png");
  dialog(json::Map{{"stdout", (music / "Vals.pdf") + "\n" + (music / "Solo.png") + "\n"}});
  // target=Ud is taken relative to the host's folder, so the pages go to version.path()/Ud.
  auto reply = call("GET", "/api/select-node-files?dir=" + http::queryEscape(music.path()) + "&target=Ud");
  ASSERT_TRUE(reply["files"].is_array()) << reply.dump();
  const std::string target = paths::join(version.path(), "Ud");
  if (onWindows()) {
    // The fake PowerShell renders nothing, and no other converter is there.
    ASSERT_EQ(reply["errors"].size(), 1u);
    EXPECT_TRUE(reply["errors"][0].get<std::string>().starts_with("Vals.pdf: PDF blev ikke konverteret | "));
    ASSERT_EQ(reply["files"].size(), 1u);
  } else {
    EXPECT_EQ(reply["errors"], json::Doc::array());
    // Two pages plus the PNG: Vals-01.jpg, Vals-02.jpg, then Solo.png last.
    ASSERT_EQ(reply["files"].size(), 3u);
    EXPECT_EQ(reply["files"][0]["path"], paths::join(target, "Vals-01.jpg"));
    EXPECT_EQ(reply["files"][1]["name"], "Vals-02.jpg");
    EXPECT_EQ(readFile(paths::join(target, "Vals-02.jpg")).substr(0, 2), "\xFF\xD8");
  }
  EXPECT_EQ(reply["files"].back()["path"], music / "Solo.png");
}

// Imported pages are copied into "My notes" under the host's folder, and the songs' page paths are
// rewritten to the copies.
TEST_F(Documents, ImportAndSaveOverLoopback) {
  writeFile(music / "a.jpg", "a");
  const std::string notes = paths::join(version.path(), "My notes");
  auto imported =
      call("POST", "/api/copy-import-notes",
           json::write(
               json::Map{{"files", json::Array{json::Map{{"path", music / "a.jpg"}}}},
                         {"songs", json::Array{json::Map{{"title", "A"}, {"pages", json::Array{music / "a.jpg"}}}}}}));
  EXPECT_EQ(imported["copiedFiles"], 1);
  EXPECT_EQ(imported["songs"][0]["pages"][0]["path"], paths::join(notes, "a.jpg"));
  EXPECT_EQ(readFile(paths::join(notes, "a.jpg")), "a");

  // The PNG data URL decides the extension, so Rettet.pdf is saved as Rettet.png holding the
  // decoded bytes "ab".
  auto saved =
      call("POST", "/api/save-edited-note", R"({"name": "Rettet.pdf", "imageData": "data:image/png;base64,YWI="})");
  EXPECT_EQ(saved["file"]["path"], paths::join(notes, "Rettet.png"));
  EXPECT_EQ(readFile(paths::join(notes, "Rettet.png")), "ab");

  // A GET on a POST route gets 405, and a truncated body gets 400; both come with a JSON error
  // message.
  EXPECT_EQ(call("GET", "/api/save-edited-note", {}, 405)["error"], "method not allowed");
  EXPECT_EQ(call("POST", "/api/copy-import-notes", "{", 400)["error"], "Ugyldig JSON");
}

}  // namespace
}  // namespace morvane::test
