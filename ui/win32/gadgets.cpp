// The label, the checkbox and the checkbox's tooltip.

#include <windows.h>
#include <commctrl.h>

#include "ui/win32/toolkit_win32.h"

namespace pagewash::win32 {
namespace {

// Control ids; IDOK (1) and IDCANCEL (2) are avoided because
// IsDialogMessage sends them for Enter and Escape.
constexpr int kLabelId = 101;
constexpr int kCheckboxId = 102;

HWND CreateChild(HWND parent, const char* window_class, const char* text, DWORD style,
                 toolkit::Rect rect, int id) {
  if (parent == nullptr) return nullptr;
  const HWND child = CreateWindowExA(
      0, window_class, text, WS_CHILD | WS_VISIBLE | style, rect.left, rect.top, rect.width,
      rect.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      GetModuleHandleA(nullptr), nullptr);
  if (child != nullptr) {
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
  }
  return child;
}

}  // namespace
}  // namespace pagewash::win32

namespace pagewash::toolkit {

using namespace pagewash::win32;

Gadget CreateLabel(Window window, Rect rect, const char* text) {
  return reinterpret_cast<Gadget>(
      CreateChild(ToHwnd(window), WC_STATICA, text, SS_CENTER | SS_NOPREFIX, rect, kLabelId));
}

Gadget CreateCheckbox(Window window, Rect rect, const char* caption) {
  // The caption holds no '&', so the button's mnemonic handling changes nothing.
  return reinterpret_cast<Gadget>(CreateChild(ToHwnd(window), WC_BUTTONA, caption,
                                              BS_AUTOCHECKBOX | WS_TABSTOP, rect,
                                              kCheckboxId));
}

void AttachTooltip(Window window, Gadget gadget, const char* text) {
  ToolkitState& state = State();
  const HWND owner = ToHwnd(window);
  const HWND tool = ToHwnd(gadget);
  if (owner == nullptr || tool == nullptr || state.tooltip != nullptr) return;

  // TTS_ALWAYSTIP: also while the window is inactive. No TTM_SETMAXTIPWIDTH:
  // the text stays on one line.
  const HWND tooltip = CreateWindowExA(
      WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
      GetModuleHandleA(nullptr), nullptr);
  if (tooltip == nullptr) return;
  state.tooltip = tooltip;

  // TTF_IDISHWND makes the tool the checkbox's whole client rectangle, not
  // only its box and caption; TTF_SUBCLASS lets the tooltip see its mouse.
  TTTOOLINFOA tool_info{};
  tool_info.cbSize = sizeof tool_info;
  tool_info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool_info.hwnd = owner;
  tool_info.uId = reinterpret_cast<UINT_PTR>(tool);
  tool_info.lpszText = const_cast<char*>(text);
  SendMessageA(tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool_info));
}

bool IsGadgetChecked(Gadget gadget) {
  const HWND checkbox = ToHwnd(gadget);
  return checkbox != nullptr && SendMessageA(checkbox, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

}  // namespace pagewash::toolkit
