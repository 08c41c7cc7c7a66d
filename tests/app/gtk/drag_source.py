#!/usr/bin/env python3
"""A small GTK 3 window whose label drags the file named on the command line
as a URI list, the way a file manager offers a file.

    drag_source.py PATH
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, Gtk  # noqa: E402


def main():
    path = sys.argv[1]
    window = Gtk.Window(title="Drag source")
    window.set_default_size(240, 120)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_add_uri_targets()
    box.connect("drag-data-get",
                lambda _w, _c, data, _i, _t: data.set_uris([Gio.File.new_for_path(path).get_uri()]))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
