/*
 * Runs the program's one window from start-up to exit. RunMainWindow fills g_main_window, and
 * RunEventLoop then turns drops into conversions until a close event. IsOverwriteChecked is called
 * back during a conversion, so the handles must stay in the global until the loop ends.
 */
#include "ui/main_window.h"

#include "ui/drop_intake.h"
#include "ui/window_layout.h"

namespace pagewash {
namespace {

// The overwrite query takes no arguments, so the window it reads lives here.
MainWindow g_main_window{};

void RunEventLoop() {
  for (;;) {
    const toolkit::Event event = toolkit::WaitForEvent();
    if (event.kind == toolkit::EventKind::kClose) return;
    if (event.kind == toolkit::EventKind::kWindowDrop) {
      // Taken as a string before the next wait, since the event's data may be freed there.
      const DroppedFileList list = toolkit::ReadDroppedFileList(event);
      ProcessDroppedFiles(list, IsOverwriteChecked);
    }
  }
}

}  // namespace

bool IsOverwriteChecked() {
  return toolkit::IsGadgetChecked(g_main_window.checkbox);
}

int RunMainWindow() {
  g_main_window = MainWindow{};
  if (toolkit::InitToolkit()) {
    g_main_window.window =
        toolkit::OpenWindow(kWindowTitle, kInnerWidth, kInnerHeight);
    if (g_main_window.window != nullptr) {
      g_main_window.label =
          toolkit::CreateLabel(g_main_window.window, kLabelRect, kLabelText);
      g_main_window.checkbox = toolkit::CreateCheckbox(
          g_main_window.window, kCheckboxRect, kCheckboxCaption);
      toolkit::AttachTooltip(g_main_window.window, g_main_window.checkbox,
                             kCheckboxTooltip);
      toolkit::RegisterFileDrop(g_main_window.window);
      RunEventLoop();
    }
  }
  // Reached after a failed start too, so whatever was set up is released.
  toolkit::ReleaseToolkit();
  g_main_window = MainWindow{};
  return 0;
}

}  // namespace pagewash
