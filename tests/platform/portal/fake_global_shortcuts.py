#!/usr/bin/python3
"""A desktop backend of the GlobalShortcuts portal for the tests, behind the real xdg-desktop-portal.

It owns org.freedesktop.impl.portal.desktop.fake and implements
org.freedesktop.impl.portal.GlobalShortcuts on /org/freedesktop/portal/desktop, with an
org.freedesktop.impl.portal.Session at every session it opens. The test drives it through
test.portal.Control on /control: how it answers (Configure), key presses (Activate, Deactivate),
the desktop ending a session (CloseSession), and what it was asked (Log, OpenSessions).
"""
import sys

from gi.repository import Gio, GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.fake"
PORTAL_PATH = "/org/freedesktop/portal/desktop"

BACKEND_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="test.portal.Control">
    <method name="Configure"><arg type="s" name="mode" direction="in"/></method>
    <method name="Activate">
      <arg type="s" name="session_handle" direction="in"/><arg type="s" name="shortcut_id" direction="in"/>
    </method>
    <method name="Deactivate">
      <arg type="s" name="session_handle" direction="in"/><arg type="s" name="shortcut_id" direction="in"/>
    </method>
    <method name="CloseSession"><arg type="s" name="session_handle" direction="in"/></method>
    <method name="Log"><arg type="as" name="lines" direction="out"/></method>
    <method name="OpenSessions"><arg type="as" name="handles" direction="out"/></method>
  </interface>
</node>
"""

# How the desktop answers: "bind" binds everything and says so in the answer of the call that
# brought the shortcuts (CreateSession's, as KDE Plasma 5.27 does, when the frontend passes them
# on; BindShortcuts' otherwise); "bind-silently" binds everything and lists it only when asked (ListShortcuts,
# as Plasma 6 does after the user confirms); "refuse-create" and "refuse-bind" answer the user's
# refusal (response 1); "drop-first" binds all but the first shortcut; "no-answer" never answers
# BindShortcuts (a dialog nobody answers); "bind-other" binds everything but answers BindShortcuts
# with response 2 ("other") and the list, as GNOME 48 does once the user added them; "fail-bind"
# answers 2 and binds nothing.
MODES = ("bind", "bind-silently", "refuse-create", "refuse-bind", "drop-first", "no-answer", "bind-other",
         "fail-bind")


class Backend:
    def __init__(self, connection):
        self.connection = connection
        self.mode = "bind"
        self.log = []
        self.sessions = {}  # handle -> registration id of its Session object
        self.bound = {}  # handle -> its bound shortcuts, as answered
        self.unanswered = []  # invocations kept without an answer
        self.timestamp = 1000
        backend = Gio.DBusNodeInfo.new_for_xml(BACKEND_XML).interfaces[0]
        control = Gio.DBusNodeInfo.new_for_xml(CONTROL_XML).interfaces[0]
        self.session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
        connection.register_object(PORTAL_PATH, backend, self.on_backend, self.on_property, None)
        connection.register_object("/control", control, self.on_control, None, None)

    @staticmethod
    def describe(shortcuts):
        parts = []
        for shortcut_id, details in shortcuts:
            parts.append(f"{shortcut_id}={details.get('preferred_trigger', '')}|{details.get('description', '')}")
        return ",".join(parts)

    def bound_shortcuts(self, shortcuts):
        kept = shortcuts[1:] if self.mode == "drop-first" else shortcuts
        return [(shortcut_id, {"description": GLib.Variant("s", details.get("description", "")),
                               "trigger_description": GLib.Variant("s", details.get("preferred_trigger", ""))})
                for shortcut_id, details in kept]

    def answer(self, invocation, response, results):
        invocation.return_value(GLib.Variant("(ua{sv})", (response, results)))

    def on_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 1) if name == "version" else None

    def on_backend(self, connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        if method == "CreateSession":
            _, session, app_id, options = args
            shortcuts = options.get("shortcuts", [])
            self.log.append(f"create {session} app={app_id} token={options.get('session_handle_token', '')} "
                            f"{self.describe(shortcuts)}")
            if self.mode == "refuse-create":
                self.answer(invocation, 1, {})
                return
            self.open(session)
            self.bound[session] = self.bound_shortcuts(shortcuts)
            results = {"shortcuts": GLib.Variant("a(sa{sv})", self.bound[session])}
            self.answer(invocation, 0, {} if self.mode == "bind-silently" else results)
        elif method == "BindShortcuts":
            _, session, shortcuts, _, _ = args
            self.log.append(f"bind {session} {self.describe(shortcuts)}")
            if self.mode in ("refuse-bind", "fail-bind"):
                self.answer(invocation, 1 if self.mode == "refuse-bind" else 2, {})
                return
            if self.mode == "no-answer":
                self.unanswered.append(invocation)
                return
            # Frontends from 1.17 on keep CreateSession's shortcuts to themselves: then they are
            # bound here, as the portal documentation has it, and this answer lists them. Otherwise
            # CreateSession's answer listed them already (KDE Plasma 5.27).
            listed = []
            if session in self.sessions and not self.bound.get(session):
                self.bound[session] = listed = self.bound_shortcuts(shortcuts)
            if self.mode == "bind-other":
                self.answer(invocation, 2, {"shortcuts": GLib.Variant("a(sa{sv})", self.bound[session])})
                return
            self.answer(invocation, 0, {} if self.mode == "bind-silently" else
                        {"shortcuts": GLib.Variant("a(sa{sv})", listed)})
        elif method == "ListShortcuts":
            _, session = args
            self.log.append(f"list {session}")
            self.answer(invocation, 0, {"shortcuts": GLib.Variant("a(sa{sv})", self.bound.get(session, []))})
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def open(self, session):
        def on_session(connection, sender, path, interface, method, parameters, invocation):
            if method == "Close":
                self.log.append(f"close {path}")
                self.drop(path)
                invocation.return_value(None)
        self.sessions[session] = self.connection.register_object(session, self.session_info, on_session,
                                                                 self.on_property, None)

    def drop(self, session):
        self.bound.pop(session, None)
        registration = self.sessions.pop(session, None)
        if registration is not None:
            self.connection.unregister_object(registration)

    def emit(self, signal, session, shortcut_id):
        self.timestamp += 40
        self.connection.emit_signal(None, PORTAL_PATH, "org.freedesktop.impl.portal.GlobalShortcuts", signal,
                                    GLib.Variant("(osta{sv})", (session, shortcut_id, self.timestamp, {})))

    def on_control(self, connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        if method == "Configure":
            if args[0] not in MODES:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", f"no mode {args[0]}")
                return
            self.mode = args[0]
            invocation.return_value(None)
        elif method in ("Activate", "Deactivate"):
            self.emit(method + "d", args[0], args[1])
            invocation.return_value(None)
        elif method == "CloseSession":
            if args[0] in self.sessions:
                self.log.append(f"desktop-close {args[0]}")
                connection.emit_signal(None, args[0], "org.freedesktop.impl.portal.Session", "Closed", None)
                self.drop(args[0])
            invocation.return_value(None)
        elif method == "Log":
            invocation.return_value(GLib.Variant("(as)", (self.log,)))
        elif method == "OpenSessions":
            invocation.return_value(GLib.Variant("(as)", (sorted(self.sessions),)))


def main():
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    backend = Backend(connection)

    def lost(*_):
        loop.quit()

    Gio.bus_own_name_on_connection(connection, BUS_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None, lost)
    connection.connect("closed", lambda *_: loop.quit())
    loop.run()
    del backend
    return 0


if __name__ == "__main__":
    sys.exit(main())
