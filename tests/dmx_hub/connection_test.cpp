// Scanning for the interface, closing it, and the output loop, with
// in-memory ports.
#include <gtest/gtest.h>

#include <future>

#include "tests/dmx_hub/fake_device.h"

namespace morvane::dmx_hub {
namespace {

using namespace std::chrono_literals;
using morvane::test::TempDir;
using morvane::test::waitFor;

// The hub is created only when a test calls start(), so a test can write the config file or set up
// the bench first. TearDown checks h in case start() was never reached.
class Connection : public ::testing::Test {
 protected:
  void start() { h = newHub(dir / "config.json", bench.opener()); }
  void TearDown() override {
    if (h) close(*h);
  }

  TempDir dir;
  fakes::Bench bench;
  std::unique_ptr<hub> h;
};

// " com7 " is tried as "COM7", then lastPort COM4, then COM1 to COM64 without repeats. That is 2 +
// 62 = 64 attempts in all.
TEST_F(Connection, ScansThePreferredPortTheLastPortThenCom1To64) {
  morvane::test::writeFile(dir / "config.json", R"({"lastPort": "COM4"})");
  start();
  auto r = connect(*h, " com7 ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "ENTTEC DMX USB Pro blev ikke fundet på COM1-COM64");
  ASSERT_EQ(bench.tried.size(), 64u);
  EXPECT_EQ(bench.tried[0], "COM7");
  EXPECT_EQ(bench.tried[1], "COM4");
  EXPECT_EQ(bench.tried[2], "COM1");
  EXPECT_EQ(bench.tried[63], "COM64");
  // The hub's fields are read under a shared lock on its mutex.
  std::shared_lock lock(h->mu);
  EXPECT_EQ(h->lastError, r.error().message);
}

// The busy COM4 and the ports with no device are left out of the message. Only the first four
// silent ports are listed, in scan order, so COM9 is dropped.
TEST_F(Connection, ListsUpToFourPortsThatFailedForRealReasons) {
  bench.silent = {"COM2", "COM3", "COM5", "COM6", "COM9"};
  bench.busy = {"COM4"};
  start();
  auto r = connect(*h, "");
  ASSERT_FALSE(r);
  const std::string silent = ": porten svarede ikke som en ENTTEC DMX USB Pro";
  EXPECT_EQ(r.error().message, "ENTTEC DMX USB Pro blev ikke fundet på COM1-COM64 (COM2" + silent + "; COM3" + silent +
                                   "; COM5" + silent + "; COM6" + silent + ")");
}

// A channel set before connecting goes out in the first frame once the device opens. A second
// connect while open returns success with no new scan and keeps COM3, even though COM1 was asked
// for.
TEST_F(Connection, OpensOnceAndWritesTheFrameAtOnce) {
  bench.widgets = {"COM3"};
  start();
  ASSERT_TRUE(setChannels(*h, "A", {{1, 200}}));
  ASSERT_TRUE(connect(*h, "COM9"));
  ASSERT_TRUE(waitFor([&] { return !bench.frames().empty(); }, 2s));
  EXPECT_EQ(bench.frames().front().frame[1], 200);
  auto tried = bench.tried.size();
  ASSERT_TRUE(connect(*h, "COM1")) << "already open: no new scan";
  EXPECT_EQ(bench.tried.size(), tried);
  auto s = json::parse(json::write(snapshot(*h)));
  EXPECT_EQ((*s)["port"], "COM3");
  EXPECT_EQ((*s)["connected"], true);
}

// A connect made during a running scan waits for that scan's outcome and succeeds without scanning
// itself.
TEST_F(Connection, OneScanAtATimeOthersWaitForItsOutcome) {
  bench.widgets = {"COM2"};
  bench.scanDelay = 100ms;
  start();
  auto first = std::async(std::launch::async, [&] { return connect(*h, ""); });
  std::this_thread::sleep_for(20ms);
  auto second = connect(*h, "");
  EXPECT_TRUE(second);
  EXPECT_TRUE(first.get());
  // A scan that outlasts the 4 s wait.
  disconnect(*h, true);
  bench.widgets.clear();
  // With no widget and 100 ms per port, a full scan of 64 ports takes about 6.4 s. That outlasts
  // the 4 s a second caller waits, so the second caller gets the still-connecting error.
  auto slow = std::async(std::launch::async, [&] { return connect(*h, ""); });
  std::this_thread::sleep_for(50ms);
  auto waited = connect(*h, "");
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, "forbindelsen er stadig ved at blive oprettet");
  bench.scanDelay = 0ms;
  EXPECT_FALSE(slow.get());
}

// Disconnecting writes an all-zero frame, closes the device once, and clears the direct owner. The
// mode and the stored level of channel 5 are kept.
TEST_F(Connection, DisconnectSendsADarkFrameAndKeepsTheLevels) {
  bench.widgets = {"COM1"};
  start();
  ASSERT_TRUE(connect(*h, ""));
  ASSERT_TRUE(setMode(*h, "direct", "A"));
  ASSERT_TRUE(setChannels(*h, "A", {{5, 77}}));
  ASSERT_TRUE(waitFor([&] { return !bench.frames().empty() && bench.frames().back().frame[5] == 77; }, 2s));
  disconnect(*h, true);
  auto frames = bench.frames();
  EXPECT_EQ(frames.back().frame, Frame{}) << "the last frame out is dark";
  EXPECT_EQ(bench.closes, 1);
  auto s = *json::parse(json::write(snapshot(*h)));
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["directOwner"], "");
  EXPECT_EQ(s["mode"], "direct");
  std::shared_lock lock(h->mu);
  EXPECT_EQ(h->frame[5], 77);
  lock.unlock();
  // Nothing open: nothing written, nothing closed.
  disconnect(*h, true);
  EXPECT_EQ(bench.frames().size(), frames.size());
  EXPECT_EQ(bench.closes, 1);
}

TEST_F(Connection, AFailedWriteClosesTheDeviceAndTheNextChangeReconnects) {
  bench.widgets = {"COM2"};
  start();
  ASSERT_TRUE(setChannels(*h, "A", {{1, 9}}));
  ASSERT_TRUE(connect(*h, ""));
  {
    // bench.mu guards failWrites because FakeDevice reads it under the same mutex from the writing
    // thread.
    std::lock_guard lock(bench.mu);
    bench.failWrites = true;
  }
  // A failed write marks the hub disconnected without any call from the test, so the test polls
  // the flag.
  ASSERT_TRUE(waitFor(
      [&] {
        std::shared_lock lock(h->mu);
        return !h->connected;
      },
      2s));
  {
    // After the failure, lastError holds the device's message and portName is cleared, but the
    // frame's levels are kept.
    std::shared_lock lock(h->mu);
    EXPECT_EQ(h->lastError, "the widget went away");
    EXPECT_EQ(h->portName, "");
    EXPECT_EQ(h->frame[1], 9);
  }
  {
    std::lock_guard lock(bench.mu);
    bench.failWrites = false;
    bench.written.clear();
    bench.tried.clear();
  }
  ASSERT_TRUE(connect(*h, ""));
  // The next connect tries COM2 first, the port it last opened, and resends the kept level of 9.
  EXPECT_EQ(bench.tried.front(), "COM2") << "the last port first";
  ASSERT_TRUE(waitFor([&] { return !bench.frames().empty(); }, 2s));
  EXPECT_EQ(bench.frames().front().frame[1], 9);
}

TEST_F(Connection, WritesAtTheRateAndAtOnceAfterAChange) {
  // With 10 fps the output period is 100 ms.
  morvane::test::writeFile(dir / "config.json", R"({"outputFps": 10})");
  bench.widgets = {"COM1"};
  start();
  ASSERT_TRUE(connect(*h, ""));
  ASSERT_TRUE(waitFor([&] { return bench.frames().size() >= 3; }, 3s));
  // A change goes out well before the next 100 ms tick.
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(setChannels(*h, "A", {{3, 33}}));
  ASSERT_TRUE(waitFor([&] { return bench.frames().back().frame[3] == 33; }, 1s));
  // A change is written at once, well under 80 ms, instead of waiting for the next 100 ms tick.
  EXPECT_LT(bench.frames().back().at - before, 80ms) << "not held back to the next 100 ms tick";
  // The unchanged frame keeps going out.
  auto count = bench.frames().size();
  ASSERT_TRUE(waitFor([&] { return bench.frames().size() >= count + 2; }, 2s));
  EXPECT_EQ(bench.frames().back().frame[3], 33);
}

}  // namespace
}  // namespace morvane::dmx_hub
