#!/usr/bin/python3
"""Turns the figures that scripts/bench.sh gathered into Markdown tables.

  report.py RESULTS_DIR

Times are medians with [min–max] over the runs; a ratio is the program's
median over the peer's median, both from the same run of the script.
"""
import glob
import json
import os
import re
import statistics
import sys

SIZES = ["64MiB", "96MiB", "1GiB"]


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


class Times:
    """Seconds: median, min, max."""

    def __init__(self, median, low, high):
        self.median, self.low, self.high = median, low, high

    def text(self):
        return f"{fmt_s(self.median)} [{fmt_s(self.low)}–{fmt_s(self.high)}]"


def fmt_s(seconds):
    return f"{seconds * 1000:.0f} ms" if seconds < 10 else f"{seconds:.1f} s"


def gb_times(results, size, tag, prefix):
    data = load(os.path.join(results, f"gb-{size}-{tag}.json"))
    if not data:
        return None
    found = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") != "aggregate" or not b.get("run_name", "").startswith(prefix):
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        found[b["aggregate_name"]] = b["real_time"] * scale
    if not {"median", "min", "max"} <= found.keys():
        return None
    return Times(found["median"], found["min"], found["max"])


def hf_times(results, size, tag, name):
    data = load(os.path.join(results, f"hf-{size}-{tag}.json"))
    if not data:
        return None
    for r in data.get("results", []):
        if r.get("command") == name:
            return Times(r["median"], r["min"], r["max"])
    return None


def memory(results, size, name):
    try:
        with open(os.path.join(results, f"mem-{size}-{name}.txt")) as f:
            values = [int(line) for line in f if line.strip().isdigit()]
    except OSError:
        return None
    return statistics.median(values) if values else None


def real_runs(results, size, scheme):
    runs = []
    for path in sorted(glob.glob(os.path.join(results, f"real-{size}-{scheme}-*.json"))):
        data = load(path)
        if data:
            runs.append(data)
    return runs


def spread(values, unit="", digits=1):
    values = [v for v in values if v is not None]
    if not values:
        return "–"
    m = statistics.median(values)
    if len(values) == 1:
        return f"{m:.{digits}f}{unit}"
    return f"{m:.{digits}f}{unit} [{min(values):.{digits}f}–{max(values):.{digits}f}]"


def verdict(ok):
    return "met" if ok else "**missed**"


def whole_update(results, sizes, out):
    """The headline: the real updater against the pipeline, run in turn."""
    found = [(s, load(os.path.join(results, f"whole-{s}.json"))) for s in sizes]
    found = [(s, d) for s, d in found if d]
    if not found:
        return
    out.append("### The whole update: the real updater against the pipeline "
               "(run in turn, median [min–max] of the counted runs)\n")
    out.append("| Release | Program | Wall time (updater: less the 3 s of pauses) | Ratio to the pipeline | "
               "Target | User CPU | System CPU | Peak memory |")
    out.append("|---|---|---|---|---|---|---|---|")
    labels = {"updater": "Quorla Updater (real window, HTTPS/2)", "baseline": "baseline build",
              "peer": "curl ×3 + openssl dgst + cp + sync + mv"}
    for size, data in found:
        res = data["results"]
        peer = res.get("peer", {}).get("median_s")
        for name in data["commands"]:
            r = res[name]
            if r["median_s"] is None:
                out.append(f"| {size} | {labels.get(name, name)} | all {len(r['runs'])} runs failed | | | | | |")
                continue
            times = Times(r["median_s"], r["min_s"], r["max_s"]).text()
            if r["failed"]:
                times += f" ({r['failed']} failed)"
            ratio = target = ""
            if name != "peer" and peer:
                ratio = f"{r['median_s'] / peer:.2f}×"
                if name == "updater":
                    target = f"≤ 1.20× — {verdict(r['median_s'] / peer <= 1.2)}"
            out.append(f"| {size} | {labels.get(name, name)} | {times} | {ratio} | {target} | "
                       f"{r['user_s']:.2f} s | {r['sys_s']:.2f} s | {r['peak_kib'] / 1024:.0f} MiB |")

    traces = [(s, load(os.path.join(results, f"trace-{s}.json"))) for s in sizes]
    traces = [(s, d) for s, d in traces if d]
    if not traces:
        return
    out.append("\n### Where the time goes: one run of each under strace (ms)\n")
    for name, title in (("updater", "Quorla Updater, stage by stage"),
                        ("peer", "The pipeline, program by program")):
        rows = []
        for _, data in traces:
            for stage in data["stages"].get(name, {}).get("stages", {}):
                if stage not in rows:
                    rows.append(stage)
        if not rows:
            continue
        out.append(f"| {title} | " + " | ".join(s for s, _ in traces) + " |")
        out.append("|---|" + "---|" * len(traces))
        for stage in rows:
            cells = []
            for _, data in traces:
                value = data["stages"].get(name, {}).get("stages", {}).get(stage)
                cells.append("–" if value is None else f"{value * 1000:.0f}")
            out.append(f"| {stage} | " + " | ".join(cells) + " |")
        out.append("")


def without_empty_tables(lines):
    """Drops the sections whose table got no rows (measures not taken)."""
    text = "\n".join(lines)
    sections = re.split(r"(?m)^(?=### )", text)
    kept = []
    for section in sections:
        table = [line for line in section.splitlines() if line.startswith("|")]
        if section.startswith("### ") and len(table) <= 2:
            continue
        kept.append(section.rstrip("\n") + "\n")
    return ["\n".join(kept).rstrip("\n")]


def main():
    results = sys.argv[1]
    sizes = [s for s in SIZES if os.path.exists(os.path.join(results, f"bytes-{s}"))]
    out = []
    whole_update(results, sizes, out)
    if out:
        out.append("")

    out.append("### Time: the program against the peer (median [min–max], ratio of medians)\n")
    out.append("| Measure | Size | Quorla Updater | Peer | Ratio | Target |")
    out.append("|---|---|---|---|---|---|")
    for size in sizes:
        rows = []
        openssl = hf_times(results, size, "hash", "openssl-dgst")
        sha256sum = hf_times(results, size, "hash", "sha256sum")
        hashing = gb_times(results, size, "hash", "checkSHA256/")
        hashing_process = hf_times(results, size, "hash", "checkSHA256")
        rows.append(("checkSHA256, in process", hashing, "openssl dgst -sha256", openssl, 1.05))
        rows.append(("checkSHA256, in process", hashing, "sha256sum", sha256sum, None))
        rows.append(("checkSHA256, whole process", hashing_process, "openssl dgst -sha256", openssl, 1.05))
        for scheme, label in (("http", "HTTP/1.1"), ("https", "HTTPS, HTTP/2")):
            curl = hf_times(results, size, f"download-{scheme}", f"curl-o-{scheme}")
            rows.append((f"downloadWithProgress {label}, in process",
                         gb_times(results, size, "download", f"downloadWithProgress/{scheme}/"),
                         "curl -o", curl, 1.10))
            rows.append((f"downloadWithProgress {label}, whole process",
                         hf_times(results, size, f"download-{scheme}", f"downloadWithProgress-{scheme}"),
                         "curl -o", curl, 1.10))
        replace = hf_times(results, size, "replace", "replaceBinary")
        rows.append(("replaceBinary (read whole, write, flush)", replace, "cp + sync",
                     hf_times(results, size, "replace", "cp-sync"), None))
        rows.append(("replaceBinary (read whole, write, flush)", replace,
                     "one buffer of the file's size filled, nothing else",
                     hf_times(results, size, "replace", "hold-in-memory"), None))
        peer = hf_times(results, size, "update", "peer-pipeline")
        rows.append(("whole update less the pauses (stages in process)",
                     hf_times(results, size, "update", "update"),
                     "curl ×3 + openssl dgst + cp + sync + mv", peer, 1.2))
        for measure, mine, peer_name, theirs, target in rows:
            if not mine or not theirs:
                continue
            ratio = mine.median / theirs.median
            if target:
                target_text = f"≤ {target:.2f}× — {verdict(ratio <= target)}"
            elif peer_name == "sha256sum":
                target_text = f"well ahead — {verdict(ratio < 0.9)}"
            else:
                target_text = "(for the cause)"
            out.append(f"| {measure} | {size} | {mine.text()} | {peer_name}: {theirs.text()} | "
                       f"{ratio:.2f}× | {target_text} |")

    out.append("\n### Peak resident memory (GNU time %M, median of the runs, MiB)\n")
    names = [
        ("checkSHA256", "checkSHA256 (quorla_bench_run hash)", True),
        ("openssl-dgst", "openssl dgst -sha256", False),
        ("sha256sum", "sha256sum", False),
        ("downloadWithProgress-http", "downloadWithProgress HTTP/1.1", True),
        ("curl-o-http", "curl -o HTTP/1.1", False),
        ("downloadWithProgress-https", "downloadWithProgress HTTPS", True),
        ("curl-o-https", "curl -o HTTPS", False),
        ("replaceBinary", "replaceBinary", False),
        ("cp-sync", "cp + sync", False),
        ("hold-in-memory", "one buffer of the file's size", False),
        ("update", "whole update, stages in process", False),
        ("peer-pipeline", "peer pipeline (largest of its processes)", False),
    ]
    flat_ok = True
    out.append("| Process | " + " | ".join(sizes) + " | 1GiB − 64MiB |")
    out.append("|---|" + "---|" * len(sizes) + "---|")
    for key, label, streaming in names:
        values = {s: memory(results, s, key) for s in sizes}
        if not any(values.values()):
            continue
        cells = [f"{values[s] / 1024:.1f}" if values[s] else "–" for s in sizes]
        growth = "–"
        if values.get("64MiB") and values.get("1GiB"):
            growth = f"{(values['1GiB'] - values['64MiB']) / 1024:+.1f}"
            if streaming:
                flat_ok = flat_ok and values["1GiB"] <= 32 * 1024
        out.append(f"| {label} | " + " | ".join(cells) + f" | {growth} |")
    for scheme in ("http", "https"):
        download = [spread([r.get("peak_kib_download", 0) / 1024 for r in real_runs(results, s, scheme)], "", 1)
                    for s in sizes]
        whole = [spread([r.get("peak_kib", 0) / 1024 for r in real_runs(results, s, scheme)], "", 1) for s in sizes]
        anon = [spread([r.get("peak_anon_kib", 0) / 1024 for r in real_runs(results, s, scheme)], "", 1)
                for s in sizes]
        if any(c != "–" for c in download):
            out.append(f"| real updater ({scheme}), through the download | " + " | ".join(download) + " | |")
            out.append(f"| real updater ({scheme}), whole run | " + " | ".join(whole) + " | |")
            out.append(f"| real updater ({scheme}), whole run, its own anonymous memory (sampled) | "
                       + " | ".join(anon) + " | |")
    idle = load(os.path.join(results, "idle.json"))
    if idle:
        out.append(f"| real updater, idle window | {idle['peak_kib'] / 1024:.1f} (any size) | | |")
    gl = memory(results, "gl", "glxgears")
    if gl:
        out.append(f"| glxgears, a minimal OpenGL window (the floor) | {gl / 1024:.1f} (any size) | | |")
    out.append(f"\nDownloads and the check at 1 GiB ≤ 32 MiB and flat: {verdict(flat_ok)}.")
    baseline = {s: memory(results, s, "checkSHA256") for s in sizes}
    extra = []
    for s in sizes:
        peak = memory(results, s, "replaceBinary")
        try:
            size = int(open(os.path.join(results, f"bytes-{s}")).read())
        except (OSError, ValueError):
            continue
        if peak:
            base = baseline.get(s) or baseline.get("64MiB")
            extra.append(f"{s}: {(peak * 1024 - size) / 2**20:.1f} MiB above one copy"
                         + (f" (a process's own baseline: {base / 1024:.1f} MiB)" if base else ""))
    if extra:
        out.append("replaceBinary's peak less the file's size: " + "; ".join(extra) + ".")

    out.append("\n### The window (real updater under Xvfb, software OpenGL)\n")
    out.append("| Measure | Figure (median [min–max]) | Target |")
    out.append("|---|---|---|")
    for size in sizes:
        for scheme in ("http", "https"):
            runs = [r for r in real_runs(results, size, scheme) if "ui_cpu_pct" in r]
            if not runs:
                continue
            ui = [r["ui_cpu_pct"] for r in runs]
            redraws = [r["redraws_per_s"] for r in runs]
            out.append(f"| UI thread CPU during the {size} download, {scheme} "
                       f"({spread([r['download_s'] for r in runs], ' s', 2)}) | {spread(ui, ' %')} of a core "
                       f"(whole process {spread([r['process_cpu_pct'] for r in runs], ' %', 0)}) | "
                       f"≤ 10 % — {verdict(statistics.median(ui) <= 10)} |")
            # A span of T seconds on a 1/60 s tick holds at most T × 60 + 1 frames.
            within = all(r["redraws"] <= r["download_s"] * 60 + 1 for r in runs)
            out.append(f"| redraws per second during the {size} download, {scheme} | {spread(redraws, '/s')} | "
                       f"≤ 60/s (one frame of slack at the span's ends) — {verdict(within)} |")
    idle = load(os.path.join(results, "idle.json"))
    if idle:
        out.append(f"| idle window: UI thread CPU over {idle['seconds']:.1f} s | {idle['ui_cpu_pct']:.2f} % "
                   f"({idle['redraws']} redraws; whole process {idle['process_cpu_pct']:.1f} %) | "
                   f"< 1 % — {verdict(idle['ui_cpu_pct'] < 1)} |")
    window = load(os.path.join(results, "window.json"))
    if window:
        mapped = [v for v in window["mapped_ms"] if v >= 0]
        first = [v for v in window["first_frame_ms"] if v >= 0]
        out.append(f"| start to window mapped ({len(mapped)} runs) | {spread(mapped, ' ms', 0)} | "
                   f"≤ 150 ms — {verdict(mapped and max(mapped) <= 150)} |")
        if first:
            out.append(f"| start to first frame drawn | {spread(first, ' ms', 0)} | |")
    floor = load(os.path.join(results, "window-glxgears.json"))
    if floor:
        mapped = [v for v in floor["mapped_ms"] if v >= 0]
        out.append(f"| glxgears, start to window mapped (the floor of an OpenGL window here) | "
                   f"{spread(mapped, ' ms', 0)} | |")

    stages = []
    for size in sizes:
        path = os.path.join(results, f"stages-{size}.txt")
        if os.path.exists(path):
            with open(path) as f:
                text = ", ".join(line.strip() for line in f if re.search(r"ms$", line.strip()))
            stages.append(f"- {size}: {text}")
    if stages:
        out.append("\n### Stages of one whole update (one run)\n")
        out.extend(stages)
    print("\n".join(without_empty_tables(out)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
