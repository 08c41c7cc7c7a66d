#!/usr/bin/python3
"""A file manager for one test, on the test's private session bus: it owns
org.freedesktop.FileManager1 and records every call (ShowItems, ShowFolders,
ShowItemProperties) as a line of JSON in the file named by its argument. It
shows nothing. Once it owns the name it writes "ready" beside that file.

    file_manager.py RECORD
"""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.FileManager1"
record = sys.argv[1]


class FileManager(dbus.service.Object):
    def note(self, method, uris, startup):
        with open(record, "a") as out:
            out.write(json.dumps({"method": method, "uris": [str(u) for u in uris],
                                  "startup": str(startup)}) + "\n")

    @dbus.service.method(IFACE, in_signature="ass")
    def ShowItems(self, uris, startup):
        self.note("ShowItems", uris, startup)

    @dbus.service.method(IFACE, in_signature="ass")
    def ShowFolders(self, uris, startup):
        self.note("ShowFolders", uris, startup)

    @dbus.service.method(IFACE, in_signature="ass")
    def ShowItemProperties(self, uris, startup):
        self.note("ShowItemProperties", uris, startup)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    manager = FileManager(bus, "/org/freedesktop/FileManager1")
    open(os.path.join(os.path.dirname(record), "ready"), "w").close()
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    main()
