#include "core/platform/stop.h"

#include <windows.h>

#include <mutex>
#include <thread>

namespace morvane::platform {
namespace {

// The first request runs the callback; later ones wait for it to finish, so
// that a session that ends after the first still sees the program stop.
struct Stopper {
  std::function<void(const std::string&)> onStop;
  std::once_flag once;

  void request(const std::string& name) {
    std::call_once(once, [&] { onStop(name); });
  }
};

Stopper* stopper = nullptr;

BOOL WINAPI consoleHandler(DWORD event) {
  if (!stopper) return FALSE;
  stopper->request(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? "interrupt" : "terminated");
  return TRUE;
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session ends once this returns: stop first.
      if (wParam && stopper) stopper->request("terminated");
      return 0;
    case WM_CLOSE:
      if (stopper) stopper->request("terminated");
      return 0;
    default:
      return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// A hidden top-level window: only such windows are told that the session
// ends.
void messageLoop() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"MorvaneStopRequests";
  ::RegisterClassW(&wc);
  HWND hwnd =
      ::CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  if (!hwnd) return;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

void holdStopRequests() {}

void onStopRequest(std::function<void(const std::string& name)> onStop) {
  stopper = new Stopper{std::move(onStop), {}};
  ::SetConsoleCtrlHandler(consoleHandler, TRUE);
  std::thread(messageLoop).detach();
}

}  // namespace morvane::platform
