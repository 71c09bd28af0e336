// The staged app host, started from a copy of its version folder and talked
// to over loopback. The fake tool stands in for the browsers.
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/platform/env.h"
#include "tests/support/support.h"

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

// exeName adds the platform's suffix where one is needed.
constexpr const char* hostName = "Morvane_MainProgramHost";

// Where a fake browser goes: a folder relative to the test's folders, and
// the name it is started by.
struct Browser {
  std::string folder;  // "" = the tools folder on PATH
  std::string name;
};

// Each test gets its own copy of the version folder and puts fake browsers only where it wants
// them. environment() then makes sure the host can see no others, so the browser it starts shows
// which search place won.
class AppHost : public ::testing::Test {
 protected:
  void SetUp() override { copyTree(versionDir(), version.path()); }

  std::string program() const { return version / exeName(hostName); }

  // Every fake browser logs into one file in the tools folder.
  void install(const Browser& b) {
    // A non-empty folder goes under roots, which mirrors the Program Files and LocalAppData layout
    // that environment() points at on Windows.
    std::string dir = b.folder.empty() ? tools.path() : paths::join(roots.path(), b.folder);
    ASSERT_TRUE(files::makeDirs(dir));
    // All fakes log to the tools folder, so awaitBrowser and the one-browser count see a start
    // from any folder.
    installFakeTool(dir, b.name, json::write(json::Map{{"log", tools / "fake_tool.log"}}));
  }

  // The environment of a start: browsers only where the test put them.
  std::vector<std::string> environment() const {
    // PATH and the Program Files and LocalAppData variables are dropped, whatever their case, so
    // that only the values set below count.
    std::vector<std::string> env;
    for (auto& e : platform::environment()) {
      std::string upper = e.substr(0, e.find('='));
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (upper != "PATH" && upper != "PROGRAMFILES" && upper != "PROGRAMFILES(X86)" && upper != "LOCALAPPDATA" &&
          upper != "PROGRAMW6432")
        env.push_back(e);
    }
    // On Windows the search places become roots/pf86, roots/pf and roots/local, and PATH holds the
    // tools folder.
    if (onWindows()) {
      env.push_back("ProgramFiles(x86)=" + (roots / "pf86"));
      env.push_back("ProgramFiles=" + (roots / "pf"));
      // Wine sets ProgramFiles from ProgramW6432 in every new 64-bit process.
      env.push_back("ProgramW6432=" + (roots / "pf"));
      env.push_back("LocalAppData=" + (roots / "local"));
      env.push_back(pathWith(tools.path()));
    } else {
      // On Linux browsers are found only by name in the tools folder.
      env.push_back("PATH=" + tools.path());
    }
    return env;
  }

  platform::ProcessSpec spec(std::string workDir = {}) const {
    return platform::ProcessSpec{.program = program(), .workDir = std::move(workDir), .env = environment()};
  }

  // Waits for the browser start and returns its record.
  json::Doc awaitBrowser() {
    // Polls the shared log for up to 15 s. It returns the first record, or a null Doc on timeout
    // so that callers' is_object check fails.
    std::vector<json::Doc> log;
    EXPECT_TRUE(waitFor([&] { return !(log = toolLog(tools.path())).empty(); }, 15s)) << "no browser started";
    return log.empty() ? json::Doc() : log.front();
  }

  static std::uint16_t port(const json::Doc& launch) {
    auto args = launch["args"];
    // Chromium-style starts carry the address in the first argument (--app=...), while rundll32
    // and xdg-open carry it in the last. Joining last and first puts the address in the string
    // whichever place it holds.
    return args.empty() ? 0 : portOf(args.back().get<std::string>() + args.front().get<std::string>());
  }

  // roots holds the fake pf, pf86 and local folders.
  TempDir version, tools, roots;
};

TEST_F(AppHost, OpensTheFrontEndInTheFirstBrowserThatIsThere) {
  struct Case {
    std::vector<Browser> installed;
    std::string expected;  // tool that must start, "" for the plain fallback
    std::string where;     // the folder it must start from ("" = any)
  };
  std::vector<Case> cases;
  // The expected winners: Edge in LocalAppData over Chrome in Program Files; Edge in Program Files
  // (x86) over Edge in Program Files; Chrome in Program Files (x86) over Chrome in LocalAppData;
  // rundll32 when nothing else is there.
  if (onWindows()) {
    cases = {
        {{{"local/Microsoft/Edge/Application", "msedge"}, {"pf/Google/Chrome/Application", "chrome"}},
         "msedge",
         "local"},
        {{{"pf/Microsoft/Edge/Application", "msedge"}, {"pf86/Microsoft/Edge/Application", "msedge"}},
         "msedge",
         "pf86"},
        {{{"local/Google/Chrome/Application", "chrome"}, {"pf86/Google/Chrome/Application", "chrome"}},
         "chrome",
         "pf86"},
        {{{"", "rundll32"}}, "rundll32", ""},
    };
  } else {
    // On Linux google-chrome beats chromium, microsoft-edge beats chromium and xdg-open, chromium
    // stands alone, and xdg-open comes last.
    cases = {
        {{{"", "chromium"}, {"", "google-chrome"}}, "google-chrome", ""},
        {{{"", "chromium"}, {"", "microsoft-edge"}, {"", "xdg-open"}}, "microsoft-edge", ""},
        {{{"", "chromium"}}, "chromium", ""},
        {{{"", "xdg-open"}}, "xdg-open", ""},
    };
  }
  for (const auto& c : cases) {
    SCOPED_TRACE("expected " + c.expected + " " + c.where);
    // Both folders are emptied between cases, which also removes the log, so fakes and records of
    // an earlier case can't leak into the next one.
    for (const auto* dir : {&tools, &roots}) {
      ASSERT_TRUE(files::removeAll(dir->path()));
      ASSERT_TRUE(files::makeDirs(dir->path()));
    }
    for (const auto& b : c.installed) install(b);
    // The host object belongs to this case's loop pass only.
    Running host(spec());
    auto launch = awaitBrowser();
    ASSERT_TRUE(launch.is_object());
    EXPECT_EQ(launch["tool"], c.expected);
    // Both sides are cleaned before the prefix test, so different separators or spellings of the
    // same folder still match.
    if (!c.where.empty())
      EXPECT_TRUE(paths::clean(launch["exe"].get<std::string>()).starts_with(paths::clean(roots / c.where)))
          << launch["exe"];
    const std::uint16_t p = port(launch);
    ASSERT_NE(p, 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(p) + "/index.html";
    std::vector<std::string> args = launch["args"].get<std::vector<std::string>>();
    // rundll32 and xdg-open get only the address; the browsers get an app window of a fixed size.
    if (c.expected == "rundll32")
      EXPECT_EQ(args, (std::vector<std::string>{"url.dll,FileProtocolHandler", address}));
    else if (c.expected == "xdg-open")
      EXPECT_EQ(args, (std::vector<std::string>{address}));
    else
      EXPECT_EQ(args, (std::vector<std::string>{"--app=" + address, "--window-size=1920,1080"}));
    // The address opens the front end.
    EXPECT_EQ(httpRequest(p, "GET", "/index.html").status, 301);
    EXPECT_EQ(toolLog(tools.path()).size(), 1u) << "exactly one browser";
  }
}

TEST_F(AppHost, PrintsTheAddressWhenThereIsNoBrowserAtAll) {
  // Skipped on Windows.
  if (onWindows()) GTEST_SKIP() << "Windows always has rundll32 to fall back on";
  // PATH holds only an empty tools folder. The host must print the address on stderr and keep
  // running until the 1.5 s limit ends the run.
  auto r = platform::run(
      platform::ProcessSpec{.program = program(), .env = environment(), .err = platform::Stream::Capture}, 1500ms);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->timedOut) << "the host keeps serving";
  EXPECT_NE(r->err.find("http://127.0.0.1:"), std::string::npos) << r->err;
  EXPECT_NE(r->err.find("/index.html"), std::string::npos) << r->err;
}

// One host that has already started one browser, for the tests about what it serves.
class ServingAppHost : public AppHost {
 protected:
  void SetUp() override {
    AppHost::SetUp();
    // Edge in Program Files on Windows, chromium on PATH on Linux.
    install({onWindows() ? "pf/Microsoft/Edge/Application" : "", onWindows() ? "msedge" : "chromium"});
    host.emplace(spec());
    p = port(awaitBrowser());
    ASSERT_NE(p, 0);
  }

  std::optional<Running> host;
  std::uint16_t p = 0;
};

TEST_F(ServingAppHost, ServesTheFrontEndAndTheRouteTable) {
  const std::string index = readFile(paths::join(version / "app", "index.html"));
  HttpClient client(p);
  // The root serves app/index.html from the copied version folder.
  auto root = client.get("/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, index);
  EXPECT_EQ(root.headers.value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(root.headers.has("Last-Modified"));

  auto redirect = client.get("/index.html");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.headers.value("Location"), "./");

  auto js = client.get("/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.headers.value("Content-Type"), "text/javascript; charset=utf-8");

  // The range 0-4 is inclusive, so five bytes come back with 206.
  auto part = client.get("/app.js", [] {
    http::Headers h;
    h.set("Range", "bytes=0-4");
    return h;
  }());
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, js.body.substr(0, 5));

  // Sending back the file's own Last-Modified gets 304 with no body.
  auto fresh = client.get("/app.js", [&] {
    http::Headers h;
    h.set("If-Modified-Since", js.headers.value("Last-Modified"));
    return h;
  }());
  EXPECT_EQ(fresh.status, 304);
  EXPECT_EQ(fresh.body, "");

  // A trailing slash is not the /api/data route, so the request falls through to the plain-text
  // 404.
  auto notFound = client.get("/api/data/");
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, "404 page not found\n");
  EXPECT_EQ(notFound.headers.value("X-Content-Type-Options"), "nosniff");

  // The scanner route answers 200 even though its JSON says ok false.
  auto scan = client.request("POST", "/api/scan-note");
  EXPECT_EQ(scan.status, 200);
  EXPECT_EQ(scan.body, "{\"error\":\"Scanner-funktionen er ikke aktiv endnu.\",\"ok\":false}\n");
  EXPECT_EQ(scan.headers.value("Content-Type"), "application/json; charset=utf-8");

  // A GET on a POST-only route gets 405.
  EXPECT_EQ(client.get("/api/copy-import-notes").status, 405);

  http::Headers foreign;
  // Any request whose Origin is not the loopback front end is refused with 403.
  foreign.set("Origin", "http://evil.example");
  auto refused = client.get("/", foreign);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "local access only\n");
}

TEST_F(ServingAppHost, DataExportFilesAndMidi) {
  HttpClient client(p);
  EXPECT_EQ(client.get("/api/data").body, "{\"ok\":true}\n");
  const std::string songs = R"({"songs":[{"title":"Blå <dør>"}]})";
  // The posted body is stored as it is in Morvane_AppData.json next to the host and returned
  // unchanged by the next GET.
  EXPECT_EQ(client.request("POST", "/api/data", {}, songs).body, "{\"ok\":true}\n");
  EXPECT_EQ(client.get("/api/data").body, songs);
  EXPECT_EQ(readFile(version / "Morvane_AppData.json"), songs);

  // The exported CSV is written under the given file name in the host's folder.
  auto exported = client.request("POST", "/api/export-excel", {}, R"({"filename": "liste.csv", "csv": "a;b"})");
  EXPECT_EQ(exported.status, 200);
  EXPECT_EQ(readFile(version / "liste.csv"), "a;b");

  ASSERT_TRUE(files::makeDirs(version / "My notes"));
  // The 8-byte PNG signature comes first, so the range bytes=8- below returns just "page one".
  writeFile(paths::join(version / "My notes", "Song-01.png"), "\x89PNG\r\n\x1a\npage one");
  // The image name Song is enough to find the Song-01.png page in "My notes".
  auto page = client.get("/api/node?image=Song");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.value("Content-Type"), "image/png");
  auto local =
      client.get("/api/local-file?path=" + http::queryEscape(paths::join(version / "My notes", "Song-01.png")), [] {
        http::Headers h;
        h.set("Range", "bytes=8-");
        return h;
      }());
  EXPECT_EQ(local.status, 206);
  EXPECT_EQ(local.body, "page one");

  auto ports = json::parse(client.get("/api/midi-ports").body);
  ASSERT_TRUE(ports);
  EXPECT_EQ((*ports)["ok"], true);
  // The failure to send is checked only when no port is listed.
  if ((*ports)["ports"].empty()) {
    // Without a sound card (and under Wine) there is no device to open.
    auto sent = client.request("POST", "/api/send-midi", {}, R"({"port": 0})");
    EXPECT_EQ(sent.status, 500);
    EXPECT_EQ(sent.body, "{\"error\":\"MIDI-port kunne ikke åbnes\",\"ok\":false}\n");
  }
}

// Raw requests keep the host from receiving targets that an HTTP client would have cleaned or
// escaped before sending.
TEST_F(ServingAppHost, UncleanAndEscapingPaths) {
  struct Case {
    const char* target;
    std::string reply;  // the start of the reply
  } cases[] = {
      {"/a/../app.js", "HTTP/1.1 301 Moved Permanently\r\nLocation: /app.js\r\n"},
      {"//app.js?x=1", "HTTP/1.1 301 Moved Permanently\r\nLocation: /app.js?x=1\r\n"},
      {"/..%5c..%5cMorvane_MainProgramHost", "HTTP/1.1 404 Not Found\r\n"},
      {"/..%5capp%5capp.js", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Connection: close makes the host end the reply, so rawExchange can read to the end.
    auto raw =
        rawExchange(p, std::string("GET ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(raw.starts_with(c.reply)) << raw;
  }
}

TEST_F(ServingAppHost, ExitEndsTheProcessWithStatusZeroShortlyAfterTheReply) {
  auto reply = httpRequest(p, "GET", "/api/exit");
  auto replied = std::chrono::steady_clock::now();
  EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  auto status = host->waitFor(10s);
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(status->success()) << status->describe();
  // Measured after waitFor has seen the exit: the host lingers at least 200 ms after its reply
  // before it ends.
  EXPECT_GE(std::chrono::steady_clock::now() - replied, 200ms);
}

// The program sits alone in a folder without app/, so the host must serve the front end from the
// working folder that has one.
TEST_F(AppHost, FallsBackOnTheWorkingFolderWhenItHoldsTheFrontEnd) {
  TempDir program, work;
  // Mode 0755 keeps the copy executable on Linux.
  copyFile(this->program(), program / exeName(hostName), 0755);
  ASSERT_TRUE(files::makeDirs(work / "app"));
  writeFile(paths::join(work / "app", "index.html"), "<title>Morvane</title> from the working folder");
  install({onWindows() ? "pf/Microsoft/Edge/Application" : "", onWindows() ? "msedge" : "chromium"});
  Running host(
      platform::ProcessSpec{.program = program / exeName(hostName), .workDir = work.path(), .env = environment()});
  auto p = port(awaitBrowser());
  ASSERT_NE(p, 0);
  EXPECT_EQ(httpRequest(p, "GET", "/").body, "<title>Morvane</title> from the working folder");
}

}  // namespace
}  // namespace morvane::test
