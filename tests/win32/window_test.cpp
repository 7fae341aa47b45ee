// The window, its gadgets and the wait, opened the way the program opens them.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/win32/event_drain.h"
#include "ui/toolkit.h"
#include "ui/win32/drop_target.h"
#include "ui/win32/scoped_win.h"
#include "ui/win32/toolkit_win32.h"
#include "ui/window_layout.h"

namespace pagewash {
namespace {

using testing::DrainEvents;

// The buffer starts zeroed, so a failed call gives an empty string. A text of more than 255
// characters comes back cut, still ended by a null.
std::string TextOf(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// A failed call returns an empty string, which matches no class name that the tests compare with.
std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// The gadget's rectangle in its parent's inner coordinates.
toolkit::Rect RectInParent(HWND gadget) {
  RECT r{};
  GetWindowRect(gadget, &r);
  // A RECT lies in memory as two POINTs, so a count of 2 converts both corners; nullptr as the
  // source window means screen coordinates.
  MapWindowPoints(nullptr, GetParent(gadget), reinterpret_cast<POINT*>(&r), 2);
  return toolkit::Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Carries the owner into CollectTooltip and the matches out of it, through the single LPARAM that
// EnumThreadWindows passes along.
struct FoundTooltips {
  HWND owner;
  std::vector<HWND> tooltips;
};

BOOL CALLBACK CollectTooltip(HWND window, LPARAM found_param) {
  auto* found = reinterpret_cast<FoundTooltips*>(found_param);
  // A tooltip is a popup and not a child, so it is tied to its window by the owner link that
  // GW_OWNER reads.
  if (ClassOf(window) == TOOLTIPS_CLASSA && GetWindow(window, GW_OWNER) == found->owner) {
    found->tooltips.push_back(window);
  }
  // TRUE keeps the enumeration going after a match, so a second tooltip would be collected too and
  // fail the test that expects one.
  return TRUE;
}

// Gives each test a fresh window, built by the same toolkit calls in the same order as
// RunMainWindow makes them, but stopping short of the event loop so that the test can pump the
// messages itself.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(toolkit::InitToolkit());
    window_ = toolkit::OpenWindow(kWindowTitle, kInnerWidth, kInnerHeight);
    // A fatal failure here skips the test body, yet TearDown still runs, so a half-finished start
    // is released as well.
    ASSERT_NE(window_, nullptr);
    label_ = toolkit::CreateLabel(window_, kLabelRect, kLabelText);
    checkbox_ = toolkit::CreateCheckbox(window_, kCheckboxRect, kCheckboxCaption);
    toolkit::AttachTooltip(window_, checkbox_, kCheckboxTooltip);
    toolkit::RegisterFileDrop(window_);
    // Takes what opening the window left in the queue, so that a test then sees the events it
    // causes itself.
    DrainEvents();
  }
  // Some tests have already called ReleaseToolkit by now; a second call must do nothing, which
  // ToolkitLifecycleTest checks.
  void TearDown() override { toolkit::ReleaseToolkit(); }

  // On Windows the toolkit's opaque handles are window handles under another type, so these casts
  // let the tests ask the system directly.
  HWND hwnd() const { return reinterpret_cast<HWND>(window_); }
  HWND checkbox() const { return reinterpret_cast<HWND>(checkbox_); }
  HWND label() const { return reinterpret_cast<HWND>(label_); }

  toolkit::Window window_ = nullptr;
  toolkit::Gadget label_ = nullptr;
  toolkit::Gadget checkbox_ = nullptr;
};

TEST_F(WindowTest, OpensCentredWithExactInnerSizeAndFixedFrame) {
  RECT inner{};
  GetClientRect(hwnd(), &inner);
  // A literal and not kInnerWidth: a changed constant fails here instead of moving the expectation
  // along with it.
  EXPECT_EQ(inner.right - inner.left, 400);
  EXPECT_EQ(inner.bottom - inner.top, 400);

  const LONG_PTR style = GetWindowLongPtrA(hwnd(), GWL_STYLE);
  // WS_CAPTION is made of two bits, so the masked value is compared with the whole of it; a test
  // for non-zero would accept a bare border.
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_EQ(style & WS_SYSMENU, WS_SYSMENU);
  EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
  EXPECT_TRUE(IsWindowVisible(hwnd()));
  EXPECT_FALSE(IsIconic(hwnd()));
  EXPECT_FALSE(IsZoomed(hwnd()));
  EXPECT_EQ(TextOf(hwnd()), "Pagewash 2.0");

  RECT outer{};
  GetWindowRect(hwnd(), &outer);
  // The outer size goes in, frame and title bar included, and the whole primary screen, not the
  // work area beside the taskbar.
  const Point expected =
      CentredPosition(outer.right - outer.left, outer.bottom - outer.top,
                      GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(outer.left, expected.left);
  EXPECT_EQ(outer.top, expected.top);
}

TEST_F(WindowTest, ClassGivesDialogBackgroundArrowAndTheApplicationIcon) {
  // A class background may be a system colour's index plus one in place of a brush; the one added
  // keeps colour 0 from reading as no brush.
  EXPECT_EQ(GetClassLongPtrA(hwnd(), GCLP_HBRBACKGROUND),
            static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
  EXPECT_EQ(reinterpret_cast<HCURSOR>(GetClassLongPtrA(hwnd(), GCLP_HCURSOR)),
            LoadCursorA(nullptr, IDC_ARROW));
  // The test program carries the program's resources: icon 1 is the book.
  const HICON big = static_cast<HICON>(
      LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1), IMAGE_ICON,
                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED));
  ASSERT_NE(big, nullptr);
  // LR_SHARED gives one handle for the same resource at the same size, so equal handles prove that
  // the class uses icon 1 at the system's large size.
  EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrA(hwnd(), GCLP_HICON)), big);
  EXPECT_NE(GetClassLongPtrA(hwnd(), GCLP_HICONSM), 0u);
}

TEST_F(WindowTest, GadgetsStandAtTheirRectanglesWithTheirTexts) {
  struct Case {
    const char* why;
    HWND gadget;
    const char* window_class;
    const char* text;
    toolkit::Rect rect;
    // The bits to look at, while `style` holds the value they must have. A bit in the mask alone
    // must be clear: WS_TABSTOP for the label, which Tab has to pass over.
    LONG_PTR style_mask;
    LONG_PTR style;
  };
  const Case cases[] = {
      {"overwrite checkbox", checkbox(), WC_BUTTONA, "Overwrite files", {0, 0, 400, 20},
       BS_TYPEMASK | WS_TABSTOP, BS_AUTOCHECKBOX | WS_TABSTOP},
      {"hint label", label(), WC_STATICA, "Drop html here", {0, 200, 400, 20},
       SS_TYPEMASK | SS_NOPREFIX | WS_TABSTOP, SS_CENTER | SS_NOPREFIX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_NE(c.gadget, nullptr);
    EXPECT_EQ(GetParent(c.gadget), hwnd());
    // Window class names ignore case, so the name the system reports may be spelt differently from
    // the WC_ constant.
    EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, ClassOf(c.gadget).c_str(), -1,
                             c.window_class, -1),
              CSTR_EQUAL)
        << ClassOf(c.gadget);
    EXPECT_EQ(TextOf(c.gadget), c.text);
    const toolkit::Rect rect = RectInParent(c.gadget);
    EXPECT_EQ(rect.left, c.rect.left);
    EXPECT_EQ(rect.top, c.rect.top);
    EXPECT_EQ(rect.width, c.rect.width);
    EXPECT_EQ(rect.height, c.rect.height);
    // A button's type is a number in the low bits, not a set of flags: BS_AUTOCHECKBOX is 3 and
    // BS_CHECKBOX is 2, which share a bit. Masking and comparing the whole value tells them apart.
    EXPECT_EQ(GetWindowLongPtrA(c.gadget, GWL_STYLE) & c.style_mask, c.style);
    EXPECT_TRUE(IsWindowVisible(c.gadget));
    EXPECT_EQ(reinterpret_cast<HGDIOBJ>(SendMessageA(c.gadget, WM_GETFONT, 0, 0)),
              GetStockObject(DEFAULT_GUI_FONT));
  }
}

TEST_F(WindowTest, CheckboxStartsUncheckedAndItsStateIsReadLive) {
  EXPECT_FALSE(toolkit::IsGadgetChecked(checkbox_));
  // BM_SETCHECK changes the box without a click notification, so a state remembered from clicks
  // would be stale here; IsGadgetChecked has to ask the control.
  SendMessageA(checkbox(), BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_TRUE(toolkit::IsGadgetChecked(checkbox_));
  SendMessageA(checkbox(), BM_SETCHECK, BST_UNCHECKED, 0);
  EXPECT_FALSE(toolkit::IsGadgetChecked(checkbox_));
  // A click toggles it, both ways.
  SendMessageA(checkbox(), BM_CLICK, 0, 0);
  EXPECT_TRUE(toolkit::IsGadgetChecked(checkbox_));
  SendMessageA(checkbox(), BM_CLICK, 0, 0);
  EXPECT_FALSE(toolkit::IsGadgetChecked(checkbox_));
  // IsOverwriteChecked passes on whatever handle it has, null included, and relies on null reading
  // as unchecked.
  EXPECT_FALSE(toolkit::IsGadgetChecked(nullptr));
}

TEST_F(WindowTest, TabReachesTheCheckboxAndSpaceTogglesIt) {
  SetFocus(hwnd());
  // Posted and not sent, so that the key passes through the message loop; a sent message would go
  // straight to the window procedure.
  PostMessageA(hwnd(), WM_KEYDOWN, VK_TAB, 1);
  DrainEvents();
  ASSERT_EQ(GetFocus(), checkbox());
  // A button toggles when Space is released, so the key-up message is needed as well as the
  // key-down.
  PostMessageA(checkbox(), WM_KEYDOWN, VK_SPACE, 1);
  PostMessageA(checkbox(), WM_KEYUP, VK_SPACE, 0xC0000001);
  DrainEvents();
  EXPECT_TRUE(toolkit::IsGadgetChecked(checkbox_));
}

TEST_F(WindowTest, TooltipCoversTheCheckboxOnOneLineAlsoWhenInactive) {
  FoundTooltips found{hwnd(), {}};
  // Lists the top-level windows of this thread, where an owned popup such as the tooltip is found.
  // It works because the toolkit was started on the same thread.
  EnumThreadWindows(GetCurrentThreadId(), CollectTooltip, reinterpret_cast<LPARAM>(&found));
  ASSERT_EQ(found.tooltips.size(), 1u);
  const HWND tooltip = found.tooltips.front();

  EXPECT_NE(GetWindowLongPtrA(tooltip, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  const LONG_PTR style = GetWindowLongPtrA(tooltip, GWL_STYLE);
  // Without TTS_ALWAYSTIP a tooltip shows only while its owner is active, and a user dragging
  // files is often in another window.
  EXPECT_NE(style & TTS_ALWAYSTIP, 0);
  EXPECT_NE(style & TTS_NOPREFIX, 0);
  // A maximum width of -1 means that the tip is never wrapped to a width, which keeps it on one
  // line.
  EXPECT_EQ(SendMessageA(tooltip, TTM_GETMAXTIPWIDTH, 0, 0), -1);
  EXPECT_EQ(SendMessageA(tooltip, TTM_GETTOOLCOUNT, 0, 0), 1);

  char text[256] = {};
  TTTOOLINFOA tool{};
  tool.cbSize = sizeof tool;
  // hwnd and uId together name the tool to look up, so the query fails unless the tool was added
  // with the checkbox's handle as its id.
  tool.hwnd = hwnd();
  tool.uId = reinterpret_cast<UINT_PTR>(checkbox());
  // The tooltip copies its text into this buffer. The message carries no buffer size, so the array
  // must be large enough for the text.
  tool.lpszText = text;
  ASSERT_TRUE(SendMessageA(tooltip, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&tool)));
  // TTF_IDISHWND: the tool is the checkbox's whole rectangle, not a part of it.
  EXPECT_EQ(tool.uFlags & (TTF_IDISHWND | TTF_SUBCLASS), UINT{TTF_IDISHWND | TTF_SUBCLASS});
  EXPECT_STREQ(text, "If unchecked, app adds '~' to filename");
}

TEST_F(WindowTest, OnlyTheWindowIsADropTarget) {
  win32::ComPtr<IDropTarget> spare(win32::CreateDropTarget(hwnd()));
  ASSERT_NE(spare.get(), nullptr);
  // A window takes one drop target at a time, so the refusal shows that one is registered and
  // leaves it in place. On a gadget, success shows that there was none.
  EXPECT_EQ(RegisterDragDrop(hwnd(), spare.get()), DRAGDROP_E_ALREADYREGISTERED);
  for (HWND gadget : {checkbox(), label()}) {
    EXPECT_EQ(RegisterDragDrop(gadget, spare.get()), S_OK);
    // Undoes the probe: OLE would otherwise keep the gadget registered and hold its reference to
    // `spare`.
    RevokeDragDrop(gadget);
  }
}

TEST_F(WindowTest, EveryCloseRequestBecomesTheCloseEventAndLeavesTheWindow) {
  struct Case {
    const char* why;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
  };
  const Case cases[] = {
      {"close box", WM_CLOSE, 0, 0},
      {"Close in the window menu", WM_SYSCOMMAND, SC_CLOSE, 0},
      // Alt held: the context bit of the key message.
      {"Alt+F4", WM_SYSKEYDOWN, VK_F4, 0x20000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    PostMessageA(hwnd(), c.message, c.wparam, c.lparam);
    const testing::DrainedEvents events = DrainEvents();
    // Exactly one, even where one message leads to another: by default Alt+F4 becomes SC_CLOSE,
    // and SC_CLOSE becomes WM_CLOSE.
    EXPECT_EQ(events.closes, 1);
    EXPECT_TRUE(events.drop_lists.empty());
    // A close request is only reported. The window goes later, in ReleaseToolkit, and the next
    // case here still posts to it.
    EXPECT_TRUE(IsWindow(hwnd()));
    EXPECT_TRUE(IsWindowVisible(hwnd()));
  }
}

TEST_F(WindowTest, CloseRequestWaitsBehindAQueuedDrop) {
  // A drop already queued when the close request comes is handled first.
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + 2);
  ASSERT_NE(block, nullptr);
  // Once posted, the block belongs to the toolkit, which frees it; freeing it here as well would
  // be a double free.
  PostMessageA(hwnd(), win32::kDropMessage, 0, reinterpret_cast<LPARAM>(block));
  PostMessageA(hwnd(), WM_CLOSE, 0, 0);
  std::vector<toolkit::EventKind> kinds;
  // The empty check comes first because back() needs an element. If the close overtook the drop,
  // the loop would end with kClose alone and the comparison below would fail.
  while (kinds.empty() || kinds.back() != toolkit::EventKind::kClose) {
    const toolkit::EventKind kind = toolkit::WaitForEvent().kind;
    if (kind != toolkit::EventKind::kOther) kinds.push_back(kind);
  }
  EXPECT_EQ(kinds, (std::vector<toolkit::EventKind>{toolkit::EventKind::kWindowDrop,
                                                     toolkit::EventKind::kClose}));
}

TEST_F(WindowTest, ReleaseFreesTheFileListsOfDropsStillQueued) {
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + 2);
  ASSERT_NE(block, nullptr);
  PostMessageA(hwnd(), win32::kDropMessage, 0, reinterpret_cast<LPARAM>(block));
  // Released before anything pumps the queue: destroying the window discards its messages, and
  // with them the last record of the block unless it is collected first.
  toolkit::ReleaseToolkit();
  EXPECT_EQ(GlobalFlags(block), static_cast<UINT>(GMEM_INVALID_HANDLE));
  EXPECT_FALSE(IsWindow(hwnd()));
}

TEST_F(WindowTest, WindowDestroyedFromOutsideEndsTheWait) {
  DestroyWindow(hwnd());
  // RunEventLoop leaves only on kClose, so without this event the program would go on waiting with
  // no window left to close.
  toolkit::EventKind kind = toolkit::EventKind::kOther;
  while (kind == toolkit::EventKind::kOther) kind = toolkit::WaitForEvent().kind;
  EXPECT_EQ(kind, toolkit::EventKind::kClose);
}

TEST_F(WindowTest, KeyboardFocusStartsOnTheCheckbox) {
  EXPECT_EQ(GetFocus(), checkbox());
  // Space toggles it with no Tab first.
  PostMessageW(checkbox(), WM_KEYDOWN, VK_SPACE, 1);
  PostMessageW(checkbox(), WM_KEYUP, VK_SPACE, 0xC0000001);
  DrainEvents();
  EXPECT_TRUE(toolkit::IsGadgetChecked(checkbox_));
  // Focus given back to the window, as on each activation, goes on to it.
  SetFocus(hwnd());
  // SetFocus sends its messages before it returns, so the focus can be read without draining the
  // queue first.
  EXPECT_EQ(GetFocus(), checkbox());
}

// A CF_HDROP block holding one wide path, as a drop copies it.
HGLOBAL FileListBlock(const std::wstring& path) {
  // Two extra characters: one null ends the path and a second ends the list. A path of 16
  // characters takes (16 + 2) * 2 = 36 bytes after the 20-byte header, 56 in all.
  const SIZE_T size = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (block == nullptr) return nullptr;
  auto* files = static_cast<DROPFILES*>(GlobalLock(block));
  // pFiles is an offset in bytes from the start of the block, hence the char pointer in the copy
  // below.
  files->pFiles = sizeof(DROPFILES);
  files->fWide = TRUE;
  // Copies the characters alone; both closing nulls are already there from GMEM_ZEROINIT.
  std::memcpy(reinterpret_cast<char*>(files) + sizeof(DROPFILES), path.c_str(),
              path.size() * sizeof(wchar_t));
  GlobalUnlock(block);
  return block;
}

// GlobalFlags reports GMEM_INVALID_HANDLE for a freed movable block. Ask soon after the release: a
// later allocation could be given the same handle value.
bool IsFreed(HGLOBAL block) { return GlobalFlags(block) == static_cast<UINT>(GMEM_INVALID_HANDLE); }

TEST_F(WindowTest, DropAndCloseTakenByAnotherPumpReachTheWaitInOrder) {
  // Two drops and a close, all taken from the queue and dispatched by a pump
  // that is not the wait, as the window's move loop or its menu would.
  const HGLOBAL first = FileListBlock(L"C:\\web\\first.html");
  const HGLOBAL second = FileListBlock(L"C:\\web\\second.html");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  PostMessageW(hwnd(), win32::kDropMessage, 0, reinterpret_cast<LPARAM>(first));
  PostMessageW(hwnd(), WM_CLOSE, 0, 0);
  PostMessageW(hwnd(), win32::kDropMessage, 0, reinterpret_cast<LPARAM>(second));
  MSG message;
  // The cap ends the loop if messages keep coming, such as a paint request that is raised again
  // after each dispatch.
  for (int taken = 0; taken < 1000 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++taken) {
    DispatchMessageW(&message);
  }
  // Dispatching may only set the drop aside; the block has to live until the wait hands it out and
  // its list is read.
  EXPECT_FALSE(IsFreed(first));

  toolkit::Event event = toolkit::WaitForEvent();
  ASSERT_EQ(event.kind, toolkit::EventKind::kWindowDrop);
  // The list must be read before the next WaitForEvent call, which frees the block. RunEventLoop
  // keeps to the same order.
  EXPECT_EQ(toolkit::ReadDroppedFileList(event), "C:\\web\\first.html");
  EXPECT_EQ(toolkit::WaitForEvent().kind, toolkit::EventKind::kClose);
  EXPECT_TRUE(IsFreed(first));  // released when the next event was taken
  event = toolkit::WaitForEvent();
  ASSERT_EQ(event.kind, toolkit::EventKind::kWindowDrop);
  EXPECT_EQ(toolkit::ReadDroppedFileList(event), "C:\\web\\second.html");
  // No further event is taken after the second drop, so its block is still held and the release
  // has to free it.
  toolkit::ReleaseToolkit();
  EXPECT_TRUE(IsFreed(second));
}

// Here the message has already left the queue, so a release that searched the queue alone would
// leak the block.
TEST_F(WindowTest, ReleaseFreesDropsThatAnotherPumpTook) {
  const HGLOBAL block = FileListBlock(L"C:\\web\\page.html");
  ASSERT_NE(block, nullptr);
  PostMessageW(hwnd(), win32::kDropMessage, 0, reinterpret_cast<LPARAM>(block));
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  toolkit::ReleaseToolkit();
  EXPECT_TRUE(IsFreed(block));
}

// Each drop's block has one owner at a time: a copy would free it twice.
static_assert(!std::is_copy_constructible_v<win32::OwnedGlobal> &&
              !std::is_copy_assignable_v<win32::OwnedGlobal>);

TEST(OwnedGlobalTest, AMoveHandsTheBlockOnAndOnlyItsLastOwnerFreesIt) {
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  const HGLOBAL other = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(block, nullptr);
  ASSERT_NE(other, nullptr);
  {
    win32::OwnedGlobal first(block);
    win32::OwnedGlobal second(std::move(first));
    // The move empties its source, so the destructor of `first` has nothing left to free.
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(second.get(), block);
    {
      win32::OwnedGlobal replaced(other);
      replaced = std::move(second);  // its own block goes, the moved one stays
      EXPECT_TRUE(IsFreed(other));
      EXPECT_FALSE(IsFreed(block));
      EXPECT_EQ(second.get(), nullptr);
    }
    // `replaced` was the last owner and has just gone out of scope; `first` and `second` are empty
    // and free nothing at the end of the outer block.
    EXPECT_TRUE(IsFreed(block));
  }
}

TEST_F(WindowTest, DroppedNamesArriveAsUtf8WhateverTheCodePage) {
  // Greek, CJK, an emoji and a trailing dot: the list holds them unchanged.
  const std::wstring path =
      L"C:\\web\\\x03b1\x03b2 \x65e5\x672c \xd83d\xde00 trail.html.";
  const HGLOBAL block = FileListBlock(path);
  ASSERT_NE(block, nullptr);
  PostMessageW(hwnd(), win32::kDropMessage, 0, reinterpret_cast<LPARAM>(block));
  const testing::DrainedEvents events = DrainEvents();
  ASSERT_EQ(events.drop_lists.size(), 1u);
  // Each character is converted whole: U+03B1 becomes CE B1, and the pair D83D DE00 is the single
  // U+1F600, which becomes the four bytes F0 9F 98 80. Converting the two halves separately would
  // give other bytes.
  EXPECT_EQ(events.drop_lists[0],
            "C:\\web\\\xce\xb1\xce\xb2 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 trail.html.");
}

// The font's cell height in pixels.
int FontHeight(HFONT font) {
  LOGFONTW info{};
  GetObjectW(font, sizeof info, &info);
  // lfHeight is negative when it states a character height, so the sign is dropped and sizes alone
  // are compared.
  return std::abs(info.lfHeight);
}

// The size that `text` takes in the gadget's own font.
SIZE TextExtent(HWND gadget, const std::wstring& text) {
  const HDC dc = GetDC(gadget);
  // A fresh device context holds the system font, so without this the text would be measured in
  // the wrong one. The old font is selected again before the context is given back.
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(gadget, WM_GETFONT, 0, 0)));
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  SelectObject(dc, old);
  ReleaseDC(gadget, dc);
  return extent;
}

TEST_F(WindowTest, LayoutAndFontFollowTheWindowsDpi) {
  const int stock_height = FontHeight(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
  const UINT start_dpi = win32::DpiOf(hwnd());
  ASSERT_EQ(start_dpi, 96u) << "the test's prefix runs at 96 DPI";
  // The list goes down as well as up and ends at 96, so shrinking and the return to the starting
  // size are covered too.
  for (const UINT dpi : {144u, 192u, 120u, 96u}) {
    SCOPED_TRACE(dpi);
    RECT outer{};
    GetWindowRect(hwnd(), &outer);
    // The suggested rectangle is the window's present one, still at the old size, so the toolkit
    // must work out the new size from the DPI. Sending makes the new layout readable as soon as
    // the call returns.
    SendMessageW(hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&outer));
    const int scale = static_cast<int>(dpi);
    RECT inner{};
    GetClientRect(hwnd(), &inner);
    // 400 pixels become 600 at 144 DPI, 800 at 192 and 500 at 120; these divisions leave no
    // remainder.
    EXPECT_EQ(inner.right, 400 * scale / 96);
    EXPECT_EQ(inner.bottom, 400 * scale / 96);
    const toolkit::Rect box = RectInParent(checkbox());
    const toolkit::Rect hint = RectInParent(label());
    EXPECT_EQ((std::vector<int>{box.left, box.top, box.width, box.height}),
              (std::vector<int>{0, 0, 400 * scale / 96, 20 * scale / 96}));
    EXPECT_EQ((std::vector<int>{hint.left, hint.top, hint.width, hint.height}),
              (std::vector<int>{0, 200 * scale / 96, 400 * scale / 96, 20 * scale / 96}));
    for (const HWND gadget : {checkbox(), label()}) {
      const HFONT font = reinterpret_cast<HFONT>(SendMessageW(gadget, WM_GETFONT, 0, 0));
      // MulDiv rounds to the nearest where plain division would cut: a height of 11 at 120 DPI is
      // 13.75 and becomes 14, not 13.
      EXPECT_EQ(FontHeight(font), MulDiv(stock_height, scale, 96));
      if (dpi == 96) {
        // Back at 96 DPI the stock font's own handle must return, not a scaled font of equal
        // height.
        EXPECT_EQ(font, GetStockObject(DEFAULT_GUI_FONT));
      }
    }
    // Nothing clipped: each text fits its band in its font, the caption
    // beside the check box.
    const SIZE hint_text = TextExtent(label(), L"Drop html here");
    EXPECT_LE(hint_text.cy, hint.height);
    EXPECT_LE(hint_text.cx, hint.width);
    const SIZE caption = TextExtent(checkbox(), L"Overwrite files");
    EXPECT_LE(caption.cy, box.height);
    // Keeps 32 pixels free at 96 DPI, 48 at 144, for the check box and the space around it.
    EXPECT_LE(caption.cx + 2 * 16 * scale / 96, box.width);
  }
}

TEST(GadgetTextTest, AnAmpersandIsAPlainCharacter) {
  ASSERT_TRUE(toolkit::InitToolkit());
  toolkit::Window window = toolkit::OpenWindow("Tom & Jerry", kInnerWidth, kInnerHeight);
  ASSERT_NE(window, nullptr);
  const HWND checkbox = reinterpret_cast<HWND>(
      toolkit::CreateCheckbox(window, kCheckboxRect, "Save & go"));
  const HWND label = reinterpret_cast<HWND>(
      toolkit::CreateLabel(window, kLabelRect, "Cut & paste"));
  ASSERT_NE(checkbox, nullptr);
  ASSERT_NE(label, nullptr);
  wchar_t text[64] = {};
  // A button has no style that turns its mnemonics off: the "&" is doubled.
  GetWindowTextW(checkbox, text, 64);
  // This is the stored text; the button draws the pair as a single "&". The label needs no
  // doubling because SS_NOPREFIX turns the marking off.
  EXPECT_STREQ(text, L"Save && go");
  GetWindowTextW(label, text, 64);
  EXPECT_STREQ(text, L"Cut & paste");
  EXPECT_NE(GetWindowLongPtrW(label, GWL_STYLE) & SS_NOPREFIX, 0);
  GetWindowTextW(reinterpret_cast<HWND>(window), text, 64);
  EXPECT_STREQ(text, L"Tom & Jerry");  // a title marks no mnemonic
  toolkit::ReleaseToolkit();
}

TEST(ToolkitLifecycleTest, EveryStepIsSafeAfterAFailedOrRepeatedStart) {
  // Nothing started: release, and gadgets without a window, do nothing.
  toolkit::ReleaseToolkit();
  // Without a successful InitToolkit no window opens. RunMainWindow calls ReleaseToolkit after a
  // failed start as well, so that call has to cope with nothing to release.
  EXPECT_EQ(toolkit::OpenWindow(kWindowTitle, kInnerWidth, kInnerHeight), nullptr);
  EXPECT_EQ(toolkit::CreateLabel(nullptr, kLabelRect, kLabelText), nullptr);
  EXPECT_EQ(toolkit::CreateCheckbox(nullptr, kCheckboxRect, kCheckboxCaption), nullptr);
  toolkit::AttachTooltip(nullptr, nullptr, kCheckboxTooltip);
  toolkit::RegisterFileDrop(nullptr);
  toolkit::ReleaseToolkit();

  // A second start after a release works like the first, and opens one window.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(toolkit::InitToolkit());
    toolkit::Window window = toolkit::OpenWindow(kWindowTitle, kInnerWidth, kInnerHeight);
    EXPECT_NE(window, nullptr);
    // The toolkit holds one window at a time, so a second request is refused while the first is
    // open.
    EXPECT_EQ(toolkit::OpenWindow(kWindowTitle, kInnerWidth, kInnerHeight), nullptr);
    toolkit::ReleaseToolkit();
    toolkit::ReleaseToolkit();
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(window)));
  }
}

TEST(ProgramResourcesTest, ManifestAndVersionInformationTakeEffect) {
  // The test program carries pagewash.rc, so this is what pagewash.exe gets.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  // Also makes sure that comctl32.dll is in use, so that GetModuleHandleA below finds it.
  ASSERT_TRUE(InitCommonControlsEx(&controls));
  // Version 6 is a side-by-side assembly, found through the manifest only.
  // (Wine's DllGetVersion answers 5 for both, so the path is what tells.)
  char comctl32[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameA(GetModuleHandleA("comctl32.dll"), comctl32, sizeof comctl32),
            0u);
  // std::string::find heeds case and Windows paths do not, so the path is lowered before the
  // search.
  CharLowerA(comctl32);
  EXPECT_NE(std::string(comctl32).find("common-controls_6595b64144ccf1df_6.0."),
            std::string::npos)
      << comctl32;
  // With UTF-8 as the process's code page, the "A" calls take and return UTF-8 text.
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));

  char path[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
  // With no version resource the size is 0 and the vector stays empty, which the next check
  // reports.
  std::vector<char> info(GetFileVersionInfoSizeA(path, nullptr));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, static_cast<DWORD>(info.size()), info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // VerQueryValueA hands out pointers into `info`, so the buffer must stay alive and unchanged
  // while they are in use.
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word is the major number and the low word the minor, so this is 2.0, the same as in
  // the window title.
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00020000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  char* product = nullptr;
  // The string table is named by its language and code page in hex; a lookup under another pair
  // would not find these strings.
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\ProductName",
                             reinterpret_cast<void**>(&product), &length));
  EXPECT_STREQ(product, "Pagewash");
  const struct {
    const char* key;
    const char* value;
  } strings[] = {
      {"CompanyName", "The Pagewash authors"},
      {"LegalCopyright", "Copyright (C) 2026 The Pagewash authors"},
  };
  for (const auto& entry : strings) {
    char* value = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(),
                               (std::string("\\StringFileInfo\\040904B0\\") + entry.key).c_str(),
                               reinterpret_cast<void**>(&value), &length))
        << entry.key;
    EXPECT_STREQ(value, entry.value);
  }
}

}  // namespace
}  // namespace pagewash
