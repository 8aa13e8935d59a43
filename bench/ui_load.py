#!/usr/bin/python3
"""Watches the real updater from outside while it runs, through /proc.

  ui_load.py run  --updater BIN --app DIR --size BYTES --frames FILE --preload LIB --out JSON
      One whole update in DIR (the environment gives the API base and the
      trusted roots). Finds the executable's download by the staged file's
      growth and reports, for that span, the UI thread's CPU (its scheduler
      run time), the frames drawn (the preloaded frame counter), the process's
      peak memory, and the whole run's wall time.

  ui_load.py idle --updater BIN --app DIR --frames FILE --preload LIB --out JSON [--seconds S]
      The window with nothing to do: the release lookup goes to a listener
      that never answers. After a settling second, the UI thread's CPU and
      the frames drawn over S seconds.
"""
import argparse
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def thread_run_ns(pid, tid):
    data = read(f"/proc/{pid}/task/{tid}/schedstat")
    return int(data.split()[0]) if data else None


def process_cpu_s(pid):
    data = read(f"/proc/{pid}/stat")
    if not data:
        return None
    fields = data[data.rindex(b")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime


def status_kib(pid, field):
    data = read(f"/proc/{pid}/status")
    if not data:
        return None
    for line in data.decode().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return None


def peak_kib(pid):
    return status_kib(pid, "VmHWM")


def frames(path):
    data = read(path)
    if not data or len(data) < 24:
        return 0
    return struct.unpack("<QQQ", data[:24])[0]


def size_of(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return -1


def sample(pid, app, frames_file):
    return {
        "t": time.monotonic(),
        "ui_ns": thread_run_ns(pid, pid),
        "cpu_s": process_cpu_s(pid),
        "peak_kib": peak_kib(pid),
        # Resident memory of the process's own, apart from mapped files.
        "anon_kib": status_kib(pid, "RssAnon"),
        "frames": frames(frames_file),
        "staged": size_of(os.path.join(app, "updates_temp", "Quorla.exe")),
    }


def start(args, env=None):
    try:
        os.unlink(args.frames)
    except OSError:
        pass
    env = dict(env or os.environ, QUORLA_FRAME_COUNTER_FILE=args.frames, LD_PRELOAD=args.preload)
    return subprocess.Popen([args.updater], cwd=args.app, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run(args):
    started = time.monotonic()
    proc = start(args)
    samples = []
    while proc.poll() is None:
        s = sample(proc.pid, args.app, args.frames)
        if s["ui_ns"] is not None:
            samples.append(s)
        time.sleep(0.01)
    ended = time.monotonic()
    first = next((s for s in samples if s["staged"] >= 0), None)
    last = next((s for s in samples if s["staged"] >= args.size), None)
    result = {"exit_status": proc.returncode, "run_s": ended - started,
              "replaced": size_of(os.path.join(args.app, "Quorla.exe")) == args.size,
              "peak_kib": max((s["peak_kib"] or 0) for s in samples) if samples else None,
              "peak_anon_kib": max((s["anon_kib"] or 0) for s in samples) if samples else None}
    if first and last and last["t"] > first["t"]:
        span = last["t"] - first["t"]
        result.update({
            "download_s": span,
            "ui_cpu_pct": 100.0 * (last["ui_ns"] - first["ui_ns"]) / 1e9 / span,
            "process_cpu_pct": 100.0 * (last["cpu_s"] - first["cpu_s"]) / span,
            "redraws": last["frames"] - first["frames"],
            "redraws_per_s": (last["frames"] - first["frames"]) / span,
            "peak_kib_download": last["peak_kib"],
        })
    return result


def idle(args):
    # Accepts connections (the kernel does) and never reads or answers.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    env = dict(os.environ, QUORLA_API_BASE_URL=f"http://127.0.0.1:{listener.getsockname()[1]}")
    proc = start(args, env)
    try:
        time.sleep(1.0)
        a = sample(proc.pid, args.app, args.frames)
        time.sleep(args.seconds)
        b = sample(proc.pid, args.app, args.frames)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait()
        listener.close()
    span = b["t"] - a["t"]
    return {
        "seconds": span,
        "ui_cpu_pct": 100.0 * (b["ui_ns"] - a["ui_ns"]) / 1e9 / span,
        "process_cpu_pct": 100.0 * (b["cpu_s"] - a["cpu_s"]) / span,
        "redraws": b["frames"] - a["frames"],
        "frames_before": a["frames"],
        "peak_kib": b["peak_kib"],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["run", "idle"])
    parser.add_argument("--updater", required=True)
    parser.add_argument("--app", required=True)
    parser.add_argument("--frames", required=True, help="the frame counter's file")
    parser.add_argument("--preload", required=True, help="the frame counter library")
    parser.add_argument("--out", required=True)
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    result = run(args) if args.mode == "run" else idle(args)
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
