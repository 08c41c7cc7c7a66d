#!/usr/bin/python3
"""A stand-in for the desktop's settings portal, for tests.

Owns "org.freedesktop.portal.Desktop" on the session bus and answers
Settings.Read("org.freedesktop.appearance", "color-scheme") with the number
in the file named by its first argument, read afresh on every call, wrapped
in two variants as older portals do when the second argument is "nested", in
one otherwise. Any other setting gets the portal's "not found" error. It
writes "ready" to the file named by its last argument once it owns its name.
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

VALUE_FILE = sys.argv[1]
NESTED = sys.argv[2] == "nested"
READY_FILE = sys.argv[3]


class NotFound(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.portal.Error.NotFound"


class Settings(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Settings", in_signature="ss",
                         out_signature="v")
    def Read(self, namespace, key):
        if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
            raise NotFound("no such setting")
        with open(VALUE_FILE) as value_in:
            value = dbus.UInt32(int(value_in.read().strip()))
        return dbus.UInt32(value, variant_level=2 if NESTED else 1)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    Settings(bus, "/org/freedesktop/portal/desktop")
    with open(READY_FILE, "w") as ready:
        ready.write("ready\n")
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
