// The label, the checkbox and the checkbox's tooltip.

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "ui/win32/toolkit_win32.h"

namespace pagewash::win32 {
namespace {

// Control ids; IDOK (1) and IDCANCEL (2) are avoided because
// IsDialogMessage sends them for Enter and Escape.
constexpr int kLabelId = 101;
constexpr int kCheckboxId = 102;

// A child at its place for the window's DPI, in the font for it.
HWND CreateChild(HWND parent, const wchar_t* window_class, const std::wstring& text,
                 DWORD style, toolkit::Rect rect, int id, PlacedGadget& placed) {
  if (parent == nullptr || parent != State().window || placed.hwnd != nullptr) {
    return nullptr;
  }
  const HWND child = CreateWindowExW(
      0, window_class, text.c_str(), WS_CHILD | WS_VISIBLE | style, rect.left, rect.top,
      rect.width, rect.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      GetModuleHandleW(nullptr), nullptr);
  if (child == nullptr) return nullptr;
  placed = PlacedGadget{child, rect};
  const ToolkitState& state = State();
  PlaceGadget(placed, state.dpi,
              state.font.get() != nullptr ? state.font.get()
                                          : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
  return child;
}

// A button takes "&" as the mark of its mnemonic and has no style to turn
// that off; "&&" shows one "&".
std::wstring WithoutMnemonics(const std::wstring& text) {
  std::wstring escaped;
  escaped.reserve(text.size());
  for (const wchar_t c : text) {
    escaped += c;
    if (c == L'&') escaped += L'&';
  }
  return escaped;
}

}  // namespace
}  // namespace pagewash::win32

namespace pagewash::toolkit {

using namespace pagewash::win32;

Gadget CreateLabel(Window window, Rect rect, const char* text) {
  return reinterpret_cast<Gadget>(CreateChild(ToHwnd(window), WC_STATICW, WideText(text),
                                              SS_CENTER | SS_NOPREFIX, rect, kLabelId,
                                              State().label));
}

Gadget CreateCheckbox(Window window, Rect rect, const char* caption) {
  const HWND checkbox = CreateChild(ToHwnd(window), WC_BUTTONW,
                                    WithoutMnemonics(WideText(caption)),
                                    BS_AUTOCHECKBOX | WS_TABSTOP, rect, kCheckboxId,
                                    State().checkbox);
  // The keyboard starts on the checkbox, so that Space toggles it at once;
  // the window passes the focus on each time it gets it back.
  if (checkbox != nullptr && GetFocus() == ToHwnd(window)) SetFocus(checkbox);
  return reinterpret_cast<Gadget>(checkbox);
}

void AttachTooltip(Window window, Gadget gadget, const char* text) {
  ToolkitState& state = State();
  const HWND owner = ToHwnd(window);
  const HWND tool = ToHwnd(gadget);
  if (owner == nullptr || tool == nullptr || state.tooltip != nullptr) return;

  // TTS_ALWAYSTIP: also while the window is inactive. TTS_NOPREFIX: "&"
  // stays a plain character. No TTM_SETMAXTIPWIDTH: the text stays on one
  // line.
  const HWND tooltip = CreateWindowExW(
      WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
      GetModuleHandleW(nullptr), nullptr);
  if (tooltip == nullptr) return;
  state.tooltip = tooltip;

  // TTF_IDISHWND makes the tool the checkbox's whole client rectangle, not
  // only its box and caption; TTF_SUBCLASS lets the tooltip see its mouse.
  std::wstring wide = WideText(text);
  TTTOOLINFOW tool_info{};
  tool_info.cbSize = sizeof tool_info;
  tool_info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool_info.hwnd = owner;
  tool_info.uId = reinterpret_cast<UINT_PTR>(tool);
  tool_info.lpszText = wide.data();  // copied by the tooltip
  SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool_info));
}

bool IsGadgetChecked(Gadget gadget) {
  const HWND checkbox = ToHwnd(gadget);
  return checkbox != nullptr && SendMessageW(checkbox, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

}  // namespace pagewash::toolkit
