// The hub's state rules: sources, clients, modes and owners, frames and
// channels, and the status object.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/text.h"
#include "tests/dmx_hub/fake_device.h"

namespace morvane::dmx_hub {
namespace {

using morvane::test::TempDir;

// Each test gets its own hub with no widgets.
class HubState : public ::testing::Test {
 protected:
  void SetUp() override { h = newHub(dir / "config.json", bench.opener()); }
  void TearDown() override { close(*h); }

  // status() round-trips the snapshot through the writer and the parser, so tests see the JSON a
  // client would receive.
  json::Doc status() { return *json::parse(json::write(snapshot(*h))); }

  TempDir dir;
  fakes::Bench bench;
  std::unique_ptr<hub> h;
};

TEST(Sources, NormalisedAndKeyed) {
  // A blank source becomes "Morvane". Surrounding space is trimmed, and the result is cut at 80
  // bytes.
  EXPECT_EQ(normalizeSource(" \t "), "Morvane");
  EXPECT_EQ(normalizeSource("  Lys  "), "Lys");
  EXPECT_EQ(normalizeSource(std::string(100, 'x')), std::string(80, 'x'));
  // A byte limit: the two-byte letter across byte 80 is cut in half.
  EXPECT_EQ(normalizeSource(std::string(79, 'x') + "æ"), std::string(79, 'x') + "\xC3");
  // The key joins the source and the trimmed client id with '|'. A blank id leaves the source
  // alone as the key.
  EXPECT_EQ(clientKey("Morvane", " Morvane-3.28 "), "Morvane|Morvane-3.28");
  EXPECT_EQ(clientKey("Morvane", "  "), "Morvane");
}

// Touching "b" twice gives it 2 requests. Activating b deactivates a, since both belong to App.
TEST_F(HubState, ClientsOfOneSourceTakeTurnsBeingActive) {
  touchClient(*h, "App", "a");
  touchClient(*h, "App", "b");
  touchClient(*h, "App", "b");
  setClientActive(*h, "App", "a", true);
  setClientActive(*h, "App", "b", true);
  {
    std::shared_lock lock(h->mu);
    ASSERT_EQ(h->clients.size(), 2u);
    EXPECT_FALSE(h->clients.at("App|a").Active);
    EXPECT_TRUE(h->clients.at("App|b").Active);
    EXPECT_EQ(h->clients.at("App|b").Requests, 2u);
  }
  // A's own source does not count as another active client. Lys sees App as active.
  EXPECT_FALSE(hasOtherActiveClient(*h, "App", "a"));
  EXPECT_TRUE(hasOtherActiveClient(*h, "Lys", ""));
  // Deactivating any client of a source deactivates the source.
  setClientActive(*h, "App", "a", false);
  EXPECT_FALSE(hasOtherActiveClient(*h, "Lys", ""));
}

// The cases run in order on one hub. Mode names are trimmed and compared case-insensitively, and
// "auto" means central. Each direct request makes its caller the owner, and central clears the
// owner. A refused name keeps the previous case's state, and the error carries the trimmed,
// lower-cased name.
TEST_F(HubState, ModesAndTheDirectOwner) {
  struct Case {
    const char* mode;
    const char* source;
    bool ok;
    const char* expectMode;
    const char* expectOwner;
  } cases[] = {
      {" AUTO ", "A", true, "central", ""},  {"Direct", "A", true, "direct", "A"}, {"direct", "B", true, "direct", "B"},
      {"central", "B", true, "central", ""}, {"turbo", "A", false, "central", ""}, {"", "A", false, "central", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto s = setMode(*h, c.mode, c.source);
    EXPECT_EQ(s.has_value(), c.ok);
    if (!c.ok) {
      std::string lowered(text::trimSpace(c.mode));
      EXPECT_EQ(s.error().message, "ukendt forbindelsesmåde: " + text::toLowerAscii(lowered));
    }
    EXPECT_EQ(status()["mode"], c.expectMode);
    EXPECT_EQ(status()["directOwner"], c.expectOwner);
  }
}

TEST_F(HubState, FramesAndChannelsFollowTheOwnerRule) {
  Frame f{};
  f[0] = 255;
  f[1] = 10;
  ASSERT_TRUE(setMode(*h, "direct", "A"));
  // B is refused while A owns direct, and the refused frame does not advance the sequence.
  auto refused = setFrame(*h, "B", f);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Direkte ENTTEC er allerede reserveret af A");
  EXPECT_EQ(status()["sequence"], 0);

  ASSERT_TRUE(setFrame(*h, "A", f));
  {
    std::shared_lock lock(h->mu);
    // f[0] was 255 but is stored as 0.
    EXPECT_EQ(h->frame[0], 0) << "the start code is always 0";
    EXPECT_EQ(h->frame[1], 10);
  }
  // Back to central with no owner, then direct again with the owner taken
  // by the next source that sends.
  ASSERT_TRUE(setMode(*h, "central", "A"));
  {
    // Setting the mode field directly gives direct mode with no owner.
    std::unique_lock lock(h->mu);
    h->mode = "direct";
  }
  // With no owner, the next source to write, here C, becomes the owner.
  ASSERT_TRUE(setChannels(*h, "C", {{2, 20}}));
  EXPECT_EQ(status()["directOwner"], "C");

  std::array<std::uint8_t, 512> shortFrame{};
  EXPECT_EQ(setFrame(*h, "C", shortFrame).error().message, "ugyldig DMX-frame: forventede 513 bytes, modtog 512");
  // One channel out of range refuses the whole change, including the valid {1, 99}.
  for (int bad : {0, 513}) {
    auto s = setChannels(*h, "C", {{1, 99}, {bad, 1}});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "DMX-kanal " + std::to_string(bad) + " er uden for området 1-512");
  }
  // The count is 2: A's frame and C's first change. The short frame and both refused changes did
  // not count.
  EXPECT_EQ(status()["sequence"], 2);
  ASSERT_TRUE(setChannels(*h, "C", {}));
  EXPECT_EQ(status()["sequence"], 3) << "an empty change still counts";
  std::shared_lock lock(h->mu);
  EXPECT_EQ(h->frame[1], 10) << "a refused change leaves every channel";
  EXPECT_EQ(h->frame[2], 20);
  EXPECT_EQ(h->lastSource, "C");
}

TEST_F(HubState, TheStatusObject) {
  // The fresh status has keys in sorted order, the zero time "0001-01-01T00:00:00Z", and the
  // default rate of 30 fps.
  auto fresh = json::write(snapshot(*h));
  EXPECT_TRUE(
      fresh.starts_with("{\"apiVersion\":1,\"clients\":[],\"connected\":false,\"directOwner\":\"\","
                        "\"lastError\":\"\",\"lastOutput\":\"0001-01-01T00:00:00Z\",\"lastSource\":\"\","
                        "\"lastUpdate\":\"0001-01-01T00:00:00Z\",\"mode\":\"central\",\"ok\":true,"
                        "\"outputFps\":30,\"port\":\"\",\"product\":\"Morvane Quenta Hub\",\"sequence\":0,"
                        "\"sourceSwitching\":\"atomic-last-command-wins-no-automatic-blackout\","
                        "\"supports\":[\"full-frame\",\"partial-channels\",\"blackout\",\"shared-central\","
                        "\"exclusive-direct\"],\"version\":\"0.01\"}"))
      << fresh;

  touchClient(*h, "Old", "");
  touchClient(*h, "App", "x");
  touchClient(*h, "Newest", "");
  setClientActive(*h, "Old", "", true);
  {
    std::unique_lock lock(h->mu);
    // Moving Old's LastSeen back 600 s drops it from the list.
    h->clients.at("Old").LastSeen -= std::chrono::seconds(600);
  }
  auto clients = status()["clients"];
  ASSERT_EQ(clients.size(), 2u) << "ten minutes or older is not listed";
  // Clients are listed newest first. clientId is left out when it is empty.
  EXPECT_EQ(clients[0]["source"], "Newest");
  EXPECT_FALSE(clients[0].contains("clientId"));
  // Each client's fields come in a fixed order: source, clientId, lastSeen, requests, active.
  // lastSeen is checked only as the same value it already holds.
  EXPECT_EQ(clients[1].dump(), "{\"source\":\"App\",\"clientId\":\"x\",\"lastSeen\":" + clients[1]["lastSeen"].dump() +
                                   ",\"requests\":1,\"active\":false}");
  // Still active though no longer listed.
  EXPECT_TRUE(hasOtherActiveClient(*h, "App", ""));
}

// The period is 1e9 ns divided by fps, truncated: 44 gives 22,727,272. Rates 9, 45 and 0 lie
// outside 10-44 and fall back to 30 fps.
TEST(OutputRate, PeriodFromTheConfiguredRate) {
  struct Case {
    int fps;
    long long ns;
  } cases[] = {{30, 33'333'333}, {44, 22'727'272}, {10, 100'000'000},
               {45, 33'333'333}, {9, 33'333'333},  {0, 33'333'333}};
  for (const auto& c : cases) EXPECT_EQ(outputPeriod(c.fps).count(), c.ns) << c.fps;
}

// Keys are read without regard to case. A wrong type, an out-of-range rate or an unparseable file
// falls back to lastPort "" and 30 fps.
TEST(Config, LoadedLenientlySavedIndentedAndCorrected) {
  TempDir dir;
  const std::string path = dir / "config.json";
  struct Case {
    const char* content;
    const char* lastPort;
    int fps;
  } cases[] = {
      {R"({"lastPort": "COM4", "outputFps": 44})", "COM4", 44},
      {R"({"LASTPORT": "COM5", "outputFps": "fast"})", "COM5", 30},
      {R"({"lastPort": 7, "outputFps": 5})", "", 30},
      {"not json", "", 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    morvane::test::writeFile(path, c.content);
    fakes::Bench bench;
    auto h = newHub(path, bench.opener());
    EXPECT_EQ(h->cfg.LastPort, c.lastPort);
    EXPECT_EQ(h->cfg.OutputFPS, c.fps);
    close(*h);
  }
  fakes::Bench bench;
  bench.widgets = {"COM2"};
  // After a connect on COM2 and a close, the file holds the port and the rate with two-space
  // indentation and no trailing newline.
  auto h = newHub(path, bench.opener());
  ASSERT_TRUE(connect(*h, ""));
  close(*h);
  EXPECT_EQ(morvane::test::readFile(path), "{\n  \"lastPort\": \"COM2\",\n  \"outputFps\": 30\n}");
}

}  // namespace
}  // namespace morvane::dmx_hub
