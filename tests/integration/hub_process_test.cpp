// The staged DMX hub as a process, with fake widgets on pseudo-terminals:
// the Linux build through its port map, and the Windows build under Wine
// through COM links in the Wine prefix, so that its kernel32 serial code
// talks to the same fakes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>

#include "core/files.h"
#include "core/paths.h"
#include "core/platform/env.h"
#include "core/platform/process.h"
#include "tests/support/fake_widget.h"
#include "tests/support/support.h"

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

struct Target {
  std::string name;
  bool wine;
};

std::string winePrefix() {
  return platform::getEnv("WINEPREFIX")
      .value_or(platform::getEnv("MORVANE_WINEPREFIX").value_or("/var/cache/morvane/wine-prefix"));
}

// One hub process and the folders it works in.
class Hub {
 public:
  explicit Hub(const Target& t) : wine_(t.wine) {
    if (wine_) {
      program_ = paths::join(MORVANE_TEST_WINDOWS_VERSION_DIR, "Lumaro.exe");
      // Wine gives its programs the prefix's own LOCALAPPDATA.
      hubFolder_ = paths::join({winePrefix(), "drive_c", "users", platform::getEnv("USER").value_or("root"), "AppData",
                                "Local", "Morvane", "Quenta Hub"});
      EXPECT_TRUE(files::removeAll(hubFolder_));
      ports_ = paths::join(winePrefix(), "dosdevices");
    } else {
      copyTree(versionDir(), program_dir_.path());
      program_ = program_dir_ / "Lumaro";
      hubFolder_ = paths::join({state_.path(), "Morvane", "Quenta Hub"});
      ports_ = paths::join(hubFolder_, "ports");
      EXPECT_TRUE(files::makeDirs(ports_));
    }
    clearPorts();
  }

  ~Hub() {
    stop(false);
    clearPorts();
  }

  // Points a COM port at a fake widget (or takes it away).
  void plug(int com, const FakeWidget& w) {
    std::string link = paths::join(ports_, "com" + std::to_string(com));
    ::unlink(link.c_str());
    EXPECT_EQ(::symlink(w.device().c_str(), link.c_str()), 0);
    linked_.push_back(link);
  }

  platform::ProcessSpec spec() const {
    std::vector<std::string> env = {"LOCALAPPDATA=" + state_.path(), "WINEDEBUG=-all"};
    // Under Wine, anything the hub's Wine process starts (Wine's own services,
    // when none are running yet) would inherit these streams and keep CTest
    // waiting on its output pipe long after the test ended.
    if (wine_)
      return {.program = "wine",
              .args = {program_},
              .env = environmentWith(env),
              .out = platform::Stream::Null,
              .err = platform::Stream::Null};
    return {.program = program_, .env = environmentWith(env)};
  }

  void start() {
    child_.emplace(spec());
    ASSERT_TRUE(waitFor([] { return alive(); }, 30s)) << "the hub didn't come up";
  }

  // A stop request: SIGTERM on Linux; under Wine, the close message that a
  // plain taskkill sends to the hub's window.
  void stop(bool orderly = true) {
    if (!child_) return;
    if (orderly) {
      if (wine_)
        (void)platform::run(platform::ProcessSpec{.program = "wine",
                                                  .args = {"taskkill", "/im", "Lumaro.exe"},
                                                  .env = environmentWith({"WINEDEBUG=-all"}),
                                                  .out = platform::Stream::Null,
                                                  .err = platform::Stream::Null});
      else
        ::kill(static_cast<pid_t>(child_->pid()), SIGTERM);
      exitStatus = child_->waitFor(10s);
    }
    child_.reset();
  }

  static bool alive() {
    try {
      return httpRequest(17803, "GET", "/health").status == 200;
    } catch (...) {
      return false;
    }
  }

  std::string log() const { return files::read(paths::join(hubFolder_, "Quenta_Hub.log")).value_or(""); }
  std::string configFile() const { return paths::join(hubFolder_, "config.json"); }

  std::optional<platform::ExitStatus> exitStatus;

 private:
  void clearPorts() {
    for (const auto& l : linked_) ::unlink(l.c_str());
    linked_.clear();
    if (!wine_) return;
    // Links of earlier runs go. (Wine falls back on /dev/ttyS<n-1> for a
    // COMn without a working link; tests that count failures plug COM1.)
    for (int i = 1; i <= 64; ++i) ::unlink(paths::join(ports_, "com" + std::to_string(i)).c_str());
  }

  bool wine_;
  TempDir program_dir_, state_;
  std::string program_, hubFolder_, ports_;
  std::vector<std::string> linked_;
  std::optional<Running> child_;
};

json::Doc status() { return *json::parse(httpRequest(17803, "GET", "/status").body); }

Reply post(std::string_view target, std::string_view body = {}, std::string_view source = {}) {
  http::Headers h;
  if (!source.empty()) h.set("X-DMX-Source", source);
  return httpRequest(17803, "POST", target, h, body);
}

class HubProcess : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    if (GetParam().wine) {
      if (!files::exists(paths::join(MORVANE_TEST_WINDOWS_VERSION_DIR, "Lumaro.exe")))
        GTEST_SKIP() << "the Windows build isn't there (build the windows preset first)";
      if (!platform::lookPath("wine") || !files::exists(paths::join(winePrefix(), "system.reg")))
        GTEST_SKIP() << "no Wine prefix (run the tests through scripts/wine-session.sh)";
    }
    if (Hub::alive()) GTEST_SKIP() << "another hub already serves 127.0.0.1:17803";
    hub.emplace(GetParam());
  }

  std::optional<Hub> hub;
};

TEST_P(HubProcess, FindsTheWidgetAndSendsEachChangeAtOnce) {
  FakeWidget widget;
  hub->plug(3, widget);
  hub->start();
  auto r = post("/api/v1/channels", R"({"changes": {"1": 255, "512": 7}})", "Lys");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(widget.waitForFrame([](const ReceivedFrame& f) { return f.frame[1] == 255 && f.frame[512] == 7; }, 2s));
  auto s = status();
  EXPECT_EQ(s["connected"], true);
  EXPECT_EQ(s["port"], "COM3");
  EXPECT_NE(readFile(hub->configFile()).find("\"lastPort\": \"COM3\""), std::string::npos);
  EXPECT_NE(hub->log().find("Connected to ENTTEC-compatible DMX interface on COM3"), std::string::npos);

  // A stop request darkens the stage before the hub lets go.
  const auto before = widget.frames().size();
  hub->stop();
  ASSERT_TRUE(hub->exitStatus) << "still running";
  EXPECT_TRUE(hub->exitStatus->success());
  auto frames = widget.frames();
  ASSERT_GT(frames.size(), before);
  EXPECT_EQ(frames.back().frame, ReceivedFrame{}.frame);
  const std::string log = hub->log();
  EXPECT_NE(log.find("Stopping after signal terminated"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("DMX interface disconnected\n")) << log;
}

TEST_P(HubProcess, ReportsOnlyTheFirstFourSilentPorts) {
  std::vector<std::unique_ptr<FakeWidget>> silent;
  // COM1 too: under Wine an unlinked COM1 is the machine's first serial port.
  for (int com : {1, 2, 3, 4, 6}) {
    silent.push_back(std::make_unique<FakeWidget>(WidgetScript{.answerSerialNumber = false}));
    hub->plug(com, *silent.back());
  }
  hub->start();
  auto r = post("/connect");
  EXPECT_EQ(r.status, 503);
  const std::string miss = ": porten svarede ikke som en ENTTEC DMX USB Pro";
  EXPECT_EQ(json::parse(r.body).value()["error"], "ENTTEC DMX USB Pro blev ikke fundet på COM1-COM64 (COM1" + miss +
                                                      "; COM2" + miss + "; COM3" + miss + "; COM4" + miss + ")");
  EXPECT_EQ(silent[0]->probes(), 2) << "both probes were tried";
  EXPECT_FALSE(files::exists(hub->configFile())) << "nothing found, nothing saved";
}

TEST_P(HubProcess, AWidgetUnpluggedMidShowIsFoundAgainWithItsFrame) {
  auto widget = std::make_unique<FakeWidget>();
  hub->plug(5, *widget);
  hub->start();
  ASSERT_EQ(post("/api/v1/channels", R"({"changes": {"10": 128}})").status, 200);
  ASSERT_TRUE(widget->waitForFrame([](const ReceivedFrame& f) { return f.frame[10] == 128; }, 2s));

  widget->unplug();
  ASSERT_TRUE(waitFor([] { return status()["connected"] == false; }, 5s));
  auto s = status();
  EXPECT_EQ(s["port"], "");
  EXPECT_NE(s["lastError"], "");
  EXPECT_NE(hub->log().find("DMX write error on COM5: "), std::string::npos);

  auto replacement = std::make_unique<FakeWidget>();
  hub->plug(5, *replacement);
  ASSERT_EQ(post("/api/v1/channels", R"({"changes": {"11": 1}})").status, 200);
  EXPECT_TRUE(
      replacement->waitForFrame([](const ReceivedFrame& f) { return f.frame[10] == 128 && f.frame[11] == 1; }, 2s))
      << "the frame kept its levels and went out at once";
  EXPECT_EQ(status()["port"], "COM5");
}

TEST_P(HubProcess, ASecondStartFindsTheFirstAndEnds) {
  hub->start();
  const auto requests = [] {
    const json::Doc s = status();
    for (const auto& c : s["clients"])
      if (c["source"] == "Morvane" && !c.contains("clientId")) return c["requests"].get<int>();
    return 0;
  };
  const int before = requests();
  auto second = platform::run(hub->spec(), 20s);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->timedOut);
  EXPECT_TRUE(second->status.success());
  EXPECT_NE(hub->log().find("Existing Quenta Hub instance detected; this launcher instance exits"), std::string::npos);
  // The probe counted as one request of "Morvane" (and this status call as
  // another).
  EXPECT_EQ(requests(), before + 2);
}

std::vector<Target> targets() { return {{"linux", false}, {"windows_under_wine", true}}; }

INSTANTIATE_TEST_SUITE_P(Builds, HubProcess, ::testing::ValuesIn(targets()),
                         [](const auto& target) { return target.param.name; });

// How the probes meet widgets that answer in their own ways (Linux build).
TEST(HubProbe, AnswersTheWidgetsGive) {
  if (Hub::alive()) GTEST_SKIP() << "another hub already serves 127.0.0.1:17803";
  struct Case {
    const char* what;
    WidgetScript script;
    bool found;
  } cases[] = {
      {"parameters only", {.answerSerialNumber = false, .answerParameters = true}, true},
      {"split reply", {.split = true}, true},
      {"noise and another label first", {.noiseFirst = true, .otherLabelFirst = true}, true},
      {"too late for both probes", {.answerParameters = false, .delay = 900ms}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Hub hub({"linux", false});
    FakeWidget widget(c.script);
    hub.plug(1, widget);
    hub.start();
    EXPECT_EQ(post("/connect").status, c.found ? 200 : 503);
  }
}

}  // namespace
}  // namespace morvane::test
