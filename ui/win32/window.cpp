// The main window: its class, its window procedure and OpenWindow.

#include <climits>

#include "ui/window_layout.h"
#include "ui/win32/toolkit_win32.h"

namespace pagewash::win32 {
namespace {

constexpr char kClassName[] = "PagewashMainWindow";
// Title bar, window menu and close box; no minimise or maximise box and no
// sizing border.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = 0;
// The application icon's id in app/pagewash.rc.
constexpr WORD kIconId = 1;

LRESULT OnClose(HWND window) {
  // A close request never destroys the window by itself: it becomes the
  // close event, and the window goes at shut-down.
  PostMessageA(window, kCloseMessage, 0, 0);
  return 0;
}

void OnDestroy(HWND window) {
  // Destroyed while the toolkit still holds it (not by ReleaseToolkit): end
  // the wait, or the loop would wait for a window that is gone.
  if (window == State().window) PostQuitMessage(0);
}

void OnGetMinMaxInfo(MINMAXINFO* limits) {
  // By default a window may be no larger than the screen, which would shrink
  // the inner area on a small screen; the size is the program's to fix, and
  // without a sizing border the user cannot change it.
  limits->ptMaxTrackSize.x = SHRT_MAX;
  limits->ptMaxTrackSize.y = SHRT_MAX;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lparam)); return 0;
    case WM_CLOSE: return OnClose(window);
    case WM_DESTROY: OnDestroy(window); return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

HICON LoadAppIcon(HINSTANCE instance, int width_metric, int height_metric) {
  // LR_SHARED: the system keeps the icon, and it is never destroyed by us.
  return static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(kIconId), IMAGE_ICON,
                                       GetSystemMetrics(width_metric),
                                       GetSystemMetrics(height_metric), LR_SHARED));
}

// Gives the window the outer size that makes its client area the wanted size
// and centres it on the primary screen. The frame is measured on the window
// itself, so a theme whose frame differs from AdjustWindowRectEx's answer
// still gets the exact inner size.
void FitAndCentre(HWND window, int inner_width, int inner_height) {
  RECT outer{};
  RECT inner{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &inner);
  const int width = outer.right - outer.left + inner_width - inner.right;
  const int height = outer.bottom - outer.top + inner_height - inner.bottom;
  const Point at = CentredPosition(width, height, GetSystemMetrics(SM_CXSCREEN),
                                   GetSystemMetrics(SM_CYSCREEN));
  SetWindowPos(window, nullptr, at.left, at.top, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

bool RegisterWindowClass() {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadAppIcon(instance, SM_CXICON, SM_CYICON);
  window_class.hIconSm = LoadAppIcon(instance, SM_CXSMICON, SM_CYSMICON);
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClassName;
  return RegisterClassExA(&window_class) != 0;
}

void UnregisterWindowClass() { UnregisterClassA(kClassName, GetModuleHandleA(nullptr)); }

}  // namespace pagewash::win32

namespace pagewash::toolkit {

using namespace pagewash::win32;

Window OpenWindow(const char* title, int inner_width, int inner_height) {
  ToolkitState& state = State();
  if (!state.class_registered || state.window != nullptr) return nullptr;

  RECT frame{0, 0, inner_width, inner_height};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  // Created without WS_VISIBLE: it is first seen at its centred place.
  const HWND window =
      CreateWindowExA(kExStyle, kClassName, title, kStyle, 0, 0, frame.right - frame.left,
                      frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleA(nullptr),
                      nullptr);
  if (window == nullptr) return nullptr;
  state.window = window;

  FitAndCentre(window, inner_width, inner_height);
  ShowWindow(window, SW_SHOWNORMAL);
  // The first ShowWindow of a process may take the show state its starter
  // asked for (a shortcut set to run minimised); the window opens normal.
  if (IsIconic(window) || IsZoomed(window) || !IsWindowVisible(window)) {
    ShowWindow(window, SW_SHOWNORMAL);
  }
  SetForegroundWindow(window);
  UpdateWindow(window);
  return reinterpret_cast<Window>(window);
}

}  // namespace pagewash::toolkit
