/*
 * Asks the window manager, over a short-lived X connection of its own, how wide a window's frame
 * will be. FrameExtentsBeforeMapping finds the root window, checks there that the request is
 * supported, subscribes to property changes, sends the request and waits before it reads the
 * answer. The subscription has to come before the request, or a quick answer could go unnoticed
 * and the whole time limit be waited out.
 */
#include "ui/qt/frame_extents_x11.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pagewash::toolkit::qt {
namespace {

// xcb_connect returns an object even when connecting fails, so the error path needs this call too.
struct ConnectionCloser {
  void operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
  }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// xcb allocates replies and events with malloc and leaves it to the caller to free them.
struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// A WM that claims the message but never answers costs no more than this,
// once, before the window is shown.
constexpr std::chrono::milliseconds kAnswerLimit{1000};

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)),
                      name),
      nullptr));
  // The 0 for only_if_exists makes the server create an unknown name, so XCB_ATOM_NONE means a
  // failed request, not a missing window manager.
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

bool RootSupports(xcb_connection_t* connection, xcb_window_t root,
                  xcb_atom_t atom) {
  const xcb_atom_t supported = InternAtom(connection, "_NET_SUPPORTED");
  const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0,
                       UINT32_MAX / 4),
      nullptr));
  // A property that does not exist still yields a reply, with format 0.
  if (!reply || reply->format != 32) return false;
  const auto* atoms =
      static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes: 40 bytes are 10 atoms.
  const auto* end = atoms + xcb_get_property_value_length(reply.get()) / 4;
  return std::find(atoms, end, atom) != end;
}

// _NET_FRAME_EXTENTS holds left, right, top, bottom.
bool ReadExtents(xcb_connection_t* connection, xcb_window_t window,
                 xcb_atom_t extents_atom, QMargins* extents) {
  const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, extents_atom, XCB_ATOM_CARDINAL,
                       0, 4),
      nullptr));
  if (!reply || reply->format != 32 ||
      xcb_get_property_value_length(reply.get()) != 16) {
    return false;
  }
  // QMargins takes left, top, right, bottom, so the middle values change places: 1, 2, 30, 4
  // becomes QMargins(1, 30, 2, 4).
  const auto* value =
      static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  *extents = QMargins(static_cast<int>(value[0]), static_cast<int>(value[2]),
                      static_cast<int>(value[1]), static_cast<int>(value[3]));
  return true;
}

bool IsExtentsNotify(const xcb_generic_event_t& event, xcb_window_t window,
                     xcb_atom_t extents_atom) {
  // The top bit marks events sent by another client; masked off, 0x9c and 0x1c both count as a
  // property notification.
  if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
  const auto& notify =
      reinterpret_cast<const xcb_property_notify_event_t&>(event);
  return notify.window == window && notify.atom == extents_atom;
}

// Waits for the WM to set the property, on our connection only: Qt's
// connection and its event reader are not disturbed.
bool AwaitExtentsNotify(xcb_connection_t* connection, xcb_window_t window,
                        xcb_atom_t extents_atom) {
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  for (;;) {
    // Emptied before sleeping: xcb may have read events into its own queue while fetching replies,
    // and poll would not see those.
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection)) {
      const Reply<xcb_generic_event_t> event(raw);
      if (IsExtentsNotify(*event, window, extents_atom)) return true;
    }
    if (xcb_connection_has_error(connection)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
    // The result is not needed: after a time-out, a signal or an unrelated event, the loop looks
    // again and counts what is left to the fixed deadline.
    poll(&descriptor, 1, static_cast<int>(left.count()));
  }
}

}  // namespace

QMargins FrameExtentsBeforeMapping(unsigned long window_id) {
  Connection connection(xcb_connect(nullptr, nullptr));
  if (!connection || xcb_connection_has_error(connection.get())) return {};
  xcb_connection_t* c = connection.get();
  const auto window = static_cast<xcb_window_t>(window_id);

  // Also shows that the window exists on this server.
  const Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry) return {};
  const xcb_window_t root = geometry->root;

  const xcb_atom_t request = InternAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
  const xcb_atom_t extents_atom = InternAtom(c, "_NET_FRAME_EXTENTS");
  if (request == XCB_ATOM_NONE || extents_atom == XCB_ATOM_NONE ||
      !RootSupports(c, root, request)) {
    return {};
  }

  // Each client has its own event mask on a window; this one adds ours.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);

  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = request;
  // Sent to the root with the substructure masks, which is how a window manager receives client
  // messages.
  xcb_send_event(c, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  // Requests are buffered; unflushed, this one could stay here while the wait runs out.
  xcb_flush(c);

  QMargins extents;
  AwaitExtentsNotify(c, window, extents_atom);
  // Read also without a notification: the WM may have set it earlier.
  if (!ReadExtents(c, window, extents_atom, &extents)) return {};
  return extents;
}

}  // namespace pagewash::toolkit::qt
