#pragma once

// What the Win32 toolkit's files share: its one state and a few helpers.

#include <windows.h>

#include <deque>
#include <optional>
#include <string>

#include "ui/toolkit.h"
#include "ui/win32/scoped_win.h"

namespace pagewash::win32 {

// The close event among the pending events below (never posted).
inline constexpr UINT kCloseMessage = WM_APP + 2;

// The pixels per inch that the toolkit's rectangles and sizes are given in;
// the window scales them to its own.
inline constexpr UINT kBaseDpi = 96;

// A gadget with the rectangle it was given, for laying it out again when
// the window's DPI changes.
struct PlacedGadget {
  HWND hwnd = nullptr;
  toolkit::Rect rect{};
};

// A close request, or a drop message that a message pump other than the
// wait (the window's move or size loop, its window menu) handed to the
// window procedure; the wait returns it before anything it takes from the
// queue.
struct PendingEvent {
  UINT message = 0;
  OwnedGlobal drop;  // a drop's file list, empty for a close request
};

// The toolkit serves one window per process; this is all it keeps.
struct ToolkitState {
  std::optional<OleInitialisation> ole;
  bool class_registered = false;
  HWND window = nullptr;
  HWND tooltip = nullptr;
  HWND drop_window = nullptr;  // the window registered with RegisterDragDrop
  OwnedGlobal last_drop;  // the file list of the last event taken
  UINT dpi = kBaseDpi;
  int inner_width = 0;  // at kBaseDpi
  int inner_height = 0;
  PlacedGadget label;
  PlacedGadget checkbox;
  OwnedFont font;  // the default GUI font at the window's DPI, when not the stock one
  std::deque<PendingEvent> pending;
};

ToolkitState& State();

bool RegisterWindowClass();
void UnregisterWindowClass();

// Frees the last event's file list and those of drops still queued. Call it
// before the window is destroyed: its posted messages go with it.
void ReleaseQueuedEvents();

// The window's pixels per inch: GetDpiForWindow where the system has it
// (Windows 10 1607 and later), otherwise the screen's.
UINT DpiOf(HWND window);

// `value` given at kBaseDpi, at `dpi`.
inline int Scale(int value, UINT dpi) {
  return MulDiv(value, static_cast<int>(dpi), static_cast<int>(kBaseDpi));
}

// The default GUI font at `dpi` when that is not the system's DPI, at which
// the stock object serves: a scaled copy for the caller to own, or null.
HFONT CreateScaledGuiFont(UINT dpi);

// The window's DPI and its font, taken into the state and given to both
// gadgets; the font that they had before is deleted after they let go of it.
void ApplyDpi(UINT dpi);

// Puts a gadget at its rectangle scaled to the window's DPI, in its font.
void PlaceGadget(const PlacedGadget& gadget, UINT dpi, HFONT font);

// UTF-8 text as the wide functions take it; text that is not UTF-8 becomes
// empty, the toolkit's texts being the program's own.
std::wstring WideText(const char* text);

inline HWND ToHwnd(toolkit::Window window) { return reinterpret_cast<HWND>(window); }
inline HWND ToHwnd(toolkit::Gadget gadget) { return reinterpret_cast<HWND>(gadget); }

}  // namespace pagewash::win32
