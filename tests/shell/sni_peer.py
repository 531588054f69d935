#!/usr/bin/python3
"""A desktop's side of the StatusNotifierItem protocol, on the session bus that DBUS_SESSION_BUS_ADDRESS names.

  sni_peer.py watcher LOG       own org.kde.StatusNotifierWatcher (and act as its host); append one line
                                "registered SERVICE" to LOG per registration; "ready" once the name is owned
  sni_peer.py props SERVICE     print "icon WxH BYTES opaque=N" per icon pixmap, then "tooltip TITLE"
  sni_peer.py activate SERVICE X Y
  sni_peer.py layout SERVICE    print the menu's entries, one "ID TYPE LABEL" line each
  sni_peer.py click SERVICE ID  send the menu entry the "clicked" event
"""
import signal
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>"""

ITEM = ("/StatusNotifierItem", "org.kde.StatusNotifierItem")


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def run_watcher(log_path):
    connection = bus()
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def call(conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            items.append(service)
            with open(log_path, "a") as log:
                log.write("registered %s\n" % service)
            conn.emit_signal(None, path, interface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def prop(conn, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    connection.register_object("/StatusNotifierWatcher", node.interfaces[0], call, prop, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        with open(log_path, "a") as log:
            log.write("ready\n")

    Gio.bus_own_name_on_connection(connection, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   acquired, lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


def call(service, path, interface, method, params, reply_type=None):
    return bus().call_sync(service, path, interface, method, params, reply_type and GLib.VariantType(reply_type),
                           Gio.DBusCallFlags.NONE, 5000, None).unpack()


def get(service, name):
    return call(service, ITEM[0], "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (ITEM[1], name)))[0]


def props(service):
    for width, height, pixels in get(service, "IconPixmap"):
        opaque = sum(1 for i in range(0, len(pixels), 4) if pixels[i] == 255)
        print("icon %dx%d %d opaque=%d" % (width, height, len(pixels), opaque))
    print("tooltip %s" % get(service, "ToolTip")[2])
    print("menu %s" % get(service, "Menu"))


def layout(service):
    menu = get(service, "Menu")
    _, (root, _, children) = call(service, menu, "com.canonical.dbusmenu", "GetLayout",
                                  GLib.Variant("(iias)", (0, -1, [])))
    for entry_id, entry_props, _ in children:
        print("%d %s %s" % (entry_id, entry_props.get("type", "standard"), entry_props.get("label", "")))


def click(service, entry_id):
    menu = get(service, "Menu")
    call(service, menu, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0), 0)))


def main():
    command, target = sys.argv[1], sys.argv[2]
    if command == "watcher":
        run_watcher(target)
    elif command == "props":
        props(target)
    elif command == "activate":
        call(target, ITEM[0], ITEM[1], "Activate", GLib.Variant("(ii)", (int(sys.argv[3]), int(sys.argv[4]))))
    elif command == "layout":
        layout(target)
    elif command == "click":
        click(target, int(sys.argv[3]))


if __name__ == "__main__":
    main()
