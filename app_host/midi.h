// MIDI output: bank select and program change to an instrument.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "core/error.h"
#include "core/http.h"
#include "core/json_read.h"
#include "core/platform/midi.h"

namespace morvane::app_host {

// A JSON number's value, or a text's when it reads as a decimal number;
// else the default.
double numFrom(const json::Doc* value, double fallback);

// The three messages of a selection, packed as status + data1 * 256 +
// data2 * 65536: bank select high, bank select low, program change.
struct MidiSelection {
  std::uint32_t messages[3];
  std::chrono::milliseconds pause;  // after each message; zero: none
};

// The selection for channel (1..16), bank (from 1; 0 or less: bank 0),
// button (program, from 1) and pause, each cut toward zero.
MidiSelection midiSelection(double channel, double bank, double button, double pauseMs);

// The system's MIDI output and the wait between messages, replaceable in
// tests.
struct Midi {
  std::function<Result<platform::MidiOut>()> output = platform::systemMidiOut;
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

void handleMidiPorts(const Midi& midi, const http::Request& req, http::Response& res);
void handleSendMidi(const Midi& midi, const http::Request& req, http::Response& res);

}  // namespace morvane::app_host
