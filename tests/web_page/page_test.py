#!/usr/bin/env python3
"""The central station's page in Debian's Chromium, headless: the list of stations live, a
station's chart, comparing stations, downloads, a phone's width and the login.
Screenshots of every view go to VELM_PAGE_SHOTS (default: velm-page-screens in the
temporary folder). Exits 77 (skipped) when Chromium is missing."""

import base64
import json
import os
import sys
import tempfile
import unittest
import urllib.parse

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import fixture  # noqa: E402
import folder as store  # noqa: E402

SHOTS = os.environ.get("VELM_PAGE_SHOTS", os.path.join(tempfile.gettempdir(), "velm-page-screens"))
HOUR = fixture.HOUR

ROW_TEXTS = """[...document.querySelectorAll('#stations tbody tr')].filter(r => !r.hidden)
  .map(r => [r.dataset.station, r.querySelector('.state').textContent, r.className])"""
LAST_SERIES = """(() => { const s = performance.getEntriesByType('resource').map(e => e.name)
  .filter(n => n.includes('/api/series?')); return s.length ? s[s.length - 1] : null; })()"""
HASH = "Object.fromEntries(new URLSearchParams(location.hash.slice(1)))"
# Pixels of any colour (not white or grid grey) in the plot's device-pixel columns x0..x1.
INK = """((x0, x1) => { const c = document.getElementById('plot');
  const d = c.getContext('2d').getImageData(x0, 0, x1 - x0, c.height).data; let n = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] !== d[i + 1] || d[i + 1] !== d[i + 2]) n++;
  return n; })"""


class PageCase(unittest.TestCase):
    make_world = staticmethod(fixture.standard_world)
    page_size = dict(width=1280, height=800)
    garble = ()

    @classmethod
    def setUpClass(cls):
        cls.server = fixture.Server(cls.make_world, garble=cls.garble)
        cls.browser = browser.Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.close()

    def setUp(self):
        self.page = self.browser.new_page(**self.page_size)

    def tearDown(self):
        problems = self.page.problems()
        self.page.close()
        self.assertEqual(problems, [], "errors or blocked content in the page")

    def login(self, password=None):
        p = self.page
        p.goto(self.server.url + "/")
        p.wait("location.pathname === '/login'", what="the login form")
        p.eval(f"""document.querySelector('input[name=user]').value = {json.dumps(self.server.user)};
          document.querySelector('input[name=password]').value =
            {json.dumps(self.server.password if password is None else password)};""")
        p.eval("window.__left = true")
        p.click("form.login button")
        p.wait("!window.__left && document.readyState === 'complete'", what="the answer to the login")

    def open_list(self):
        self.login()
        self.page.wait("document.querySelectorAll('#stations tbody tr').length === 5", what="five stations")

    def open_station(self, name, start=None, end=None):
        frag = f"station={name}" + (f"&from={start}&to={end}" if start else "")
        self.page.eval(f"location.hash = {json.dumps(frag)}")
        return self.wait_drawn()

    def wait_drawn(self):
        """The hash's period, once its readings are drawn; the last series request."""
        self.page.wait(f"(() => {{ const h = {HASH}; const p = document.getElementById('plot');"
                       " return p.dataset.from === h.from && p.dataset.to === h.to; })()",
                       what="the chart to be drawn")
        url = urllib.parse.urlsplit(self.page.eval(LAST_SERIES))
        return {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}

    def wait_sparks(self):
        """Every sparkline in sight drawn."""
        self.page.wait("""[...document.querySelectorAll('#stations td.spark canvas')].every(c => {
          const r = c.getBoundingClientRect(); if (r.bottom < 0 || r.top > innerHeight) return true;
          return c.width > 0 && c.getContext('2d').getImageData(0, 0, c.width, c.height).data
            .some((v, i) => i % 4 === 3 && v > 0); })""", what="the sparklines in sight")

    def plot_box(self):
        return self.page.eval("(() => { const r = document.getElementById('plot').getBoundingClientRect();"
                              " return {x: r.x, y: r.y, w: r.width, h: r.height}; })()")

    def fetch(self, href):
        """The bytes a link of the page leads to, fetched in the page's session."""
        b64 = self.page.eval(f"""fetch({json.dumps(href)}).then(r => r.arrayBuffer()).then(b => {{
          let s = ''; for (const c of new Uint8Array(b)) s += String.fromCharCode(c); return btoa(s); }})""")
        return base64.b64decode(b64)

    def shot(self, name):
        self.page.screenshot(os.path.join(SHOTS, name + ".png"))


class StationList(PageCase):
    def test_lists_every_station_with_its_state(self):
        self.open_list()
        rows = {name: (state, cls) for name, state, cls in self.page.eval(ROW_TEXTS)}
        self.assertEqual(sorted(rows), ["field-3", "lab-1", "lab-2", "quiet-5", "roof-4"])
        cases = [("lab-1", "publishing"), ("lab-2", "publishing"), ("field-3", "offline since "),
                 ("roof-4", "idle since "), ("quiet-5", "silent since ")]
        for name, state in cases:
            with self.subTest(name):
                self.assertTrue(rows[name][0].startswith(state), rows[name])
        lab2 = self.page.eval("document.querySelector('tr[data-station=\"lab-2\"]').textContent")
        self.assertIn("-05:00", lab2)
        self.wait_sparks()
        self.shot("list")

    def test_sorts_by_column_and_filters_by_name(self):
        self.open_list()
        names = "[...document.querySelectorAll('#stations tbody tr')].filter(r => !r.hidden).map(r => r.dataset.station)"
        plus = json.loads(self.server.get("/api/stations", self.session_cookie())[2])["stations"]
        by_plus = [s["name"] for s in sorted(plus, key=lambda s: s["last"]["plus"])]
        self.page.click("th[data-key=plus]")
        self.assertEqual(self.page.eval(names), by_plus)
        self.page.eval("document.querySelector('th[data-key=plus]').focus()")
        self.page.key("Enter")
        self.assertEqual(self.page.eval(names), by_plus[::-1], "sorted from the keyboard too")
        self.page.click("#filter")
        self.page.type_text("LAB")
        self.page.wait(f"{names}.length === 2")
        self.assertEqual(sorted(self.page.eval(names)), ["lab-1", "lab-2"])
        self.assertIn("2 of 5 stations", self.page.eval("document.getElementById('totals').textContent"))

    def session_cookie(self):
        cookies = self.page.send("Network.getCookies", {"urls": [self.server.url]})["cookies"]
        return "; ".join(f"{c['name']}={c['value']}" for c in cookies)

    def test_shows_new_readings_and_states_without_reload(self):
        self.open_list()
        p = self.page
        p.eval("window.__same_document = true")
        row = "document.querySelector('tr[data-station=\"{}\"]')"
        before = p.eval(row.format("lab-2") + ".querySelector('.time').textContent")
        today = p.eval(row.format("lab-2") + ".cells[6].textContent")
        p.click("th[data-key=plus]")
        self.server.world.add_reading("lab-2", plus=4242, minus=1000)
        p.wait(row.format("lab-2") + ".cells[3].textContent === '42.42'", timeout=3, what="the new reading")
        # Sorted by Ion+, the station moves to where its new value belongs.
        p.wait("document.querySelector('#stations tbody tr:last-child').dataset.station === 'lab-2'",
               timeout=3, what="lab-2 sorted last")
        self.assertNotEqual(p.eval(row.format("lab-2") + ".querySelector('.time').textContent"), before)
        self.assertEqual(p.eval(row.format("lab-2") + ".cells[6].textContent"),
                         f"{int(today.replace(',', '')) + 1:,}")
        self.server.world.set_status("lab-1", "offline")
        p.wait(row.format("lab-1") + ".className.includes('state-offline')", timeout=3, what="lab-1 offline")
        self.assertTrue(p.eval(row.format("lab-1") + ".querySelector('.state').textContent").startswith("offline since"))
        self.assertTrue(p.eval("window.__same_document"))
        self.shot("list-live")


class ManyStations(PageCase):
    make_world = staticmethod(lambda path: fixture.many_world(path, 300))

    def test_sparklines_only_for_rows_in_sight(self):
        self.login()
        p = self.page
        p.wait("document.querySelectorAll('#stations tbody tr').length === 300", what="300 rows")
        self.wait_sparks()
        asked = "performance.getEntriesByType('resource').filter(e => e.name.includes('/api/spark')).length"
        first = p.eval(asked)
        self.assertGreater(first, 0)
        self.assertLess(first, 100, "sparklines asked for rows out of sight")
        self.shot("list-many")
        p.eval("document.querySelector('tr[data-station=\"st-0299\"]').scrollIntoView()")
        self.wait_sparks()
        self.assertGreater(p.eval(asked), first)
        self.assertTrue(p.eval("document.querySelector('tr[data-station=\"st-0299\"] canvas').width > 0"))


@unittest.skipUnless(os.environ.get("VELM_PAGE_NETWORK"), "needs velm-page-network")
class Collected(PageCase):
    make_world = staticmethod(fixture.collected_world)

    def test_shows_and_hands_out_what_the_stations_sent(self):
        self.login()
        p = self.page
        sent = sorted(n[:-4] for n in os.listdir(self.server.world.sent) if n.endswith(".dat"))
        # Three of velm-load's stations and the program with its counter.
        self.assertEqual(len(sent), 4)
        self.assertIn("counter-1", sent)
        p.wait(f"document.querySelectorAll('#stations tbody tr').length === {len(sent)}")
        self.assertEqual(p.eval("[...document.querySelectorAll('#stations tbody tr')].map(r => r.dataset.station)"),
                         sent)
        self.shot("collected-list")
        for name in sent:
            with self.subTest(name):
                self.open_station(name)
                p.click("button[data-span=all]")
                p.wait(f"{HASH}.to - {HASH}.from < 3600000", what="the whole range")
                self.wait_drawn()
                # A few readings a second apart over minutes: each one still shows.
                self.assertGreater(p.eval(f"{INK}(0, document.getElementById('plot').width)"), 100)
                with open(os.path.join(self.server.world.sent, name + ".dat"), "rb") as f:
                    self.assertEqual(self.fetch(p.eval("document.getElementById('dat').href")), f.read())
        self.shot("collected-station")


class StationChart(PageCase):
    def test_outage_is_a_gap_and_columns_follow_the_canvas(self):
        self.open_list()
        now = fixture.now_ms()
        off = store.offset_ms("+01:00")
        start, end = now + off - 30 * HOUR, now + off
        query = self.open_station("lab-1", start, end)
        width = self.page.eval("document.getElementById('plot').width")
        self.assertEqual(int(query["columns"]), width)
        self.assertEqual((int(query["from"]), int(query["to"])), (start, end))
        o0, o1 = (t + off for t in self.server.world.outage)
        x = lambda t: int((t - start) / (end - start) * width)  # noqa: E731
        inside = self.page.eval(f"{INK}({x(o0) + 3}, {x(o1) - 3})")
        before = self.page.eval(f"{INK}({x(o0) - 40}, {x(o0) - 3})")
        after = self.page.eval(f"{INK}({x(o1) + 3}, {x(o1) + 40})")
        self.assertEqual(inside, 0, "a line drawn across the outage")
        self.assertGreater(before, 0)
        self.assertGreater(after, 0)
        self.shot("station")

    def test_readings_sparser_than_columns_are_one_line(self):
        self.open_list()
        now = fixture.now_ms()
        off = store.offset_ms("+01:00")
        # An hour of readings a minute apart: about 19 columns between two readings.
        self.open_station("lab-1", now + off - 3 * HOUR, now + off - 2 * HOUR)
        width = self.page.eval("document.getElementById('plot').width")
        columns_with_ink = f"""((x0, x1) => {{ const c = document.getElementById('plot');
          const d = c.getContext('2d').getImageData(x0, 0, x1 - x0, c.height).data; const w = x1 - x0;
          const inked = new Set(); for (let i = 0; i < d.length; i += 4)
            if (d[i] !== d[i + 1] || d[i + 1] !== d[i + 2]) inked.add((i / 4) % w);
          return inked.size; }})({width // 10}, {width * 9 // 10})"""
        self.assertEqual(self.page.eval(columns_with_ink), width * 9 // 10 - width // 10)

    def test_readout_under_the_pointer(self):
        self.open_list()
        self.open_station("lab-1")
        box = self.plot_box()
        self.page.mouse("mouseMoved", box["x"] + box["w"] * 0.9, box["y"] + box["h"] / 2)
        text = self.page.wait("!readout.hidden && readout.innerText", what="the readout")
        self.assertIn("+01:00", text)
        for label in ("Ion+", "Ion-", "+/-"):
            self.assertIn(label, text)
        self.shot("station-readout")

    def test_wheel_drag_and_buttons_change_the_period(self):
        self.open_list()
        p = self.page
        self.open_station("lab-1")
        box = self.plot_box()
        cx, cy = box["x"] + box["w"] / 2, box["y"] + box["h"] / 2

        def period():
            h = p.eval(HASH)
            return int(h["from"]), int(h["to"])

        f0, t0 = period()
        p.wheel(cx, cy, -300)
        q = self.wait_drawn()
        f1, t1 = period()
        self.assertLess(t1 - f1, (t0 - f0) * 0.7, "wheel up zooms in")
        self.assertTrue(f0 < f1 < t1 < t0, "about the pointer")
        self.assertEqual((int(q["from"]), int(q["to"])), (f1, t1))

        p.drag(cx, cy, cx + box["w"] / 4, cy)
        self.wait_drawn()
        f2, t2 = period()
        self.assertEqual(t2 - f2, t1 - f1, "a drag keeps the span")
        self.assertAlmostEqual((f1 - f2) / (t1 - f1), 0.25, delta=0.03)

        p.wheel(cx, cy, 600)
        self.wait_drawn()
        f3, t3 = period()
        self.assertGreater(t3 - f3, (t2 - f2) * 2, "wheel down zooms out")

        p.click("button[data-span='3600000']")
        p.wait(f"(() => {{ const h = {HASH}; return h.to - h.from === 3600000; }})()")
        self.wait_drawn()
        r = json.loads(p.eval("fetch('/api/range?station=lab-1').then(r => r.text())"))
        p.click("button[data-span=all]")
        p.wait(f"{HASH}.from < {r['first']}", what="the whole range")
        q = self.wait_drawn()
        self.assertLess(int(q["from"]), r["first"])
        self.assertGreater(int(q["to"]), r["last"])

    def test_follows_new_readings_and_state_changes(self):
        self.open_list()
        p = self.page
        self.open_station("lab-2")
        before = int(p.eval(HASH)["to"])
        self.server.world.add_reading("lab-2", plus=9000, minus=1000)
        p.wait(f"Number(document.getElementById('plot').dataset.to) > {before}", timeout=5,
               what="the chart to move on to the new reading")
        q = self.wait_drawn()
        self.assertEqual(int(q["to"]) - int(q["from"]), 24 * HOUR, "the span kept")
        self.server.world.set_status("lab-2", "offline")
        p.wait("document.getElementById('station-state').textContent.startsWith('offline since')",
               timeout=3, what="the station's state")

    def test_unknown_station_is_said(self):
        self.open_list()
        self.page.eval("location.hash = 'station=no-such'")
        self.page.wait("document.getElementById('station-state').textContent === 'unknown station'")
        self.page.wait("document.getElementById('period').classList.contains('error')",
                       what="the failed load to be told")

    def test_compares_stations(self):
        self.open_list()
        p = self.page
        self.open_station("lab-1")
        p.click("#compare-with")
        p.type_text("lab-2")
        p.click("#compare-add")
        p.wait("location.hash.includes('with=lab-2')")
        p.wait("document.getElementById('plot').dataset.stations === 'lab-1,lab-2'", what="both drawn")
        requested = p.eval("performance.getEntriesByType('resource').map(e => e.name)"
                           ".filter(n => n.includes('/api/series?station=lab-2'))")
        self.assertTrue(requested)
        # lab-2 is six hours behind lab-1: its columns are asked for at the same moments.
        h = p.eval(HASH)
        q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(requested[-1]).query))
        self.assertEqual(int(h["from"]) - int(q["from"]), 6 * HOUR)
        self.assertIn("lab-2", p.eval("legend.innerText"))
        self.shot("compare")
        p.click(".legend .who button")
        p.wait("!location.hash.includes('with=')")
        self.assertNotIn("lab-2", p.eval("legend.innerText"))


class BadAnswers(PageCase):
    garble = ("lab-2",)

    def test_a_wrong_answer_is_told_and_breaks_nothing(self):
        self.open_list()
        p = self.page
        self.wait_sparks_but("lab-2")
        p.eval("location.hash = 'station=lab-2'")
        text = p.wait("document.getElementById('period').classList.contains('error')"
                      " && document.getElementById('period').textContent", what="the failed load")
        self.assertIn("unexpected readings of lab-2", text)
        box = self.plot_box()
        p.mouse("mouseMoved", box["x"] + box["w"] / 2, box["y"] + box["h"] / 2)
        p.wheel(box["x"] + box["w"] / 2, box["y"] + box["h"] / 2, -200)
        p.eval("location.hash = 'station=lab-1'")
        self.wait_drawn()

    def wait_sparks_but(self, name):
        self.page.wait(f"""[...document.querySelectorAll('#stations tbody tr')]
          .filter(r => r.dataset.station !== {json.dumps(name)})
          .every(r => r.querySelector('canvas').width > 0)""", what="the other sparklines")


class Download(PageCase):
    def test_downloads_equal_the_collected_logs(self):
        self.open_list()
        now = fixture.now_ms()
        off = store.offset_ms("+01:00")
        start, end = now + off - 22 * HOUR, now + off - 15 * HOUR
        self.open_station("lab-1", start, end)
        held = [r for r in store.read_records(self.server.world.path, "lab-1") if start <= r[0] < end]
        self.assertGreater(len(held), 100)

        dat = self.fetch(self.page.eval("document.getElementById('dat').href"))
        self.assertEqual(dat, b"".join(r[4] for r in held))

        csv = self.fetch(self.page.eval("document.getElementById('csv').href")).decode().splitlines()
        self.assertEqual(csv[0], "station,time,seq,ion_plus,ion_minus,ratio")
        self.assertEqual(len(csv) - 1, len(held))
        for line, (t, seq, plus, minus, _) in zip(csv[1:], held):
            name, stamp, s, p, m, _ = line.split(",")
            self.assertEqual((name, int(s), round(float(p) * 100), round(float(m) * 100)),
                             ("lab-1", seq, plus, minus))
            self.assertTrue(stamp.endswith("+01:00"), stamp)


class Phone(PageCase):
    page_size = dict(width=390, height=844, scale=3, mobile=True)

    def test_fits_a_phone_and_pinches(self):
        self.open_list()
        p = self.page
        fits = "document.documentElement.scrollWidth <= innerWidth"
        self.assertTrue(p.eval(fits), "wider than the phone")
        self.wait_sparks()
        self.shot("phone-list")
        query = self.open_station("lab-1")
        self.assertTrue(p.eval(fits), "the chart wider than the phone")
        self.assertEqual(int(query["columns"]), p.eval("document.getElementById('plot').width"))
        self.assertGreater(int(query["columns"]), p.eval("document.getElementById('plot').clientWidth"),
                           "columns in device pixels")
        self.shot("phone-station")
        box = self.plot_box()
        h = p.eval(HASH)
        span = int(h["to"]) - int(h["from"])
        p.pinch(box["x"] + box["w"] / 2, box["y"] + box["h"] / 2, 60, 120)
        self.wait_drawn()
        h = p.eval(HASH)
        self.assertAlmostEqual((int(h["to"]) - int(h["from"])) / span, 0.5, delta=0.1)
        p.tap(box["x"] + box["w"] / 2, box["y"] + box["h"] / 2)
        self.assertIn("Ion+", p.wait("!readout.hidden && readout.innerText", what="the readout of a tap"))
        self.shot("phone-readout")


class Login(PageCase):
    def test_wrong_password_gets_nothing(self):
        cases = ["/api/stations", "/api/spark?station=lab-1", "/api/events", "/api/range?station=lab-1",
                 "/api/series?station=lab-1&from=0&to=9999999999999&columns=10",
                 "/api/download?station=lab-1&from=0&to=9999999999999&format=dat"]
        for path in cases:
            with self.subTest(path):
                status, _, body = self.server.get(path)
                self.assertEqual(status, 401)
                self.assertEqual(json.loads(body), {"error": "login"})
        status, headers, _ = self.server.get("/")
        self.assertEqual((status, headers["Location"].rsplit("/", 1)[-1]), (303, "login"))

        self.login(password="wrong")
        p = self.page
        self.assertEqual(p.eval("location.pathname + location.search"), "/login?failed=1")
        self.assertFalse(p.eval("document.getElementById('failed').hidden"))
        self.assertEqual(p.eval("fetch('/api/stations').then(r => r.status)"), 401)
        self.assertEqual(p.send("Network.getCookies", {"urls": [self.server.url]})["cookies"], [])
        self.shot("login-failed")

    def test_an_ended_session_returns_to_the_login(self):
        self.login()
        p = self.page
        p.wait("document.querySelectorAll('#stations tbody tr').length === 5")
        self.open_station("lab-1")
        p.send("Network.clearBrowserCookies")
        p.eval("window.__left = true")
        p.click("button[data-span='3600000']")
        p.wait("!window.__left && location.pathname === '/login'", what="the login form")

    def test_a_server_killed_and_started_again(self):
        self.login()
        p = self.page
        p.wait("document.getElementById('live').textContent === 'live'", what="the event stream")

        def while_gone():
            p.wait("document.getElementById('live').textContent === 'reconnecting'"
                   " && document.body.classList.contains('stale')", what="the lost stream")
            self.shot("server-gone")
        self.server.kill_and_restart(while_gone)
        # The new server knows no session of the old one's.
        p.wait("location.pathname === '/login'", timeout=15, what="the login form")

    def test_right_password_opens_the_list(self):
        p = self.page
        p.goto(self.server.url + "/login")
        self.assertTrue(p.eval("document.getElementById('failed').hidden"))
        self.shot("login")
        self.login()
        self.assertEqual(p.eval("location.pathname"), "/")
        p.wait("document.querySelectorAll('#stations tbody tr').length === 5")
        cookie = p.send("Network.getCookies", {"urls": [self.server.url]})["cookies"]
        self.assertEqual([(c["name"], c["httpOnly"], c["sameSite"]) for c in cookie],
                         [("velm_session", True, "Strict")])
        p.eval("window.__left = true")
        p.click("form.logout button")
        p.wait("!window.__left && location.pathname === '/login'", what="the login form after logging out")
        self.assertEqual(p.eval("fetch('/api/stations').then(r => r.status)"), 401)


if __name__ == "__main__":
    if not browser.chromium():
        print("chromium is not installed: skipped")
        sys.exit(77)
    unittest.main()
