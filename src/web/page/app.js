// The central station's page: every station live, one station (or several) over any
// period. Times from the server are "station-local ms": the station's wall clock read
// as if it were UTC, so the UTC getters of Date give the station's own local time.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);

  if (document.body.classList.contains("login-page")) {
    $("failed").hidden = !new URLSearchParams(location.search).has("failed");
    return;
  }

  // The program's own chart colours.
  const COLOURS = { plus: "#ff0000", minus: "#0000ff", ratio: "#da76d8", grid: "#dadada" };
  const QUANTITIES = [
    { key: "plus", label: "Ion+", axis: "ion" },
    { key: "minus", label: "Ion-", axis: "ion" },
    { key: "ratio", label: "+/-", axis: "ratio" },
  ];
  // Compared stations differ by dash; the colours keep naming the quantity.
  const DASHES = [[], [6, 3], [2, 3], [10, 3, 2, 3]];
  const MINUTE = 60000;
  const HOUR = 60 * MINUTE;
  const DAY = 24 * HOUR;
  const MIN_SPAN = MINUTE;
  const MAX_SPAN = 100 * 365 * DAY;
  const STATE_HINT = {
    publishing: "Readings arriving",
    silent: "No reading for a minute or more, though the station has not said goodbye",
    offline: "The station's program ended or lost its connection",
    idle: "The program runs but measures nothing: no counter, or no reading from it",
    unknown: "The station never said how it is",
  };
  const STATE_RANK = { publishing: 0, silent: 1, idle: 2, offline: 3, unknown: 4 };

  const pad = (n, w = 2) => String(n).padStart(w, "0");
  const offsetMs = (text) => {
    const m = /^([+-])(\d\d):(\d\d)$/.exec(text || "");
    return m ? (m[1] === "-" ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3])) * MINUTE : 0;
  };
  const dateText = (ms) => {
    const d = new Date(ms);
    return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
  };
  const timeText = (ms, seconds = true) => {
    const d = new Date(ms);
    const hm = `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`;
    return seconds ? `${hm}:${pad(d.getUTCSeconds())}` : hm;
  };
  const stampText = (ms) => `${dateText(ms)} ${timeText(ms)}`;
  const numText = (v) => (v === null || v === undefined ? "" : v.toFixed(2));
  // One formatter for all: toLocaleString builds a new one at every call.
  const counts = new Intl.NumberFormat("en-US");
  const countText = (n) => counts.format(n);

  async function api(path, options) {
    const res = await fetch(path, { credentials: "same-origin", ...options });
    if (res.status === 401) {
      location.href = "/login";
      throw new Error("login");
    }
    if (!res.ok) throw new Error(`${res.status} ${path}`);
    return res.json();
  }

  // The server's clock, so that "a minute without readings" does not depend on ours.
  let skew = 0;
  const serverNow = () => Date.now() + skew;

  // ---------------------------------------------------------------- station list

  const rows = new Map();
  const dirty = new Set();
  const publishing = new Set();
  let sortKey = "name";
  let sortDir = 1;
  let filterText = "";
  let flushQueued = false;
  let reorderDue = false;
  let reorderTimer = 0;
  let lastReorder = 0;
  const tbody = document.querySelector("#stations tbody");

  // A station reported publishing turns silent here once a minute passes without a
  // reading, even if no event says so.
  function shownState(s) {
    if (s.state === "publishing" && s.last) {
      const newest = s.last.t - offsetMs(s.offset);
      if (serverNow() - newest >= MINUTE) return { state: "silent", since: newest };
    }
    return { state: s.state, since: s.since };
  }

  function sinceText(since, offset) {
    if (since === null || since === undefined) return "";
    const local = since + offsetMs(offset);
    const today = dateText(serverNow() + offsetMs(offset)) === dateText(local);
    return today ? timeText(local) : `${dateText(local)} ${timeText(local, false)}`;
  }

  function stateText(s) {
    const { state, since } = shownState(s);
    const when = sinceText(since, s.offset);
    switch (state) {
      case "publishing": return ["publishing", state];
      case "silent": return [`silent since ${when}`, state];
      case "offline": return [when ? `offline since ${when}` : "offline", state];
      case "idle": return [when ? `idle since ${when}` : "idle", state];
      default: return ["unknown", "unknown"];
    }
  }

  const SORT_VALUE = {
    name: (s) => s.name,
    state: (s) => STATE_RANK[shownState(s).state] ?? 9,
    time: (s) => (s.last ? s.last.t - offsetMs(s.offset) : null),
    plus: (s) => (s.last ? s.last.plus : null),
    minus: (s) => (s.last ? s.last.minus : null),
    ratio: (s) => (s.last ? s.last.ratio : null),
    today: (s) => s.today,
    gaps: (s) => s.gaps,
    missing: (s) => s.missing,
  };

  // One row built by hand, then cloned: cheaper than building 1,000 of them.
  const rowTemplate = (() => {
    const tr = document.createElement("tr");
    const classes = ["name", "state", "time", "num", "num", "num", "num", "num", "num", "spark"];
    const labels = [null, null, null, "Ion+", "Ion-", "+/-", "Today", "Gaps", "Missing"];
    classes.forEach((cls, i) => {
      const td = tr.insertCell();
      td.className = cls;
      if (labels[i]) td.dataset.label = labels[i];
    });
    tr.cells[0].append(document.createElement("a"));
    tr.cells[9].append(document.createElement("canvas"));
    return tr;
  })();

  function makeRow(s) {
    const tr = rowTemplate.cloneNode(true);
    const cells = [...tr.cells];
    const link = cells[0].firstChild;
    link.href = `#station=${encodeURIComponent(s.name)}`;
    link.textContent = s.name;
    const canvas = cells[9].firstChild;
    const row = { s, tr, cells, texts: [], canvas, visible: false, sparkAt: 0, sparkWanted: true };
    canvas.row = row;
    sparkObserver.observe(canvas);
    tr.dataset.station = s.name;
    return row;
  }

  function rowTexts(s) {
    const [state] = stateText(s);
    const last = s.last;
    return [
      null,
      state,
      last ? `${stampText(last.t)} ${s.offset}` : "no reading",
      last ? numText(last.plus) : "",
      last ? numText(last.minus) : "",
      last ? numText(last.ratio) : "",
      countText(s.today),
      countText(s.gaps),
      countText(s.missing),
    ];
  }

  // Writes only the cells whose text changed: with 1,000 rows, layout is the cost.
  function paintRow(row) {
    const texts = rowTexts(row.s);
    for (let i = 1; i < texts.length; i++) {
      if (row.texts[i] !== texts[i]) {
        row.cells[i].textContent = texts[i];
        row.texts[i] = texts[i];
      }
    }
    const cls = `state-${stateText(row.s)[1]}${row.s.gaps > 0 ? " has-gaps" : ""}`;
    const hint = STATE_HINT[stateText(row.s)[1]];
    if (row.cells[1].title !== hint) row.cells[1].title = hint;
    if (row.tr.className !== cls) row.tr.className = cls;
    row.tr.hidden = !matchesFilter(row.s.name);
    if (row.s.state === "publishing") publishing.add(row);
    else publishing.delete(row);
  }

  const matchesFilter = (name) => !filterText || name.toLowerCase().includes(filterText);

  function compareRows(a, b) {
    const f = SORT_VALUE[sortKey];
    const va = f(a.s);
    const vb = f(b.s);
    if (va === vb) return a.s.name < b.s.name ? -1 : a.s.name > b.s.name ? 1 : 0;
    if (va === null) return 1;
    if (vb === null) return -1;
    return (va < vb ? -1 : 1) * sortDir;
  }

  function reorder() {
    lastReorder = Date.now();
    const sorted = [...rows.values()].sort(compareRows);
    let node = tbody.firstElementChild;
    for (const row of sorted) {
      if (node === row.tr) node = node.nextElementSibling;
      else tbody.insertBefore(row.tr, node);
    }
    for (const th of document.querySelectorAll("#stations th[data-key]")) {
      th.classList.toggle("sorted", th.dataset.key === sortKey);
      th.classList.toggle("down", th.dataset.key === sortKey && sortDir < 0);
      th.setAttribute("aria-sort", th.dataset.key === sortKey ? (sortDir > 0 ? "ascending" : "descending") : "none");
    }
  }

  function paintTotals() {
    const counts = { publishing: 0, silent: 0, offline: 0, idle: 0, unknown: 0 };
    let shown = 0;
    for (const row of rows.values()) {
      counts[stateText(row.s)[1]]++;
      if (!row.tr.hidden) shown++;
    }
    const parts = [`${countText(rows.size)} stations`];
    if (filterText) parts[0] = `${countText(shown)} of ${countText(rows.size)} stations`;
    for (const [state, n] of Object.entries(counts)) if (n) parts.push(`${countText(n)} ${state}`);
    $("totals").textContent = parts.join(" · ");
    $("empty").hidden = shown > 0 || rows.size === 0;
  }

  function flush() {
    flushQueued = false;
    for (const row of dirty) paintRow(row);
    dirty.clear();
    // Rows move at most once a second, so the one about to be clicked stays put.
    if (reorderDue && !reorderTimer) {
      const wait = lastReorder + 1000 - Date.now();
      if (wait <= 0) {
        reorderDue = false;
        reorder();
      } else {
        reorderTimer = setTimeout(() => { reorderTimer = 0; queueFlush(); }, wait);
      }
    }
    paintTotals();
    if (station.name && rows.has(station.name)) paintStationTitle();
  }

  function queueFlush() {
    if (!flushQueued) {
      flushQueued = true;
      requestAnimationFrame(flush);
    }
  }

  // into: a fragment that collects new rows, inserted in one step.
  function upsert(s, into) {
    if (!s || typeof s.name !== "string" || !s.name) return;
    let row = rows.get(s.name);
    const isNew = !row;
    if (isNew) {
      row = makeRow(s);
      rows.set(s.name, row);
      (into || tbody).append(row.tr);
      addStationName(s.name, into);
    }
    const newReading = !isNew && s.last && (!row.s.last || s.last.t !== row.s.last.t);
    const before = SORT_VALUE[sortKey](row.s);
    row.s = s;
    if (isNew || SORT_VALUE[sortKey](s) !== before) reorderDue = true;
    if (newReading) {
      row.sparkWanted = true;
      if (row.visible) queueSpark(row);
      onStationReading(s);
    }
    dirty.add(row);
    queueFlush();
  }

  function addStationName(name, into) {
    const option = document.createElement("option");
    option.value = name;
    (into ? into.names : $("station-names")).append(option);
  }

  async function loadStations() {
    const t0 = Date.now();
    const body = await api("/api/stations");
    skew = body.now - (t0 + Date.now()) / 2;
    const into = document.createDocumentFragment();
    into.names = document.createDocumentFragment();
    for (const s of body.stations) upsert(s, into);
    flush();
    $("station-names").append(into.names);
    tbody.append(into);
    reorder();
    performance.mark("velm-list-built");
    requestAnimationFrame(() => setTimeout(() => performance.mark("velm-list-shown")));
  }

  function listen() {
    const events = new EventSource("/api/events");
    let lost = false;
    events.addEventListener("station", (e) => {
      try {
        upsert(JSON.parse(e.data));
      } catch (err) {
        console.warn("bad station event", err);
      }
    });
    events.onopen = () => {
      $("live").textContent = "live";
      $("live").className = "live on";
      document.body.classList.remove("stale");
      // Events missed while away: the whole list once more.
      if (lost) loadStations().catch(() => {});
      lost = false;
    };
    events.onerror = () => {
      lost = true;
      // What the page shows is what was known when the stream broke: say so.
      $("live").textContent = "reconnecting";
      $("live").title = "No connection to the central station: the states shown may be out of date";
      $("live").className = "live off";
      document.body.classList.add("stale");
      // A closed stream (the session ended) is not retried by the browser.
      if (events.readyState === EventSource.CLOSED) {
        api("/api/stations").then(() => setTimeout(listen, 2000), () => {});
      }
    };
  }

  // Sparklines: drawn only once their row scrolls into sight, a few at a time.
  const sparkQueue = [];
  let sparkBusy = 0;
  const SPARK_PARALLEL = 4;
  const sparkObserver = new IntersectionObserver((entries) => {
    for (const e of entries) {
      const row = e.target.row;
      row.visible = e.isIntersecting;
      if (row.visible && row.sparkWanted) queueSpark(row);
    }
  }, { rootMargin: "200px" });

  function queueSpark(row) {
    // A station publishing every second would ask every second: once a minute is enough.
    const wait = row.sparkAt + MINUTE - Date.now();
    if (row.sparkQueued) return;
    row.sparkQueued = true;
    if (wait > 0 && row.sparkAt) {
      setTimeout(() => { row.sparkQueued = false; if (row.visible) queueSpark(row); }, wait);
      return;
    }
    sparkQueue.push(row);
    pumpSparks();
  }

  function pumpSparks() {
    while (sparkBusy < SPARK_PARALLEL && sparkQueue.length) {
      const row = sparkQueue.shift();
      row.sparkQueued = false;
      if (!row.visible) continue;
      sparkBusy++;
      row.sparkWanted = false;
      row.sparkAt = Date.now();
      api(`/api/spark?station=${encodeURIComponent(row.s.name)}`)
        .then((data) => drawSpark(row.canvas, data))
        .catch(() => { row.sparkWanted = true; })
        .finally(() => { sparkBusy--; pumpSparks(); });
    }
  }

  function fitCanvas(canvas) {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
    const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    return { w, h, dpr };
  }

  function drawSpark(canvas, data) {
    const { w, h, dpr } = fitCanvas(canvas);
    const ctx = canvas.getContext("2d");
    ctx.clearRect(0, 0, w, h);
    const values = [...data.plus, ...data.minus].filter(Number.isFinite);
    if (!values.length) return;
    let lo = Math.min(...values);
    let hi = Math.max(...values);
    if (hi - lo < 1e-9) { lo -= 1; hi += 1; }
    const n = data.t.length;
    const x = (i) => ((i + 0.5) / n) * w;
    const y = (v) => h - 1 - ((v - lo) / (hi - lo)) * (h - 2);
    ctx.lineWidth = dpr;
    for (const key of ["minus", "plus"]) {
      const vs = data[key];
      ctx.strokeStyle = ctx.fillStyle = COLOURS[key];
      ctx.beginPath();
      let open = false;
      vs.forEach((v, i) => {
        if (!Number.isFinite(v)) { open = false; return; }
        if (open) ctx.lineTo(x(i), y(v));
        else ctx.moveTo(x(i), y(v));
        // A column alone (a station new today, readings far apart) is a dot.
        if (!open && !Number.isFinite(vs[i + 1])) ctx.fillRect(x(i) - dpr, y(v) - dpr, 2 * dpr, 2 * dpr);
        open = true;
      });
      ctx.stroke();
    }
  }

  function sortBy(e) {
    const th = e.target.closest("th[data-key]");
    if (!th) return;
    if (sortKey === th.dataset.key) sortDir = -sortDir;
    else { sortKey = th.dataset.key; sortDir = 1; }
    reorder();
  }
  const head = document.querySelector("#stations thead");
  head.addEventListener("click", sortBy);
  head.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    sortBy(e);
  });

  $("filter").addEventListener("input", () => {
    filterText = $("filter").value.trim().toLowerCase();
    for (const row of rows.values()) row.tr.hidden = !matchesFilter(row.s.name);
    paintTotals();
  });

  setInterval(() => {
    // Publishing rows age into "silent" without an event.
    for (const row of publishing) if (shownState(row.s).state !== "publishing") dirty.add(row);
    if (dirty.size) {
      if (sortKey === "state") reorderDue = true;
      queueFlush();
    }
  }, 1000);

  // ---------------------------------------------------------------- station chart

  const station = { name: "", from: 0, to: 0, with: [], data: [], follow: false, hidden: new Set() };
  const plot = $("plot");
  let loadSeq = 0;
  let loadTimer = 0;
  let cursorX = null;

  const primaryOffset = () => offsetMs(rows.get(station.name)?.s.offset);
  const stationNowLocal = () => Math.round(serverNow()) + primaryOffset();

  function parseHash() {
    const p = new URLSearchParams(location.hash.slice(1));
    return {
      name: p.get("station") || "",
      from: Number(p.get("from")) || 0,
      to: Number(p.get("to")) || 0,
      with: (p.get("with") || "").split(",").filter(Boolean),
    };
  }

  function writeHash() {
    const p = new URLSearchParams();
    p.set("station", station.name);
    p.set("from", String(Math.round(station.from)));
    p.set("to", String(Math.round(station.to)));
    if (station.with.length) p.set("with", station.with.join(","));
    history.replaceState(null, "", `#${p.toString().replace(/%2C/g, ",")}`);
  }

  function route() {
    const h = parseHash();
    const show = Boolean(h.name);
    $("list").hidden = show;
    $("station").hidden = !show;
    document.title = show ? `${h.name}: velm stations` : "velm stations";
    if (!show) {
      station.name = "";
      return;
    }
    const changed = h.name !== station.name;
    station.name = h.name;
    station.with = h.with.filter((n) => n !== h.name);
    if (changed) station.data = [];
    if (h.from && h.to > h.from) setPeriod(h.from, h.to, false);
    else {
      const now = stationNowLocal();
      setPeriod(now - DAY, now, false);
    }
    paintStationTitle();
    paintLegend();
    resizeChart();
  }

  function paintStationTitle() {
    const row = rows.get(station.name);
    $("station-name").textContent = station.name;
    if (!row) {
      $("station-state").textContent = "unknown station";
      $("station-state").className = "state state-unknown";
      $("station-offset").textContent = "";
      return;
    }
    const [text, cls] = stateText(row.s);
    $("station-state").textContent = text;
    $("station-state").className = `state state-${cls}`;
    $("station-offset").textContent = `local time, UTC${row.s.offset}`;
  }

  function paintLegend() {
    const legend = $("legend");
    legend.replaceChildren();
    for (const q of QUANTITIES) {
      const label = document.createElement("label");
      label.className = `quantity q-${q.key}`;
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = !station.hidden.has(q.key);
      box.addEventListener("change", () => {
        if (box.checked) station.hidden.delete(q.key);
        else station.hidden.add(q.key);
        drawChart();
      });
      label.append(box, q.label);
      legend.append(label);
    }
    [station.name, ...station.with].forEach((name, k) => {
      const item = document.createElement("span");
      item.className = "who";
      const sample = document.createElement("canvas");
      sample.className = "dash";
      const offset = rows.get(name)?.s.offset;
      // Another station's time is shifted onto this one's: say so beside its name.
      item.append(sample, k > 0 && offset && offset !== rows.get(station.name)?.s.offset
        ? `${name} (UTC${offset}, at the same moments)` : name);
      if (k > 0) {
        const remove = document.createElement("button");
        remove.textContent = "×";
        remove.title = `Remove ${name}`;
        remove.addEventListener("click", () => {
          station.with = station.with.filter((n) => n !== name);
          station.data = station.data.filter((d) => d.name !== name);
          afterViewChange(true);
          paintLegend();
        });
        item.append(remove);
      }
      legend.append(item);
      requestAnimationFrame(() => drawDash(sample, k));
    });
  }

  function drawDash(canvas, k) {
    const { w, h, dpr } = fitCanvas(canvas);
    const ctx = canvas.getContext("2d");
    ctx.setLineDash(DASHES[k % DASHES.length].map((d) => d * dpr));
    ctx.lineWidth = 2 * dpr;
    ctx.strokeStyle = "#333";
    ctx.beginPath();
    ctx.moveTo(0, h / 2);
    ctx.lineTo(w, h / 2);
    ctx.stroke();
  }

  function setPeriod(from, to, user) {
    const want = to - from;
    const span = Math.round(Math.min(MAX_SPAN, Math.max(MIN_SPAN, want)));
    station.from = Math.round(span === want ? from : (from + to) / 2 - span / 2);
    station.to = station.from + span;
    // A period reaching the newest readings follows them.
    station.follow = station.to >= stationNowLocal() - span / 100;
    if (user) afterViewChange(false);
  }

  function afterViewChange(now) {
    writeHash();
    updateDownloads();
    drawChart();
    scheduleLoad(now ? 0 : 120);
  }

  function scheduleLoad(delay) {
    clearTimeout(loadTimer);
    loadTimer = setTimeout(() => {
      loadTimer = 0;
      loadSeries();
    }, delay);
  }

  function updateDownloads() {
    const q = `station=${encodeURIComponent(station.name)}&from=${station.from}&to=${station.to}`;
    $("csv").href = `/api/download?${q}&format=csv`;
    $("dat").href = `/api/download?${q}&format=dat`;
  }

  function columns() {
    return Math.min(4000, Math.max(1, plot.width));
  }

  let seriesAbort = null;
  async function loadSeries() {
    if (!station.name) return;
    const seq = ++loadSeq;
    if (seriesAbort) seriesAbort.abort();
    seriesAbort = new AbortController();
    const { signal } = seriesAbort;
    const n = columns();
    const base = primaryOffset();
    const names = [station.name, ...station.with];
    const from = station.from;
    const to = station.to;
    try {
      const data = await Promise.all(names.map(async (name) => {
        // Another station's columns at the same moments: its local time is shifted.
        const shift = rows.has(name) ? offsetMs(rows.get(name).s.offset) - base : 0;
        const q = `station=${encodeURIComponent(name)}&from=${from + shift}&to=${to + shift}&columns=${n}`;
        const body = await api(`/api/series?${q}`, { signal });
        if (!seriesShapeOk(body)) throw new Error(`unexpected readings of ${name}`);
        return { name, shift, body, join: joinSpan(body) };
      }));
      if (seq !== loadSeq) return;
      station.data = data;
      $("period").classList.remove("error");
      drawChart();
      plot.dataset.from = String(from);
      plot.dataset.to = String(to);
      plot.dataset.columns = String(n);
      plot.dataset.stations = names.join(",");
    } catch (err) {
      if (signal.aborted || seq !== loadSeq) return;
      $("period").textContent = `Could not load the readings: ${err.message}`;
      $("period").classList.add("error");
    }
  }

  // Drawing trusts these: one value (or null) per column in every list.
  function seriesShapeOk(b) {
    const lists = ["t", "count", ...QUANTITIES.flatMap((q) => [`${q.key}_min`, `${q.key}_max`])];
    return b && Number.isInteger(b.columns) && b.columns > 0 && Number.isFinite(b.from) &&
      b.to > b.from && lists.every((k) => Array.isArray(b[k]) && b[k].length === b.columns);
  }

  // Columns narrower than the spacing of the readings are empty between them without
  // any outage: empty stretches shorter than twice that spacing are joined across.
  function joinSpan(b) {
    const colMs = (b.to - b.from) / b.columns;
    const filled = [];
    b.count.forEach((n, i) => { if (n > 0) filled.push(i); });
    if (filled.length < 2) return 0;
    const median = (list) => list.sort((x, y) => x - y)[list.length >> 1];
    const perColumn = median(filled.map((i) => b.count[i]));
    const spacing = perColumn > 1 ? colMs / perColumn
      : median(filled.slice(1).map((c, k) => c - filled[k])) * colMs;
    return 2 * spacing;
  }

  // Every column's values, mapped to the shown period (cached columns keep being drawn,
  // stretched or shifted, while the period moves and new ones are on their way).
  function* visibleColumns(d, key, w) {
    const b = d.body;
    const span = station.to - station.from;
    const colMs = (b.to - b.from) / b.columns;
    const min = b[`${key}_min`];
    const max = b[`${key}_max`];
    for (let i = 0; i < b.columns; i++) {
      const t = b.t[i] - d.shift;
      const x0 = ((t - station.from) / span) * w;
      const x1 = ((t + colMs - station.from) / span) * w;
      if (x1 < 0 || x0 > w) continue;
      yield { x0, x1, t, ms: colMs, lo: min[i], hi: max[i] };
    }
  }

  function axisRange(axis, w) {
    let lo = Infinity;
    let hi = -Infinity;
    for (const d of station.data) {
      for (const q of QUANTITIES) {
        if (q.axis !== axis || station.hidden.has(q.key)) continue;
        for (const c of visibleColumns(d, q.key, w)) {
          if (c.lo === null) continue;
          if (c.lo < lo) lo = c.lo;
          if (c.hi > hi) hi = c.hi;
        }
      }
    }
    if (lo > hi) return null;
    if (hi - lo < 1e-6) { lo -= 1; hi += 1; }
    const margin = (hi - lo) * 0.05;
    return niceRange(lo - margin, hi + margin);
  }

  function niceStep(span, count) {
    const raw = span / Math.max(1, count);
    const p = 10 ** Math.floor(Math.log10(raw));
    for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= raw) return m * p;
    return 10 * p;
  }

  function niceRange(lo, hi) {
    const step = niceStep(hi - lo, 5);
    return { lo: Math.floor(lo / step) * step, hi: Math.ceil(hi / step) * step, step };
  }

  // Time ticks on whole local units: minutes, hours, days, months, years.
  const TIME_STEPS = [1, 2, 5, 10, 15, 30].map((s) => s * 1000)
    .concat([1, 2, 5, 10, 15, 30].map((m) => m * MINUTE))
    .concat([1, 2, 3, 6, 12].map((h) => h * HOUR))
    .concat([1, 2, 7, 14].map((d) => d * DAY));
  const MONTH_STEPS = [1, 2, 3, 6, 12, 24, 60, 120, 240, 600];

  function timeTicks(from, to, count) {
    const span = to - from;
    const step = TIME_STEPS.find((s) => s >= span / count);
    const ticks = [];
    if (step && step < 7 * DAY) {
      for (let t = Math.ceil(from / step) * step; t <= to; t += step) ticks.push(t);
      return { ticks, unit: step >= DAY ? "day" : step >= MINUTE ? "minute" : "second" };
    }
    if (step) {
      // Weeks begin on Mondays (1970-01-05 was one).
      const monday = 4 * DAY;
      for (let t = Math.ceil((from - monday) / step) * step + monday; t <= to; t += step) ticks.push(t);
      return { ticks, unit: "day" };
    }
    const months = MONTH_STEPS.find((m) => m * 30.44 * DAY >= span / count) || 1200;
    const d = new Date(from);
    let m = d.getUTCFullYear() * 12 + d.getUTCMonth();
    m = Math.ceil(m / months) * months;
    for (;;) {
      const t = Date.UTC(Math.floor(m / 12), m % 12, 1);
      if (t > to) break;
      if (t >= from) ticks.push(t);
      m += months;
    }
    return { ticks, unit: months >= 12 ? "year" : "month" };
  }

  function tickLabel(t, unit, first) {
    const d = new Date(t);
    switch (unit) {
      case "year": return String(d.getUTCFullYear());
      case "month": return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}`;
      case "day": return dateText(t);
      default: {
        const clock = timeText(t, unit === "second");
        const midnight = t % DAY === 0;
        return first || midnight ? [clock, dateText(t)] : clock;
      }
    }
  }

  function resizeChart() {
    if ($("station").hidden) return;
    const before = plot.width;
    for (const id of ["plot", "axis-left", "axis-right", "axis-time"]) fitCanvas($(id));
    drawChart();
    if (plot.width !== before || !station.data.length) afterViewChange(true);
    else afterViewChange(false);
  }

  function drawChart() {
    if ($("station").hidden || !plot.width) return;
    const w = plot.width;
    const h = plot.height;
    const dpr = window.devicePixelRatio || 1;
    const ctx = plot.getContext("2d");
    ctx.setLineDash([]);
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, w, h);
    const ranges = { ion: axisRange("ion", w), ratio: axisRange("ratio", w) };
    const ion = ranges.ion;
    const time = timeTicks(station.from, station.to, Math.max(2, Math.floor(w / (75 * dpr))));
    const xOf = (t) => ((t - station.from) / (station.to - station.from)) * w;

    ctx.fillStyle = COLOURS.grid;
    for (const t of time.ticks) ctx.fillRect(Math.round(xOf(t)), 0, 1, h);
    if (ion) {
      for (let v = ion.lo; v <= ion.hi + ion.step / 2; v += ion.step) {
        ctx.fillRect(0, Math.round(h - ((v - ion.lo) / (ion.hi - ion.lo)) * (h - 1)), w, 1);
      }
    }

    station.data.forEach((d, k) => {
      for (const q of QUANTITIES) {
        const r = ranges[q.axis];
        if (!r || station.hidden.has(q.key)) continue;
        drawQuantity(ctx, d, q.key, r, w, h, DASHES[k % DASHES.length], dpr, k === 0);
      }
    });

    if (cursorX !== null) {
      ctx.fillStyle = "rgba(0,0,0,0.5)";
      ctx.fillRect(Math.round(cursorX), 0, 1, h);
    }
    drawAxes(ranges, time, xOf);
    paintPeriod();
  }

  // A stroke from minimum to maximum in every column, so no spike is lost, and a
  // line through the middles, broken where the readings stop for longer than their
  // spacing.
  function drawQuantity(ctx, d, key, r, w, h, dash, dpr, primary) {
    const y = (v) => h - ((v - r.lo) / (r.hi - r.lo)) * (h - 1) - 0.5;
    ctx.fillStyle = COLOURS[key];
    ctx.globalAlpha = primary ? 0.45 : 0.25;
    let drawn = false;
    let lastEnd = 0;
    const mids = [];
    for (const c of visibleColumns(d, key, w)) {
      if (c.lo === null) {
        mids.push(null);
        continue;
      }
      const gap = mids.length && !mids[mids.length - 1] ? c.t - lastEnd : 0;
      const top = y(c.hi);
      const bottom = y(c.lo);
      const x0 = Math.floor(c.x0);
      const width = Math.max(1, Math.round(c.x1) - x0);
      ctx.fillRect(x0, Math.floor(top), width, Math.max(1, Math.ceil(bottom - top)));
      mids.push([(c.x0 + c.x1) / 2, (top + bottom) / 2, gap > 0 && gap < d.join]);
      lastEnd = c.t + c.ms;
      drawn = true;
    }
    ctx.globalAlpha = 1;
    if (!drawn) return;
    ctx.strokeStyle = COLOURS[key];
    ctx.lineWidth = Math.max(1, dpr);
    ctx.setLineDash(dash.map((v) => v * dpr));
    ctx.beginPath();
    let prev = null;
    for (const m of mids) {
      if (!m) {
        prev = null;
        continue;
      }
      // After empty columns, joined only when they are narrower than the readings' spacing.
      if (prev !== null || m[2]) ctx.lineTo(m[0], m[1]);
      else ctx.moveTo(m[0], m[1]);
      prev = m;
    }
    ctx.stroke();
    ctx.setLineDash([]);
    // A reading joined to no other would be a lone pixel: a dot shows it.
    const dot = 3 * dpr;
    let nextJoins = false;
    for (let i = mids.length - 1; i >= 0; i--) {
      const m = mids[i];
      if (!m) continue;
      const joinsLeft = m[2] || Boolean(mids[i - 1]);
      if (!joinsLeft && !nextJoins) ctx.fillRect(m[0] - dot / 2, m[1] - dot / 2, dot, dot);
      nextJoins = joinsLeft;
    }
  }

  function drawAxes(ranges, time, xOf) {
    const dpr = window.devicePixelRatio || 1;
    const font = `${12 * dpr}px sans-serif`;
    const yAxis = (id, r, align, unit, colour) => {
      const c = $(id);
      const ctx = c.getContext("2d");
      ctx.clearRect(0, 0, c.width, c.height);
      ctx.font = font;
      ctx.fillStyle = colour;
      ctx.textAlign = align;
      const x = align === "right" ? c.width - 4 * dpr : 4 * dpr;
      ctx.textBaseline = "top";
      // A phone's narrow axis gets the unit smaller rather than cut.
      const room = c.width - 4 * dpr;
      const wide = ctx.measureText(unit).width;
      if (wide > room) ctx.font = `${Math.floor((12 * dpr * room) / wide)}px sans-serif`;
      ctx.fillText(unit, x, 0);
      ctx.font = font;
      if (!r) return;
      ctx.textBaseline = "middle";
      const h = plot.height;
      const top = c.height - h;
      const decimals = r.step < 1 ? Math.min(3, Math.ceil(-Math.log10(r.step))) : 0;
      for (let v = r.lo; v <= r.hi + r.step / 2; v += r.step) {
        const yy = top + h - ((v - r.lo) / (r.hi - r.lo)) * (h - 1);
        if (yy < top + 6 * dpr) continue;
        ctx.fillText(v.toFixed(decimals), x, Math.min(c.height - 6 * dpr, yy));
      }
    };
    yAxis("axis-left", ranges.ion, "right", "th/cm3", "#333");
    yAxis("axis-right", ranges.ratio, "left", "+/- %", COLOURS.ratio);

    const c = $("axis-time");
    const ctx = c.getContext("2d");
    ctx.clearRect(0, 0, c.width, c.height);
    ctx.font = font;
    ctx.fillStyle = "#333";
    ctx.textBaseline = "top";
    ctx.textAlign = "center";
    time.ticks.forEach((t, i) => {
      const label = tickLabel(t, time.unit, i === 0);
      const lines = Array.isArray(label) ? label : [label];
      const x = Math.min(c.width - 30 * dpr, Math.max(30 * dpr, xOf(t)));
      lines.forEach((line, j) => ctx.fillText(line, x, (3 + j * 15) * dpr));
    });
  }

  function paintPeriod() {
    if ($("period").classList.contains("error") && !station.data.length) return;
    const row = rows.get(station.name);
    const offset = row ? row.s.offset : "";
    let count = 0;
    const main = station.data[0];
    if (main) for (const n of main.body.count) count += n;
    const span = station.to - station.from;
    const text = `${stampText(station.from)} to ${stampText(station.to)}, local time UTC${offset}` +
      (main ? `: ${countText(count)} readings` : "") + ` (${spanText(span)})`;
    $("period").textContent = text;
  }

  function spanText(ms) {
    if (ms >= 2 * 365 * DAY) return `${(ms / (365.25 * DAY)).toFixed(1)} years`;
    if (ms >= 2 * DAY) return `${(ms / DAY).toFixed(ms < 14 * DAY ? 1 : 0)} days`;
    if (ms >= 2 * HOUR) return `${(ms / HOUR).toFixed(1)} hours`;
    return `${Math.round(ms / MINUTE)} minutes`;
  }

  function onStationReading(s) {
    const shown = station.name && (s.name === station.name || station.with.includes(s.name));
    if (!shown || !station.follow || $("station").hidden) return;
    const now = stationNowLocal();
    if (now > station.to) {
      const span = station.to - station.from;
      station.to = now;
      station.from = now - span;
      writeHash();
      updateDownloads();
    }
    // At most a new load a second, however many stations publish.
    if (!loadTimer) scheduleLoad(1000);
  }

  // ---- zoom, pan, readout

  const pointers = new Map();
  let gesture = null;

  function timeAt(px) {
    return station.from + (px / plot.width) * (station.to - station.from);
  }

  function zoomAround(px, factor) {
    const t = timeAt(px);
    const span = Math.min(MAX_SPAN, Math.max(MIN_SPAN, (station.to - station.from) * factor));
    const left = (px / plot.width) * span;
    setPeriod(t - left, t - left + span, true);
  }

  const devicePx = (e) => (e.clientX - plot.getBoundingClientRect().left) * (window.devicePixelRatio || 1);

  plot.addEventListener("wheel", (e) => {
    e.preventDefault();
    const delta = e.deltaMode === 1 ? e.deltaY * 33 : e.deltaY;
    zoomAround(devicePx(e), Math.exp(delta * 0.002));
  }, { passive: false });

  plot.addEventListener("pointerdown", (e) => {
    plot.setPointerCapture(e.pointerId);
    pointers.set(e.pointerId, devicePx(e));
    gesture = { from: station.from, to: station.to, start: new Map(pointers), tap: pointers.size === 1 };
    hideReadout();
  });

  plot.addEventListener("pointermove", (e) => {
    if (!pointers.has(e.pointerId)) {
      showReadout(e);
      return;
    }
    pointers.set(e.pointerId, devicePx(e));
    const span = gesture.to - gesture.from;
    const ids = [...pointers.keys()].filter((id) => gesture.start.has(id));
    if (ids.length >= 2) {
      // Pinch: the moments under both fingers stay under them.
      const [a, b] = ids;
      const a0 = gesture.start.get(a);
      const b0 = gesture.start.get(b);
      const a1 = pointers.get(a);
      const b1 = pointers.get(b);
      if (Math.abs(b1 - a1) < 1 || Math.abs(b0 - a0) < 1) return;
      const msPerPx = (span / plot.width) * ((b0 - a0) / (b1 - a1));
      const ta = gesture.from + (a0 / plot.width) * span;
      const from = ta - a1 * msPerPx;
      setPeriod(from, from + msPerPx * plot.width, true);
    } else if (ids.length === 1) {
      const dx = pointers.get(ids[0]) - gesture.start.get(ids[0]);
      const shift = (dx / plot.width) * span;
      setPeriod(gesture.from - shift, gesture.to - shift, true);
    }
  });

  const endPointer = (e) => {
    // A finger has no hover: a tap that did not move shows the readout there.
    const tapped = gesture && gesture.tap && pointers.size === 1 &&
      Math.abs(devicePx(e) - gesture.start.get(e.pointerId)) < 6 * (window.devicePixelRatio || 1);
    pointers.delete(e.pointerId);
    gesture = { from: station.from, to: station.to, start: new Map(pointers) };
    if (tapped && e.type === "pointerup" && e.pointerType !== "mouse") showReadout(e);
  };
  plot.addEventListener("pointerup", endPointer);
  plot.addEventListener("pointercancel", endPointer);
  // A lifted finger leaves too: its readout stays until the next touch.
  plot.addEventListener("pointerleave", (e) => { if (e.pointerType === "mouse" && !pointers.size) hideReadout(); });
  plot.addEventListener("dblclick", (e) => zoomAround(devicePx(e), 0.5));

  function hideReadout() {
    $("readout").hidden = true;
    if (cursorX !== null) {
      cursorX = null;
      drawChart();
    }
  }

  const dpr = () => window.devicePixelRatio || 1;

  // The column with readings nearest to t, no further than reach; -1 if none.
  function nearestColumn(b, t, reach) {
    const colMs = (b.to - b.from) / b.columns;
    const at = Math.floor((t - b.from) / colMs);
    const steps = Math.ceil(reach / colMs);
    for (let k = 0; k <= steps; k++) {
      for (const i of [at - k, at + k]) {
        if (i >= 0 && i < b.columns && b.count[i] > 0 && b.plus_min[i] !== null) return i;
      }
    }
    return -1;
  }

  function showReadout(e) {
    const px = devicePx(e);
    const t = timeAt(px);
    const box = $("readout");
    box.replaceChildren();
    const head = document.createElement("div");
    head.className = "when";
    const row = rows.get(station.name);
    head.textContent = `${stampText(t)} ${row ? row.s.offset : ""}`;
    box.append(head);
    for (const d of station.data) {
      const b = d.body;
      const i = nearestColumn(b, t + d.shift, Math.max(d.join / 2, timeAt(8 * dpr()) - timeAt(0)));
      const line = document.createElement("div");
      if (station.data.length > 1) {
        const who = document.createElement("b");
        who.textContent = `${d.name} `;
        line.append(who);
      }
      if (i < 0) {
        line.append("no reading");
      } else {
        for (const q of QUANTITIES) {
          const span = document.createElement("span");
          span.className = `v q-${q.key}`;
          const lo = b[`${q.key}_min`][i];
          const hi = b[`${q.key}_max`][i];
          span.textContent = `${q.label} ${lo === hi ? numText(lo) : `${numText(lo)} to ${numText(hi)}`}`;
          line.append(span);
        }
        if (b.count[i] > 1) line.append(`${countText(b.count[i])} readings`);
      }
      box.append(line);
    }
    box.hidden = false;
    const area = $("chart").getBoundingClientRect();
    const x = e.clientX - area.left;
    box.style.left = `${Math.min(x + 12, area.width - box.offsetWidth - 4)}px`;
    box.style.top = `${Math.max(0, e.clientY - area.top - box.offsetHeight - 12)}px`;
    cursorX = px;
    drawChart();
  }

  $("periods").addEventListener("click", async (e) => {
    const button = e.target.closest("button[data-span]");
    if (!button) return;
    if (button.dataset.span === "all") {
      const r = await api(`/api/range?station=${encodeURIComponent(station.name)}`);
      if (r.first === null || r.last === null) return;
      const margin = Math.max(MINUTE, (r.last - r.first) / 100);
      setPeriod(r.first - margin, r.last + margin, true);
      return;
    }
    const span = Number(button.dataset.span);
    const end = Math.max(station.follow ? stationNowLocal() : station.to, stationNowLocal());
    setPeriod(end - span, end, true);
  });

  function addCompared() {
    const name = $("compare-with").value.trim();
    if (!rows.has(name) || name === station.name || station.with.includes(name)) {
      $("compare-with").classList.toggle("bad", !!name && !rows.has(name));
      return;
    }
    $("compare-with").classList.remove("bad");
    $("compare-with").value = "";
    station.with.push(name);
    paintLegend();
    afterViewChange(true);
  }
  $("compare-add").addEventListener("click", addCompared);
  $("compare-with").addEventListener("keydown", (e) => { if (e.key === "Enter") addCompared(); });

  new ResizeObserver(() => resizeChart()).observe($("chart"));
  window.addEventListener("hashchange", route);

  loadStations().then(() => { route(); listen(); }, (err) => {
    $("totals").textContent = `Could not load the stations: ${err.message}`;
  });
})();
