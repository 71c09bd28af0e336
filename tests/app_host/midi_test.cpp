// MIDI values and the two endpoints, through a recording double of the
// system's MIDI output.
#include <gtest/gtest.h>

#include "app_host/midi.h"

namespace morvane::app_host {
namespace {

using namespace std::chrono_literals;

TEST(NumFrom, NumbersAndDecimalTextsElseTheDefault) {
  struct Case {
    const char* json;
    double expected;
  } cases[] = {
      {"3", 3},          {"-2.5", -2.5}, {"\"120\"", 120}, {"\"15.9\"", 15.9}, {"\"+4\"", 4},
      {"\"1e3\"", 1000}, {"\"x\"", 7},   {"\"\"", 7},      {"\" 5\"", 7},      {"null", 7},
      {"true", 7},       {"[1]", 7},     {"{}", 7},        {"\"inf\"", 7},     {"\"NaN\"", 7},
  };
  // Numbers are taken as they are. Text counts only when the whole of it is a finite decimal
  // number, optionally with a plus sign or an exponent. A leading space, infinity, NaN and every
  // other JSON kind give the default 7.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto doc = json::parse(c.json);
    ASSERT_TRUE(doc);
    EXPECT_EQ(numFrom(&*doc, 7), c.expected);
  }
  // No value at all also gives the default.
  EXPECT_EQ(numFrom(nullptr, 7), 7);
}

TEST(MidiSelection, ChannelBankProgramAndPause) {
  struct Case {
    double channel, bank, button, pause;
    std::uint32_t msb, lsb, channelNibble, program;
    long long pauseMs;
  } cases[] = {
      {1, 0, 0, 80, 0, 0, 0, 0, 80},  // the defaults
      {0, 1, 1, 0, 0, 0, 0, 0, 0},    // channel 0 holds at 1, bank 1 is 0/0
      {-4, 128, 200, -5, 0, 127, 0, 127, 0},
      {17, 129, 5, 15.9, 1, 0, 15, 4, 15},  // channel past 16 holds at 16
      {16.7, 16384, 128, 1, 127, 127, 15, 127, 1},
      {2, 16385, 2, 1, 128, 0, 1, 1, 1},  // no 7-bit hold on the high part
      {2.9, -3, -1, 1, 0, 0, 1, 0, 1},
  };
  // Channel, bank and button count from 1, and fractions are cut off. In the fourth case, channel
  // 17 holds at 16 (nibble 15), bank 129 is 128 from zero (MSB 1, LSB 0), button 5 is program 4,
  // and pause 15.9 becomes 15 ms.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channel << " " << c.bank << " " << c.button);
    auto sel = midiSelection(c.channel, c.bank, c.button, c.pause);
    // A short message packs the status in the low byte, then the first and second data bytes;
    // control 0 carries the bank MSB.
    EXPECT_EQ(sel.messages[0], 0xB0 + c.channelNibble + (c.msb << 16));
    // Control 32 carries the bank LSB.
    EXPECT_EQ(sel.messages[1], 0xB0 + c.channelNibble + (32 << 8) + (c.lsb << 16));
    // Program change has a single data byte.
    EXPECT_EQ(sel.messages[2], 0xC0 + c.channelNibble + (c.program << 8));
    EXPECT_EQ(sel.pause.count(), c.pauseMs);
  }
}

// Records what the endpoints do with the devices.
struct Recorder {
  std::vector<std::optional<std::string>> devices;  // nullopt: capabilities unreadable
  std::vector<std::string> calls;                   // "open 2", "msg 000100B1", "pause 80", "close"

  // Every MidiOut member writes into this Recorder, so the Recorder must outlive the Midi it
  // returns. open gives handle 77 for a known device and error 2 past the last one.
  Midi midi() {
    Midi m;
    m.output = [this]() -> Result<platform::MidiOut> {
      platform::MidiOut out;
      out.deviceCount = [this] { return static_cast<std::uint32_t>(devices.size()); };
      out.deviceName = [this](std::uint32_t i) { return devices.at(i); };
      out.open = [this](std::uint32_t i) -> std::expected<std::uintptr_t, std::uint32_t> {
        calls.push_back("open " + std::to_string(i));
        if (i >= devices.size()) return std::unexpected(2u);
        return 77;
      };
      out.shortMessage = [this](std::uintptr_t h, std::uint32_t msg) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", msg);
        // Any other handle is marked in the record.
        calls.push_back("msg " + std::string(hex) + (h == 77 ? "" : " on a wrong handle"));
      };
      out.close = [this](std::uintptr_t) { calls.push_back("close"); };
      return out;
    };
    m.pause = [this](std::chrono::milliseconds d) { calls.push_back("pause " + std::to_string(d.count())); };
    return m;
  }
};

std::string bodyOf(const http::Response& res) {
  std::string all;
  // Only text parts are joined; these answers carry no file slices.
  for (const auto& p : res.body) all += p.text;
  return all;
}

// Each call builds a new Midi from the recorder, so the devices set before the call are the ones
// seen.
http::Response send(Recorder& r, std::string body) {
  http::Request req;
  req.method = "POST";
  req.body = std::move(body);
  http::Response res;
  handleSendMidi(r.midi(), req, res);
  return res;
}

TEST(SendMidi, SendsTheThreeMessagesInOrderWithTheirPauses) {
  Recorder r;
  r.devices = {"a", "b", "c"};
  auto res = send(r, R"({"port": "2", "channel": 2, "bank": 130, "button": 5})");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(bodyOf(res), "{\"ok\":true}\n");
  // Port text "2" opens device 2. Each message is followed by the 80 ms default pause, and the
  // device is closed after the last. Bank 130 is 129 from zero (MSB 1, LSB 1), button 5 is program
  // 4, and channel 2 is nibble 1.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"open 2", "msg 000100B1", "pause 80", "msg 000120B1", "pause 80",
                                               "msg 000004C1", "pause 80", "close"}));
}

TEST(SendMidi, ReadsItsParametersLeniently) {
  struct Case {
    const char* body;
    const char* open;
    const char* firstMessage;
    const char* pause;  // "" for none
  } cases[] = {
      {"", "open 0", "msg 000000B0", "pause 80"},
      {"not json", "open 0", "msg 000000B0", "pause 80"},
      {R"({"port": 2})", "open 2", "msg 000000B0", "pause 80"},
      {R"({"port": 2.5})", "open 0", "msg 000000B0", "pause 80"},
      {R"({"port": -1})", "open 4294967295", "", ""},
      {R"({"port": true, "pauseMs": "120"})", "open 0", "msg 000000B0", "pause 120"},
      {R"({"pauseMs": 15.9, "channel": "16"})", "open 0", "msg 000000BF", "pause 15"},
      {R"({"pauseMs": 0})", "open 0", "msg 000000B0", ""},
  };
  // A fraction or a flag as port falls back to 0. Port -1 wraps to 4294967295, so the open fails
  // and no message follows. Text numbers count for the pause and the channel.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Recorder r;
    r.devices = {"a", "b", "c"};
    send(r, c.body);
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls[0], c.open);
    if (*c.firstMessage) {
      ASSERT_GE(r.calls.size(), 3u);
      EXPECT_EQ(r.calls[1], c.firstMessage);
      // With pause 0 no pause is recorded, so the bank LSB message comes third.
      EXPECT_EQ(r.calls[2], *c.pause ? c.pause : "msg 000020B0");
    }
  }
}

TEST(SendMidi, ADeviceThatWontOpenGetsNoMessage) {
  Recorder r;
  r.devices = {"a"};
  auto res = send(r, R"({"port": 3})");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(bodyOf(res), "{\"error\":\"MIDI-port kunne ikke åbnes\",\"ok\":false}\n");
  // The open failed, so neither messages nor a close follow.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"open 3"}));

  // Here the output itself cannot be had; the answer is 500 even for an empty request.
  Midi missing;
  missing.output = []() -> Result<platform::MidiOut> { return fail("winmm.dll: midiOutOpen not found"); };
  http::Response res2;
  handleSendMidi(missing, http::Request{}, res2);
  EXPECT_EQ(res2.status, 500);
}

TEST(MidiPorts, ListsReadableDevicesWithTheirNumbersAsText) {
  Recorder r;
  r.devices = {"Piano <1>", std::nullopt, "Synth"};
  http::Response res;
  handleMidiPorts(r.midi(), http::Request{}, res);
  EXPECT_EQ(bodyOf(res),
            "{\"ok\":true,\"ports\":[{\"id\":\"0\",\"name\":\"Piano "
            "\\u003c1\\u003e\"},{\"id\":\"2\",\"name\":\"Synth\"}]}\n");

  // A recorder with no devices still answers ok, with an empty list.
  Recorder none;
  http::Response empty;
  handleMidiPorts(none.midi(), http::Request{}, empty);
  EXPECT_EQ(bodyOf(empty), "{\"ok\":true,\"ports\":[]}\n");
}

}  // namespace
}  // namespace morvane::app_host
