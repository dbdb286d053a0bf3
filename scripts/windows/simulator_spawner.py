#!/usr/bin/env python3
"""Starts and stops the Linux fleet simulator for the Windows tests running under Wine.

A Windows process under Wine can start a Linux program but cannot wait for it or signal it, so the
tests' simulator launcher (tests/support/simulator_process.cpp) asks this small service on
loopback instead. It listens on 127.0.0.1 and answers JSON:

  POST /start    {"args": [...], "fleet": "<fleet file content>" | null, "readyTimeoutMs": n}
                 starts the simulator with args ("@FLEET@" in args becomes the path of a file
                 holding "fleet") and waits for its first line:
                 {"id": n, "line": "READY ..."} or {"id": n, "exitCode": c} when it ended first,
                 or {"id": n, "timedOut": true} (the simulator is then stopped)
  POST /stop     {"id": n}  SIGTERM, then waits (SIGKILL after 15 s): {"exitCode": c} (-1: killed)
  GET  /running?id=n        {"running": true|false}

Usage: simulator_spawner.py SIMULATOR PORT_FILE  (writes the port it listens on to PORT_FILE and
stops with SIGTERM, stopping every simulator it started).
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

simulator = sys.argv[1]
port_file = sys.argv[2]
lock = threading.Lock()
children = {}  # id -> (Popen, fleet file or None)
next_id = [1]


def drain(stream):
    # Keeps the simulator's output flowing once its first line has been read.
    for _ in iter(stream.readline, b""):
        pass


def start(body):
    args = list(body.get("args", []))
    fleet_path = None
    if body.get("fleet") is not None:
        handle, fleet_path = tempfile.mkstemp(prefix="fleet-", suffix=".json")
        with os.fdopen(handle, "w") as f:
            f.write(body["fleet"])
        args = [fleet_path if a == "@FLEET@" else a for a in args]
    child = subprocess.Popen([simulator] + args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    with lock:
        child_id = next_id[0]
        next_id[0] += 1
        children[child_id] = (child, fleet_path)
    result = {}
    timer = threading.Timer(body.get("readyTimeoutMs", 60000) / 1000.0, child.kill)
    timer.start()
    line = child.stdout.readline()
    timer.cancel()
    if line.endswith(b"\n"):
        threading.Thread(target=drain, args=(child.stdout,), daemon=True).start()
        return {"id": child_id, "line": line.decode("utf-8", "replace").strip()}
    code = child.wait()
    if code == -signal.SIGKILL and not line:
        result = {"id": child_id, "timedOut": True}
    else:
        result = {"id": child_id, "exitCode": code}
    forget(child_id)
    return result


def forget(child_id):
    with lock:
        entry = children.pop(child_id, None)
    if entry and entry[1]:
        try:
            os.unlink(entry[1])
        except OSError:
            pass
    return entry


def stop(child_id):
    entry = forget(child_id)
    if entry is None:
        return -1
    child = entry[0]
    if child.poll() is None:
        child.send_signal(signal.SIGTERM)
        try:
            return child.wait(15)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait(5)
            return -1
    return child.returncode if child.returncode >= 0 else -1


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return json.loads(self.rfile.read(length) or b"{}")

    def do_POST(self):
        path = urlparse(self.path).path
        if path == "/start":
            self.answer(200, start(self.body()))
        elif path == "/stop":
            self.answer(200, {"exitCode": stop(int(self.body().get("id", 0)))})
        else:
            self.answer(404, {})

    def do_GET(self):
        url = urlparse(self.path)
        if url.path != "/running":
            self.answer(404, {})
            return
        child_id = int(parse_qs(url.query).get("id", ["0"])[0])
        with lock:
            entry = children.get(child_id)
        self.answer(200, {"running": entry is not None and entry[0].poll() is None})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True

    def shut_down(*_):
        threading.Thread(target=server.shutdown).start()

    signal.signal(signal.SIGTERM, shut_down)
    signal.signal(signal.SIGINT, shut_down)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()
    with lock:
        ids = list(children)
    for child_id in ids:
        stop(child_id)


if __name__ == "__main__":
    main()
