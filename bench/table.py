#!/usr/bin/env python3
"""Prints the benchmark table: each figure beside its floor from the same
run, with the ratio of the plug-in's cost to the floor's.

usage: table.py RESULTS_DIR [--so LIB.so] [--dll LIB.dll]

RESULTS_DIR holds the JSON documents that scripts/bench wrote: output.json,
session.json, idle.json, resident.json and, from the Windows build under
Wine, wine_output.json and wine_resident.json. A missing document leaves
its rows out.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

OUTPUT_RATIO_LIMIT = 1.5
IDLE_LIMIT_MS_PER_S = 1.0


def load(path):
    """Results by benchmark name (iterations, repeats and aggregates cut
    off); the median aggregate wins over single runs."""
    try:
        with open(path) as f:
            document = json.load(f)
    except (OSError, ValueError):
        return {}
    results = {}
    for b in document.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        name = "/".join(p for p in name.split("/")
                        if not re.fullmatch(r"(iterations|repeats):\d+|manual_time|real_time", p))
        if b.get("run_type") == "aggregate" or name not in results:
            results[name] = b
    return results


def number(value, digits=3):
    if value is None:
        return "-"
    if isinstance(value, str):
        return value
    if abs(value) >= 100:
        return f"{value:,.0f}"
    return f"{value:.{digits}g}"


class Table:
    def __init__(self):
        self.rows = []

    def section(self, title):
        self.rows.append((f"**{title}**", "", "", "", ""))

    def row(self, figure, plugin, floor=None, ratio=None, check=""):
        if ratio is None and isinstance(plugin, (int, float)) and isinstance(floor, (int, float)) and floor:
            ratio = plugin / floor
        self.rows.append((figure, number(plugin), number(floor),
                          f"{ratio:.2f}x" if isinstance(ratio, (int, float)) else "-", check))

    def print(self):
        header = ("Figure", "Plug-in", "Floor", "Ratio", "Check")
        widths = [max(len(r[i]) for r in self.rows + [header]) for i in range(5)]
        def line(cells):
            return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
        print(line(header))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))


STREAMS = [
    ("lines100_blocks", "100-byte lines, 64 KiB writes"),
    ("lines100_per_line", "100-byte lines, one write per line"),
    ("long_runs", "64 KiB runs without a newline"),
]


def output_rows(t, results, where):
    for key, label in STREAMS:
        m = results.get(f"output/{key}/monitor")
        f = results.get(f"output/{key}/floor")
        if not m or not f:
            continue
        ratio = m["ns_per_line"] / f["ns_per_line"]
        check = "ok" if ratio <= OUTPUT_RATIO_LIMIT else f"OVER {OUTPUT_RATIO_LIMIT}x"
        t.row(f"{where}{label}: MB/s", m["MB_per_s"], f["MB_per_s"], f["MB_per_s"] / m["MB_per_s"])
        t.row(f"{where}{label}: ns per logged line", m["ns_per_line"], f["ns_per_line"], ratio, check)
        t.row(f"{where}{label}: CPU ns per logged line", m["cpu_ns_per_line"], f["cpu_ns_per_line"])


def sections(t, d, so, dll):
    out, session, idle, resident, wine, wine_resident = (
        d.get(k, {}) for k in ("output", "session", "idle", "resident", "wine", "wine_resident"))

    if out or wine:
        t.section("1. Output path (monitor vs. read + write + flush per line)")
        output_rows(t, out, "")
        output_rows(t, wine, "Wine: ")

    r = next((v for k, v in out.items() if k.startswith("reaction/")), None)
    if r:
        runs = f"the median of {r['repetitions']} runs of" if r.get("repetitions", 1) > 1 else "one run of"
        t.section(f"2. Reaction time, us ({runs} {r['samples']:.0f} samples each; "
                  "floor: a read of the same pipe returns)")
        t.row("online marker -> state online, median", r["online_p50_us"], r["floor_p50_us"])
        t.row("online marker -> state online, p99", r["online_p99_us"], r["floor_p99_us"])
        t.row("\"ifconfig 10.8.0.x\" -> address reported, median", r["address_p50_us"], r["floor_p50_us"])
        t.row("\"ifconfig 10.8.0.x\" -> address reported, p99", r["address_p99_us"], r["floor_p99_us"])

    dial = session.get("dial_up/standin")
    stages = session.get("dial_up/stages")
    if dial and stages:
        t.section("3. Dial-up call, ms (floor: the launch's fixed 250 ms wait, timed alone)")
        wait = stages["fixed_wait_ms"]
        t.row("dial_up_mode3, stand-in engine (median)", dial["median_ms"], wait)
        t.row("  beyond the fixed wait", dial["median_ms"] - wait)
        for key, label in [("sweep_ms", "stale engine sweep"), ("rewrite_ms", "config rewrite"),
                           ("libraries_ms", "rich-edit and shell libraries"), ("settings_ms", "settings"),
                           ("version_probe_ms", "version probe (engine start 1)"),
                           ("config_list_ms", "config list"),
                           ("launch_less_wait_ms", "launch less its wait (engine start 2)")]:
            t.row(f"  stage: {label}", stages[key])
        real = session.get("dial_up/real_engine")
        if real:
            t.row("dial_up_mode3, real engine through the bridge", real["median_ms"], wait)
        probe = session.get("version_probe/standin")
        real_probe = session.get("version_probe/real_engine")
        if probe and real_probe:
            t.row("version probe: real engine (floor: stand-in)", real_probe["median_ms"], probe["median_ms"])

    mem = out.get("memory/line_path")
    if mem or resident or wine_resident or so or dll:
        t.section("4. Memory")
    if mem:
        per_line = mem["allocations_per_line"]
        hooked = "malloc and new" if mem.get("counts_malloc") else "new only"
        t.row(f"heap allocations per logged line (counted: {hooked})", per_line, 0, None,
              "ok" if per_line == 0 else "ALLOCATES")
        t.row("heap allocations per monitor run (the log stream)", mem["allocations_one_line"])
    for where, document in [("", resident), ("Wine: ", wine_resident)]:
        res = document.get("memory/resident")
        if res and res.get("online"):
            host = res["host_kib"]
            t.row(f"{where}resident KiB: host alone", host)
            t.row(f"{where}resident KiB: + library loaded", res["loaded_kib"] - host)
            t.row(f"{where}resident KiB: + init_mode3", res["initialised_kib"] - host)
            t.row(f"{where}resident KiB: + dial-up, online", res["online_kib"] - host)
    for path, label, sizes_of, strip_tool in [
            (so, "libkavo_openvpn.so", lambda p: section_sizes(p, "size"), "strip"),
            (dll, "kavo_openvpn.dll", pe_section_sizes, "i686-w64-mingw32-strip")]:
        if path and os.path.exists(path):
            sections_ = sizes_of(path)
            static = sections_.get(".data", 0) + sections_.get(".bss", 0)
            t.row(f"{label}: static memory, bytes (.data {sections_.get('.data', 0)} + .bss "
                  f"{sections_.get('.bss', 0)})", static)
            t.row(f"{label}: file size, bytes (as built)", os.path.getsize(path))
            stripped = stripped_size(path, strip_tool)
            if stripped:
                t.row(f"{label}: file size, bytes (stripped)", stripped)

    i = idle.get("idle/online/30")
    if i:
        t.section(f"5. Idle cost while online, CPU ms per second ({i['seconds']:.0f} s)")
        check = "ok" if i["plugin_cpu_ms_per_s"] <= IDLE_LIMIT_MS_PER_S else "OVER 1 ms/s"
        t.row("plug-in's threads (floor: a thread waking once a second)", i["plugin_cpu_ms_per_s"],
              i["floor_cpu_ms_per_s"], None, check)
        t.row("  (not the plug-in) the stand-in engine waiting on the exit event", i["engine_cpu_ms_per_s"])

    scale = [(int(m.group(1)), k) for k in out for m in [re.fullmatch(r"scale/line_length/(\d+)/monitor", k)] if m]
    if scale:
        t.section("6. Scale: line length (ns per engine line; 64 KiB writes)")
        for length, key in sorted(scale):
            m = out[key]
            f = out.get(key.replace("/monitor", "/floor"))
            if f:
                # The rates are per logged line: a line of more than 1023
                # characters is logged in pieces.
                pieces = -(-(length - 1) // 1023) or 1
                ns = m["ns_per_line"] * pieces
                t.row(f"{length}-byte lines ({ns / length:.1f} ns per byte)", ns, f["ns_per_line"] * pieces)
    for layout, label in [("top", "in config/"), ("subfolder", "in one subfolder")]:
        keys = sorted((int(k.split("/")[-1]), k) for k in out if k.startswith(f"config_list/{layout}/build/"))
        if keys:
            t.section(f"6. Scale: config list, {label} (us per config file)")
            for count, key in keys:
                f = out.get(key.replace("/build/", "/floor/"))
                t.row(f"{count} config files", out[key]["us_per_file"], f["us_per_file"] if f else None)
    rewrites = [(size, out.get(f"config_rewrite/{size}/rewrite")) for size in ("10KB", "1MiB")]
    if any(r for _, r in rewrites):
        t.section("7. Config rewrite, us per rewrite (floor: the file read whole and written back in place, "
                  "flushed to the disk, its old bytes kept in a flushed copy meanwhile)")
        for size, r in rewrites:
            if not r:
                continue
            f = out.get(f"config_rewrite/{size}/floor")
            in_place = out.get(f"config_rewrite/{size}/floor_in_place")
            bare = out.get(f"config_rewrite/{size}/floor_without_flush")
            label = f"{size} config ({r['bytes'] / 1024:,.0f} KiB)"
            t.row(label, r["us_per_rewrite"], f["us_per_rewrite"] if f else None)
            if in_place:
                t.row(f"  {size}: the floor without the copy", in_place["us_per_rewrite"])
            if bare:
                t.row(f"  {size}: the floor without the copy and the flush", bare["us_per_rewrite"])
            allocations = r.get("allocations_per_rewrite")
            if allocations is not None:
                t.row(f"  {size}: heap allocations per rewrite (the C runtime's stream record)", allocations)


def section_sizes(path, tool):
    try:
        text = subprocess.run([tool, "-A", path], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    sizes = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].startswith(".") and parts[1].isdigit():
            sizes[parts[0]] = int(parts[1])
    return sizes


def pe_section_sizes(path):
    """A DLL's sections by the memory they take when loaded (VirtualSize):
    lld puts the zeroed data at the end of .data, beyond its bytes in the
    file, so the file's sizes leave it out."""
    try:
        text = subprocess.run(["llvm-readobj", "--sections", path], capture_output=True, text=True,
                              check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return section_sizes(path, "i686-w64-mingw32-size")
    sizes, name = {}, None
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] == "Name:":
            name = parts[1]
        elif len(parts) == 2 and parts[0] == "VirtualSize:" and name:
            sizes[name] = int(parts[1], 16)
    return sizes


def stripped_size(path, tool):
    if not shutil.which(tool):
        return None
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, os.path.basename(path))
        if subprocess.run([tool, "-o", out, path], capture_output=True).returncode != 0:
            return None
        return os.path.getsize(out)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = argv[1]
    so = dll = None
    rest = argv[2:]
    while rest:
        if rest[0] == "--so" and len(rest) > 1:
            so, rest = rest[1], rest[2:]
        elif rest[0] == "--dll" and len(rest) > 1:
            dll, rest = rest[1], rest[2:]
        else:
            print(__doc__, file=sys.stderr)
            return 2
    d = {name: load(os.path.join(folder, f"{file}.json")) for name, file in
         [("output", "output"), ("session", "session"), ("idle", "idle"), ("resident", "resident"),
          ("wine", "wine_output"), ("wine_resident", "wine_resident")]}
    t = Table()
    sections(t, d, so, dll)
    t.print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
