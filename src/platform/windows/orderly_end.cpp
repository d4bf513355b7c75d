#include "platform/orderly_end.h"

#include <windows.h>

#include <mutex>

#include "platform/request_route.h"

namespace {

TRequestRoute gRequests;
std::function<void()> gSave;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  gRequests.Request();
  // Past a closing console or a session's end the process is ended as soon
  // as this returns: wait here for the orderly end, which ends the process.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

LRESULT CALLBACK SessionWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_QUERYENDSESSION) return TRUE;
  if (msg == WM_ENDSESSION) {
    if (wParam && gSave) gSave();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

void InstallStopRequests() {
  static std::once_flag installed;
  std::call_once(installed, [] { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
}

void RouteStopRequests(std::function<void()> post) {
  InstallStopRequests();
  gRequests.Route(std::move(post));
}

// The session's end is told to every top-level window, also to a hidden
// one; a message-only window would not hear it.
void OnSessionEnd(std::function<void()> save) {
  gSave = std::move(save);
  static const HWND window = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = SessionWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"velm session end";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                           wc.hInstance, nullptr);
  }();
  (void)window;
}
