#!/usr/bin/python3
"""What assistive technology does to the program, from the accessibility bus's side.

  accessibility_client.py listen SECONDS   count the events the program sends (by kind and by the
                                           objects that sent most), as a screen reader that
                                           listens to every object event would receive them
  accessibility_client.py read             read every cell of the miners table once, row by row,
                                           as a screen reader's "read all" would
"""
import collections
import sys
import time

import pyatspi
from gi.repository import GLib


def program():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Vantorq Toolkit":
            return app
    return None


def find_table(accessible):
    try:
        if accessible.getRole() == pyatspi.ROLE_TABLE and accessible.name == "Miners":
            return accessible
        for child in accessible:
            found = find_table(child)
            if found is not None:
                return found
    except Exception:  # an object that went away while walking
        pass
    return None


def listen(seconds):
    kinds = collections.Counter()
    senders = collections.Counter()

    def on_event(event):
        kinds[event.type] += 1
        if sum(senders.values()) < 5000:
            try:
                senders[f"{event.source.getRoleName()} '{event.source.name}'"] += 1
            except Exception:
                senders["(gone)"] += 1

    for kind in ("object:", "window:", "focus:"):
        pyatspi.Registry.registerEventListener(on_event, kind)

    def stop():
        total = sum(kinds.values())
        print(f"events: {total} in {seconds} s ({total / seconds:.1f}/s)")
        for kind, count in kinds.most_common(6):
            print(f"  {count:8d}  {kind}")
        print("  most from (first 5,000):", ", ".join(f"{name} {n}" for name, n in senders.most_common(4)))
        pyatspi.Registry.stop()
        return False

    GLib.timeout_add_seconds(seconds, stop)
    pyatspi.Registry.start()


def read_all():
    app = program()
    table = find_table(app) if app is not None else None
    if table is None:
        print("read: the miners table was not found on the bus")
        return 1
    cells = table.queryTable()
    started = time.monotonic()
    read = 0
    for row in range(cells.nRows):
        for column in range(cells.nColumns):
            cell = cells.getAccessibleAt(row, column)
            if cell is not None:
                _ = cell.name
                read += 1
    print(f"read: {read} cells ({cells.nRows} rows x {cells.nColumns} columns) in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "listen":
        listen(int(sys.argv[2]))
    elif len(sys.argv) == 2 and sys.argv[1] == "read":
        sys.exit(read_all())
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
