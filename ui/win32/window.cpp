// The main window: its class, its window procedure, its DPI and OpenWindow.

#include <climits>
#include <utility>

#include "core/text/utf16.h"
#include "ui/window_layout.h"
#include "ui/win32/drop_target.h"
#include "ui/win32/toolkit_win32.h"

namespace pagewash::win32 {
namespace {

constexpr wchar_t kClassName[] = L"PagewashMainWindow";
// Title bar, window menu and close box; no minimise or maximise box and no
// sizing border.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = 0;
// The application icon's id in app/pagewash.rc.
constexpr WORD kIconId = 1;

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

// The outer size that gives `window` an inner area of the given size. The
// frame is measured on the window itself, so a theme whose frame differs
// from AdjustWindowRectEx's answer still gets the exact inner size.
SIZE OuterSizeFor(HWND window, int inner_width, int inner_height) {
  RECT outer{};
  RECT inner{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &inner);
  return SIZE{outer.right - outer.left + inner_width - inner.right,
              outer.bottom - outer.top + inner_height - inner.bottom};
}

// The inner size that the toolkit was given, at the window's DPI.
SIZE ScaledInnerSize() {
  const ToolkitState& state = State();
  return SIZE{Scale(state.inner_width, state.dpi), Scale(state.inner_height, state.dpi)};
}

// Gives the window its inner size at its DPI and centres it on the primary
// screen.
void FitAndCentre(HWND window) {
  const SIZE inner = ScaledInnerSize();
  const SIZE outer = OuterSizeFor(window, inner.cx, inner.cy);
  const Point at = CentredPosition(outer.cx, outer.cy, GetSystemMetrics(SM_CXSCREEN),
                                   GetSystemMetrics(SM_CYSCREEN));
  SetWindowPos(window, nullptr, at.left, at.top, outer.cx, outer.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// Moved to a screen of another DPI: the system suggests where the window
// goes; its inner area, gadgets and font follow the new DPI.
LRESULT OnDpiChanged(HWND window, UINT dpi, const RECT* suggested) {
  if (window != State().window || dpi == 0) return 0;
  ApplyDpi(dpi);
  // The suggested rectangle's size first, so that the frame measured next
  // is the frame at the new DPI; then the exact inner size.
  SetWindowPos(window, nullptr, suggested->left, suggested->top,
               suggested->right - suggested->left, suggested->bottom - suggested->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  const SIZE inner = ScaledInnerSize();
  const SIZE outer = OuterSizeFor(window, inner.cx, inner.cy);
  SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  return 0;
}

// A close request, or a drop message handed to the window by a pump other
// than the wait: kept, in order, for the wait to return.
LRESULT OnEventMessage(UINT message, LPARAM lparam) {
  PendingEvent event;
  event.message = message;
  if (message == kDropMessage) event.drop.Reset(reinterpret_cast<HGLOBAL>(lparam));
  try {
    State().pending.push_back(std::move(event));
  } catch (...) {
    // No memory to keep it: the drop is lost, but not its memory, which
    // the event still owns.
  }
  return 0;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lparam)); return 0;
    case WM_CLOSE:
      // A close request never destroys the window by itself: it becomes the
      // close event, and the window goes at shut-down. It is kept at once,
      // not posted: a drop posted after it was made must come after it.
      return OnEventMessage(kCloseMessage, 0);
    case WM_DESTROY: OnDestroy(window); return 0;
    case WM_SETFOCUS:
      // The checkbox is the one gadget that takes keys: the window passes
      // the focus on whenever it gets it (at start, on each activation).
      if (State().checkbox.hwnd != nullptr) SetFocus(State().checkbox.hwnd);
      return 0;
    case WM_DPICHANGED:
      return OnDpiChanged(window, LOWORD(wparam), reinterpret_cast<const RECT*>(lparam));
    case kDropMessage: return OnEventMessage(message, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HICON LoadAppIcon(HINSTANCE instance, int width_metric, int height_metric) {
  // LR_SHARED: the system keeps the icon, and it is never destroyed by us.
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                       GetSystemMetrics(width_metric),
                                       GetSystemMetrics(height_metric), LR_SHARED));
}

UINT ScreenDpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

}  // namespace

UINT DpiOf(HWND window) {
  // Looked up, not linked: Windows 7 and 8 have no GetDpiForWindow, and
  // there the program is aware of the system's DPI only.
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto get_dpi_for_window = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"),
                                             "GetDpiForWindow")));
  const UINT dpi = get_dpi_for_window != nullptr && window != nullptr
                       ? get_dpi_for_window(window)
                       : 0;
  return dpi != 0 ? dpi : ScreenDpi();
}

HFONT CreateScaledGuiFont(UINT dpi) {
  // The stock font is made for the system's DPI.
  const UINT system_dpi = ScreenDpi();
  if (dpi == system_dpi) return nullptr;
  LOGFONTW font{};
  if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font) != sizeof font) {
    return nullptr;
  }
  font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(system_dpi));
  return CreateFontIndirectW(&font);
}

void PlaceGadget(const PlacedGadget& gadget, UINT dpi, HFONT font) {
  if (gadget.hwnd == nullptr) return;
  // The edges are scaled, not the sizes, so that bands that meet at 96 DPI
  // still meet.
  const toolkit::Rect& r = gadget.rect;
  const int left = Scale(r.left, dpi);
  const int top = Scale(r.top, dpi);
  SetWindowPos(gadget.hwnd, nullptr, left, top, Scale(r.left + r.width, dpi) - left,
               Scale(r.top + r.height, dpi) - top, SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageW(gadget.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void ApplyDpi(UINT dpi) {
  ToolkitState& state = State();
  const HFONT scaled = CreateScaledGuiFont(dpi);
  const HFONT font = scaled != nullptr ? scaled : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  state.dpi = dpi;
  PlaceGadget(state.label, dpi, font);
  PlaceGadget(state.checkbox, dpi, font);
  state.font.Reset(scaled);
}

std::wstring WideText(const char* text) {
  if (text == nullptr) return {};
  const std::optional<std::u16string> wide = Utf16FromUtf8(text);
  if (!wide) return {};
  return std::wstring(wide->begin(), wide->end());
}

bool RegisterWindowClass() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadAppIcon(instance, SM_CXICON, SM_CYICON);
  window_class.hIconSm = LoadAppIcon(instance, SM_CXSMICON, SM_CYSMICON);
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClassName;
  return RegisterClassExW(&window_class) != 0;
}

void UnregisterWindowClass() { UnregisterClassW(kClassName, GetModuleHandleW(nullptr)); }

}  // namespace pagewash::win32

namespace pagewash::toolkit {

using namespace pagewash::win32;

Window OpenWindow(const char* title, int inner_width, int inner_height) {
  ToolkitState& state = State();
  if (!state.class_registered || state.window != nullptr) return nullptr;

  RECT frame{0, 0, inner_width, inner_height};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  // Created without WS_VISIBLE: it is first seen at its centred place, at
  // the size for its DPI, which is known only once it exists.
  const HWND window = CreateWindowExW(kExStyle, kClassName, WideText(title).c_str(), kStyle,
                                      0, 0, frame.right - frame.left,
                                      frame.bottom - frame.top, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return nullptr;
  state.window = window;
  state.inner_width = inner_width;
  state.inner_height = inner_height;
  ApplyDpi(DpiOf(window));

  FitAndCentre(window);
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
