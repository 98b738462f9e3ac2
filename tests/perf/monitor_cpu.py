#!/usr/bin/env python3
"""CPU cost of the page's patient monitor in the real window program.

Runs build/tarnwell under its own Xvfb twice, with the clock running on a copy of a shipped case,
once with the monitor switched off and once with it on, and reports the CPU time of the program's
web process (and of the program itself) per second of wall time, in percent of one core.

The program has no command line, so each run gets a scratch folder: a copy of the program beside a
copy of the built resources, whose page loads one extra module (written here) that picks the case
from the case list, assumes care and switches the monitor on or off. The case's clock is sped up
so that records arrive every two seconds, more often than in a real run.

Usage: tests/perf/monitor_cpu.py [--exe build/tarnwell] [--seconds 30] [--warmup 10] [--shots DIR]
Prints a Markdown table for docs/performance.md.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CASE = "hemorrhagic_shock_transfer.json"
PERF_CASE = "perf_monitor_case.json"

DRIVER = """// Written by tests/perf/monitor_cpu.py: picks the case, assumes care, sets the monitor.
import * as page from './app.js';
{
  const MONITOR_ON = %s;
  const FPS = %s;
  function until(test, then) {
    if (test()) then(); else setTimeout(() => until(test, then), 100);
  }
  until(() => document.documentElement.dataset.started === 'true' &&
      document.querySelector('.case-row[data-file="%s"]'), () => {
    document.querySelector('.case-row[data-file="%s"]').click();
    until(() => document.getElementById('app').dataset.phase === 'bedside', () => {
      document.getElementById('btn-care').click();
      until(() => document.getElementById('app').dataset.phase === 'running', () => {
        if (FPS) page.monitor.fps = FPS;
        page.monitor.setEnabled(MONITOR_ON);
        // The frame rate the monitor reaches, written where the run's screenshot shows it.
        let last = 0;
        setInterval(() => {
          const frames = page.monitor.frames || 0;
          document.getElementById('brand-sub').textContent = 'monitor ' + (MONITOR_ON ? (frames - last) + ' frames/s' : 'off');
          last = frames;
        }, 1000);
      });
    });
  });
}
"""


def cpu_ticks(pid):
    """utime + stime of one process, in clock ticks; None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


def descendants(pid):
    children = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            with open(entry / "stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if ppid == pid:
            children.append(int(entry.name))
    out = list(children)
    for c in children:
        out += descendants(c)
    return out


def process_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def grab_screen(display, path):
    """Saves the X screen as a PNG (libX11 through ctypes; no image tools needed)."""
    import ctypes
    import struct
    import zlib

    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        return
    width, height = 1920, 1080
    image = x11.XGetImage(dpy, x11.XDefaultRootWindow(dpy), 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
    # XImage: width, height, xoffset, format, data pointer, ... bytes_per_line at a fixed offset.
    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]
    xi = ctypes.cast(image, ctypes.POINTER(XImage)).contents
    raw = ctypes.string_at(xi.data, xi.bytes_per_line * height)
    rows = []
    for y in range(height):
        line = raw[y * xi.bytes_per_line:y * xi.bytes_per_line + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3] = line[2::4]
        rgb[1::3] = line[1::4]
        rgb[2::3] = line[0::4]
        rows.append(b"\0" + bytes(rgb))
    x11.XCloseDisplay(dpy)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
    Path(path).write_bytes(png)


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = f.readline().strip()
    if not display:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + display


def scratch_tree(exe, resources, monitor_on, fps):
    scratch = Path(tempfile.mkdtemp(prefix="tarnwell-perf-"))
    shutil.copy2(exe, scratch / "tarnwell")  # a copy: the program looks for resources beside its real file
    shutil.copytree(resources, scratch / "resources")
    case = json.loads((resources / "scenarios" / CASE).read_text())
    case["clock"] = {"tick_interval_sec": 2.0, "sim_minutes_per_tick": 0.1}
    case["title"] = case.get("title", "Case") + " (perf)"
    (scratch / "resources" / "scenarios" / PERF_CASE).write_text(json.dumps(case))
    web = scratch / "resources" / "web"
    (web / "js" / "perf-driver.js").write_text(DRIVER % ("true" if monitor_on else "false", fps or "null", PERF_CASE, PERF_CASE))
    page = (web / "index.html").read_text()
    page = page.replace("</body>", '<script type="module" src="js/perf-driver.js"></script>\n</body>')
    (web / "index.html").write_text(page)
    return scratch


def measure(exe, resources, monitor_on, seconds, warmup, shots, fps=None, extra_env=None):
    scratch = scratch_tree(exe, resources, monitor_on, fps)
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, LANG="C.UTF-8", **(extra_env or {}))
    env.pop("WAYLAND_DISPLAY", None)
    app = subprocess.Popen([str(scratch / "tarnwell")], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           start_new_session=True)
    try:
        time.sleep(warmup)
        if app.poll() is not None:
            raise RuntimeError("tarnwell exited: " + app.stderr.read().decode(errors="replace"))
        procs = [app.pid] + descendants(app.pid)
        before = {p: cpu_ticks(p) for p in procs}
        t0 = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - t0
        after = {p: cpu_ticks(p) for p in procs}
        hz = os.sysconf("SC_CLK_TCK")
        usage = {}
        for p in procs:
            if before[p] is None or after[p] is None:
                continue
            name = "tarnwell" if p == app.pid else process_name(p)
            usage[name] = usage.get(name, 0.0) + 100.0 * (after[p] - before[p]) / hz / elapsed
        if shots:
            shots.mkdir(parents=True, exist_ok=True)
            shot = shots / ("perf-monitor-" + ("on" if monitor_on else "off") + ".png")
            grab_screen(display, shot)
        return usage
    finally:
        os.killpg(app.pid, signal.SIGTERM)
        try:
            app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(app.pid, signal.SIGKILL)
            app.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--exe", type=Path, default=ROOT / "build" / "tarnwell")
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("--warmup", type=float, default=10.0)
    ap.add_argument("--rounds", type=int, default=2, help="off/on pairs to run; the table shows each")
    ap.add_argument("--shots", type=Path, default=None, help="save a screenshot of each run here")
    ap.add_argument("--fps", type=int, default=None, help="the monitor's frame rate (default: the page's)")
    ap.add_argument("--env", action="append", default=[], metavar="KEY=VALUE",
                    help="extra environment for the program, e.g. WEBKIT_DISABLE_COMPOSITING_MODE=1")
    args = ap.parse_args()
    exe = args.exe.resolve()
    resources = exe.parent / "resources"
    if not exe.is_file() or not (resources / "web" / "index.html").is_file():
        sys.exit(f"{exe} with resources/ beside it is needed: build the tarnwell target first")
    if shutil.which("Xvfb") is None:
        sys.exit("Xvfb is needed (Debian package xvfb)")

    rows = []
    for r in range(args.rounds):
        for on in (False, True):
            u = measure(exe, resources, on, args.seconds, args.warmup, args.shots, args.fps,
                        dict(kv.split("=", 1) for kv in args.env))
            web = sum(v for k, v in u.items() if k.startswith("WebKitWebProces"))
            rows.append((r + 1, "on" if on else "off", web, u.get("tarnwell", 0.0), sum(u.values())))
            print(f"round {r + 1} monitor {'on ' if on else 'off'}: web {web:.1f} %  "
                  f"tarnwell {u.get('tarnwell', 0.0):.1f} %  all {sum(u.values()):.1f} %", file=sys.stderr)

    print("| Round | Monitor | Web process | Program | All processes |")
    print("|---|---|---|---|---|")
    for r, m, web, prog, total in rows:
        print(f"| {r} | {m} | {web:.1f} % | {prog:.1f} % | {total:.1f} % |")
    offs = [w for _, m, w, _, _ in rows if m == "off"]
    ons = [w for _, m, w, _, _ in rows if m == "on"]
    print()
    print(f"Web process, mean: monitor off {sum(offs) / len(offs):.1f} %, on {sum(ons) / len(ons):.1f} % "
          f"of one core; the monitor adds {sum(ons) / len(ons) - sum(offs) / len(offs):.1f} points.")


if __name__ == "__main__":
    main()
