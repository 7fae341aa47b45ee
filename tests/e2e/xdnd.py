"""A small XDND drag source: one drag, from enter to finished, against the
top-level window under a point of the screen.

The source offers its data through the XdndSelection and answers every
SelectionRequest whenever it arrives: Wine fetches all offered types already
at XdndEnter, Qt only after XdndDrop.
"""

import select
import time
import urllib.parse
from dataclasses import dataclass, field

from Xlib import X, Xatom
from Xlib.error import XError
from Xlib.ext import xtest
from Xlib.protocol import event

XDND_VERSION = 5


@dataclass
class DragResult:
    status_received: bool = False  # an XdndStatus answered the last position
    accepted: bool = False  # that status accepted the drop
    action: str = ""  # the action that status named ("" for None)
    dropped: bool = False  # XdndDrop was sent (XdndLeave otherwise)
    finished: bool = False  # XdndFinished arrived after the drop
    finished_accepted: bool = False
    finished_action: str = ""
    finished_at: float = 0.0  # time.monotonic() when XdndFinished arrived
    requested: list = field(default_factory=list)  # targets the target fetched


def uri_list(paths):
    """text/uri-list for local paths: file:// URIs, CR LF after each."""
    lines = ["file://" + urllib.parse.quote(str(p), safe="/") for p in paths]
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def file_data(paths, extra_types=False):
    """The data of a file drag; extra_types adds what file managers offer
    besides the list, more than three types in all."""
    data = {"text/uri-list": uri_list(paths)}
    if extra_types:
        text = "\n".join(str(p) for p in paths).encode()
        data.update({"text/x-moz-url": uri_list(paths), "UTF8_STRING": text,
                     "text/plain;charset=utf-8": text, "text/plain": text})
    return data


def text_data(text):
    return {"text/plain": text.encode(), "UTF8_STRING": text.encode()}


def _atom(d, name):
    return d.intern_atom(name)


def _name(d, atom):
    return d.get_atom_name(atom) if atom else ""


def _next_event(d, deadline):
    while not d.pending_events():
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return None
        select.select([d], [], [], remaining)
    return d.next_event()


def _server_time(d, win):
    """A real server timestamp: the selection must be owned from a time
    not later than the one the target converts it at."""
    win.change_property(_atom(d, "_PAGEWASH_TIME"), Xatom.STRING, 8, b"",
                        mode=X.PropModeAppend)
    deadline = time.monotonic() + 60
    while True:
        ev = _next_event(d, deadline)
        if ev is None:
            raise RuntimeError("no PropertyNotify for the timestamp")
        if ev.type == X.PropertyNotify and ev.window.id == win.id:
            return ev.time


def move_pointer(d, x, y):
    xtest.fake_input(d, X.MotionNotify, x=x, y=y)
    d.sync()


def find_target(d, x, y):
    """The XdndAware top-level window under root point x, y, with the
    window its messages go to (an XdndProxy, if it names one) and the
    protocol version; (None, None, 0) when there is none."""
    root = d.screen().root
    aware = _atom(d, "XdndAware")
    proxy_atom = _atom(d, "XdndProxy")
    win = root
    while True:
        child = win.translate_coords(root, x, y).child
        if not child:
            return None, None, 0
        win = child
        prop = win.get_full_property(aware, Xatom.ATOM)
        if prop is not None and len(prop.value):
            proxy = win.get_full_property(proxy_atom, Xatom.WINDOW)
            to = d.create_resource_object("window", proxy.value[0]) if proxy else win
            return win, to, min(XDND_VERSION, int(prop.value[0]))


def _send(d, to, target, type_name, data, source):
    ev = event.ClientMessage(window=target, client_type=_atom(d, type_name),
                             data=(32, [source.id] + list(data)))
    to.send_event(ev, event_mask=0)
    d.flush()


# The most a property change may carry in one request: python3-xlib knows
# no BIG-REQUESTS, so a request holds at most 65535 four-byte units. Larger
# data goes in pieces (INCR), as ICCCM describes.
INCR_CHUNK = 64 * 1024


@dataclass
class _IncrTransfer:
    requestor: object
    prop: int
    target: int
    rest: bytes


def _answer_selection_request(d, ev, data, result, transfers):
    """Hands one offered type to a requestor, as ICCCM asks of an owner;
    data over INCR_CHUNK starts an INCR transfer, continued by
    _continue_incr."""
    target = _name(d, ev.target)
    prop = ev.property or ev.target
    try:
        if target in data:
            content = data[target]
            if len(content) > INCR_CHUNK:
                # The requestor deletes the INCR property to ask for each
                # piece; its property changes are needed for that.
                ev.requestor.change_attributes(event_mask=X.PropertyChangeMask)
                ev.requestor.change_property(prop, _atom(d, "INCR"), 32, [len(content)])
                transfers[(ev.requestor.id, prop)] = _IncrTransfer(
                    ev.requestor, prop, ev.target, content)
            else:
                ev.requestor.change_property(prop, ev.target, 8, content)
            result.requested.append(target)
        elif target == "TARGETS":
            atoms = [_atom(d, "TARGETS")] + [_atom(d, t) for t in data]
            ev.requestor.change_property(prop, Xatom.ATOM, 32, atoms)
        else:
            prop = X.NONE
        notify = event.SelectionNotify(time=ev.time, requestor=ev.requestor,
                                       selection=ev.selection, target=ev.target,
                                       property=prop)
        ev.requestor.send_event(notify, event_mask=0)
        d.flush()
    except XError:
        pass  # the requestor went away; it has no answer to wait for then


def _continue_incr(d, ev, transfers):
    """The next piece of an INCR transfer once the requestor has deleted the
    last one; an empty piece ends the transfer."""
    if ev.state != X.PropertyDelete:
        return
    transfer = transfers.get((ev.window.id, ev.atom))
    if transfer is None:
        return
    piece, transfer.rest = transfer.rest[:INCR_CHUNK], transfer.rest[INCR_CHUNK:]
    try:
        transfer.requestor.change_property(transfer.prop, transfer.target, 8, piece)
        d.flush()
    except XError:
        piece = b""  # the requestor went away
    if not piece:
        del transfers[(ev.window.id, ev.atom)]


def _wait_message(d, source, data, names, timeout, result, transfers):
    """The next of the named XDND messages to the source, serving selection
    requests and INCR transfers meanwhile; None after timeout seconds."""
    deadline = time.monotonic() + timeout
    wanted = {_atom(d, n): n for n in names}
    while True:
        ev = _next_event(d, deadline)
        if ev is None:
            return None
        if ev.type == X.SelectionRequest:
            _answer_selection_request(d, ev, data, result, transfers)
        elif ev.type == X.PropertyNotify and ev.window.id != source.id:
            _continue_incr(d, ev, transfers)
        elif ev.type == X.ClientMessage and ev.window.id == source.id \
                and ev.client_type in wanted:
            return ev


def drag(d, x, y, data, actions=("XdndActionCopy",), drop=True,
         status_timeout=60.0, finish_timeout=300.0, points=(), on_drop=None):
    """One drag of data (type name -> bytes) to root point x, y: enter,
    a position at each of points and then at x, y, and a drop when the last
    status accepted it and drop is set, a leave otherwise. actions[0] is the
    action asked for in every position; all of them form XdndActionList.
    on_drop is called right after XdndDrop is sent."""
    result = DragResult()
    transfers = {}  # (requestor window id, property) -> _IncrTransfer
    root = d.screen().root
    source = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent,
                                X.InputOnly, X.CopyFromParent,
                                event_mask=X.PropertyChangeMask)
    selection = _atom(d, "XdndSelection")
    try:
        stamp = _server_time(d, source)
        source.set_selection_owner(selection, stamp)
        if d.get_selection_owner(selection).id != source.id:
            raise RuntimeError("could not own XdndSelection")
        types = [_atom(d, t) for t in data]
        source.change_property(_atom(d, "XdndTypeList"), Xatom.ATOM, 32, types)
        source.change_property(_atom(d, "XdndActionList"), Xatom.ATOM, 32,
                               [_atom(d, a) for a in actions])

        move_pointer(d, x, y)
        target, to, version = find_target(d, x, y)
        if target is None:
            raise RuntimeError(f"no XdndAware window at {x},{y}")
        more = 1 if len(types) > 3 else 0
        _send(d, to, target, "XdndEnter",
              [(version << 24) | more] + (types[:3] + [0, 0, 0])[:3], source)

        action = _atom(d, actions[0])
        for px, py in list(points) + [(x, y)]:
            move_pointer(d, px, py)
            _send(d, to, target, "XdndPosition",
                  [0, (px << 16) | py, stamp, action], source)
            status = _wait_message(d, source, data, ["XdndStatus"],
                                   status_timeout, result, transfers)
            result.status_received = status is not None
            flags = status.data[1][1] if status else 0
            result.accepted = bool(flags & 1)
            result.action = _name(d, status.data[1][4]) if status else ""
            if not result.status_received:
                break

        if drop and result.accepted:
            result.dropped = True
            _send(d, to, target, "XdndDrop", [0, stamp, 0, 0], source)
            if on_drop is not None:
                on_drop()
            done = _wait_message(d, source, data, ["XdndFinished"],
                                 finish_timeout, result, transfers)
            if done is not None:
                result.finished = True
                result.finished_at = time.monotonic()
                result.finished_accepted = bool(done.data[1][1] & 1)
                result.finished_action = _name(d, done.data[1][2])
        else:
            _send(d, to, target, "XdndLeave", [0, 0, 0, 0], source)
        return result
    finally:
        source.destroy()  # gives up the selection too
        d.sync()
