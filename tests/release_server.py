#!/usr/bin/python3
"""Local release server for the updater's tests and demo.

Listens on 127.0.0.1 only, on free ports, and prints the ports as one JSON
line to stdout (and to --ports-file, written whole by a rename) once every
listener is up:

  {"http": P, "https": P, "https_h1": P, "https_h2": P, "tls11": P,
   "expired": P, "wronghost": P, "selfsigned": P, "proxy": P}

  http        plain HTTP/1.1
  https       TLS with --cert/--key; ALPN offers "h2" and "http/1.1"
              ("http/1.1" only with --no-h2)
  https_h1    TLS with --cert/--key; ALPN offers "http/1.1" only
  https_h2    TLS with --cert/--key; HTTP/2 only: a client that does not
              pick "h2" by ALPN is disconnected after the handshake
  tls11       --tls11: TLS 1.1 only, with --cert/--key
  expired     --expired-cert/--expired-key
  wronghost   --wronghost-cert/--wronghost-key
  selfsigned  --selfsigned-cert/--selfsigned-key
  proxy       --proxy: a forward proxy (see below)

A listener is listed only when its options were given. With
--exit-with-parent the server ends when the process that started it ends;
with --while-exists PATH, once PATH is gone (for a starter that can neither
signal it nor be its parent: a Windows test under Wine).

Every request is appended to --log (one JSON line per request, written before
the answer goes out):

  {"listener": "http", "method": "GET", "target": "/x?y", "path": "/x",
   "protocol": "HTTP/1.1" | "HTTP/2", "headers": [[name, value], ...]}

Paths
-----
  /repos/dorvak/quorla/releases/latest
        The release JSON. Its assets are the files of --release-dir (sorted by
        name), each with browser_download_url pointing back at this server
        with the scheme and host of the request (plus ?--asset-query).
  /download/<name>       a file of --release-dir
  /bytes/<n>             n bytes of the line pattern: line i (from 0) is
                         "%015d\\n" % i, cut to n bytes in all
  /body?text=<t>         the percent-decoded text t as the body
  /body?b64=<b>          the base64 (standard or url-safe) bytes b as the body
  /json/<name>           the file <name> or <name>.json of --json-dir
  /empty                 200 with an empty body (Content-Length: 0)
  /ok                    "ok\\n"
  /proxy.pac             with --proxy: a proxy setup script that sends hosts
                         ending in ".test" through the proxy listener, except
                         direct.test, and every other host DIRECT
  /notfound/json         404 with a JSON body, /notfound/html with an HTML one
  /echo-headers          JSON of the request: listener, method, target, path,
                         protocol, headers
  /redirect/<code>/<n>?to=<loc>[&abs=1]
                         a chain of n redirects with status <code>; every
                         hop but the last points at /redirect/<code>/<n-1>
                         (relative, or absolute with abs=1), the last at <loc>
                         (default /ok), given as it is
  /loop[?code=<c>]       a redirect (302 by default) to itself, for ever
  /status/<code>[?location=<loc>]
                         that status, with a Location header only when given
  /stall                 reads the request and never answers
  /reset                 resets the connection instead of answering (HTTP/2:
                         resets the stream)
  /close                 closes the connection without answering

Options of the content paths (all but /echo-headers, /redirect, /loop,
/status, /stall, /reset, /close), as query parameters:
  status=<code>          status code (default 200; /notfound/* 404)
  type=<content-type>    Content-Type
  header=<Name: value>   an extra response header (repeatable)
  framing=length|chunked|close|http10
                         Content-Length (default), chunked, no length with
                         "Connection: close", or an HTTP/1.0 status line with
                         no length; the last three are close-delimited except
                         chunked (HTTP/2: no content-length for all but length)
  gzip=1                 gzip content coding (Content-Encoding: gzip)
  coding=deflate         deflate content coding (Content-Encoding: deflate)
  declare=<n>            the Content-Length sent, whatever the body's length
  cut=<k>                declare the whole length but send only k body bytes,
                         then close (TLS: after close_notify; with abrupt=1
                         without it); HTTP/2: close the connection
  reset=<k>              send k body bytes, then reset the connection
                         (HTTP/2: reset the stream)
  hold=<s>               after the body, keep the connection open s seconds
                         before closing it (with declare= larger than the
                         body: a response whose end never comes in time)
  until=<name>           answer only once the file <name> of --json-dir exists
                         (waiting up to 60 s): a test lets the answer go
  trickle=<s>            spread the body over s seconds
  piece=<bytes>          the size of each write (default 16384)

Proxy (--proxy)
---------------
Logs every request with listener "proxy". CONNECT host:port opens a tunnel to
this server's listener on that port (443: the https listener, 80: http); an
absolute-form request (GET http://host/path) is answered by this server as if
it had come to the http listener, with the header "Via: 1.1 quorla-test-proxy".
"""

import argparse
import base64
import gzip as gzip_module
import json
import os
import signal
import socket
import ssl
import struct
import threading
import time
import zlib
from urllib.parse import parse_qs, quote, unquote, urlsplit

import h2.config
import h2.connection
import h2.events
import h2.exceptions

REASONS = {
    200: "OK", 300: "Multiple Choices", 301: "Moved Permanently", 302: "Found",
    303: "See Other", 304: "Not Modified", 307: "Temporary Redirect",
    308: "Permanent Redirect", 400: "Bad Request", 403: "Forbidden",
    404: "Not Found", 500: "Internal Server Error",
}

RELEASE_PATH = "/repos/dorvak/quorla/releases/latest"

PAC_SCRIPT = """function FindProxyForURL(url, host) {
  if (host == "direct.test") return "DIRECT";
  if (shExpMatch(host, "*.test")) return "PROXY 127.0.0.1:%d; DIRECT";
  return "DIRECT";
}
"""

ARGS = None
PORTS = {}
LOG_LOCK = threading.Lock()


# ---- requests and the log --------------------------------------------------

class Request:
    def __init__(self, listener, method, target, protocol, headers, scheme, host):
        self.listener = listener
        self.method = method
        self.target = target
        self.protocol = protocol
        self.headers = headers  # [(name, value)] as received
        self.scheme = scheme
        self.host = host
        if method == "CONNECT":  # authority-form: host:port
            self.path, self.query = target, {}
        else:
            parts = urlsplit(target)
            self.path = unquote(parts.path)
            self.query = parse_qs(parts.query, keep_blank_values=True)

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def param(self, name, default=None):
        values = self.query.get(name)
        return values[-1] if values else default

    def as_json(self):
        return {"listener": self.listener, "method": self.method,
                "target": self.target, "path": self.path,
                "protocol": self.protocol,
                "headers": [[k, v] for k, v in self.headers]}


def log_request(req):
    if not ARGS.log:
        return
    line = json.dumps(req.as_json()) + "\n"
    with LOG_LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as out:
            out.write(line)


# ---- what to answer --------------------------------------------------------

class Plan:
    """A response, independent of the protocol that carries it."""

    def __init__(self, status=200, headers=None, body=b"", length=None):
        self.status = status
        self.headers = headers or []   # [(name, value)] besides framing
        self.body = body               # bytes, or an iterable of bytes
        self.length = length           # body length when body is iterable
        self.special = None            # "stall", "reset" or "close"
        self.framing = "length"
        self.declare = None
        self.cut = None
        self.abrupt = False
        self.reset = None
        self.hold = 0.0
        self.trickle = 0.0
        self.piece = 16384

    def body_length(self):
        return len(self.body) if isinstance(self.body, bytes) else self.length

    def pieces(self):
        """The body in writes of at most `piece` bytes."""
        source = [self.body] if isinstance(self.body, bytes) else self.body
        for block in source:
            for start in range(0, len(block), self.piece):
                yield block[start:start + self.piece]


def pattern_bytes(offset, count):
    first = offset // 16
    last = (offset + count + 15) // 16
    text = "".join("%015d\n" % i for i in range(first, last)).encode()
    skip = offset - first * 16
    return text[skip:skip + count]


def pattern_body(total):
    step = 1 << 20
    for offset in range(0, total, step):
        yield pattern_bytes(offset, min(step, total - offset))


def special(kind):
    plan = Plan()
    plan.special = kind
    return plan


def text_plan(status, text, content_type="text/plain; charset=utf-8", extra=None):
    return Plan(status, [("Content-Type", content_type)] + (extra or []), text.encode())


def json_plan(value, status=200):
    return Plan(status, [("Content-Type", "application/json; charset=utf-8")],
                json.dumps(value, indent=1).encode())


def release_json(req):
    base = "%s://%s" % (req.scheme, req.host)
    names = []
    if ARGS.release_dir:
        names = sorted(n for n in os.listdir(ARGS.release_dir)
                       if os.path.isfile(os.path.join(ARGS.release_dir, n)))
    assets = []
    for index, name in enumerate(names):
        url = base + "/download/" + quote(name)
        if ARGS.asset_query:
            url += "?" + ARGS.asset_query
        uploader = {"login": "dorvak", "id": 1, "type": "User", "site_admin": False}
        assets.append({
            "url": base + "/repos/dorvak/quorla/releases/assets/%d" % (100 + index),
            "id": 100 + index,
            "node_id": "RA_%d" % index,
            "name": name,
            "label": None,
            "uploader": uploader,
            "content_type": "application/octet-stream",
            "state": "uploaded",
            "size": os.path.getsize(os.path.join(ARGS.release_dir, name)),
            "download_count": 0,
            "created_at": "2026-01-01T00:00:00Z",
            "updated_at": "2026-01-01T00:00:00Z",
            "browser_download_url": url,
        })
    return {
        "url": base + "/repos/dorvak/quorla/releases/1",
        "html_url": base + "/dorvak/quorla/releases/tag/v1.0.0",
        "id": 1,
        "author": {"login": "dorvak", "id": 1, "site_admin": False},
        "node_id": "RE_1",
        "tag_name": "v1.0.0",
        "target_commitish": "main",
        "name": "Quorla 1.0.0",
        "draft": False,
        "prerelease": False,
        "created_at": "2026-01-01T00:00:00Z",
        "published_at": "2026-01-01T00:00:00Z",
        "assets": assets,
        "tarball_url": base + "/repos/dorvak/quorla/tarball/v1.0.0",
        "zipball_url": base + "/repos/dorvak/quorla/zipball/v1.0.0",
        "body": "Fixes and \"improvements\" \u2014 see the \\changelog.",
        "reactions": {"total_count": 2, "+1": 1.5e0, "laugh": -0},
    }


def read_file_plan(folder, name):
    if not folder or "/" in name or name in ("", ".", ".."):
        return None
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as source:
        return Plan(200, [("Content-Type", "application/octet-stream")], source.read())


def content_plan(req):
    """The plan of a content path, before its query options; None: unknown."""
    path = req.path
    if path == RELEASE_PATH:
        return json_plan(release_json(req))
    if path.startswith("/download/"):
        return read_file_plan(ARGS.release_dir, path[len("/download/"):])
    if path.startswith("/bytes/"):
        try:
            total = int(path[len("/bytes/"):])
        except ValueError:
            return None
        return Plan(200, [("Content-Type", "text/plain")], pattern_body(total), total)
    if path == "/body":
        if req.param("b64") is not None:
            data = req.param("b64").strip()
            data += "=" * (-len(data) % 4)
            return Plan(200, [("Content-Type", "application/octet-stream")],
                        base64.b64decode(data.replace("-", "+").replace("_", "/")))
        return text_plan(200, req.param("text", ""), "application/json")
    if path.startswith("/json/"):
        name = path[len("/json/"):]
        plan = read_file_plan(ARGS.json_dir, name) or read_file_plan(ARGS.json_dir, name + ".json")
        if plan:
            plan.headers = [("Content-Type", "application/json")]
        return plan
    if path == "/empty":
        return Plan(200, [("Content-Type", "application/json")], b"")
    if path == "/proxy.pac" and "proxy" in PORTS:
        return text_plan(200, PAC_SCRIPT % PORTS["proxy"], "application/x-ns-proxy-autoconfig")
    if path == "/ok":
        return text_plan(200, "ok\n")
    if path == "/notfound/json":
        return json_plan({"message": "Not Found",
                          "documentation_url": "https://docs.github.com/rest/releases/releases#get-the-latest-release",
                          "status": "404"}, 404)
    if path == "/notfound/html":
        return text_plan(404, "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
                              "<body><h1>Not Found</h1></body></html>\n", "text/html; charset=utf-8")
    return None


def apply_options(req, plan):
    if req.param("status"):
        plan.status = int(req.param("status"))
    if req.param("type"):
        plan.headers = [h for h in plan.headers if h[0].lower() != "content-type"]
        plan.headers.append(("Content-Type", req.param("type")))
    for extra in req.query.get("header", []):
        name, _, value = extra.partition(":")
        plan.headers.append((name.strip(), value.strip()))
    if req.param("gzip") == "1" or req.param("coding") in ("deflate", "gzip"):
        data = plan.body if isinstance(plan.body, bytes) else b"".join(plan.body)
        if req.param("coding") == "deflate":
            plan.body = zlib.compress(data)
            plan.headers.append(("Content-Encoding", "deflate"))
        else:
            plan.body = gzip_module.compress(data, mtime=0)
            plan.headers.append(("Content-Encoding", "gzip"))
    plan.framing = req.param("framing", "length")
    if req.param("declare"):
        plan.declare = int(req.param("declare"))
    if req.param("cut"):
        plan.cut = int(req.param("cut"))
    plan.abrupt = req.param("abrupt") == "1"
    if req.param("reset"):
        plan.reset = int(req.param("reset"))
    plan.hold = float(req.param("hold", "0"))
    plan.trickle = float(req.param("trickle", "0"))
    plan.piece = max(1, int(req.param("piece", "16384")))
    return plan


def wait_for_file(name, seconds=60):
    path = os.path.join(ARGS.json_dir or ".", os.path.basename(name))
    deadline = time.monotonic() + seconds
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.05)


def respond(req):
    path = req.path
    if req.param("until"):
        wait_for_file(req.param("until"))
    if path == "/echo-headers":
        return json_plan(req.as_json())
    if path.startswith("/redirect/"):
        parts = path.split("/")
        if len(parts) == 4 and parts[2].isdigit() and parts[3].isdigit():
            code, hops = int(parts[2]), int(parts[3])
            if hops <= 1:
                location = req.param("to", "/ok")
            else:
                location = "/redirect/%d/%d" % (code, hops - 1)
                rest = urlsplit(req.target).query
                if rest:
                    location += "?" + rest
                if req.param("abs") == "1":
                    location = "%s://%s%s" % (req.scheme, req.host, location)
            return text_plan(code, "redirect\n", extra=[("Location", location)])
    if path == "/loop":
        return text_plan(int(req.param("code", "302")), "loop\n",
                         extra=[("Location", req.target)])
    if path.startswith("/status/") and path[len("/status/"):].isdigit():
        code = int(path[len("/status/"):])
        extra = []
        if req.param("location") is not None:
            extra.append(("Location", req.param("location")))
        return text_plan(code, "status %d\n" % code, extra=extra)
    if path in ("/stall", "/reset", "/close"):
        return special(path[1:])
    plan = content_plan(req)
    if plan is None:
        return text_plan(404, "no such path: %s\n" % path)
    return apply_options(req, plan)


# ---- HTTP/1.1 --------------------------------------------------------------

class Connection:
    """A socket with a read buffer."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def read_head(self):
        while b"\r\n\r\n" not in self.buffer:
            if len(self.buffer) > 65536:
                return None
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buffer += data
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        return head.decode("latin-1")

    def wait_closed(self, seconds=None):
        """Blocks until the peer closes (or the time is up)."""
        deadline = None if seconds is None else time.monotonic() + seconds
        try:
            while True:
                if deadline is not None:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return
                    self.sock.settimeout(left)
                if not self.sock.recv(65536):
                    return
        except (OSError, ssl.SSLError):
            return
        finally:
            try:
                self.sock.settimeout(None)
            except OSError:
                pass


def parse_head(head):
    lines = head.split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        return None
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if sep:
            headers.append((name.strip(), value.strip()))
    return parts[0], parts[1], parts[2], headers


def reset_socket(sock):
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    close_socket(sock)


def close_socket(sock):
    try:
        sock.close()
    except OSError:
        pass


def clean_close(sock):
    """Closes after close_notify on TLS, so that the peer sees a clean end."""
    if isinstance(sock, ssl.SSLSocket):
        try:
            sock.settimeout(2)
            sock.unwrap()
        except (OSError, ssl.SSLError, ValueError):
            pass
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    close_socket(sock)


def write_http1(conn, plan, request_wants_close):
    """Sends the plan; returns whether the connection stays open."""
    sock = conn.sock
    if plan.special == "stall":
        conn.wait_closed()
        close_socket(sock)
        return False
    if plan.special == "reset":
        reset_socket(sock)
        return False
    if plan.special == "close":
        clean_close(sock)
        return False

    version = "HTTP/1.0" if plan.framing == "http10" else "HTTP/1.1"
    length = plan.body_length()
    close_delimited = plan.framing in ("close", "http10")
    keep_open = not (close_delimited or request_wants_close or plan.cut is not None
                     or plan.reset is not None or plan.hold or plan.declare is not None)
    lines = ["%s %d %s" % (version, plan.status, REASONS.get(plan.status, "Status"))]
    lines.append("Server: quorla-test-server")
    for name, value in plan.headers:
        lines.append("%s: %s" % (name, value))
    if plan.framing == "chunked":
        lines.append("Transfer-Encoding: chunked")
    elif not close_delimited:
        lines.append("Content-Length: %d" % (plan.declare if plan.declare is not None else length))
    if not keep_open and plan.framing != "http10":
        lines.append("Connection: close")
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    pieces = list(plan.pieces()) if plan.trickle else plan.pieces()
    delay = plan.trickle / max(1, len(pieces)) if plan.trickle else 0
    sent = 0
    for piece in pieces:
        if plan.cut is not None and sent + len(piece) >= plan.cut:
            piece = piece[:plan.cut - sent]
            sock.sendall(frame(plan, piece))
            if plan.abrupt:
                close_socket(sock)
            else:
                clean_close(sock)
            return False
        if plan.reset is not None and sent + len(piece) >= plan.reset:
            sock.sendall(frame(plan, piece[:plan.reset - sent]))
            time.sleep(0.05)  # let the bytes leave before the reset
            reset_socket(sock)
            return False
        sock.sendall(frame(plan, piece))
        sent += len(piece)
        if delay:
            time.sleep(delay)
    if plan.cut is not None:
        clean_close(sock)
        return False
    if plan.reset is not None:
        reset_socket(sock)
        return False
    if plan.framing == "chunked":
        sock.sendall(b"0\r\n\r\n")
    if plan.hold:
        conn.wait_closed(plan.hold)
    if not keep_open:
        clean_close(sock)
    return keep_open


def frame(plan, piece):
    if plan.framing != "chunked" or not piece:
        return piece
    return b"%x\r\n%s\r\n" % (len(piece), piece)


def serve_http1(conn, listener, scheme):
    while True:
        head = conn.read_head()
        if head is None:
            close_socket(conn.sock)
            return
        parsed = parse_head(head)
        if parsed is None:
            close_socket(conn.sock)
            return
        method, target, protocol, headers = parsed
        host = next((v for k, v in headers if k.lower() == "host"), "127.0.0.1")
        req = Request(listener, method, target, protocol, headers, scheme, host)
        log_request(req)
        wants_close = (req.header("connection") or "").lower() == "close" or protocol == "HTTP/1.0"
        if not write_http1(conn, respond(req), wants_close):
            return


# ---- HTTP/2 ----------------------------------------------------------------

class H2Server:
    def __init__(self, sock, listener):
        self.sock = sock
        self.listener = listener
        config = h2.config.H2Configuration(client_side=False, header_encoding="utf-8")
        self.h2 = h2.connection.H2Connection(config=config)
        self.events = []
        self.reset_streams = set()
        self.closed = False

    def flush(self):
        data = self.h2.data_to_send()
        if data:
            self.sock.sendall(data)

    def pump(self):
        """Reads from the socket once and queues the events."""
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return
        except (OSError, ssl.SSLError):
            data = b""
        if not data:
            self.closed = True
            return
        try:
            events = self.h2.receive_data(data)
        except h2.exceptions.ProtocolError:
            self.flush()
            self.closed = True
            return
        for event in events:
            if isinstance(event, h2.events.StreamReset):
                self.reset_streams.add(event.stream_id)
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.closed = True
            self.events.append(event)
        self.flush()

    def serve(self):
        self.h2.initiate_connection()
        self.flush()
        while not self.closed:
            while self.events and not self.closed:
                event = self.events.pop(0)
                if isinstance(event, h2.events.RequestReceived):
                    self.handle(event)
            if self.closed:
                break
            self.pump()
        close_socket(self.sock)

    def handle(self, event):
        stream = event.stream_id
        pseudo = dict((k, v) for k, v in event.headers if k.startswith(":"))
        headers = [(k, v) for k, v in event.headers if not k.startswith(":")]
        req = Request(self.listener, pseudo.get(":method", ""), pseudo.get(":path", "/"),
                      "HTTP/2", headers, pseudo.get(":scheme", "https"),
                      pseudo.get(":authority", "127.0.0.1"))
        log_request(req)
        plan = respond(req)
        if plan.special == "stall":
            return
        if plan.special == "reset":
            self.h2.reset_stream(stream, error_code=2)
            self.flush()
            return
        if plan.special == "close":
            clean_close(self.sock)
            self.closed = True
            return

        length = plan.body_length()
        out = [(":status", str(plan.status)), ("server", "quorla-test-server")]
        out += [(k.lower(), v) for k, v in plan.headers]
        if plan.framing == "length" or plan.cut is not None:
            out.append(("content-length", str(plan.declare if plan.declare is not None else length)))
        self.h2.send_headers(stream, out, end_stream=(length == 0 and not plan.hold
                                                       and plan.reset is None))
        self.flush()
        if length == 0 and not plan.hold and plan.reset is None:
            return

        pieces = list(plan.pieces()) if plan.trickle else plan.pieces()
        delay = plan.trickle / max(1, len(pieces)) if plan.trickle else 0
        sent = 0
        for piece in pieces:
            if plan.cut is not None and sent + len(piece) >= plan.cut:
                self.send_data(stream, piece[:plan.cut - sent])
                close_socket(self.sock)
                self.closed = True
                return
            if plan.reset is not None and sent + len(piece) >= plan.reset:
                self.send_data(stream, piece[:plan.reset - sent])
                if stream not in self.reset_streams:
                    self.h2.reset_stream(stream, error_code=2)
                    self.flush()
                return
            if not self.send_data(stream, piece):
                return
            sent += len(piece)
            if delay:
                time.sleep(delay)
        if plan.reset is not None:
            self.h2.reset_stream(stream, error_code=2)
            self.flush()
            return
        if plan.hold:
            deadline = time.monotonic() + plan.hold
            self.sock.settimeout(0.2)
            while time.monotonic() < deadline and not self.closed and stream not in self.reset_streams:
                self.pump()
            self.sock.settimeout(None)
            if self.closed or stream in self.reset_streams:
                return
        self.h2.end_stream(stream)
        self.flush()

    def send_data(self, stream, data):
        """Sends within the flow-control windows; False when the stream is gone."""
        while data:
            if self.closed or stream in self.reset_streams:
                return False
            try:
                window = self.h2.local_flow_control_window(stream)
            except h2.exceptions.StreamClosedError:
                return False
            size = min(window, self.h2.max_outbound_frame_size, len(data))
            if size <= 0:
                self.pump()
                continue
            self.h2.send_data(stream, data[:size])
            self.flush()
            data = data[size:]
        return True


# ---- listeners -------------------------------------------------------------

def handle_connection(sock, listener, context):
    try:
        if context is None:
            if listener == "proxy":
                serve_proxy(Connection(sock))
            else:
                serve_http1(Connection(sock), listener, "http")
            return
        try:
            sock.settimeout(10)
            tls = context.wrap_socket(sock, server_side=True)
            tls.settimeout(None)
        except (OSError, ssl.SSLError):
            close_socket(sock)
            return
        if tls.selected_alpn_protocol() == "h2":
            H2Server(tls, listener).serve()
        elif listener == "https_h2":
            close_socket(tls)
        else:
            serve_http1(Connection(tls), listener, "https")
    except (OSError, ssl.SSLError, h2.exceptions.ProtocolError):
        close_socket(sock)


def accept_loop(server, listener, context):
    while True:
        try:
            sock, _ = server.accept()
        except OSError:
            return
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=handle_connection, args=(sock, listener, context),
                         daemon=True).start()


def tls_context(cert, key, alpn, tls11=False):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if tls11:
        context.minimum_version = ssl.TLSVersion.TLSv1_1
        context.maximum_version = ssl.TLSVersion.TLSv1_1
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    else:
        context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.set_alpn_protocols(alpn)
    return context


# ---- proxy -----------------------------------------------------------------

def serve_proxy(conn):
    head = conn.read_head()
    parsed = parse_head(head) if head is not None else None
    if parsed is None:
        close_socket(conn.sock)
        return
    method, target, protocol, headers = parsed
    req = Request("proxy", method, target, protocol, headers, "http", "")
    log_request(req)
    if method == "CONNECT":
        host, _, port_text = target.rpartition(":")
        port = int(port_text) if port_text.isdigit() else 443
        if port not in PORTS.values():
            port = PORTS.get("https") if port == 443 else PORTS.get("http") if port == 80 else port
        try:
            upstream = socket.create_connection(("127.0.0.1", port))
        except OSError:
            conn.sock.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            close_socket(conn.sock)
            return
        conn.sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if conn.buffer:
            upstream.sendall(conn.buffer)
        tunnel(conn.sock, upstream)
        return
    parts = urlsplit(target)
    if parts.scheme != "http" or not parts.netloc:
        write_http1(conn, text_plan(400, "absolute-form http:// requests only\n"), True)
        return
    local = Request("proxy", method, parts.path + ("?" + parts.query if parts.query else ""),
                    protocol, headers, "http", parts.netloc)
    plan = respond(local)
    plan.headers.append(("Via", "1.1 quorla-test-proxy"))
    write_http1(conn, plan, True)


def tunnel(a, b):
    def pipe(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    other = threading.Thread(target=pipe, args=(b, a), daemon=True)
    other.start()
    pipe(a, b)
    other.join()
    close_socket(a)
    close_socket(b)


# ---- main ------------------------------------------------------------------

def main():
    global ARGS
    parser = argparse.ArgumentParser(description="Local release server for tests and demos.")
    parser.add_argument("--release-dir")
    parser.add_argument("--json-dir")
    parser.add_argument("--asset-query", default="",
                        help="query string appended to every browser_download_url")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--no-h2", action="store_true")
    parser.add_argument("--tls11", action="store_true")
    for name in ("expired", "wronghost", "selfsigned"):
        parser.add_argument("--%s-cert" % name)
        parser.add_argument("--%s-key" % name)
    parser.add_argument("--proxy", action="store_true")
    parser.add_argument("--log")
    parser.add_argument("--ports-file")
    parser.add_argument("--exit-with-parent", action="store_true",
                        help="end when the process that started this one ends")
    parser.add_argument("--while-exists", metavar="PATH",
                        help="end once PATH no longer exists")
    ARGS = parser.parse_args()
    parent = os.getppid()

    listeners = [("http", None)]
    if ARGS.cert and ARGS.key:
        main_alpn = ["http/1.1"] if ARGS.no_h2 else ["h2", "http/1.1"]
        listeners.append(("https", tls_context(ARGS.cert, ARGS.key, main_alpn)))
        listeners.append(("https_h1", tls_context(ARGS.cert, ARGS.key, ["http/1.1"])))
        listeners.append(("https_h2", tls_context(ARGS.cert, ARGS.key, ["h2"])))
        if ARGS.tls11:
            listeners.append(("tls11", tls_context(ARGS.cert, ARGS.key, ["http/1.1"], tls11=True)))
    for name in ("expired", "wronghost", "selfsigned"):
        cert, key = getattr(ARGS, name + "_cert"), getattr(ARGS, name + "_key")
        if cert and key:
            listeners.append((name, tls_context(cert, key, ["h2", "http/1.1"])))
    if ARGS.proxy:
        listeners.append(("proxy", None))

    servers = []
    for name, context in listeners:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind(("127.0.0.1", 0))
        server.listen(128)
        PORTS[name] = server.getsockname()[1]
        servers.append((server, name, context))
    for server, name, context in servers:
        threading.Thread(target=accept_loop, args=(server, name, context), daemon=True).start()

    line = json.dumps(PORTS)
    if ARGS.ports_file:
        temporary = ARGS.ports_file + ".tmp"
        with open(temporary, "w", encoding="utf-8") as out:
            out.write(line + "\n")
        os.rename(temporary, ARGS.ports_file)
    print(line, flush=True)

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))
    watching = ARGS.exit_with_parent or ARGS.while_exists
    while True:
        time.sleep(0.5 if watching else 3600)
        if ARGS.exit_with_parent and os.getppid() != parent:
            os._exit(0)  # a test that crashed must not leave its server behind
        if ARGS.while_exists and not os.path.exists(ARGS.while_exists):
            os._exit(0)


if __name__ == "__main__":
    main()
