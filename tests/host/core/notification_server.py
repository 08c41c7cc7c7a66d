#!/usr/bin/python3
"""A desktop notification service for one test, on the private session bus
that dbus-run-session gives it: it owns org.freedesktop.Notifications, records
every Notify call in notices.jsonl and clicks (ActionInvoked "default", then
NotificationClosed) every notice whose body holds "[click]". Other notices
stay until CloseNotification. It writes the bus address to "address" once it
owns the name.
"""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"
folder = sys.argv[1]


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.last = 0

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.last += 1
        ident = self.last
        record = {"id": ident, "app": str(app), "summary": str(summary), "body": str(body),
                  "actions": [str(a) for a in actions],
                  "hints": {str(k): str(v) for k, v in hints.items()}}
        with open(os.path.join(folder, "notices.jsonl"), "a") as out:
            out.write(json.dumps(record) + "\n")
        if "[click]" in body:
            GLib.idle_add(self.click, ident)
        return ident

    def click(self, ident):
        self.ActionInvoked(ident, "default")
        self.NotificationClosed(ident, 2)
        return False

    @dbus.service.method(IFACE, in_signature="u")
    def CloseNotification(self, ident):
        self.NotificationClosed(ident, 3)

    @dbus.service.method(IFACE, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(IFACE, out_signature="ssss")
    def GetServerInformation(self):
        return ["test", "quorvane", "1", "1.2"]

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, ident, key):
        pass

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, ident, reason):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(IFACE, bus)
    server = Server(bus)
    with open(os.path.join(folder, "address.tmp"), "w") as out:
        out.write(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    os.replace(os.path.join(folder, "address.tmp"), os.path.join(folder, "address"))
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    main()
