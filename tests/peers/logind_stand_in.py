#!/usr/bin/python3
"""A stand-in for logind's inhibitor locks, for tests.

Owns "org.freedesktop.login1" on the bus at DBUS_SYSTEM_BUS_ADDRESS and
answers Manager.Inhibit(what, who, why, mode) as logind does: with a
descriptor whose closing ends the lock. It writes the locks it holds to the
file named by its one argument after every change, one line each:
"<what>\t<who>\t<why>\t<mode>", sorted (an empty file: none held). The file
is replaced whole, so a reader never sees half of it.
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

RECORD = sys.argv[1]
held = {}  # our end of each lock's pipe -> its line


def write_record():
    lines = sorted(held.values())
    temporary = RECORD + ".tmp"
    with open(temporary, "w") as out:
        out.write("".join(line + "\n" for line in lines))
    os.replace(temporary, RECORD)


def released(fd, _condition):
    held.pop(fd, None)
    os.close(fd)
    write_record()
    return False


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss",
                         out_signature="h")
    def Inhibit(self, what, who, why, mode):
        ours, theirs = os.pipe()
        held[ours] = "\t".join((what, who, why, mode))
        GLib.io_add_watch(ours, GLib.IO_HUP | GLib.IO_ERR, released)
        write_record()
        handed = dbus.types.UnixFd(theirs)  # a copy travels; ours goes
        os.close(theirs)
        return handed


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    name = dbus.service.BusName("org.freedesktop.login1", bus)
    Manager(bus, "/org/freedesktop/login1")
    write_record()
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
