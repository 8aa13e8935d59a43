#!/usr/bin/python3
"""The real updater's peak memory while it reads hostile release lookups.

  lookup_memory.py --updater BIN --out JSON [--gib N] [--endless-seconds S]
                   [--decoys N] [--case-timeout S] [--cases REGEX]

A local HTTP server on 127.0.0.1 answers the release lookup with one body per
case: gzip bombs (N GiB of white space, of empty assets, in one skipped string,
in a decoy's address; each a gzip member of 16 MiB repeated, about 1 KB per
MiB on the wire), a million decoy assets, and bodies that never end (white
space, empty assets). The finite bodies end with the release's two assets,
whose downloads the server answers, so the run goes on to the integrity check
and its dialog: that the downloads were asked for shows the decoder read the
whole body. The updater runs in a fresh folder (its window on the X server
that DISPLAY names); its peak resident memory (VmHWM) is read through /proc
until the digest's download (or S seconds of an endless body), and then the
process is ended.
"""
import argparse
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zlib

CHUNK = 16 << 20
RELEASE_PATH = "/repos/dorvak/quorla/releases/latest"


def gzip_member(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    return compressor.compress(data) + compressor.flush()


def real_assets(base):
    return (f'{{"name":"Quorla.exe","browser_download_url":"{base}/download/Quorla.exe"}},'
            f'{{"name":"Quorla.exe.sha256","browser_download_url":"{base}/download/Quorla.exe.sha256"}}').encode()


class Case:
    """A body: prefix, a filler repeated `count` times (forever when None),
    suffix; gzip members when `gzipped`."""

    def __init__(self, name, prefix, filler, count, suffix, gzipped):
        self.name, self.gzipped, self.count = name, gzipped, count
        if gzipped:
            self.prefix, self.filler, self.suffix = gzip_member(prefix), gzip_member(filler), gzip_member(suffix)
        else:
            self.prefix, self.filler, self.suffix = prefix, filler, suffix
        self.decoded = None if count is None else len(prefix) + len(filler) * count + len(suffix)

    def wire_length(self):
        return len(self.prefix) + len(self.filler) * self.count + len(self.suffix)


def cases(base_of, gib, decoys):
    count = (gib << 30) // CHUNK
    made = []

    def add(name, prefix, filler, n, suffix, gzipped):
        made.append(Case(name, prefix, filler, n, suffix(base_of(len(made))), gzipped))

    add("a normal lookup", b"", b"", 0, lambda b: b'{"assets":[' + real_assets(b) + b"]}", False)
    add(f"gzip: {gib} GiB of white space", b"", b" " * CHUNK, count,
        lambda b: b'{"assets":[' + real_assets(b) + b"]}", True)
    add(f"gzip: {gib} GiB of empty assets", b'{"assets":[', b"{}," * (CHUNK // 3), count,
        lambda b: real_assets(b) + b"]}", True)
    add(f"gzip: one {gib} GiB skipped string", b'{"notes":"', b"a" * CHUNK, count,
        lambda b: b'","assets":[' + real_assets(b) + b"]}", True)
    add(f"gzip: a decoy's {gib} GiB address", b'{"assets":[{"name":"decoy","browser_download_url":"',
        b"a" * CHUNK, count, lambda b: b'"},' + real_assets(b) + b"]}", True)
    decoy_list = b"".join(
        b'{"name":"decoy-%07d","browser_download_url":"https://example.invalid/decoy-%07d","size":%d},' % (i, i, i)
        for i in range(decoys))
    add(f"{decoys} decoy assets", b'{"assets":[', decoy_list, 1, lambda b: real_assets(b) + b"]}", False)
    add("endless white space", b"", b" " * (1 << 20), None, lambda b: b"", False)
    add("endless empty assets", b'{"assets":[', b"{}," * (1 << 18), None, lambda b: b"", False)
    add("endless white space, gzip", b"", b" " * CHUNK, None, lambda b: b"", True)
    return made


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.cases = []
        self.sent = {}        # case index: bytes written
        self.downloads = {}   # case index: paths asked for besides the lookup
        self.stop = threading.Event()

    def base(self, index):
        return f"http://127.0.0.1:{self.server_address[1]}/case/{index}"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = self.path.split("/", 3)  # "", "case", index, rest
        index = int(parts[2])
        rest = "/" + parts[3]
        server = self.server
        if rest != RELEASE_PATH:
            server.downloads.setdefault(index, []).append(rest)
            body = b"not the program"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        case = server.cases[index]
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if case.gzipped:
            self.send_header("Content-Encoding", "gzip")
        if case.count is None:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(case.wire_length()))
        self.end_headers()
        server.sent[index] = 0

        def write(data):
            if not data:
                return  # an empty chunk would end the body
            if case.count is None:
                self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
            else:
                self.wfile.write(data)
            server.sent[index] += len(data)

        try:
            write(case.prefix)
            n = 0
            while not server.stop.is_set() and (case.count is None or n < case.count):
                write(case.filler)
                n += 1
            if case.count is not None:
                write(case.suffix)
        except OSError:
            pass  # the updater went away


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run_case(server, index, case, args):
    app = tempfile.mkdtemp(prefix="quorla-lookup-")
    with open(os.path.join(app, "Quorla.exe"), "wb") as f:
        f.write(b"old program")
    env = dict(os.environ, QUORLA_API_BASE_URL=server.base(index))
    server.stop.clear()
    start = time.monotonic()
    process = subprocess.Popen([args.updater], cwd=app, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    limit = args.endless_seconds if case.count is None else args.case_timeout
    reached = False
    while process.poll() is None:
        peak = max(peak, status_kib(process.pid, "VmHWM") or 0)
        reached = any(p.endswith(".sha256") for p in server.downloads.get(index, []))
        if reached or time.monotonic() - start > limit + 2:  # + the opening pause
            time.sleep(1)  # the check and the dialog
            peak = max(peak, status_kib(process.pid, "VmHWM") or 0)
            break
        time.sleep(0.1)
    seconds = time.monotonic() - start
    server.stop.set()
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    process.wait()
    shutil.rmtree(app, ignore_errors=True)
    return {
        "case": case.name,
        "decoded_bytes": case.decoded,
        "sent_bytes": server.sent.get(index, 0),
        "seconds": round(seconds, 1),
        "peak_rss_mib": round(peak / 1024, 1),
        "whole_body_read": reached,
        "endless": case.count is None,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--updater", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--gib", type=int, default=10)
    parser.add_argument("--decoys", type=int, default=1000000)
    parser.add_argument("--endless-seconds", type=float, default=30)
    parser.add_argument("--case-timeout", type=float, default=900)
    parser.add_argument("--cases", default="", help="only the cases whose name this matches")
    args = parser.parse_args()
    args.updater = os.path.abspath(args.updater)

    server = Server()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server.cases = cases(server.base, args.gib, args.decoys)
    results = []
    for index, case in enumerate(server.cases):
        if not re.search(args.cases, case.name):
            continue
        print(f"-- {case.name}", file=sys.stderr, flush=True)
        result = run_case(server, index, case, args)
        print(f"   {json.dumps(result)}", file=sys.stderr, flush=True)
        results.append(result)
    server.shutdown()
    with open(args.out, "w") as f:
        json.dump(results, f, indent=1)

    print("| Lookup body | on the wire | read | whole body read | peak RSS |")
    print("|---|---|---|---|---|")
    for r in results:
        read = "endless" if r["endless"] else f'{r["decoded_bytes"] / (1 << 20):.0f} MiB'
        print(f'| {r["case"]} | {r["sent_bytes"] / (1 << 20):.1f} MiB | {read} | '
              f'{"yes" if r["whole_body_read"] else "no"} ({r["seconds"]} s) | {r["peak_rss_mib"]} MiB |')


if __name__ == "__main__":
    main()
