#!/usr/bin/env python3
"""Asks a top-level window to close, as a window manager's close button does:
a WM_DELETE_WINDOW message to every window on $DISPLAY whose title is the
first argument. Prints how many windows were asked; exit 1 when none."""

import sys

from Xlib import X, display, protocol


def windows(d, root):
    for child in root.query_tree().children:
        yield child
        yield from windows(d, child)


def main():
    title = sys.argv[1]
    d = display.Display()
    root = d.screen().root
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    utf8 = d.intern_atom("UTF8_STRING")
    net_name = d.intern_atom("_NET_WM_NAME")
    asked = 0
    for w in windows(d, root):
        name = w.get_full_property(net_name, utf8)
        text = name.value.decode("utf-8", "replace") if name else (w.get_wm_name() or "")
        if isinstance(text, bytes):
            text = text.decode("latin-1")
        if text != title:
            continue
        if delete not in (w.get_wm_protocols() or []):
            continue
        event = protocol.event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=X.NoEventMask)
        asked += 1
    d.flush()
    d.close()
    print(asked)
    return 0 if asked else 1


if __name__ == "__main__":
    sys.exit(main())
