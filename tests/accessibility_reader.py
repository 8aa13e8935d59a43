#!/usr/bin/python3
"""An assistive-technology client for the tests: reads the updater's window
over AT-SPI, as a screen reader would, and writes what it finds.

Run under dbus-run-session (a private session bus: at-spi2-core's bus launcher
and registry are started on it by D-Bus activation):

  dbus-run-session -- accessibility_reader.py --address-file F --log L
        [--press-when-dialog] [--places] [--consume-keys N]
        [--quit-file Q] [--pid-file P]

It writes the session bus's address to F (whole, by a rename) for the updater
to be started on, then appends JSON lines to L:

  {"reading": {...}}   the tree each time it differs from the last reading:
                       window, status, progress, min, max, and while the
                       dialog is up dialog: heading, message (the whole text
                       through the Text interface), button, actions, focusable,
                       focused
  {"event": type, "role": role, "name": name, "detail1": n, "value": v}
                       each event from the updater a screen reader receives
                       with --places also places: each node's extents on
                       screen ([x, y, width, height]) and the message's lines
                       as its text gives them, each with its first character's
                       extents; and active: the frame's active state
  {"key": name, "keysym": n, "pressed": bool, "consumed": bool}
                       each key the updater hands to a keystroke listener;
                       with --consume-keys N the first N presses (and their
                       releases) are consumed, as a screen reader's commands are
  {"pressed": true}    after it invoked the button's action (--press-when-dialog)
  {"gone": true}       the updater's application left the bus

It ends when the updater has gone, when Q exists, or after 120 s.
"""

import argparse
import json
import os
import sys
import time

import pyatspi
from gi.repository import GLib

WINDOW_NAME = "Quorla Updater"
EVENTS = [
    "object:property-change:accessible-name",
    "object:property-change:accessible-value",
    "object:value-changed",
    "object:children-changed",
    "object:state-changed:showing",
    "object:state-changed:focused",
    "window:create",
    "window:activate",
    "window:deactivate",
]


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return [box.x, box.y, box.width, box.height]


def lines_of(text):
    """The text's lines by its line boundaries, each with its first
    character's extents; at most 100 of them."""
    lines = []
    offset = 0
    count = text.characterCount
    while offset < count and len(lines) < 100:
        line, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        if end <= offset:
            break
        box = text.getCharacterExtents(start, pyatspi.DESKTOP_COORDS)
        lines.append({"text": line, "start": start, "end": end, "first": list(box)})
        offset = end
    return lines


class Reader:
    def __init__(self, log, press, quit_file, places=False, consume_keys=0):
        self.log = open(log, "a", buffering=1)
        self.press = press
        self.places = places
        self.consume_keys = consume_keys
        self.consuming = set()  # keys whose press was consumed, until their release
        self.quit_file = quit_file
        self.last = None
        self.seen = False
        self.pressed = False
        self.dialog_seen = False  # the last reading found the dialog
        self.started = time.monotonic()

    def write(self, record):
        self.log.write(json.dumps(record) + "\n")

    def find_frame(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            try:
                for child in app:
                    if child is not None and child.getRoleName() == "frame" and child.name == WINDOW_NAME:
                        return child
            except Exception:
                continue
        return None

    @staticmethod
    def status_text(frame):
        for child in frame:
            if child.getRoleName() == "label":
                return child.queryText().getText(0, -1)
        return ""

    def read_places(self, frame, reading):
        places = {"frame": extents(frame)}
        for child in frame:
            role = child.getRoleName()
            if role in ("label", "progress bar"):
                places[role] = extents(child)
            elif role == "alert":
                places["alert"] = extents(child)
                for part in child:
                    part_role = part.getRoleName()
                    if part_role == "label":
                        places["message"] = extents(part)
                        places["lines"] = lines_of(part.queryText())
                    elif part_role == "push button":
                        places["button"] = extents(part)
        reading["places"] = places
        reading["active"] = frame.getState().contains(pyatspi.STATE_ACTIVE)

    def on_key(self, event):
        pressed = event.type == pyatspi.KEY_PRESSED_EVENT
        consumed = False
        if pressed and self.consume_keys > 0:
            self.consume_keys -= 1
            self.consuming.add(event.hw_code)
            consumed = True
        elif not pressed and event.hw_code in self.consuming:
            self.consuming.discard(event.hw_code)
            consumed = True
        self.write({"key": event.event_string, "keysym": event.id, "pressed": pressed, "consumed": consumed})
        return consumed

    def read(self, frame):
        reading = {"window": frame.name}
        if self.places:
            self.read_places(frame, reading)
        for child in frame:
            role = child.getRoleName()
            if role == "label":
                reading["status"] = child.name
                reading["status_text"] = child.queryText().getText(0, -1)
            elif role == "progress bar":
                value = child.queryValue()
                reading["progress"] = value.currentValue
                reading["min"] = value.minimumValue
                reading["max"] = value.maximumValue
            elif role == "alert":
                dialog = {"heading": child.name}
                for part in child:
                    part_role = part.getRoleName()
                    if part_role == "label":
                        text = part.queryText()
                        dialog["message"] = text.getText(0, -1)
                        dialog["message_characters"] = text.characterCount
                    elif part_role == "push button":
                        action = part.queryAction()
                        states = part.getState()
                        dialog["button"] = part.name
                        dialog["actions"] = [action.getName(i) for i in range(action.nActions)]
                        dialog["focusable"] = states.contains(pyatspi.STATE_FOCUSABLE)
                        dialog["focused"] = states.contains(pyatspi.STATE_FOCUSED)
                        self.button = part
                reading["dialog"] = dialog
        return reading

    def poll(self):
        try:
            if self.quit_file and os.path.exists(self.quit_file):
                pyatspi.Registry.stop()
                return False
            if time.monotonic() - self.started > 120:
                pyatspi.Registry.stop()
                return False
            frame = self.find_frame()
            if frame is None:
                if self.seen:
                    self.write({"gone": True})
                    pyatspi.Registry.stop()
                    return False
                return True
            self.seen = True
            self.button = None
            reading = self.read(frame)
            # An application that has gone answers nothing, and the client
            # library then gives empty texts and stray numbers: a reading
            # counts when the status line, asked last, still has its text.
            if not self.status_text(frame):
                return True
            if reading != self.last:
                self.write({"reading": reading})
                self.last = reading
            # The reading that first finds the dialog may hold a status read
            # just before the dialog came; the button is pressed after one
            # that began with the dialog up, so the last reading is whole.
            if self.press and not self.pressed and self.button is not None and self.dialog_seen:
                self.pressed = True
                self.write({"pressed": True})
                self.button.queryAction().doAction(0)
            self.dialog_seen = self.button is not None
        except Exception as error:  # the updater may go while it is read
            self.write({"error": str(error)})
        return True

    def on_event(self, event):
        try:
            source = event.source
            app = source.getApplication()
            if app is None or app.name != WINDOW_NAME:
                return
            record = {"event": event.type, "role": source.getRoleName(), "name": source.name,
                      "detail1": event.detail1}
            # What the event itself carries: a new name is told with it.
            if isinstance(event.any_data, str):
                record["data"] = event.any_data
            if event.type.startswith("object:property-change:accessible-value") or event.type == "object:value-changed":
                record["value"] = source.queryValue().currentValue
            self.write(record)
        except Exception as error:
            self.write({"event": event.type, "error": str(error)})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--press-when-dialog", action="store_true")
    parser.add_argument("--places", action="store_true")
    parser.add_argument("--consume-keys", type=int, default=0)
    parser.add_argument("--quit-file")
    parser.add_argument("--pid-file")
    args = parser.parse_args()
    if args.pid_file:
        with open(args.pid_file, "w") as out:
            out.write(str(os.getpid()))

    reader = Reader(args.log, args.press_when_dialog, args.quit_file, args.places, args.consume_keys)
    pyatspi.Registry.registerEventListener(reader.on_event, *EVENTS)
    pyatspi.Registry.registerKeystrokeListener(
        reader.on_key, mask=list(pyatspi.allModifiers()),
        kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT), synchronous=True, preemptive=True)
    GLib.timeout_add(40, reader.poll)
    # The listeners are registered before the updater starts: its first
    # events are heard too.
    temporary = args.address_file + ".part"
    with open(temporary, "w") as out:
        out.write(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    os.rename(temporary, args.address_file)
    pyatspi.Registry.start()


if __name__ == "__main__":
    sys.exit(main())
