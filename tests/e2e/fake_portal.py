#!/usr/bin/python3
"""A stand-in for the desktop's settings portal, for the colour-scheme tests.

Run with the system Python (it needs PyGObject) and DBUS_SESSION_BUS_ADDRESS set
to a private bus. It owns org.freedesktop.portal.Desktop, answers
org.freedesktop.appearance color-scheme with the value given as its argument,
prints "ready", and then for each line "N" on standard input changes the value to
N and sends SettingChanged. With --read-only it has only the older Read method.
"""

import os
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"

METHOD = """<method name="{}"><arg type="s" direction="in"/><arg type="s" direction="in"/>
  <arg type="v" direction="out"/></method>"""
XML = """<node><interface name="{}">{}
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>"""


def main():
    read_only = "--read-only" in sys.argv
    value = int([a for a in sys.argv[1:] if not a.startswith("--")][0])
    methods = METHOD.format("Read") + ("" if read_only else METHOD.format("ReadOne"))
    info = Gio.DBusNodeInfo.new_for_xml(XML.format(INTERFACE, methods)).interfaces[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        os.environ["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    state = {"value": value}

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        namespace, key = parameters.unpack()
        if (namespace, key) != (NAMESPACE, KEY):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                         "Requested setting not found")
            return
        number = GLib.Variant("u", state["value"])
        # Read answers the value wrapped in one more variant than ReadOne.
        answer = number if method == "ReadOne" else GLib.Variant("v", number)
        invocation.return_value(GLib.Variant("(v)", (answer,)))

    bus.register_object(PATH, info, on_call, None, None)
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (NAME, 4)),
                          GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if owned.unpack()[0] != 1:
        sys.exit("the portal name is taken")
    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        state["value"] = int(line)
        bus.emit_signal(None, PATH, INTERFACE, "SettingChanged",
                        GLib.Variant("(ssv)", (NAMESPACE, KEY, GLib.Variant("u", state["value"]))))
        bus.flush_sync(None)
        print("changed", flush=True)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
