#!/usr/bin/env python3
"""A stand-in for velm-collect's web server, for the page's tests: serves the page
files and answers the page's API from a collected folder, as the server does.
Watches the folder and sends a station event when a station's files change.

  stand_in.py --page DIR --folder DIR [--port N] [--user U --password P] [--garble STATION]

Prints "listening on http://127.0.0.1:PORT/" once it answers."""

import argparse
import bisect
import calendar
import http.server
import json
import os
import queue
import secrets
import socketserver
import sys
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import folder as store  # noqa: E402

PAGE_FILES = {"/": ("index.html", "text/html"), "/app.js": ("app.js", "text/javascript"),
              "/style.css": ("style.css", "text/css"), "/login": ("login.html", "text/html")}
# The login page's script and style carry no data: they load before a session.
PUBLIC = {"/login", "/app.js", "/style.css"}
CSP = "default-src 'self'"


def ratio(plus, minus):
    return max(plus, 0) / max(minus, 1) * 100


class Station:
    def __init__(self, name):
        self.name = name
        self.stamp = None
        self.records = []
        self.times = []
        self.info = {}

    def reload(self, folder):
        path = os.path.join(folder, self.name)
        stamp = tuple(sorted((n, os.stat(os.path.join(path, n)).st_mtime_ns,
                              os.stat(os.path.join(path, n)).st_size) for n in os.listdir(path)))
        if stamp == self.stamp:
            return False
        self.stamp = stamp
        self.records = store.read_records(folder, self.name)
        self.times = [r[0] for r in self.records]
        self.info = store.read_station_txt(folder, self.name)
        return True

    def offset(self):
        return self.info.get("offset", "+00:00")

    def summary(self, now):
        off = store.offset_ms(self.offset())
        status = self.info.get("status", "unknown")
        status_time = self.info.get("status_time")
        since = None
        if status_time:
            since = calendar.timegm(time.strptime(status_time, "%Y-%m-%dT%H:%M:%SZ")) * 1000
        last = None
        state = status if status in ("offline", "idle") else "unknown"
        if self.records:
            t, seq, plus, minus, _ = self.records[-1]
            last = {"t": t, "seq": seq, "plus": plus / 100, "minus": minus / 100,
                    "ratio": round(ratio(plus, minus), 2)}
            if status not in ("offline", "idle"):
                newest_utc = t - off
                if now - newest_utc < 60000 and status == "online":
                    state = "publishing"
                else:
                    state, since = "silent", newest_utc
        day_start = (now + off) // store.DAY_MS * store.DAY_MS
        today = len(self.times) - bisect.bisect_left(self.times, day_start)
        return {"name": self.name, "offset": self.offset(), "state": state, "since": since,
                "last": last, "today": today, "gaps": int(self.info.get("gaps", 0)),
                "missing": int(self.info.get("missing", 0))}

    def columns(self, start, end, n):
        """Records of [start, end) in n columns: lists of records per column."""
        width = (end - start) / n
        cols = [[] for _ in range(n)]
        lo = bisect.bisect_left(self.times, start)
        hi = bisect.bisect_left(self.times, end)
        for r in self.records[lo:hi]:
            cols[min(n - 1, int((r[0] - start) / width))].append(r)
        return [start + round(i * width) for i in range(n)], cols

    def between(self, start, end):
        return self.records[bisect.bisect_left(self.times, start):bisect.bisect_left(self.times, end)]


class World:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.stations = {}
        self.listeners = []
        self.states = {}
        self.scan()

    def now(self):
        return round(time.time() * 1000)

    def scan(self):
        changed = []
        with self.lock:
            for name in store.stations(self.folder):
                st = self.stations.setdefault(name, Station(name))
                summary_changed = st.reload(self.folder)
                summary = st.summary(self.now())
                key = (summary["state"], summary["since"])
                if summary_changed or self.states.get(name) != key:
                    self.states[name] = key
                    changed.append(summary)
            listeners = list(self.listeners)
        for summary in changed:
            for q in listeners:
                q.put(summary)

    def watch(self):
        while True:
            time.sleep(0.2)
            self.scan()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "stand-in"

    def log_message(self, *args):
        pass

    def send(self, code, body=b"", ctype="application/json", headers=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Security-Policy", CSP)
        self.send_header("Cache-Control", "no-store")
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def json(self, value, code=200):
        self.send(code, json.dumps(value).encode())

    def redirect(self, where, headers=()):
        self.send(303, b"", "text/plain", [("Location", where), *headers])

    def session_ok(self):
        if not self.server.password:
            return True
        for part in self.headers.get("Cookie", "").split(";"):
            k, _, v = part.strip().partition("=")
            if k == "velm_session" and v in self.server.sessions:
                return True
        return False

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length", 0))
        form = urllib.parse.parse_qs(self.rfile.read(min(length, 4096)).decode(errors="replace"))
        if url.path == "/login":
            user = form.get("user", [""])[0]
            password = form.get("password", [""])[0]
            if user == self.server.user and password == self.server.password:
                token = secrets.token_hex(16)
                self.server.sessions.add(token)
                cookie = f"velm_session={token}; HttpOnly; SameSite=Strict; Path=/"
                return self.redirect("/", [("Set-Cookie", cookie)])
            return self.redirect("/login?failed=1")
        if url.path == "/logout":
            return self.redirect("/login", [("Set-Cookie", "velm_session=; Max-Age=0; Path=/")])
        self.json({"error": "not found"}, 404)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path not in PUBLIC and not self.session_ok():
            if url.path.startswith("/api/"):
                return self.json({"error": "login"}, 401)
            return self.redirect("/login")
        if url.path in PAGE_FILES:
            name, ctype = PAGE_FILES[url.path]
            with open(os.path.join(self.server.page, name), "rb") as f:
                return self.send(200, f.read(), ctype + "; charset=utf-8")
        handler = getattr(self, "api_" + url.path[5:], None) if url.path.startswith("/api/") else None
        if handler is None:
            return self.json({"error": "not found"}, 404)
        world = self.server.world
        if url.path == "/api/stations" or url.path == "/api/events":
            return handler(world, query)
        with world.lock:
            st = world.stations.get(query.get("station", ""))
        if st is None:
            return self.json({"error": "unknown station"}, 404)
        try:
            handler(world, query, st)
        except (KeyError, ValueError) as e:
            self.json({"error": "bad parameter " + str(e)}, 400)

    def api_stations(self, world, query):
        now = world.now()
        with world.lock:
            body = [st.summary(now) for st in world.stations.values()]
        self.json({"now": now, "stations": body})

    def garbled(self, st):
        """A station whose answers a broken server would give: lists of the wrong length."""
        if st.name not in self.server.garble:
            return False
        self.json({"columns": 5, "from": 0, "to": 10, "t": [], "plus": 5, "minus": None})
        return True

    def api_spark(self, world, query, st):
        if self.garbled(st):
            return
        end = world.now() + store.offset_ms(st.offset())
        starts, cols = st.columns(end - store.DAY_MS, end, 96)

        def mean(col, i):
            return round(sum(r[i] for r in col) / len(col) / 100, 2) if col else None
        self.json({"t": starts, "plus": [mean(c, 2) for c in cols], "minus": [mean(c, 3) for c in cols]})

    def api_series(self, world, query, st):
        if self.garbled(st):
            return
        start, end, n = int(query["from"]), int(query["to"]), int(query["columns"])
        if not (1 <= n <= 4000) or end <= start:
            raise ValueError("columns/from/to")
        starts, cols = st.columns(start, end, n)
        out = {"station": st.name, "offset": st.offset(), "from": start, "to": end, "columns": n,
               "t": starts, "count": [len(c) for c in cols]}
        for key, value in (("plus", lambda r: r[2] / 100), ("minus", lambda r: r[3] / 100),
                           ("ratio", lambda r: round(ratio(r[2], r[3]), 2))):
            out[key + "_min"] = [min(map(value, c)) if c else None for c in cols]
            out[key + "_max"] = [max(map(value, c)) if c else None for c in cols]
        self.json(out)

    def api_range(self, world, query, st):
        first = st.records[0][0] if st.records else None
        last = st.records[-1][0] if st.records else None
        self.json({"first": first, "last": last, "count": len(st.records)})

    def api_download(self, world, query, st):
        start, end, fmt = int(query["from"]), int(query["to"]), query["format"]
        rows = st.between(start, end)
        name = f"{st.name}_{start}_{end}"
        if fmt == "dat":
            return self.send(200, b"".join(r[4] for r in rows), "application/octet-stream",
                             [("Content-Disposition", f'attachment; filename="{name}.dat"')])
        if fmt != "csv":
            raise ValueError("format")
        off = st.offset()
        lines = ["station,time,seq,ion_plus,ion_minus,ratio"]
        for t, seq, plus, minus, _ in rows:
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t / 1000)) + f".{t % 1000:03d}" + off
            lines.append(f"{st.name},{stamp},{seq},{plus / 100:.2f},{minus / 100:.2f},{ratio(plus, minus):.2f}")
        self.send(200, ("\n".join(lines) + "\n").encode(), "text/csv; charset=utf-8",
                  [("Content-Disposition", f'attachment; filename="{name}.csv"')])

    def api_events(self, world, query):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Security-Policy", CSP)
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        q = queue.Queue()
        with world.lock:
            world.listeners.append(q)
        try:
            self.wfile.write(b": hello\n\n")
            self.wfile.flush()
            while True:
                try:
                    summary = q.get(timeout=15)
                    self.wfile.write(b"event: station\ndata: " + json.dumps(summary).encode() + b"\n\n")
                except queue.Empty:
                    self.wfile.write(b": keep-alive\n\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            with world.lock:
                world.listeners.remove(q)
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # The page drops requests it no longer needs (a period zoomed past).
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--page", required=True)
    ap.add_argument("--folder", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--garble", action="append", default=[], help="station answered wrongly")
    args = ap.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.page, server.user, server.password = args.page, args.user, args.password
    server.sessions = set()
    server.garble = set(args.garble)
    server.world = World(args.folder)
    threading.Thread(target=server.world.watch, daemon=True).start()
    print(f"listening on http://127.0.0.1:{server.server_address[1]}/", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
