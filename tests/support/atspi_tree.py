#!/usr/bin/python3
"""Reads the accessible tree of the applications on the AT-SPI bus.

An independent client of the accessibility bus, as a screen reader or a UI
automation tool is one. It finds the bus through org.a11y.Bus on the session
bus of its environment and prints one JSON object:

  {"nodes": [{"app": ..., "path": [indexes], "role": ..., "name": ...,
              "description": ..., "states": [...], "actions": [...]}, ...]}

Nodes are listed depth first; `path` is the chain of child indexes below the
application. With --press NAME it first performs the press action (or else
the first action) of the first node named NAME that has actions, and fails
when there is none.
"""
import argparse
import ctypes
import json
import sys

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
ACTION = "org.a11y.atspi.Action"
PROPS = "org.freedesktop.DBus.Properties"
ROOT = "/org/a11y/atspi/accessible/root"
NULL_PATH = "/org/a11y/atspi/null"

# AT-SPI state bits (atspi-constants.h) worth reporting.
STATES = {
    1: "active", 4: "checked", 8: "enabled", 11: "focusable", 12: "focused",
    16: "modal", 22: "selectable", 23: "selected", 24: "sensitive", 25: "showing",
    30: "visible",
}
MAX_NODES = 5000


def role_namer():
    """AT-SPI's own name of a role number ("push button", "label"...), as
    libatspi gives it to screen readers; the toolkit's name without it."""
    try:
        lib = ctypes.CDLL("libatspi.so.0")
    except OSError:
        return None
    lib.atspi_role_get_name.restype = ctypes.c_char_p
    lib.atspi_role_get_name.argtypes = [ctypes.c_int]
    return lambda role: (lib.atspi_role_get_name(role) or b"").decode()


ROLE_NAME = role_namer()


def a11y_bus():
    session = dbus.SessionBus()
    launcher = session.get_object("org.a11y.Bus", "/org/a11y/bus")
    address = dbus.Interface(launcher, "org.a11y.Bus").GetAddress()
    return dbus.bus.BusConnection(str(address))


def call(bus, name, path, interface, method, *args):
    return getattr(dbus.Interface(bus.get_object(name, path, introspect=False), interface), method)(
        *args, timeout=10)


def prop(bus, name, path, interface, key):
    return call(bus, name, path, PROPS, "Get", interface, key)


def states(bus, name, path):
    words = call(bus, name, path, ACCESSIBLE, "GetState")
    bits = sum(int(w) << (32 * i) for i, w in enumerate(words))
    return [label for bit, label in sorted(STATES.items()) if bits & (1 << bit)]


def actions(bus, name, path):
    try:
        count = int(prop(bus, name, path, ACTION, "NActions"))
        return [str(call(bus, name, path, ACTION, "GetName", i)) for i in range(count)]
    except dbus.DBusException:
        return []


def role_name(bus, name, path):
    if ROLE_NAME is not None:
        known = ROLE_NAME(int(call(bus, name, path, ACCESSIBLE, "GetRole")))
        if known:
            return known
    return str(call(bus, name, path, ACCESSIBLE, "GetRoleName"))


def walk(bus, app_name, name, path, index_path, out):
    if len(out) >= MAX_NODES:
        return
    node = {
        "app": app_name,
        "bus_name": str(name),
        "object": str(path),
        "path": index_path,
        "role": role_name(bus, name, path),
        "name": str(prop(bus, name, path, ACCESSIBLE, "Name")),
        "description": str(prop(bus, name, path, ACCESSIBLE, "Description")),
        "states": states(bus, name, path),
        "actions": actions(bus, name, path),
    }
    out.append(node)
    for i, (child_name, child_path) in enumerate(call(bus, name, path, ACCESSIBLE, "GetChildren")):
        if str(child_path) == NULL_PATH:
            continue
        walk(bus, app_name, child_name, child_path, index_path + [i], out)


def tree(bus):
    nodes = []
    registry = "org.a11y.atspi.Registry"
    for app_name, app_path in call(bus, registry, ROOT, ACCESSIBLE, "GetChildren"):
        title = str(prop(bus, app_name, app_path, ACCESSIBLE, "Name"))
        walk(bus, title, app_name, app_path, [], nodes)
    return nodes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--press", help="press the node of this name")
    args = parser.parse_args()
    bus = a11y_bus()
    nodes = tree(bus)
    if args.press is not None:
        target = next((n for n in nodes if n["name"] == args.press and n["actions"]), None)
        if target is None:
            print("no node named %r with an action" % args.press, file=sys.stderr)
            return 2
        names = [a.lower() for a in target["actions"]]
        index = names.index("press") if "press" in names else 0
        call(bus, target["bus_name"], target["object"], ACTION, "DoAction", index)
    json.dump({"nodes": nodes}, sys.stdout, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
