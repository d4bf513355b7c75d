#!/usr/bin/env python3
"""The central station's page with 1,000 stations in headless Chromium: how long from
the start of loading the page until every station's row is built and painted, and how
long sorting and filtering take. Against the stand-in server of the page's tests,
or the server VELM_PAGE_URL names."""

import os
import statistics
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web_page"))
import browser  # noqa: E402
import fixture  # noqa: E402

STATIONS = int(os.environ.get("VELM_BENCH_STATIONS", 1000))
RUNS = 5

# Time from the start of navigation to the page's own marks.
MARKS = """(() => { const m = n => performance.getEntriesByName(n)[0]?.startTime;
  return [m('velm-list-built'), m('velm-list-shown')]; })()"""


def main():
    if not browser.chromium():
        print("chromium is not installed: skipped")
        return
    server = fixture.Server(lambda path: fixture.many_world(path, STATIONS))
    b = browser.Browser()
    try:
        page = b.new_page(1280, 900)
        page.goto(server.url + "/login")
        page.eval(f"""document.querySelector('input[name=user]').value = {server.user!r};
          document.querySelector('input[name=password]').value = {server.password!r};
          window.__left = true; document.querySelector('form.login').submit();""")
        page.wait("!window.__left && document.readyState === 'complete'")
        built, shown = [], []
        for _ in range(RUNS):
            page.goto(server.url + "/")
            page.wait(f"performance.getEntriesByName('velm-list-shown').length"
                      f" && document.querySelectorAll('#stations tbody tr').length === {STATIONS}", timeout=60)
            b_ms, s_ms = page.eval(MARKS)
            built.append(b_ms)
            shown.append(s_ms)
        print(f"list of {STATIONS} stations, from navigation start ({RUNS} loads):")
        print(f"  rows built:   median {statistics.median(built):7.1f} ms, worst {max(built):7.1f} ms")
        print(f"  rows painted: median {statistics.median(shown):7.1f} ms, worst {max(shown):7.1f} ms")
        # Sorting and filtering, until the next frame is painted.
        frame = "requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0)))"
        sort = page.eval(f"""new Promise(done => {{ const t0 = performance.now();
          document.querySelector('th[data-key=plus]').click(); {frame}; }})""")
        filt = page.eval(f"""new Promise(done => {{ const t0 = performance.now();
          const f = document.getElementById('filter'); f.value = 'st-00';
          f.dispatchEvent(new Event('input')); {frame}; }})""")
        print(f"  sort by Ion+:  {sort:7.1f} ms;  filter by name: {filt:7.1f} ms")
    finally:
        b.close()
        server.close()


if __name__ == "__main__":
    main()
