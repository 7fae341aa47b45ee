// The wait for the next event and the file list that a drop event carries.

#include <windows.h>
#include <shellapi.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/text/utf16.h"
#include "ui/drop_intake.h"
#include "ui/win32/drop_target.h"
#include "ui/win32/toolkit_win32.h"

namespace pagewash::win32 {
namespace {

void FreeLastDrop() { State().last_drop.Reset(nullptr); }

// The event for a message taken from the queue or kept; a drop's file list
// is held until the next wait.
toolkit::Event EventFor(UINT message, OwnedGlobal drop) {
  if (message == kDropMessage) {
    State().last_drop = std::move(drop);
    return toolkit::Event{toolkit::EventKind::kWindowDrop, State().last_drop.get()};
  }
  return toolkit::Event{toolkit::EventKind::kClose, nullptr};
}

}  // namespace

void ReleaseQueuedEvents() {
  FreeLastDrop();
  ToolkitState& state = State();
  state.pending.clear();
  MSG message;
  while (PeekMessageW(&message, nullptr, kDropMessage, kDropMessage, PM_REMOVE)) {
    OwnedGlobal unread(reinterpret_cast<HGLOBAL>(message.lParam));
  }
}

}  // namespace pagewash::win32

namespace pagewash::toolkit {

using namespace pagewash::win32;

Event WaitForEvent() {
  FreeLastDrop();
  ToolkitState& state = State();
  // Close requests, and drops that another pump handed to the window, came
  // out of the queue before anything still in it.
  if (!state.pending.empty()) {
    PendingEvent event = std::move(state.pending.front());
    state.pending.pop_front();
    return EventFor(event.message, std::move(event.drop));
  }
  MSG message;
  // GetMessage blocks without a time-out. WM_QUIT (0) and an error (-1) end
  // the loop, so that it can never spin on a broken queue.
  const BOOL got = GetMessageW(&message, nullptr, 0, 0);
  if (got == 0 || got == -1) return Event{EventKind::kClose, nullptr};
  if (message.message == kDropMessage) {
    // A look at the queue, taking nothing from it, lets the platform finish
    // its side of the drag before the batch starts: Wine only sends the drag
    // source its answer from the program's next call into the queue.
    MSG ignored;
    PeekMessageW(&ignored, nullptr, 0, 0, PM_NOREMOVE);
    return EventFor(message.message, OwnedGlobal(reinterpret_cast<HGLOBAL>(message.lParam)));
  }
  // IsDialogMessage gives the plain window Tab between its gadgets.
  if (state.window == nullptr || !IsDialogMessageW(state.window, &message)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return Event{EventKind::kOther, nullptr};
}

std::string ReadDroppedFileList(const Event& event) {
  const HGLOBAL block = static_cast<HGLOBAL>(event.drop_data);
  if (event.kind != EventKind::kWindowDrop || block == nullptr) return {};
  GlobalLockScope lock(block);
  if (lock.get() == nullptr) return {};
  // DragQueryFileW takes the block's handle and locks it once more itself.
  // The wide form gives each name as the file system has it, whatever the
  // 8-bit code page; the list carries it as UTF-8.
  const HDROP drop = static_cast<HDROP>(block);
  try {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    std::vector<std::string> paths;
    paths.reserve(count);
    std::wstring path;
    for (UINT index = 0; index < count; ++index) {
      const UINT length = DragQueryFileW(drop, index, nullptr, 0);
      path.assign(length + 1, L'\0');
      const UINT copied = DragQueryFileW(drop, index, path.data(), length + 1);
      path.resize(copied < length ? copied : length);
      paths.push_back(Utf8FromUtf16(std::u16string_view(
          reinterpret_cast<const char16_t*>(path.data()), path.size())));
    }
    return JoinDroppedPaths(paths);
  } catch (const std::bad_alloc&) {
    // No memory for the list: the drop converts nothing.
    return {};
  }
}

}  // namespace pagewash::toolkit
