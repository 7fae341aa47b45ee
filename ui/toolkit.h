#pragma once

// The small GUI toolkit the front end is written against: plain functions with
// one realisation per platform (ui/win32 on Windows, ui/qt on Linux). Only one
// window exists; the toolkit keeps the state of the last event taken.

#include <string>

namespace pagewash::toolkit {

struct NativeWindow;  // opaque: each realisation casts its own handle type
struct NativeGadget;
using Window = NativeWindow*;
using Gadget = NativeGadget*;

struct Rect {
  int left;
  int top;
  int width;
  int height;
};

enum class EventKind { kOther, kWindowDrop, kClose };

struct Event {
  EventKind kind;
  // For kWindowDrop: the toolkit's private copy of the dropped file list,
  // owned by the toolkit and released when the next event is taken.
  void* drop_data;
};

// Readies the toolkit, its themed controls and drag and drop on this thread.
// Returns false when it cannot; ReleaseToolkit is still called afterwards.
bool InitToolkit();

// Opens the window with the given inner size: created hidden, centred on the
// primary screen by CentredPosition, then shown and activated. Fixed size,
// title bar with close box and window menu, no minimise or maximise box.
// Returns nullptr when the window cannot be created.
Window OpenWindow(const char* title, int inner_width, int inner_height);

// Static one-line text centred in its band, drawn as plain text.
Gadget CreateLabel(Window window, Rect rect, const char* text);

// Two-state checkbox, unchecked, caption drawn as plain text.
Gadget CreateCheckbox(Window window, Rect rect, const char* caption);

// Tooltip over the whole of the gadget's rectangle, one line, plain text,
// shown also while the window is inactive.
void AttachTooltip(Window window, Gadget gadget, const char* text);

// Makes the window (not its gadgets) a file-drop target: file lists only,
// copy the only effect. Failure is silent: the window then takes no drops.
void RegisterFileDrop(Window window);

// Blocks without a time-out until the next event. Releases the drop data of
// the previous event first. Every close request of the window comes back as
// kClose and does not destroy the window.
Event WaitForEvent();

// The DroppedFileList of a kWindowDrop event: its paths in drop order joined
// by single line feeds. Empty when the event carries no list.
std::string ReadDroppedFileList(const Event& event);

// True when the checkbox is checked now; false when unchecked or null.
bool IsGadgetChecked(Gadget gadget);

// Destroys the tooltip and the window (withdrawing its drop registration),
// frees queued events and ends drag and drop. Safe after a failed start.
void ReleaseToolkit();

}  // namespace pagewash::toolkit
