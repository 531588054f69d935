#!/usr/bin/python3
"""A stand-in for the desktop's notification server on the session bus (org.freedesktop.Notifications).

Every Notify call is appended to the log file as one JSON line (id, app, replaces, summary, body, actions,
hints). A test makes the server act as a user would with
    dbus-send --session --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
        org.tavlotest.Control.Invoke uint32:<id> string:<action>
which emits ActionInvoked and then NotificationClosed, as real servers do when an action is chosen.
Prints "ready" once the name is owned.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, PATH)
        self.log_path = log_path
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces) if replaces else self.next_id
        if not replaces:
            self.next_id += 1
        entry = {"id": nid, "app": str(app), "replaces": int(replaces), "summary": str(summary),
                 "body": str(body), "actions": [str(a) for a in actions],
                 "hints": {str(k): str(v) for k, v in hints.items() if isinstance(v, (dbus.String, str))}}
        with open(self.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("tavlotest", "tavlo", "1", "1.2")

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.method("org.tavlotest.Control", in_signature="us", out_signature="")
    def Invoke(self, nid, action):
        self.ActionInvoked(nid, action)
        self.NotificationClosed(nid, 2)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, sys.argv[1])
    name = dbus.service.BusName(NAME, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del server, name


if __name__ == "__main__":
    main()
