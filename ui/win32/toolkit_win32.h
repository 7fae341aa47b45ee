#pragma once

// What the Win32 toolkit's files share: its one state and a few helpers.

#include <windows.h>

#include <optional>

#include "ui/toolkit.h"
#include "ui/win32/scoped_win.h"

namespace pagewash::win32 {

// Posted to the window for each close request, so that the wait returns it
// in the order it was made.
inline constexpr UINT kCloseMessage = WM_APP + 2;

// The toolkit serves one window per process; this is all it keeps.
struct ToolkitState {
  std::optional<OleInitialisation> ole;
  bool class_registered = false;
  HWND window = nullptr;
  HWND tooltip = nullptr;
  HWND drop_window = nullptr;  // the window registered with RegisterDragDrop
  HGLOBAL last_drop = nullptr;  // the file list of the last event taken
};

ToolkitState& State();

bool RegisterWindowClass();
void UnregisterWindowClass();

// Frees the last event's file list and those of drops still queued. Call it
// before the window is destroyed: its posted messages go with it.
void ReleaseQueuedEvents();

inline HWND ToHwnd(toolkit::Window window) { return reinterpret_cast<HWND>(window); }
inline HWND ToHwnd(toolkit::Gadget gadget) { return reinterpret_cast<HWND>(gadget); }

}  // namespace pagewash::win32
