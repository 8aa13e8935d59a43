#!/usr/bin/python3
"""The real updater's whole update against the pipeline a user would script.

  whole_update.py compare --size BYTES --runs N --out JSON
                          NAME=UPDATER_BINARY ... peer=PIPELINE_SCRIPT
      Runs the commands one after the other, round by round (a warm-up round,
      then N counted ones), so that every command sees the same load on the
      machine. Each command keeps its own application folder; from the second
      round on it holds the previous round's Quorla.exe, as a real update
      finds the old program in place. For each run: the wall time (for an
      updater, less its fixed 2 s + 1 s of pauses), the user and system CPU
      and the peak memory (the largest of the processes) from wait4.

  whole_update.py trace --size BYTES --out JSON [--frames FILE --preload LIB]
                        NAME=UPDATER_BINARY peer=PIPELINE_SCRIPT
      One run of each under strace (only the few system calls that mark the
      stages' edges are stopped for) and the time of each stage, read from
      the calls: the requests' connects, the opens of the staged files, the
      replacement's fsync and rename, the pauses, the start of the new
      program and the exit. The updater itself is not changed or told.

The environment gives the API base (QUORLA_API_BASE_URL), the trusted roots
(SSL_CERT_FILE) and the display; the pipeline script is called as
SCRIPT BASE FOLDER.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PAUSES_S = 3.0


def run_once(argv, cwd, env=None):
    """Wall seconds, user and system CPU seconds, peak KiB, exit status."""
    started = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - started
    proc.returncode = os.waitstatus_to_exitcode(status)
    return {"wall_s": wall, "user_s": usage.ru_utime, "sys_s": usage.ru_stime,
            "peak_kib": usage.ru_maxrss, "exit_status": proc.returncode}


def parse_commands(specs):
    commands = []
    for spec in specs:
        name, _, path = spec.partition("=")
        if not name or not path:
            sys.exit(f"whole_update.py: expected NAME=PATH, got {spec!r}")
        commands.append((name, os.path.abspath(path)))
    return commands


def argv_for(name, path, folder):
    if name == "peer":
        return [path, os.environ["QUORLA_API_BASE_URL"], folder]
    return [path]


def check_result(name, folder, size, result):
    target = os.path.join(folder, "Quorla.exe")
    result["replaced"] = os.path.exists(target) and os.path.getsize(target) == size
    result["staging_left"] = os.path.exists(os.path.join(folder, "updates_temp")) or \
        os.path.exists(os.path.join(folder, "staging"))
    if name != "peer":
        result["update_s"] = result["wall_s"] - PAUSES_S
    else:
        result["update_s"] = result["wall_s"]


def compare(args):
    commands = parse_commands(args.commands)
    work = tempfile.mkdtemp(prefix="whole-update.", dir=args.work)
    folders = {name: os.path.join(work, name) for name, _ in commands}
    for folder in folders.values():
        os.makedirs(folder)
    runs = {name: [] for name, _ in commands}
    try:
        for round_ in range(args.runs + 1):
            for name, path in commands:
                folder = folders[name]
                result = run_once(argv_for(name, path, folder), folder)
                check_result(name, folder, args.size, result)
                result["round"] = round_
                print(f"  {'warm-up' if round_ == 0 else f'run {round_}'} {name}: "
                      f"{result['update_s']:.3f} s, user {result['user_s']:.2f} s, "
                      f"sys {result['sys_s']:.2f} s, {result['peak_kib'] / 1024:.0f} MiB, "
                      f"exit {result['exit_status']}", file=sys.stderr)
                if round_ > 0:
                    runs[name].append(result)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    summary = {}
    for name, results in runs.items():
        ok = [r for r in results if r["exit_status"] == 0 and r["replaced"] and not r["staging_left"]]
        summary[name] = {
            "runs": results,
            "failed": len(results) - len(ok),
            "median_s": statistics.median(r["update_s"] for r in ok) if ok else None,
            "min_s": min((r["update_s"] for r in ok), default=None),
            "max_s": max((r["update_s"] for r in ok), default=None),
            "user_s": statistics.median(r["user_s"] for r in ok) if ok else None,
            "sys_s": statistics.median(r["sys_s"] for r in ok) if ok else None,
            "peak_kib": statistics.median(r["peak_kib"] for r in ok) if ok else None,
        }
    return {"size": args.size, "commands": [n for n, _ in commands], "results": summary}


# ---- Tracing ---------------------------------------------------------------------

TRACED = "execve,connect,openat,rename,renameat,renameat2,fsync,fdatasync,unlink,unlinkat," \
         "rmdir,mkdir,clock_nanosleep,nanosleep,exit_group,clone,clone3,vfork"
LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(.*)$")


def traced_run(argv, cwd, log, tracee_env=()):
    wall_offset = time.time() - time.monotonic()
    settings = [f"-E{name}={value}" for name, value in tracee_env]
    run = run_once(["strace", "-f", "--seccomp-bpf", "-ttt", "-q", "-o", log, "-e", f"trace={TRACED}"]
                   + settings + ["--"] + argv, cwd)
    calls = []
    with open(log) as f:
        for line in f:
            m = LINE.match(line)
            if m:
                calls.append((int(m.group(1)), float(m.group(2)), m.group(3)))
    return run, calls, wall_offset


def first(calls, pattern, after=0.0, pid=None):
    regex = re.compile(pattern)
    for p, t, text in calls:
        if t >= after and (pid is None or p == pid) and regex.search(text):
            return t
    return None


def updater_stages(calls, frames_first_ns, wall_offset):
    """Seconds per stage, in the order the run goes through them."""
    if not calls:
        return {}
    t0 = calls[0][1]  # execve of the updater
    main_pid = calls[0][0]
    exited = max((t for p, t, text in calls if p == main_pid and "+++ exited" in text), default=None)
    pause = first(calls, r"nanosleep\(.*tv_sec=2,")
    worker = next((p for p, t, text in calls if t == pause), None)
    # Whatever the pauses oversleep counts as the stage after them.
    pause_end = pause + 2.0 if pause else None
    staging = first(calls, r'mkdir\("\./updates_temp"', after=pause_end or 0, pid=worker)
    # The staged files are made relative to the staging folder's descriptor,
    # and Quorla.exe.new as the check begins: its bytes are written as the
    # check reads them.
    download = first(calls, r'openat\(\d+, "Quorla\.exe", .*O_CREAT', pid=worker)
    digest = first(calls, r'openat\(\d+, "Quorla\.exe\.sha256", .*O_CREAT', pid=worker)
    fresh = first(calls, r'openat\(\d+, "Quorla\.exe\.new", .*O_CREAT', after=digest or 0, pid=worker)
    flush = first(calls, r"^fsync\(", after=fresh or 0, pid=worker)
    rename = first(calls, r'^rename.*"\./Quorla\.exe"', after=flush or 0, pid=worker)
    cleanup = first(calls, r'"\./updates_temp"', after=rename or 0, pid=worker)
    second_pause = first(calls, r"nanosleep\(.*tv_sec=1,", after=cleanup or 0, pid=worker)
    exit_call = first(calls, r"^exit_group\(0\)", after=second_pause or 0, pid=worker)

    def span(a, b):
        return b - a if a is not None and b is not None else None

    stages = {
        "start to the worker's pause": span(t0, pause),
        "lookup": span(pause_end, download if staging is None else staging),
        "download": span(download, digest),
        "digest download": span(digest, fresh),
        "check, writing Quorla.exe.new as it reads": span(fresh, flush),
        "installation: fsync": span(flush, rename),
        "installation: rename, folder sync": span(rename, cleanup),
        "clean-up": span(cleanup, second_pause),
        "start of the new program, after the 1 s pause": span(second_pause + 1.0 if second_pause else None,
                                                              exit_call),
        "exit (process teardown)": span(exit_call, exited),
    }
    if frames_first_ns:
        stages["start to first frame (the pause starts after it)"] = \
            frames_first_ns / 1e9 + wall_offset - t0
    stages["whole run less the pauses"] = span(t0, exited) - PAUSES_S if exited else None
    return stages


def peer_stages(calls):
    """Seconds per program of the pipeline: from its execve to its exit."""
    if not calls:
        return {}
    t0 = calls[0][1]
    main_pid = calls[0][0]
    started = {}
    names = {}
    for p, t, text in calls:
        m = re.match(r'execve\("([^"]+)", \[(.*?)\]', text)
        # The text tools in the script's pipes run alongside the others.
        if m and os.path.basename(m.group(1)) in ("grep", "cut", "tr"):
            continue
        if m and p != main_pid and p not in started:
            started[p] = t
            args = re.findall(r'"([^"]*)"', m.group(2))
            # The program and what it works on: curl's output file, else its
            # first operand.
            operands = [a for a in args[1:] if not a.startswith("-")]
            if "-o" in args[:-1]:
                operands = [args[args.index("-o") + 1]]
            names[p] = " ".join([os.path.basename(args[0])] + [os.path.basename(a) for a in operands[:1]])
    stages = {}
    for p, t, text in calls:
        if p in started and "+++ exited" in text:
            label = names[p]
            n = 2
            while label in stages:
                label = f"{names[p]} #{n}"
                n += 1
            stages[label] = t - started[p]
    end = max(t for _, t, _ in calls)
    stages["whole pipeline"] = end - t0
    return stages


def read_first_frame(path):
    try:
        with open(path, "rb") as f:
            data = f.read(24)
        return int.from_bytes(data[8:16], "little") if len(data) >= 24 else None
    except OSError:
        return None


def trace(args):
    commands = parse_commands(args.commands)
    work = tempfile.mkdtemp(prefix="whole-update-trace.", dir=args.work)
    out = {"size": args.size, "stages": {}}
    try:
        for name, path in commands:
            folder = os.path.join(work, name)
            os.makedirs(folder)
            log = os.path.abspath(f"{args.out}.{name}.strace")
            tracee_env = ()
            if name != "peer" and args.frames and args.preload:
                try:
                    os.unlink(args.frames)
                except OSError:
                    pass
                tracee_env = (("QUORLA_FRAME_COUNTER_FILE", args.frames), ("LD_PRELOAD", args.preload))
            run, calls, offset = traced_run(argv_for(name, path, folder), folder, log, tracee_env)
            if name == "peer":
                stages = peer_stages(calls)
            else:
                stages = updater_stages(calls, read_first_frame(args.frames) if tracee_env else None, offset)
            out["stages"][name] = {"run": run, "stages": stages}
            for stage, seconds in stages.items():
                shown = "–" if seconds is None else f"{seconds * 1000:.0f} ms"
                print(f"  {name}: {stage}: {shown}", file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["compare", "trace"])
    parser.add_argument("--size", type=int, required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--out", required=True)
    parser.add_argument("--work", default=None, help="where the application folders go")
    parser.add_argument("--frames", help="the frame counter's file")
    parser.add_argument("--preload", help="the frame counter library")
    parser.add_argument("commands", nargs="+", help="NAME=PATH; the name peer marks the pipeline")
    args = parser.parse_args()
    result = compare(args) if args.mode == "compare" else trace(args)
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
