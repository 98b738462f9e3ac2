#!/usr/bin/env python3
"""Round trip, push handling, CPU, memory and first paint of the real window program.

Runs build/tarnwell under its own Xvfb, the way tests/perf/monitor_cpu.py does: each run gets a
scratch folder holding a copy of the program beside a copy of the built resources, whose page
loads extra scripts written here. Two runs make one round:

- "empty": the same program on a page that shows nothing but the report strip (below): the floor
  of what any WebKit window costs, for the memory comparison and the first paint.
- "page": the program's own page. The added script picks a copy of a shipped case whose clock
  ticks once a second, then, with the case on screen and the clock stopped, times blocks of
  bridge calls made by the page (window.bridge.call): get_state (the full record), get_app_info
  (a small object), get_drug_library (a constant table, larger than the record but cheap to
  build: it tells the cost of the record's size from that of building it) and a command the
  bridge does not have (its rejection is the emptiest call there is: the same path through
  WebKit, a thread and the main loop, and nothing run). Then it
  assumes care and times what each pushed record costs the page: window.onEngineTick itself, the
  drawing it queues for the next frame, and the style and layout that drawing leaves (forced at
  the end of the frame callback). Meanwhile this script reads the CPU time of every process of
  the program over a fixed interval, and their memory.

The page reports by drawing its results, as JSON text, into a strip of coloured blocks at the
top left of the window; this script reads the strip off the screen. First paint is taken twice:
by the page (performance.timeOrigin + its first-contentful-paint entry) and by this script (the
first screen grab that shows anything but black and the window's background), both from the
moment the program was started.

Memory is PSS (/proc/PID/smaps_rollup) summed over the program and its children (WebKit's web and
network processes): shared pages are split between the processes that map them, so the sum is
what the window adds to the machine.

Usage: tests/perf/window_measure.py [--exe build/tarnwell] [--rounds 2] [--seconds 30]
Prints Markdown tables for docs/performance.md.
"""

import argparse
import ctypes
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from monitor_cpu import cpu_ticks, descendants, grab_screen, process_name  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
CASE = "hemorrhagic_shock_transfer.json"
PERF_CASE = "perf_window_case.json"
BACKGROUND = (0x0B, 0x0F, 0x10)  # the window's and the page's background
MAGIC = b"TWL!"
BLOCK = 3  # pixels a side of one block of the report strip
PER_ROW = 256  # blocks a row

# Draws window.__perfReport(obj) as a strip of blocks: "TWL!", the length (two bytes), then the
# JSON text's UTF-8 bytes; byte b is the colour (b, 255 - b, 90), so a misread block shows.
REPORT_JS = """'use strict';
// Written by tests/perf/window_measure.py: the page's results as blocks of colour.
window.__perfReport = function (obj) {
  const text = new TextEncoder().encode(JSON.stringify(obj));
  const bytes = [84, 87, 76, 33, text.length >> 8, text.length & 255, ...text];
  const B = %(block)d, PER_ROW = %(per_row)d;
  let canvas = document.getElementById('perf-report');
  if (!canvas) {
    canvas = document.createElement('canvas');
    canvas.id = 'perf-report';
    canvas.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;pointer-events:none;';
    document.documentElement.appendChild(canvas);
  }
  canvas.width = B * PER_ROW;
  canvas.height = B * Math.ceil(bytes.length / PER_ROW);
  const g = canvas.getContext('2d');
  bytes.forEach((b, i) => {
    g.fillStyle = `rgb(${b}, ${255 - b}, 90)`;
    g.fillRect(B * (i %% PER_ROW), B * Math.floor(i / PER_ROW), B, B);
  });
};
// When the page's first contentful paint happened, in ms since the epoch (null if not known).
window.__perfFirstPaint = function () {
  const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
  return e ? performance.timeOrigin + e.startTime : null;
};
""" % {"block": BLOCK, "per_row": PER_ROW}

EMPTY_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>empty</title></head>
<body>
<script src="js/perf-report.js"></script>
<script src="js/perf-empty.js"></script>
</body></html>
"""

EMPTY_JS = """'use strict';
// Written by tests/perf/window_measure.py: reports once the first paint is known. The page's
// style is set here: the window's content policy refuses inline style.
(function () {
  Object.assign(document.body.style, { margin: '0', background: '#0B0F10' });
  window.__perfReport({ phase: 'ready' });
  const done = () => window.__perfReport({ phase: 'done', first_paint_epoch_ms: window.__perfFirstPaint() });
  let tries = 0;
  (function wait() {
    if (window.__perfFirstPaint() !== null || ++tries > 50) done(); else setTimeout(wait, 100);
  })();
})();
"""

DRIVER_JS = """'use strict';
// Written by tests/perf/window_measure.py: round trips, then the cost of each pushed record.
(function () {
  const CASE = %(case)s, CALLS = %(calls)d, ROUNDS = %(rounds)d, PUSHES = %(pushes)d;
  const report = { phase: 'loading' };
  function until(test, then) {
    if (test()) then(); else setTimeout(() => until(test, then), 50);
  }
  const mean = (a) => a.reduce((s, x) => s + x, 0) / (a.length || 1);
  const median = (a) => { const s = [...a].sort((x, y) => x - y); return s.length ? s[s.length >> 1] : null; };
  const r3 = (x) => (x === null ? null : Math.round(x * 1000) / 1000);

  // The clock's step: performance.now() may be coarse, so calls are timed in blocks.
  function clockStep() {
    let step = Infinity, last = performance.now();
    const end = last + 50;
    for (let now = last; now < end; now = performance.now()) {
      if (now > last) { step = Math.min(step, now - last); last = now; }
    }
    return step;
  }

  async function block(name) {
    const t0 = performance.now();
    for (let i = 0; i < CALLS; ++i) {
      try { await window.bridge.call(name); } catch (e) { /* the unknown command rejects */ }
    }
    return (performance.now() - t0) / CALLS;
  }

  async function roundTrips() {
    const kinds = ['__perf_no_such_command__', 'get_app_info', 'get_drug_library', 'get_state'];
    const name = (k) => (k === kinds[0] ? 'empty' : k);
    const out = {}, bytes = {};
    for (const k of kinds) {
      out[name(k)] = [];
      await block(k);  // warm-up
      if (k !== kinds[0]) bytes[k] = JSON.stringify(await window.bridge.call(k)).length;
    }
    for (let r = 0; r < ROUNDS; ++r) {
      for (const k of kinds) out[name(k)].push(await block(k));
    }
    return {
      calls_per_block: CALLS,
      ms_per_call: Object.fromEntries(Object.entries(out).map(([k, v]) => [k, v.map(r3)])),
      result_bytes: bytes,
    };
  }

  // Wraps window.onEngineTick: its own time, plus the frame callbacks it asks for while it runs
  // (the page draws a record in the next frame) with the style and layout they leave.
  function watchPushes(done) {
    const samples = [];
    const raf = window.requestAnimationFrame.bind(window);
    let current = null;
    window.requestAnimationFrame = function (cb) {
      const sample = current;
      if (!sample) return raf(cb);
      sample.pending += 1;
      return raf((ts) => {
        const t = performance.now();
        try { cb(ts); void document.body.offsetHeight; } finally {
          sample.draw += performance.now() - t;
          if (--sample.pending === 0) finish(sample);
        }
      });
    };
    function finish(sample) {
      samples.push(sample);
      if (samples.length === PUSHES) done(samples);
    }
    const handler = window.onEngineTick;
    window.onEngineTick = function (record) {
      const sample = { handler: 0, draw: 0, pending: 0, drew: false };
      const t0 = performance.now();
      current = sample;
      try { return handler.apply(this, arguments); } finally {
        current = null;
        sample.handler = performance.now() - t0;
        sample.drew = sample.pending > 0;
        report.last_record = record;
        if (sample.pending === 0) finish(sample);
      }
    };
  }

  // What parsing a record's JSON text costs (the push script parses it before the call).
  function parseCost(record) {
    const text = JSON.stringify(record);
    const n = 50, t0 = performance.now();
    for (let i = 0; i < n; ++i) JSON.parse(text);
    return { bytes: text.length, ms: (performance.now() - t0) / n };
  }

  until(() => document.documentElement.dataset.started === 'true' &&
      document.querySelector(`.case-row[data-file="${CASE}"]`), () => {
    document.querySelector(`.case-row[data-file="${CASE}"]`).click();
    until(() => document.getElementById('app').dataset.phase === 'bedside', async () => {
      report.clock_step_ms = clockStep();
      report.round_trip = await roundTrips();
      report.first_paint_epoch_ms = window.__perfFirstPaint();
      watchPushes((samples) => {
        const total = samples.map((s) => s.handler + s.draw);
        const parse = parseCost(report.last_record);
        delete report.last_record;
        report.phase = 'done';
        report.push = {
          count: samples.length,
          drawn: samples.filter((s) => s.drew).length,
          handler_mean_ms: r3(mean(samples.map((s) => s.handler))),
          total_mean_ms: r3(mean(total)),
          total_median_ms: r3(median(total)),
          total_max_ms: r3(Math.max(...total)),
          parse_ms: r3(parse.ms),
          record_bytes: parse.bytes,
        };
        window.__perfReport(report);
      });
      document.getElementById('btn-care').click();
      until(() => document.getElementById('app').dataset.phase === 'running', () => {
        report.phase = 'running';
        window.__perfReport(report);
      });
    });
  });
})();
"""


class Screen:
    """Reads pixels off an X display (libX11 through ctypes), reusing one image buffer."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    def __init__(self, display, width, height):
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XGetSubImage.restype = ctypes.c_void_p
        x11.XGetSubImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_void_p, ctypes.c_int,
                                     ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11 = x11
        self.display = display
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = x11.XDefaultRootWindow(self.dpy)
        self.width, self.height = width, height
        self.image = x11.XGetImage(self.dpy, self.root, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        self.xi = ctypes.cast(self.image, ctypes.POINTER(Screen.XImage)).contents

    def grab(self):
        """The screen's top-left width × height as rows of BGRX bytes."""
        self.x11.XGetSubImage(self.dpy, self.root, 0, 0, self.width, self.height, 0xFFFFFFFF, 2, self.image, 0, 0)
        return ctypes.string_at(self.xi.data, self.xi.bytes_per_line * self.height), self.xi.bytes_per_line

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def painted(raw):
    """Whether the grab shows anything but black and the window's background."""
    red = raw[2::4]
    return bool(red.translate(None, bytes([0, BACKGROUND[0]])))


def read_report(raw, stride):
    """The page's report strip, decoded; None when there is none (yet) or it does not read."""
    first = bytes([255 - MAGIC[0], MAGIC[0]])  # G, R of the first block; B is 90
    at = raw.find(bytes([90]) + first)
    while at >= 0 and at % 4:
        at = raw.find(bytes([90]) + first, at + 1)
    if at < 0:
        return None
    y0, x0 = divmod(at, stride)
    x0 //= 4

    def byte(i):
        x = x0 + BLOCK * (i % PER_ROW) + BLOCK // 2
        y = y0 + BLOCK * (i // PER_ROW) + BLOCK // 2
        o = y * stride + 4 * x
        if o + 3 > len(raw):
            return None
        b, g, r = raw[o], raw[o + 1], raw[o + 2]
        return r if abs(g - (255 - r)) <= 1 and abs(b - 90) <= 1 else None

    head = [byte(i) for i in range(6)]
    if None in head or bytes(head[:4]) != MAGIC:
        return None
    n = head[4] * 256 + head[5]
    data = [byte(6 + i) for i in range(n)]
    if None in data:
        return None
    try:
        return json.loads(bytes(data).decode())
    except ValueError:
        return None


def start_xvfb():
    """Xvfb with a black root (-br), so that only the program's pixels are not black."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                             "-br"], pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = f.readline().strip()
    if not display:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + display


def scratch_tree(exe, resources, kind, calls, rounds, pushes):
    scratch = Path(tempfile.mkdtemp(prefix="tarnwell-window-"))
    shutil.copy2(exe, scratch / "tarnwell")  # a copy: the program looks for resources beside its real file
    shutil.copytree(resources, scratch / "resources")
    web = scratch / "resources" / "web"
    (web / "js" / "perf-report.js").write_text(REPORT_JS)
    if kind == "empty":
        (web / "index.html").write_text(EMPTY_PAGE)
        (web / "js" / "perf-empty.js").write_text(EMPTY_JS)
        return scratch
    case = json.loads((resources / "scenarios" / CASE).read_text())
    case["clock"] = dict(case.get("clock") or {}, tick_interval_sec=1.0)
    case["title"] = case.get("title", "Case") + " (perf)"
    (scratch / "resources" / "scenarios" / PERF_CASE).write_text(json.dumps(case))
    (web / "js" / "perf-driver.js").write_text(
        DRIVER_JS % {"case": json.dumps(PERF_CASE), "calls": calls, "rounds": rounds, "pushes": pushes})
    page = (web / "index.html").read_text()
    page = page.replace("</body>", '<script src="js/perf-report.js"></script>\n'
                                   '<script src="js/perf-driver.js"></script>\n</body>')
    (web / "index.html").write_text(page)
    return scratch


def pss_kb(pid):
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


def memory(app_pid):
    """PSS in MB by process name, the program itself as "tarnwell"."""
    out = {}
    for p in [app_pid] + descendants(app_pid):
        kb = pss_kb(p)
        if kb is not None:
            name = "tarnwell" if p == app_pid else process_name(p)
            out[name] = out.get(name, 0.0) + kb / 1024.0
    return out


def wait_report(screen, app, phase, timeout):
    """Polls the screen until the page's report reaches `phase`; returns it."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if app.poll() is not None:
            raise RuntimeError("tarnwell exited: " + app.stderr.read().decode(errors="replace"))
        report = read_report(*screen.grab())
        if report and report.get("phase") == phase:
            return report
        time.sleep(0.5)
    shot = Path(tempfile.gettempdir()) / "window_measure_timeout.png"
    grab_screen(screen.display, shot)
    raise RuntimeError(f"the page did not report '{phase}' within {timeout} s (last report: {report}; screen: {shot})")


def run(exe, resources, kind, args):
    scratch = scratch_tree(exe, resources, kind, args.calls, args.call_rounds, args.seconds)
    xvfb, display = start_xvfb()
    screen = Screen(display, 1440, 900)
    env = dict(os.environ, DISPLAY=display, LANG="C.UTF-8", **args.extra_env)
    env.pop("WAYLAND_DISPLAY", None)
    started_epoch = time.time()
    started = time.monotonic()
    app = subprocess.Popen([str(scratch / "tarnwell")], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           start_new_session=True)
    result = {"kind": kind}
    try:
        # First paint as the screen shows it, to within the 50 ms between grabs (a grab costs the
        # X server and this script some CPU, which a starting program on two cores would feel).
        while time.monotonic() - started < 60:
            if painted(screen.grab()[0]):
                result["first_paint_screen_s"] = time.monotonic() - started
                break
            time.sleep(0.05)
        if kind == "empty":
            report = wait_report(screen, app, "done", 60)
            time.sleep(args.settle)
            result["pss"] = memory(app.pid)
        else:
            wait_report(screen, app, "running", 120)
            result["pss_before_clock"] = memory(app.pid)
            procs = [app.pid] + descendants(app.pid)
            before = {p: cpu_ticks(p) for p in procs}
            t0 = time.monotonic()
            time.sleep(args.seconds)
            elapsed = time.monotonic() - t0
            after = {p: cpu_ticks(p) for p in procs}
            result["pss"] = memory(app.pid)
            hz = os.sysconf("SC_CLK_TCK")
            cpu = {}
            for p in procs:
                if before[p] is not None and after[p] is not None:
                    name = "tarnwell" if p == app.pid else process_name(p)
                    cpu[name] = cpu.get(name, 0.0) + 100.0 * (after[p] - before[p]) / hz / elapsed
            result["cpu"] = cpu
            report = wait_report(screen, app, "done", 60 + 2 * args.seconds)
            result["round_trip"] = report["round_trip"]
            result["push"] = report["push"]
            result["clock_step_ms"] = report["clock_step_ms"]
        if report.get("first_paint_epoch_ms"):
            result["first_paint_page_s"] = report["first_paint_epoch_ms"] / 1000.0 - started_epoch
        return result
    finally:
        screen.close()
        os.killpg(app.pid, signal.SIGTERM)
        try:
            app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(app.pid, signal.SIGKILL)
            app.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(scratch, ignore_errors=True)


def short(name):
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return name


def fmt_procs(values, unit):
    return ", ".join(f"{short(k)} {v:.1f}{unit}" for k, v in sorted(values.items()))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--exe", type=Path, default=ROOT / "build" / "tarnwell")
    ap.add_argument("--rounds", type=int, default=2, help="empty/page pairs to run; the tables show each")
    ap.add_argument("--seconds", type=int, default=30,
                    help="CPU interval with the clock running, and pushes timed (one a second)")
    ap.add_argument("--calls", type=int, default=50, help="bridge calls in one timed block")
    ap.add_argument("--call-rounds", type=int, default=7, help="timed blocks of each kind of call")
    ap.add_argument("--settle", type=float, default=5.0, help="seconds the empty page rests before its PSS is read")
    ap.add_argument("--env", action="append", default=[], metavar="KEY=VALUE",
                    help="extra environment for the program, e.g. WEBKIT_DISABLE_COMPOSITING_MODE=1")
    ap.add_argument("--json", type=Path, default=None, help="also save every figure here")
    ap.add_argument("--tables", type=Path, default=None, metavar="JSON",
                    help="print the tables of a run saved with --json, and run nothing")
    args = ap.parse_args()
    args.extra_env = dict(kv.split("=", 1) for kv in args.env)
    if args.tables:
        print_tables(json.loads(args.tables.read_text()))
        return
    exe = args.exe.resolve()
    resources = exe.parent / "resources"
    if not exe.is_file() or not (resources / "web" / "index.html").is_file():
        sys.exit(f"{exe} with resources/ beside it is needed: build the tarnwell target first")
    if shutil.which("Xvfb") is None:
        sys.exit("Xvfb is needed (Debian package xvfb)")

    results = []
    for r in range(args.rounds):
        for kind in ("empty", "page"):
            res = run(exe, resources, kind, args)
            res["round"] = r + 1
            res["load"] = os.getloadavg()[0]
            res["when"] = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
            res["machine"] = f"{platform.node()}, {os.cpu_count()} cores"
            results.append(res)
            print(f"round {r + 1} {kind}: {json.dumps(res)}", file=sys.stderr)
    if args.json:
        args.json.write_text(json.dumps(results, indent=1))
    print_tables(results)


def print_tables(results):
    rounds = max(r["round"] for r in results)

    print(f"{results[0].get('when', '?')}, {results[0].get('machine', '?')}, "
          f"load average {min(r['load'] for r in results):.1f} to {max(r['load'] for r in results):.1f}")
    print()
    print("Round trips: ms per call, median of the timed blocks (fastest block in brackets).")
    print()
    print("| Round | Empty call | get_app_info | get_drug_library | get_state | get_state ÷ empty "
          "| Push applied (mean / median / max) | Handler alone | JSON.parse of the record |")
    print("|---|---|---|---|---|---|---|---|---|")
    for res in (r for r in results if r["kind"] == "page"):
        ms = res["round_trip"]["ms_per_call"]
        med = {k: statistics.median(v) for k, v in ms.items()}
        low = {k: min(v) for k, v in ms.items()}
        p = res["push"]
        cell = lambda k: f"{med[k]:.2f} ({low[k]:.2f}) ms" if k in med else "—"  # noqa: E731
        print(f"| {res['round']} | {cell('empty')} | {cell('get_app_info')} | {cell('get_drug_library')} "
              f"| {cell('get_state')} "
              f"| {med['get_state'] / med['empty']:.1f} × ({low['get_state'] / low['empty']:.1f} ×) "
              f"| {p['total_mean_ms']:.1f} / {p['total_median_ms']:.1f} / {p['total_max_ms']:.1f} ms "
              f"({p['count']} records, {p['drawn']} drawn) | {p['handler_mean_ms']:.2f} ms "
              f"| {p['parse_ms']:.2f} ms ({p['record_bytes']} bytes) |")
    print()
    print("| Round | CPU, clock at one tick a second | PSS, page (clock stopped / running) | PSS, empty page "
          "| Page ÷ empty | First paint, page (screen / page's own) | First paint, empty page |")
    print("|---|---|---|---|---|---|---|")
    for r in range(1, rounds + 1):
        page = next(x for x in results if x["round"] == r and x["kind"] == "page")
        empty = next(x for x in results if x["round"] == r and x["kind"] == "empty")
        pss_page, pss_still, pss_empty = (sum(x.values()) for x in (page["pss"], page["pss_before_clock"], empty["pss"]))

        def paint(x):
            s = x.get("first_paint_screen_s")
            p = x.get("first_paint_page_s")
            return f"{s:.2f} s" if s is not None else "—", f"{p:.2f} s" if p is not None else "—"

        print(f"| {r} | {fmt_procs(page['cpu'], ' %')}; all {sum(page['cpu'].values()):.1f} % "
              f"| {pss_still:.0f} / {pss_page:.0f} MB ({fmt_procs(page['pss'], ' MB')}) "
              f"| {pss_empty:.0f} MB ({fmt_procs(empty['pss'], ' MB')}) | {pss_page / pss_empty:.2f} × "
              f"| {paint(page)[0]} / {paint(page)[1]} | {paint(empty)[0]} / {paint(empty)[1]} |")


if __name__ == "__main__":
    main()
