#include "app_host/midi.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "app_host/host.h"

namespace morvane::app_host {
namespace {

// Cut toward zero; values beyond the range of long long stay at its ends.
long long whole(double d) {
  if (std::isnan(d)) return 0;
  constexpr double top = 9.2e18;
  return static_cast<long long>(std::clamp(std::trunc(d), -top, top));
}

// The device number: the value's default text form read as a decimal
// integer. Numbers print whole below a million ("2"); 2.5 and 1e+06 have no
// integer text, and neither have true or null: those give device 0. -1 is
// passed on as all 32 bits set, the system's MIDI mapper.
std::uint32_t portFrom(const json::Doc* v) {
  if (!v) return 0;
  if (v->is_number()) {
    double d = v->get<double>();
    return d == std::trunc(d) && std::fabs(d) < 1e6 ? static_cast<std::uint32_t>(static_cast<long long>(d)) : 0;
  }
  if (!v->is_string()) return 0;
  std::string_view text = v->get_ref<const std::string&>();
  if (text.starts_with("+")) text.remove_prefix(1);
  long long n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size()) return 0;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

double numFrom(const json::Doc* value, double fallback) {
  if (!value) return fallback;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return fallback;
  const std::string& s = value->get_ref<const std::string&>();
  std::string_view text = s;
  if (text.starts_with("+")) text.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size() || !std::isfinite(d)) return fallback;
  return d;
}

MidiSelection midiSelection(double channel, double bank, double button, double pauseMs) {
  const long long c = whole(channel), b = whole(bank), p = whole(button), ms = whole(pauseMs);
  const auto ch = static_cast<std::uint32_t>(std::clamp(c - 1, 0LL, 15LL));
  // The high part is not held to 7 bits: banks past 16384 pack as they are.
  const auto msb = static_cast<std::uint32_t>(b >= 1 ? (b - 1) / 128 : 0);
  const auto lsb = static_cast<std::uint32_t>(b >= 1 ? (b - 1) % 128 : 0);
  const auto pg = static_cast<std::uint32_t>(std::clamp(p - 1, 0LL, 127LL));
  auto pack = [](std::uint32_t status, std::uint32_t d1, std::uint32_t d2) { return status + d1 * 256 + d2 * 65536; };
  return MidiSelection{{pack(0xB0 + ch, 0, msb), pack(0xB0 + ch, 32, lsb), pack(0xC0 + ch, pg, 0)},
                       std::chrono::milliseconds(std::max(ms, 0LL))};
}

void handleMidiPorts(const Midi& midi, const http::Request&, http::Response& res) {
  auto out = midi.output();
  if (!out) return sendErr(res, 500, out.error().message);
  json::Array ports;
  const std::uint32_t count = out->deviceCount();
  for (std::uint32_t i = 0; i < count; ++i)
    if (auto name = out->deviceName(i)) ports.push_back(json::Map{{"id", std::to_string(i)}, {"name", *name}});
  sendJSON(res, json::Map{{"ok", true}, {"ports", std::move(ports)}});
}

void handleSendMidi(const Midi& midi, const http::Request& req, http::Response& res) {
  auto body = json::parse(req.body);
  const json::Doc empty = json::Doc::object();
  const json::Doc& params = body && body->is_object() ? *body : empty;
  // Keys of the request object are matched exactly, as sent.
  auto key = [&](const char* k) -> const json::Doc* {
    auto it = params.find(k);
    return it == params.end() ? nullptr : &*it;
  };
  auto out = midi.output();
  if (!out) return sendErr(res, 500, out.error().message);
  auto handle = out->open(portFrom(key("port")));
  if (!handle) return sendErr(res, 500, "MIDI-port kunne ikke åbnes");
  const MidiSelection sel = midiSelection(numFrom(key("channel"), 1), numFrom(key("bank"), 0),
                                          numFrom(key("button"), 0), numFrom(key("pauseMs"), 80));
  for (std::uint32_t msg : sel.messages) {
    out->shortMessage(*handle, msg);
    if (sel.pause.count() > 0) midi.pause(sel.pause);
  }
  sendJSON(res, json::Map{{"ok", true}});
  out->close(*handle);
}

}  // namespace morvane::app_host
