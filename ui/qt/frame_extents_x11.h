#pragma once

#include <QMargins>

namespace pagewash::toolkit::qt {

// The frame that the window manager will put around the X window `window`,
// which is created but not mapped yet, in X pixels. Asked with the
// _NET_REQUEST_FRAME_EXTENTS message of the EWMH; empty margins when no
// window manager runs, it does not offer that message, or it does not answer.
QMargins FrameExtentsBeforeMapping(unsigned long window);

}  // namespace pagewash::toolkit::qt
