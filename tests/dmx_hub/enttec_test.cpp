// The widget's message format and the port's write rules.
#include <gtest/gtest.h>

#include "dmx_hub/enttec.h"

namespace morvane::dmx_hub {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins byte vectors end to end, in the order given.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(Enttec, MessagesAndTheFrameMessage) {
  // A message is 0x7E, the label, the data length low byte then high byte, the data, then 0xE7.
  // Empty data gives 5 bytes.
  EXPECT_EQ(enttecMessage(10, {}), (Bytes{0x7E, 10, 0, 0, 0xE7}));
  Bytes data(513, 0x11);
  auto frame = enttecMessage(6, data);
  // 513 is 0x0201, so the length bytes are 0x01 and 0x02. The total is 4 + 513 + 1 = 518 bytes,
  // with the end byte at index 517.
  ASSERT_EQ(frame.size(), 518u);
  EXPECT_EQ((Bytes{frame[0], frame[1], frame[2], frame[3], frame[517]}), (Bytes{0x7E, 0x06, 0x01, 0x02, 0xE7}));
}

// The parser returns the data of the first complete message carrying the wanted label, skipping
// noise and other labels. It returns nullopt when no such message is complete.
TEST(Enttec, FindsTheFirstCompleteReplyOfItsLabel) {
  const Bytes reply10 = enttecMessage(10, Bytes{1, 2, 3, 4});
  const Bytes reply3 = enttecMessage(3, Bytes{9, 9});
  struct Case {
    const char* what;
    Bytes buffer;
    std::optional<Bytes> data;
  } cases[] = {
      {"alone", reply10, Bytes{1, 2, 3, 4}},
      {"noise first", cat({Bytes{0x00, 0xE7, 0x7E}, reply10}), Bytes{1, 2, 3, 4}},
      {"another label first", cat({reply3, reply10}), Bytes{1, 2, 3, 4}},
      {"only another label", reply3, std::nullopt},
      {"not complete yet", Bytes(reply10.begin(), reply10.end() - 1), std::nullopt},
      {"wrong end byte", cat({Bytes(reply10.begin(), reply10.end() - 1), Bytes{0x00}}), std::nullopt},
      // A start byte whose announced end lies beyond the buffer doesn't end
      // the scan: the real message after it is still found.
      {"long announcement", cat({Bytes{0x7E, 10, 0xFF, 0x00}, reply10}), Bytes{1, 2, 3, 4}},
      {"empty data", enttecMessage(10, {}), Bytes{}},
      {"too short", Bytes{0x7E, 10, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseEnttecResponse(c.buffer, 10), c.data);
  }
  // Split over two reads: found once the second part arrived.
  Bytes first(reply10.begin(), reply10.begin() + 3);
  EXPECT_FALSE(parseEnttecResponse(first, 10));
  EXPECT_TRUE(parseEnttecResponse(cat({first, Bytes(reply10.begin() + 3, reply10.end())}), 10));
}

TEST(Enttec, WritesRefuseBadFramesAndClosedPorts) {
  // The port is built over a default SerialPort that is not open.
  winSerial port("COM3", platform::SerialPort());
  Bytes shortFrame(512);
  // The size is checked before the open state, so a 512-byte frame reports its size rather than
  // the closed port.
  EXPECT_EQ(port.WriteDMX(shortFrame).error().message, "ugyldig DMX-frame: 512 bytes");
  Bytes frame(513, 0xFF);
  EXPECT_EQ(port.WriteDMX(frame).error().message, "COM-porten er lukket");
  // The start code is cleared in the caller's buffer even though the write then fails.
  EXPECT_EQ(frame[0], 0) << "the start code is cleared in the caller's buffer";
  // An empty raw write succeeds on the closed port.
  EXPECT_TRUE(port.writeRaw({}));
  EXPECT_TRUE(port.Close());
  EXPECT_TRUE(port.Close()) << "a second close does nothing";
  EXPECT_EQ(port.Name(), "COM3");
}

TEST(Enttec, MissingPortsAreOrdinaryMisses) {
  // Looks up a port that is not present and expects an error.
  auto missing = openSerial("  com63 ", "");
  ASSERT_FALSE(missing);
  // The lookup must fail with an error that isOrdinaryPortMiss accepts.
  EXPECT_TRUE(isOrdinaryPortMiss(missing.error())) << missing.error().message;
}

}  // namespace
}  // namespace morvane::dmx_hub
