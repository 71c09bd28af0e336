/*
 * Gives the program MIDI output through winmm.dll, loaded at run time and bound by name to five
 * functions. load fills a table with their pointers. systemMidiOut loads it once per process and
 * returns a MidiOut whose callbacks each hold their own copy of that table, so they stay valid
 * after the call. Device handles cross the MidiOut interface as plain integers and are cast back
 * to HANDLE on each call.
 */
#include "core/platform/midi.h"

#include <windows.h>

#include <mutex>

#include "core/platform/win32/wide.h"

namespace morvane::platform {
namespace {

// MIDIOUTCAPSW as the system lays it out: 84 bytes, naturally aligned.
struct MidiOutCaps {
  std::uint16_t wMid;
  std::uint16_t wPid;
  std::uint32_t vDriverVersion;
  wchar_t szPname[32];
  std::uint16_t wTechnology;
  std::uint16_t wVoices;
  std::uint16_t wNotes;
  std::uint16_t wChannelMask;
  std::uint32_t dwSupport;
};
// The size check pins the layout that midiOutGetDevCapsW fills, so the name is read from the right
// bytes.
static_assert(sizeof(MidiOutCaps) == 84);

using GetNumDevs = UINT(WINAPI*)();
using GetDevCapsW = UINT(WINAPI*)(UINT_PTR, MidiOutCaps*, UINT);
using Open = UINT(WINAPI*)(HANDLE*, UINT, DWORD_PTR, DWORD_PTR, DWORD);
using ShortMsg = UINT(WINAPI*)(HANDLE, DWORD);
using Close = UINT(WINAPI*)(HANDLE);

struct Winmm {
  GetNumDevs midiOutGetNumDevs = nullptr;
  GetDevCapsW midiOutGetDevCapsW = nullptr;
  Open midiOutOpen = nullptr;
  ShortMsg midiOutShortMsg = nullptr;
  Close midiOutClose = nullptr;
};

Result<Winmm> load() {
  HMODULE dll = ::LoadLibraryW(L"winmm.dll");
  if (!dll) return std::unexpected(systemError("load winmm.dll", static_cast<long>(::GetLastError())));
  Winmm w;
  auto find = [&](auto& fn, const char* name) -> Status {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
    if (!fn) return fail(std::string("winmm.dll: ") + name + " not found");
    return {};
  };
  // All five lookups run before any result is checked, and the first missing name in this order is
  // the one reported.
  for (auto s : {find(w.midiOutGetNumDevs, "midiOutGetNumDevs"), find(w.midiOutGetDevCapsW, "midiOutGetDevCapsW"),
                 find(w.midiOutOpen, "midiOutOpen"), find(w.midiOutShortMsg, "midiOutShortMsg"),
                 find(w.midiOutClose, "midiOutClose")})
    if (!s) return std::unexpected(s.error());
  return w;
}

}  // namespace

Result<MidiOut> systemMidiOut() {
  // Loaded once; the library stays for the life of the process.
  static const Result<Winmm> winmm = load();
  if (!winmm) return std::unexpected(winmm.error());
  const Winmm w = *winmm;
  MidiOut m;
  m.deviceCount = [w] { return static_cast<std::uint32_t>(w.midiOutGetNumDevs()); };
  m.deviceName = [w](std::uint32_t i) -> std::optional<std::string> {
    MidiOutCaps caps{};
    if (w.midiOutGetDevCapsW(i, &caps, sizeof caps) != 0) return std::nullopt;
    // The name field holds 32 characters and may fill them with no terminator. Cutting at the
    // first null, or keeping all 32 when there is none, covers both cases.
    std::wstring_view name(caps.szPname, 32);
    return win32::narrow(name.substr(0, name.find(L'\0')));
  };
  m.open = [w](std::uint32_t i) -> std::expected<std::uintptr_t, std::uint32_t> {
    HANDLE h = nullptr;
    // A non-zero result is the system's error code, handed back to the caller unchanged.
    UINT r = w.midiOutOpen(&h, i, 0, 0, 0);
    if (r != 0) return std::unexpected(static_cast<std::uint32_t>(r));
    return reinterpret_cast<std::uintptr_t>(h);
  };
  m.shortMessage = [w](std::uintptr_t h, std::uint32_t msg) { w.midiOutShortMsg(reinterpret_cast<HANDLE>(h), msg); };
  m.close = [w](std::uintptr_t h) { w.midiOutClose(reinterpret_cast<HANDLE>(h)); };
  return m;
}

}  // namespace morvane::platform
