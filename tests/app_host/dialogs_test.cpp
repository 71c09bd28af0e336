// The dialog scripts and commands, and the two dialog endpoints, with the
// fake tool playing powershell.exe, zenity and kdialog.
#include <gtest/gtest.h>

#include "app_host/dialogs.h"
#include "app_host/host.h"
#include "core/files.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "tests/support/documents.h"
#include "tests/support/support.h"

namespace morvane::app_host {
namespace {

using platform::DialogTool;
using test::TempDir;

// Each script is a single line, passed below as one -Command argument.
TEST(DialogScripts, OneLineEachWithTheDirAsAQuotedLiteral) {
  const std::string folder = folderDialogScript();
  // The apostrophe in the folder name exercises the quoting.
  const std::string file = fileDialogScript("C:\\Mads' noder");
  for (const auto* s : {&folder, &file}) {
    EXPECT_EQ(s->find('\n'), std::string::npos);
    EXPECT_TRUE(s->starts_with("Add-Type -AssemblyName System.Windows.Forms; "));
    EXPECT_TRUE(s->ends_with("$owner.Close()"));
  }
  EXPECT_NE(folder.find("$dialog.Description = 'ANGIV MAPPE'; $dialog.ShowNewFolderButton = $true;"),
            std::string::npos);
  // Inside PowerShell single quotes an apostrophe is doubled, so the folder appears with ''. The
  // filter names the same nine extensions for display and for matching.
  EXPECT_NE(file.find("$dialog.Title = 'Vælg nodefil(er)'; $dialog.InitialDirectory = 'C:\\Mads'' noder'; "
                      "$dialog.Multiselect = $true; $dialog.Filter = 'Nodefiler "
                      "(*.jpg;*.jpeg;*.png;*.bmp;*.gif;*.tif;*.tiff;*.pdf;*.svg)|*.jpg;*.jpeg;*.png;*.bmp;*.gif;*.tif;"
                      "*.tiff;*.pdf;*.svg|Alle filer (*.*)|*.*';"),
            std::string::npos)
      << file;
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override { host = Host{base.path(), base / "app"}; }

  void install(std::string_view name, const json::Map& answer) {
    // The fake answers every call with this same "default" answer. The PowerShell name maps to the
    // test support's tool name.
    test::installFakeTool(tools.path(), name == "powershell" ? test::powershellTool() : std::string(name),
                          json::write(json::Map{{"default", answer}}));
  }
  std::vector<std::string> lastArgs() const {
    // Reads the arguments of the most recent logged run of any fake tool.
    return test::toolLog(tools.path()).back()["args"].get<std::vector<std::string>>();
  }
  // Uses the PowerShell WinRT PDF renderer. A reply with no body parses as an empty doc, so field
  // checks fail rather than crash.
  json::Doc selectFiles(DialogTool tool, const std::string& query, int status = 200) {
    http::Request req{.method = "GET", .rawQuery = query};
    http::Response res;
    handleSelectNodeFiles(host, tool, platform::PdfRenderer::PowerShellWinRT, req, res);
    EXPECT_EQ(res.status, status);
    return json::parse(res.body.empty() ? "" : res.body[0].text).value_or(json::Doc());
  }
  static std::vector<std::string> names(const json::Doc& reply) {
    std::vector<std::string> out;
    for (const auto& f : reply["files"]) out.push_back(f["name"].get<std::string>());
    return out;
  }

  TempDir base, tools, music;
  Host host;
  // PATH holds only the tools folder, so only the fakes can be found. tools is declared before
  // path, so its folder exists when PATH is set.
  test::ScopedEnv path{"PATH", tools.path()};
};

TEST_F(Dialogs, FolderDialogAnswersThePathEmptyWhenCancelledAndFailuresAs500) {
  struct Case {
    DialogTool tool;
    std::string name;
    json::Map answer;
    int status;
    std::string body;
  } cases[] = {
      {DialogTool::PowerShell,
       "powershell",
       {{"stdout", "C:\\Noder\\Blå\r\n"}},
       200,
       R"({"ok":true,"path":"C:\\Noder\\Blå"})"},
      {DialogTool::PowerShell, "powershell", {}, 200, R"({"ok":true,"path":""})"},
      {DialogTool::PowerShell,
       "powershell",
       {{"stderr", "Add-Type: fejl"}, {"exit", 1}},
       500,
       R"({"error":"exit status 1 Add-Type: fejl","ok":false})"},
      {DialogTool::Zenity, "zenity", {{"stdout", "/home/x/Noder\n"}}, 200, R"({"ok":true,"path":"/home/x/Noder"})"},
      {DialogTool::Zenity, "zenity", {{"exit", 1}}, 200, R"({"ok":true,"path":""})"},
      {DialogTool::Zenity,
       "zenity",
       {{"stderr", "cannot open display"}, {"exit", 255}},
       500,
       R"({"error":"exit status 255 cannot open display","ok":false})"},
      {DialogTool::Kdialog, "kdialog", {{"exit", 1}}, 200, R"({"ok":true,"path":""})"},
      {DialogTool::None,
       "",
       {},
       500,
       R"({"error":"Kan ikke vise en dialog: installer zenity eller kdialog","ok":false})"},
  };
  // Trailing CRLF or LF is trimmed from the path. Empty output, or exit 1 from zenity or kdialog,
  // means cancelled and gives an empty path with 200. Any other failing exit gives 500 with "exit
  // status N" and the trimmed stderr, and no tool gives 500 at once. Each case reinstalls its
  // fake, replacing the last answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    if (!c.name.empty()) install(c.name, c.answer);
    http::Response res;
    // The folder handler takes no host, so an empty request is enough.
    handleSelectFolder(c.tool, http::Request{}, res);
    EXPECT_EQ(res.status, c.status);
    ASSERT_EQ(res.body.size(), 1u);
    EXPECT_EQ(res.body[0].text, c.body + "\n");
  }
}

TEST_F(Dialogs, DialogsAreStartedWithTheirExactArguments) {
  const std::string dir = music / "Mads' noder";
  // PowerShell gets five fixed options with the script last, so index 5 holds the script. Zenity
  // gets the start folder with a trailing slash and patterns in both letter cases. Kdialog gets
  // the folder as its own argument and one filter per line.
  struct Case {
    DialogTool tool;
    std::string name;
    std::vector<std::string> folderArgs, fileArgs;
  } cases[] = {
      {DialogTool::PowerShell,
       "powershell",
       {"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-Command", folderDialogScript()},
       {"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-Command", fileDialogScript(dir)}},
      {DialogTool::Zenity,
       "zenity",
       {"--file-selection", "--directory", "--title=ANGIV MAPPE"},
       {"--file-selection", "--title=Vælg nodefil(er)", "--multiple", "--separator=\n", "--filename=" + dir + "/",
        "--file-filter=Nodefiler (*.jpg;*.jpeg;*.png;*.bmp;*.gif;*.tif;*.tiff;*.pdf;*.svg) | *.jpg *.jpeg *.png "
        "*.bmp *.gif *.tif *.tiff *.pdf *.svg *.JPG *.JPEG *.PNG *.BMP *.GIF *.TIF *.TIFF *.PDF *.SVG",
        "--file-filter=Alle filer (*.*) | *"}},
      {DialogTool::Kdialog,
       "kdialog",
       {"--title", "ANGIV MAPPE", "--getexistingdirectory"},
       {"--title", "Vælg nodefil(er)", "--getopenfilename", dir,
        "*.jpg *.jpeg *.png *.bmp *.gif *.tif *.tiff *.pdf *.svg *.JPG *.JPEG *.PNG *.BMP *.GIF *.TIF *.TIFF *.PDF "
        "*.SVG|Nodefiler (*.jpg;*.jpeg;*.png;*.bmp;*.gif;*.tif;*.tiff;*.pdf;*.svg)\n*|Alle filer (*.*)",
        "--multiple", "--separate-output"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.name, {});
    // Each dialog must start with the empty default answer before its arguments are compared.
    ASSERT_TRUE(showFolderDialog(c.tool));
    EXPECT_EQ(lastArgs(), c.folderArgs);
    ASSERT_TRUE(showFileDialog(c.tool, dir));
    EXPECT_EQ(lastArgs(), c.fileArgs);
  }
}

TEST_F(Dialogs, PickedFilesAreCompletedToTheirSeriesWithoutRepeats) {
  for (const char* name : {"Song-1.jpg", "Song-2.jpg", "Song-3.jpg", "Solo.png"}) test::writeFile(music / name, "x");
  const std::string one = music / "Song-1.jpg", two = music / "Song-2.jpg";
  // Song-1 and Song-2 picked together, Solo twice in another letter case;
  // the removed file is still returned.
  install("powershell", {{"stdout", one + "\r\n" + two + "\r\n\r\n  " + (music / "Solo.png") + "  \r\n" +
                                        (music / "SOLO.PNG") + "\r\n" + (music / "gone.gif") + "\r\n"}});
  // The folder is passed URL-escaped in dir and becomes the file dialog's start folder.
  auto reply = selectFiles(DialogTool::PowerShell, "dir=" + http::queryEscape(music.path()));
  // Song-3 is added after the picks from its series, blank lines are dropped and padding is
  // trimmed. SOLO.PNG collapses into Solo.png as a case-only repeat, and the missing gone.gif is
  // still listed.
  EXPECT_EQ(names(reply), (std::vector<std::string>{"Song-1.jpg", "Song-2.jpg", "Song-3.jpg", "Solo.png", "gone.gif"}));
  EXPECT_EQ(reply["files"][0]["path"], one);
  // The MIME type follows the extension.
  EXPECT_EQ(reply["files"][4]["type"], "image/gif");
  EXPECT_EQ(reply["errors"], json::Doc::array());
  EXPECT_EQ(reply["ok"], true);
  // Index 5 is the -Command script.
  EXPECT_EQ(lastArgs()[5], fileDialogScript(music.path()));

  install("powershell", {});
  // Without dir, the start folder is "D:\\Noder". A cancelled dialog gives empty lists with ok
  // true.
  reply = selectFiles(DialogTool::PowerShell, "");
  EXPECT_EQ(reply, json::parse(R"({"errors":[],"files":[],"ok":true})"));
  EXPECT_EQ(lastArgs()[5], fileDialogScript("D:\\Noder"));

  install("powershell", {{"stderr", "nope"}, {"exit", 1}});
  // A failing dialog turns the whole request into a 500.
  EXPECT_EQ(selectFiles(DialogTool::PowerShell, "", 500)["error"], "exit status 1 nope");
}

TEST_F(Dialogs, PickedPdfsBecomePagesInTheTargetOrAnError) {
  test::writeFile(music / "Vals.pdf", test::makePdf({{}}));
  test::writeFile(music / "Skadet.PDF", "not a pdf");
  // No target, or a blank one, puts pages in "My notes" under the base folder. A relative name
  // goes under base, and an absolute path is used as it is.
  struct Case {
    std::string query;
    std::string folder;  // where the pages go
  } cases[] = {
      {"", base / "My notes"},
      {"target=%20%20", base / "My notes"},
      {"target=Andre", base / "Andre"},
      {"target=" + http::queryEscape(music / "Ud"), music / "Ud"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // The dialog's answer is also what the rendering script prints, which
    // names no page: pdftoppm, played by the fake tool, makes the pages of
    // Vals and none of Skadet.
    const json::Map dialog{{"stdout", (music / "Vals.pdf") + "\n" + (music / "Skadet.PDF") + "\n"}};
    // The fake pdftoppm writes one JPEG page into the case's target folder.
    const json::Map pdftoppm{{"files", json::Map{{paths::join(c.folder, "Vals-1.jpg"), "jpeg"}}}};
    const std::string config =
        json::write(json::Map{{"tools", json::Map{{"powershell", dialog}, {"pdftoppm", pdftoppm}}}});
    // Both fakes read the same config, each taking its own section under tools.
    test::installFakeTool(tools.path(), test::powershellTool(), config);
    test::installFakeTool(tools.path(), "pdftoppm", config);
    // The target folder is made before the request.
    ASSERT_TRUE(files::makeDirs(c.folder));
    auto reply = selectFiles(DialogTool::PowerShell, c.query);
    ASSERT_EQ(reply["files"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["files"][0]["path"], paths::join(c.folder, "Vals-1.jpg"));
    // The unreadable PDF yields one error and no pages, yet the reply stays ok.
    ASSERT_EQ(reply["errors"].size(), 1u);
    const std::string error = reply["errors"][0].get<std::string>();
    EXPECT_TRUE(error.starts_with("Skadet.PDF: PDF blev ikke konverteret | pdftoppm gav ingen billedsider | "))
        << error;
    EXPECT_EQ(reply["ok"], true);
  }
}

}  // namespace
}  // namespace morvane::app_host
