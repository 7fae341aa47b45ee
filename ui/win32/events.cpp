// The wait for the next event and the file list that a drop event carries.

#include <windows.h>
#include <shellapi.h>

#include <new>
#include <string>
#include <vector>

#include "ui/drop_intake.h"
#include "ui/win32/drop_target.h"
#include "ui/win32/toolkit_win32.h"

namespace pagewash::win32 {
namespace {

void FreeLastDrop() {
  ToolkitState& state = State();
  if (state.last_drop != nullptr) GlobalFree(state.last_drop);
  state.last_drop = nullptr;
}

}  // namespace

void ReleaseQueuedEvents() {
  FreeLastDrop();
  static_assert(kDropMessage < kCloseMessage, "one range takes both");
  MSG message;
  while (PeekMessageA(&message, nullptr, kDropMessage, kCloseMessage, PM_REMOVE)) {
    if (message.message == kDropMessage) GlobalFree(reinterpret_cast<HGLOBAL>(message.lParam));
  }
}

}  // namespace pagewash::win32

namespace pagewash::toolkit {

using namespace pagewash::win32;

Event WaitForEvent() {
  FreeLastDrop();
  ToolkitState& state = State();
  MSG message;
  // GetMessage blocks without a time-out. WM_QUIT (0) and an error (-1) end
  // the loop, so that it can never spin on a broken queue.
  const BOOL got = GetMessageA(&message, nullptr, 0, 0);
  if (got == 0 || got == -1) return Event{EventKind::kClose, nullptr};
  if (message.message == kDropMessage) {
    state.last_drop = reinterpret_cast<HGLOBAL>(message.lParam);
    // A look at the queue, taking nothing from it, lets the platform finish
    // its side of the drag before the batch starts: Wine only sends the drag
    // source its answer from the program's next call into the queue.
    MSG ignored;
    PeekMessageA(&ignored, nullptr, 0, 0, PM_NOREMOVE);
    return Event{EventKind::kWindowDrop, state.last_drop};
  }
  if (message.message == kCloseMessage) return Event{EventKind::kClose, nullptr};
  // IsDialogMessage gives the plain window Tab between its gadgets.
  if (state.window == nullptr || !IsDialogMessageA(state.window, &message)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return Event{EventKind::kOther, nullptr};
}

std::string ReadDroppedFileList(const Event& event) {
  const HGLOBAL block = static_cast<HGLOBAL>(event.drop_data);
  if (event.kind != EventKind::kWindowDrop || block == nullptr) return {};
  GlobalLockScope lock(block);
  if (lock.get() == nullptr) return {};
  // DragQueryFileA takes the block's handle and locks it once more itself.
  const HDROP drop = static_cast<HDROP>(block);
  try {
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    std::vector<std::string> paths;
    paths.reserve(count);
    for (UINT index = 0; index < count; ++index) {
      const UINT length = DragQueryFileA(drop, index, nullptr, 0);
      std::string path(length + 1, '\0');
      const UINT copied = DragQueryFileA(drop, index, path.data(), length + 1);
      path.resize(copied < length ? copied : length);
      paths.push_back(std::move(path));
    }
    return JoinDroppedPaths(paths);
  } catch (const std::bad_alloc&) {
    // No memory for the list: the drop converts nothing.
    return {};
  }
}

}  // namespace pagewash::toolkit
