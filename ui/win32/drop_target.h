#pragma once

// The window's OLE drop target, apart from the rest of the toolkit so that a
// test can drive it with a data object of its own.

#include <windows.h>
#include <ole2.h>

namespace pagewash::win32 {

// Posted to the window for each accepted drop; lParam is an HGLOBAL holding a
// copy of the dropped CF_HDROP block, owned by whoever takes the message.
inline constexpr UINT kDropMessage = WM_APP + 1;

// A new drop target for `window` with one reference held by the caller, or
// null when memory is short. It accepts CF_HDROP in global memory from
// sources that permit copying, always with the copy effect.
IDropTarget* CreateDropTarget(HWND window);

}  // namespace pagewash::win32
