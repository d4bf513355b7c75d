"""The page's server and the stations behind it, for the page's tests and benchmark.

VELM_PAGE_URL names a running server (VELM_PAGE_USER, VELM_PAGE_PASSWORD its login,
VELM_PAGE_FOLDER its collected folder). Otherwise VELM_COLLECT_EXE, velm-collect
itself, serves a folder of stations written here; the stand-in does so only for
answers no real server gives (garble) or where velm-collect is not named."""

import math
import os
import random
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import shutil

import folder as store

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.normpath(os.path.join(HERE, "..", "..", "src", "web", "page"))
MINUTE = 60000
HOUR = 60 * MINUTE


def now_ms():
    return round(time.time() * 1000)


def value(t, phase, base):
    """Hundredths of th/cm3 drifting slowly, as air ions do."""
    return round(base + 300 * math.sin(t / (3 * HOUR) + phase) + 40 * math.sin(t / (7 * MINUTE)))


class World:
    """Stations in a collected folder. A station is (name, offset, status, its readings
    as [(start, end)] in UTC ms, one a minute)."""

    def __init__(self, path):
        self.path = path
        self.seqs = {}
        self.info = {}

    def add_station(self, name, offset, status, spans, status_time=None, gaps=0, missing=0, step=MINUTE):
        off = store.offset_ms(offset)
        rows = []
        seq = 0
        phase = random.Random(name).random() * 6
        for start, end in spans:
            for t in range(start - start % step, end, step):
                rows.append((t + off, seq, value(t, phase, 1400), value(t, phase + 1, 1200)))
                seq += 1
        store.append_records(self.path, name, rows)
        self.seqs[name] = seq
        self.info[name] = {"status": status, "status_time": store.iso_utc(status_time or now_ms()),
                           "offset": offset, "series": f"{random.Random(name).getrandbits(64):016x}",
                           "gaps": gaps, "missing": missing, "waiting": 0}
        store.write_station_txt(self.path, name, self.info[name])

    def add_reading(self, name, plus=1500, minus=1300):
        """What the collector does with a reading that arrives now."""
        off = store.offset_ms(self.info[name]["offset"])
        store.append_records(self.path, name, [(now_ms() + off, self.seqs[name], plus, minus)])
        self.seqs[name] += 1
        if self.info[name]["status"] != "online":
            self.set_status(name, "online")

    def set_status(self, name, status):
        self.info[name].update(status=status, status_time=store.iso_utc(now_ms()))
        store.write_station_txt(self.path, name, self.info[name])


def standard_world(path):
    """A handful of stations, one of each kind the page shows."""
    now = now_ms()
    w = World(path)
    # Two days, with a three-hour outage ending seventeen hours ago.
    w.outage = (now - 20 * HOUR, now - 17 * HOUR)
    w.add_station("lab-1", "+01:00", "online", [(now - 48 * HOUR, w.outage[0]), (w.outage[1], now)],
                  status_time=now - 17 * HOUR, gaps=0, missing=180)
    w.add_station("lab-2", "-05:00", "online", [(now - 48 * HOUR, now)], status_time=now - 30 * HOUR)
    w.add_station("field-3", "+00:00", "offline", [(now - 48 * HOUR, now - 2 * HOUR)],
                  status_time=now - 2 * HOUR + 5000)
    w.add_station("roof-4", "+02:00", "idle", [(now - 30 * HOUR, now - 6 * HOUR)],
                  status_time=now - 6 * HOUR)
    w.add_station("quiet-5", "+01:00", "online", [(now - 40 * HOUR, now - 10 * MINUTE)],
                  status_time=now - 40 * HOUR, gaps=12)
    # Readings fall on whole minutes: the newest of a publishing station may
    # be almost a minute old, which is silent within seconds. One now.
    for name in ("lab-1", "lab-2"):
        w.add_reading(name)
    return w


def many_world(path, count):
    """count stations, each with a day of readings every five minutes; most of them
    publishing, every tenth offline since an hour."""
    now = now_ms()
    w = World(path)
    offsets = ["+00:00", "+01:00", "+02:00", "-05:00", "+05:30", "+09:00"]
    for i in range(count):
        name = f"st-{i:04d}"
        offline = i % 10 == 9
        end = now - HOUR if offline else now
        w.add_station(name, offsets[i % len(offsets)], "offline" if offline else "online",
                      [(end - 24 * HOUR, end)], status_time=end, step=5 * MINUTE)
        if not offline:
            w.add_reading(name)
    return w


def collected_world(path, stations=3, seconds=6):
    """A folder collected by the real velm-collect from velm-load's stations through a
    real Mosquitto (the program VELM_PAGE_NETWORK names); what each sent in sent/."""
    subprocess.run([os.environ["VELM_PAGE_NETWORK"], path, str(stations), str(seconds)],
                   check=True, timeout=120)
    w = World(os.path.join(path, "collected"))
    w.sent = os.path.join(path, "sent")
    return w


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def collector_args(exe, folder, tmp, user, password):
    """velm-collect serving folder's page on a free port of the loopback, its broker
    nowhere: the page reads the folder, whatever the broker does."""
    hashed = subprocess.run([exe, "--hash-password"], input=password + "\n", text=True,
                            capture_output=True, check=True, timeout=30).stdout.strip()
    port = free_port()
    config = os.path.join(tmp, "collect.ini")
    with open(config, "w") as f:
        f.write(f"[collect]\nbroker=mqtt://127.0.0.1:{free_port()}\nfolder={folder}\n"
                f"[web]\nlisten=127.0.0.1:{port}\nuser={user}:{hashed}\n")
    os.chmod(config, 0o600)
    return [exe, "--config", config], f"http://127.0.0.1:{port}"


class Server:
    """The page's server: the one VELM_PAGE_URL names, velm-collect, or the stand-in
    on a folder."""

    def __init__(self, make_world, user="admin", password="correct horse", garble=()):
        self.url = os.environ.get("VELM_PAGE_URL")
        self.proc = None
        self.tmp = None
        if self.url:
            self.user = os.environ.get("VELM_PAGE_USER", "")
            self.password = os.environ.get("VELM_PAGE_PASSWORD", "")
            self.world = World(os.environ["VELM_PAGE_FOLDER"])
            return
        self.user, self.password = user, password
        self.tmp = tempfile.mkdtemp(prefix="velm-page-")
        self.world = make_world(self.tmp)
        exe = os.environ.get("VELM_COLLECT_EXE")
        if exe and not garble:
            self.args, self.url = collector_args(exe, self.world.path, self.tmp, user, password)
            self.start_collector()
            return
        self.args = [sys.executable, os.path.join(HERE, "stand_in.py"), "--page", PAGE,
                     "--folder", self.world.path, "--user", user, "--password", password,
                     *(f"--garble={name}" for name in garble)]
        self.start(0)

    def start_collector(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 30
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise RuntimeError("velm-collect ended at its start")
            try:
                urllib.request.urlopen(self.url + "/login", timeout=2).close()
                return
            except OSError:
                time.sleep(0.1)
        self.close()
        raise RuntimeError("velm-collect does not serve its page")

    def start(self, port):
        self.proc = subprocess.Popen(self.args + [f"--port={port}"], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening on "):
            self.close()
            raise RuntimeError("the stand-in server did not start")
        self.url = line.split()[-1].rstrip("/")

    def kill_and_restart(self, between):
        """kill -9, between() while it is gone, then a new one on the same port (its
        sessions gone with the old one)."""
        self.proc.kill()
        self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()
        between()
        if self.args[0] == sys.executable:
            self.start(int(self.url.rsplit(":", 1)[1]))
        else:
            self.start_collector()

    def get(self, path, cookie=None):
        """(status, headers, body) of a GET, redirects not followed."""
        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args):
                return None
        req = urllib.request.Request(self.url + path, headers={"Cookie": cookie} if cookie else {})
        try:
            with urllib.request.build_opener(NoRedirect).open(req, timeout=10) as res:
                return res.status, res.headers, res.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=10)
            if self.proc.stdout:
                self.proc.stdout.close()
        if self.tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)
