// MIDI output devices, by number, as the system lists them. The functions
// are a record, not fixed calls, so that tests can put a recording double in
// their place.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"

namespace morvane::platform {

struct MidiOut {
  // The number of output devices.
  std::function<std::uint32_t()> deviceCount;
  // The name of device i; nullopt when its capabilities can't be read.
  std::function<std::optional<std::string>(std::uint32_t)> deviceName;
  // Opens device i: a handle, or the system's non-zero result.
  std::function<std::expected<std::uintptr_t, std::uint32_t>(std::uint32_t)> open;
  // Sends one short message, packed as status + data1 * 256 + data2 * 65536.
  std::function<void(std::uintptr_t, std::uint32_t)> shortMessage;
  std::function<void(std::uintptr_t)> close;
};

// The system's MIDI output. Windows: the midiOut functions of winmm.dll,
// loaded at the first call; an error when the library or a function is
// missing. Linux: the ALSA sequencer's writable ports ("14:0 Midi Through
// Port-0"); no sequencer means no devices.
Result<MidiOut> systemMidiOut();

}  // namespace morvane::platform
