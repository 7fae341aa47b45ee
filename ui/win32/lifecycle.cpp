// Start and end of the toolkit, and the window's drop registration.

#include <windows.h>
#include <commctrl.h>

#include <utility>

#include "ui/win32/drop_target.h"
#include "ui/win32/toolkit_win32.h"

namespace pagewash::win32 {

ToolkitState& State() {
  static ToolkitState state;
  return state;
}

}  // namespace pagewash::win32

namespace pagewash::toolkit {

using namespace pagewash::win32;

bool InitToolkit() {
  ToolkitState& state = State();
  // Nothing but the window may reach the screen, not even the system's own
  // boxes for a drive without a disk or a crash.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  // Single-threaded apartment, as RegisterDragDrop needs. Should it fail,
  // the window still opens and only takes no drops.
  state.ole.emplace();
  state.class_registered = RegisterWindowClass();
  return state.class_registered;
}

void RegisterFileDrop(Window window) {
  ToolkitState& state = State();
  const HWND target_window = ToHwnd(window);
  if (target_window == nullptr || !state.ole || !state.ole->ok() ||
      state.drop_window != nullptr) {
    return;
  }
  // RegisterDragDrop takes its own reference; ours goes at the end of scope.
  ComPtr<IDropTarget> target(CreateDropTarget(target_window));
  if (target.get() == nullptr) return;
  if (SUCCEEDED(RegisterDragDrop(target_window, target.get()))) {
    state.drop_window = target_window;
  }
}

void ReleaseToolkit() {
  ToolkitState& state = State();
  if (const HWND tooltip = std::exchange(state.tooltip, nullptr)) DestroyWindow(tooltip);
  if (const HWND drop_window = std::exchange(state.drop_window, nullptr)) {
    RevokeDragDrop(drop_window);
  }
  ReleaseQueuedEvents();
  // Cleared first, so that WM_DESTROY knows this is the orderly end.
  if (const HWND window = std::exchange(state.window, nullptr)) DestroyWindow(window);
  state.label = PlacedGadget{};
  state.checkbox = PlacedGadget{};
  state.font.Reset(nullptr);  // after the gadgets that used it are gone
  state.dpi = kBaseDpi;
  if (std::exchange(state.class_registered, false)) UnregisterWindowClass();
  state.ole.reset();
}

}  // namespace pagewash::toolkit
