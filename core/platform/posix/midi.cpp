/*
 * Gives a MidiOut whose callbacks drive the ALSA sequencer. Every call lists the writable
 * sequencer ports again, so a device number is an index into that list as it stands at the moment
 * of the call. open creates a sequencer client with one readable port of its own, connects that
 * port to the chosen device's port, and returns a heap Output as an opaque integer handle.
 * shortMessage and close cast the handle back, and failures come back as the numeric codes defined
 * below.
 */
#include "core/platform/midi.h"

#include <alsa/asoundlib.h>

#include <vector>

namespace morvane::platform {
namespace {

// One device port, addressed by sequencer client and port number, with the label shown to the
// user.
struct Port {
  int client = 0, port = 0;
  std::string name;
};

// ALSA reports its failures on standard error itself; a machine without a
// sequencer simply has no MIDI devices, which needs no message.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// The sequencer ports others can write to, in the sequencer's order.
std::vector<Port> outputPorts() {
  // The function-local static installs the handler once, on the first enumeration; the comma
  // expression only exists to give the static a value.
  static const bool quiet = (snd_lib_error_set_handler(quietAlsaErrors), true);
  (void)quiet;
  std::vector<Port> ports;
  snd_seq_t* seq = nullptr;
  // With no sequencer the list is empty, so deviceCount is 0 and every open fails with
  // badDeviceId.
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return ports;
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  // A client number of -1 makes the first query_next_client return the first client; the port loop
  // below uses the same rule.
  snd_seq_client_info_set_client(client, -1);
  const unsigned want = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  while (snd_seq_query_next_client(seq, client) >= 0) {
    int c = snd_seq_client_info_get_client(client);
    if (c == SND_SEQ_CLIENT_SYSTEM) continue;
    snd_seq_port_info_set_client(port, c);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      // The port must be both writable and open to write subscriptions, because open subscribes
      // our port to it.
      if ((snd_seq_port_info_get_capability(port) & want) != want) continue;
      int p = snd_seq_port_info_get_port(port);
      // The label puts the address first, so client 20, port 0, named "Synth" becomes "20:0
      // Synth".
      ports.push_back({c, p, std::to_string(c) + ":" + std::to_string(p) + " " + snd_seq_port_info_get_name(port)});
    }
  }
  snd_seq_close(seq);
  return ports;
}

// An open output: our own port, connected to the device's.
struct Output {
  // The sequencer handle belongs to this Output until close.
  snd_seq_t* seq = nullptr;
  int port = 0;
};

// Windows' result for a device number that doesn't exist.
constexpr std::uint32_t badDeviceId = 2;
// Used whenever the sequencer cannot be opened or our port cannot be created or connected.
constexpr std::uint32_t notReady = 1;

}  // namespace

Result<MidiOut> systemMidiOut() {
  MidiOut m;
  m.deviceCount = [] { return static_cast<std::uint32_t>(outputPorts().size()); };
  m.deviceName = [](std::uint32_t i) -> std::optional<std::string> {
    // The list is fetched again here, so an index read from deviceName can point at another port
    // if devices come or go in between.
    auto ports = outputPorts();
    if (i >= ports.size()) return std::nullopt;
    return ports[i].name;
  };
  m.open = [](std::uint32_t i) -> std::expected<std::uintptr_t, std::uint32_t> {
    auto ports = outputPorts();
    if (i >= ports.size()) return std::unexpected(badDeviceId);
    auto* out = new Output;
    if (snd_seq_open(&out->seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
      delete out;
      return std::unexpected(notReady);
    }
    snd_seq_set_client_name(out->seq, "Morvane");
    out->port = snd_seq_create_simple_port(out->seq, "Morvane out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    // On failure, everything opened so far is closed and freed, so a failed open leaves nothing
    // behind.
    if (out->port < 0 || snd_seq_connect_to(out->seq, out->port, ports[i].client, ports[i].port) < 0) {
      snd_seq_close(out->seq);
      delete out;
      return std::unexpected(notReady);
    }
    // The handle is the Output's address; it stays valid until close deletes it, and it must be
    // closed exactly once.
    return reinterpret_cast<std::uintptr_t>(out);
  };
  m.shortMessage = [](std::uintptr_t h, std::uint32_t msg) {
    auto* out = reinterpret_cast<Output*>(h);
    // The message packs the status in its low byte and the data bytes above it: 0x00000AC2 gives
    // status 0xC2, a program change on channel 2 to program 0x0A.
    const unsigned status = msg & 0xFF, data1 = (msg >> 8) & 0xFF, data2 = (msg >> 16) & 0xFF;
    const int channel = static_cast<int>(status & 0x0F);
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, out->port);
    // The event goes to every subscriber of our port, which means the connected device, and skips
    // the sequencer's queue.
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    switch (status & 0xF0) {
      case 0xB0:
        snd_seq_ev_set_controller(&ev, channel, data1, data2);
        break;
      case 0xC0:
        snd_seq_ev_set_pgmchange(&ev, channel, data1);
        break;
      default:
        return;  // the suite sends bank selects and program changes only
    }
    // Direct output bypasses ALSA's output buffer, so no drain is needed.
    snd_seq_event_output_direct(out->seq, &ev);
  };
  m.close = [](std::uintptr_t h) {
    auto* out = reinterpret_cast<Output*>(h);
    snd_seq_close(out->seq);
    delete out;
  };
  return m;
}

}  // namespace morvane::platform
