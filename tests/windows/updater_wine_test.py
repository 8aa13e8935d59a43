#!/usr/bin/python3
"""The Windows updater from end to end, under Wine in a private X server,
against the local release server on 127.0.0.1 (plain HTTP, and HTTPS with a
test CA named by QUORLA_TEST_CA_FILE: the tests' build, made with the CMake
option QUORLA_TEST_CA_FILE_ENV, trusts that file instead of the certificate
store).

Cases:
  update        a release with the right digest: Quorla.exe is replaced by the
                released program, updates_temp is gone, the new program was
                started with the command line "./Quorla.exe" in the updater's
                folder with the null device on its standard streams, and the
                updater ends with status 0.
  mismatch      a release whose digest does not match: the error dialog comes
                up; Tab and Space dismiss it and the updater ends with status 1;
                Quorla.exe is untouched and updates_temp keeps both files.
  mismatch, closed
                the same dialog, but the window is closed (Alt+F4): status 0.
  stalled, closed
                the release lookup never gets an answer; closing the window
                ends the updater at once with status 0, nothing written.
  https         the update over HTTPS (Schannel), the server's certificate
                checked against the test CA; h2 offered by ALPN is taken, from
                a server that offers h2 beside HTTP/1.1 and from one that
                speaks HTTP/2 alone.
  https wrong host, https untrusted, https expired
                a server whose certificate names another host, is signed
                by no one the CA file knows, or has expired: the error dialog,
                status 1 when dismissed, nothing written. (Without a CA file
                Wine's Schannel checks nothing, so this is the only way to see
                it under Wine.)
  store, not SSL_CERT_FILE
                SSL_CERT_FILE and SSL_CERT_DIR naming an unrelated CA change
                nothing: the update over HTTPS goes through (the certificate
                store decides; Wine's accepts it, as Windows' would hold the
                company's root).
  system proxy  the current user's proxy settings, as Internet Options keep
                them in the registry (DefaultConnectionSettings): a fixed proxy
                carries the lookup and both downloads, over plain HTTP and
                through a tunnel for HTTPS; hosts of the bypass list and, with
                <local>, names without a dot go direct; the setup script
                (served by the release server) is fetched and obeyed, also
                anew for a redirect to another host; HTTP_PROXY beats the
                system's setting; a system proxy that is down ends in the
                error dialog.

Run by ctest through scripts/test-windows.sh (which prepares the Wine prefix);
--runner is the script that starts a Windows program under Wine.
"""
import argparse
import hashlib
import json
import os
import pwd
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest
from urllib.parse import quote

ARGS = None
RELEASE_PATH = "/repos/dorvak/quorla/releases/latest"
CONNECTIONS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"


def wine_user():
    name = os.environ.get("QUORLA_WINE_USER")
    return pwd.getpwnam(name) if name and os.getuid() == 0 else None


def give_to_wine_user(path):
    user = wine_user()
    if not user:
        return
    for root, dirs, files in os.walk(path):
        os.chown(root, user.pw_uid, user.pw_gid)
        for name in files:
            os.chown(os.path.join(root, name), user.pw_uid, user.pw_gid)


class Xvfb:
    def __init__(self):
        self.process = None
        if os.environ.get("DISPLAY"):
            # The run's own X server (scripts/test-windows.sh starts one).
            self.display = os.environ["DISPLAY"]
            return
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-ac"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(10)


def make_certificates(folder):
    """A test CA, a server certificate for localhost signed by it, one for
    another host, and a self-signed one for localhost."""
    def openssl(*args):
        subprocess.run(["/usr/bin/openssl"] + list(args), cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *new_key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
            "-subj", "/CN=Quorla Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for serial, name, host in ((2, "server", "DNS:localhost,IP:127.0.0.1,DNS:release.test"),
                               (3, "wronghost", "DNS:other.test")):
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n" % host)
        openssl("req", "-new", *new_key, "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + name)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-set_serial", str(serial), "-days", "30",
                "-extfile", name + ".ext", "-out", name + ".pem")
    openssl("req", "-x509", *new_key, "-keyout", "selfsigned.key", "-out", "selfsigned.pem",
            "-days", "30", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost")
    # `openssl ca` is the one that takes explicit dates, for the expired one.
    for name, text in (("index.txt", ""), ("serial", "1000\n"), ("ca.cnf",
            "[ ca ]\ndefault_ca = test_ca\n[ test_ca ]\ndatabase = index.txt\n"
            "new_certs_dir = .\ncertificate = ca.pem\nprivate_key = ca.key\nserial = serial\n"
            "default_md = sha256\npolicy = policy_any\nunique_subject = no\n"
            "[ policy_any ]\ncommonName = supplied\n")):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    openssl("ca", "-batch", "-config", "ca.cnf", "-in", "server.csr", "-out", "expired.pem",
            "-startdate", "20200101000000Z", "-enddate", "20210101000000Z",
            "-extfile", "server.ext", "-notext")
    shutil.copy(os.path.join(folder, "server.key"), os.path.join(folder, "expired.key"))
    # A CA that signed nothing here, as the bundles of other tools are.
    openssl("req", "-x509", *new_key, "-keyout", "unrelated.key", "-out", "unrelated.pem",
            "-days", "30", "-subj", "/CN=Unrelated CA", "-addext", "basicConstraints=critical,CA:TRUE")
    for name in os.listdir(folder):
        os.chmod(os.path.join(folder, name), 0o644)


class ReleaseServer:
    def __init__(self, release_dir, log, certificates):
        self.log = log
        tls = []
        for listener, name in (("", "server"), ("wronghost-", "wronghost"),
                               ("selfsigned-", "selfsigned"), ("expired-", "expired")):
            tls += ["--%scert" % listener, os.path.join(certificates, name + ".pem"),
                    "--%skey" % listener, os.path.join(certificates, name + ".key")]
        self.process = subprocess.Popen(
            ["/usr/bin/python3", ARGS.server, "--release-dir", release_dir, "--log", log,
             "--exit-with-parent", "--proxy"] + tls,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.ports = json.loads(self.process.stdout.readline())
        self.base = "http://127.0.0.1:%d" % self.ports["http"]

    def https_base(self, listener):
        return "https://localhost:%d" % self.ports[listener]

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for(predicate, seconds, process=None):
    """Polls until the predicate holds, the time is up or the process ends."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        if process and process.poll() is not None:
            break
        time.sleep(0.2)
    return predicate()


class WineFixture(unittest.TestCase):
    """The X server, the test CA, a release folder and the updater's folder."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()
        cls.certificates = tempfile.mkdtemp(prefix="quorla-wine-certs-")
        os.chmod(cls.certificates, 0o755)
        make_certificates(cls.certificates)
        # The CA file as the Windows program sees it: on Wine's Z: drive.
        cls.ca_file = "Z:" + os.path.join(cls.certificates, "ca.pem").replace("/", "\\")

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()
        shutil.rmtree(cls.certificates, ignore_errors=True)

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quorla-wine-e2e-")
        os.chmod(self.root, 0o755)
        self.release = os.path.join(self.root, "release")
        self.app = os.path.join(self.root, "app")
        os.mkdir(self.release)
        os.mkdir(self.app)
        shutil.copy(ARGS.fake_app, os.path.join(self.release, "Quorla.exe"))
        self.old_program = b"MZ the old program"
        with open(os.path.join(self.app, "Quorla.exe"), "wb") as f:
            f.write(self.old_program)
        self.server = None
        self.updater = None

    def tearDown(self):
        if self.updater and self.updater.poll() is None:
            os.killpg(self.updater.pid, signal.SIGKILL)
            self.updater.wait(10)
        if self.server:
            self.server.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def publish(self, digest):
        with open(os.path.join(self.release, "Quorla.exe.sha256"), "w") as f:
            f.write(digest + "\n")
        give_to_wine_user(self.app)
        self.server = ReleaseServer(self.release, os.path.join(self.root, "requests.log"),
                                    self.certificates)

    def start_updater(self, base=None, **settings):
        env = dict(os.environ, DISPLAY=self.xvfb.display,
                   QUORLA_API_BASE_URL=base or self.server.base, WINEDEBUG="-all,err+all")
        env.update(settings)
        self.output = os.path.join(self.root, "updater.log")
        with open(self.output, "wb") as output:
            self.updater = subprocess.Popen([ARGS.runner, ARGS.updater], cwd=self.app, env=env,
                                            start_new_session=True,
                                            stdout=output, stderr=subprocess.STDOUT)

    def diagnostics(self):
        """What Wine said and what the server saw, for a failure message."""
        with open(self.output, "rb") as f:
            said = f.read().decode("utf-8", "replace").splitlines()[-15:]
        return "\nWine:\n  %s\nrequests: %s" % ("\n  ".join(said), self.paths())

    def wait_updater(self, seconds):
        try:
            return self.updater.wait(seconds)
        except subprocess.TimeoutExpired:
            self.fail("the updater did not end within %d s%s" % (seconds, self.diagnostics()))

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=self.xvfb.display),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

    def press_until_ended(self, keys, seconds):
        """Sends the keys to the updater's window (centred, under the pointer)
        again and again until the updater ends."""
        deadline = time.monotonic() + seconds
        while self.updater.poll() is None and time.monotonic() < deadline:
            self.xdotool("mousemove", "512", "384")
            for key in keys:
                self.xdotool("key", key)
            time.sleep(1)
        return self.wait_updater(30)

    def paths(self):
        return [r["path"] for r in self.server.requests()]

    def wait_for_dialog(self):
        # The digest mismatch comes right after the digest's download.
        self.assertTrue(wait_for(lambda: "/download/Quorla.exe.sha256" in self.paths(), 180, self.updater),
                        "the digest was never fetched" + self.diagnostics())
        time.sleep(3)


class UpdaterUnderWine(WineFixture):
    def test_update(self):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        self.start_updater()
        self.assertEqual(self.wait_updater(180), 0)

        self.assertEqual(read(os.path.join(self.app, "Quorla.exe")),
                         read(os.path.join(self.release, "Quorla.exe")))
        self.assertFalse(os.path.exists(os.path.join(self.app, "updates_temp")))
        started = os.path.join(self.app, "started.txt")
        self.assertTrue(wait_for(lambda: os.path.exists(started), 60), "the new program did not start")
        record = {}
        with open(started, encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                record[key] = value
        self.assertEqual(record["cmdline"], "./Quorla.exe")
        self.assertEqual(record["argc"], "1")
        # Wine shows the Linux folder on its Z: drive.
        self.assertEqual(record["cwd"].lower(), ("z:" + self.app.replace("/", "\\")).lower())
        # The null device: \Device\Null on Windows; Wine opens NUL as the
        # Unix null device and names it so.
        for stream, mode in (("stdin", "r"), ("stdout", "w"), ("stderr", "w")):
            name, _, granted = record[stream].partition(" ")
            self.assertTrue(name == "\\Device\\Null" or name.endswith("\\dev\\null"), record[stream])
            self.assertEqual(granted, mode, stream)

        requests = self.server.requests()
        self.assertEqual([r["path"] for r in requests],
                         ["/repos/dorvak/quorla/releases/latest", "/download/Quorla.exe",
                          "/download/Quorla.exe.sha256"])
        for r in requests:
            headers = {name.lower(): value for name, value in r["headers"]}
            self.assertEqual(r["protocol"], "HTTP/1.1")
            self.assertEqual(headers.get("user-agent"), "Quorla-Updater/1.1")
            self.assertEqual(headers.get("accept-encoding"), "gzip")

    def test_mismatch(self):
        self.publish("0" * 64)
        self.start_updater()
        self.wait_for_dialog()
        # Tab moves the focus to the dialog's button, Space presses it.
        self.assertEqual(self.press_until_ended(["Tab", "space"], 90), 1)
        self.assertEqual(read(os.path.join(self.app, "Quorla.exe")), self.old_program)
        staged = os.path.join(self.app, "updates_temp")
        self.assertEqual(read(os.path.join(staged, "Quorla.exe")),
                         read(os.path.join(self.release, "Quorla.exe")))
        self.assertEqual(read(os.path.join(staged, "Quorla.exe.sha256")), b"0" * 64 + b"\n")

    def test_mismatch_closed(self):
        self.publish("0" * 64)
        self.start_updater()
        self.wait_for_dialog()
        # Closing the window is no dismissal of the dialog.
        self.assertEqual(self.press_until_ended(["alt+F4"], 90), 0)
        self.assertEqual(read(os.path.join(self.app, "Quorla.exe")), self.old_program)

    def test_stalled_closed(self):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        # The release lookup lands on a path that is never answered.
        self.server.base += "/stall?"
        self.start_updater()
        self.assertTrue(wait_for(lambda: self.paths() == ["/stall"], 120, self.updater), self.diagnostics())
        self.assertEqual(self.press_until_ended(["alt+F4"], 90), 0)
        self.assertEqual(read(os.path.join(self.app, "Quorla.exe")), self.old_program)
        self.assertFalse(os.path.exists(os.path.join(self.app, "updates_temp")))

    def https_update(self, listener):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        self.start_updater(self.server.https_base(listener), QUORLA_TEST_CA_FILE=self.ca_file)
        self.assertEqual(self.wait_updater(180), 0, self.diagnostics())
        self.assertEqual(read(os.path.join(self.app, "Quorla.exe")),
                         read(os.path.join(self.release, "Quorla.exe")))
        self.assertFalse(os.path.exists(os.path.join(self.app, "updates_temp")))
        self.assertEqual(len(self.server.requests()), 3)
        # Offered h2 by ALPN, the client takes it.
        for r in self.server.requests():
            headers = {name.lower(): value for name, value in r["headers"]}
            self.assertEqual(r["protocol"], "HTTP/2")
            self.assertEqual(headers.get("user-agent"), "Quorla-Updater/2.0")

    def test_https(self):
        self.https_update("https")

    def test_https_h2_only(self):
        self.https_update("https_h2")

    def refused(self, listener):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        self.start_updater(self.server.https_base(listener), QUORLA_TEST_CA_FILE=self.ca_file)
        # Only the dialog ends it: Tab and Space dismiss it once it is up.
        self.assertEqual(self.press_until_ended(["Tab", "space"], 120), 1, self.diagnostics())
        self.assertEqual(self.server.requests(), [])
        self.assertEqual(read(os.path.join(self.app, "Quorla.exe")), self.old_program)
        self.assertFalse(os.path.exists(os.path.join(self.app, "updates_temp")))

    def test_https_wrong_host(self):
        self.refused("wronghost")

    def test_https_untrusted(self):
        self.refused("selfsigned")

    # ---- the certificate store and the system's proxy ------------------------

    def test_https_expired(self):
        self.refused("expired")

    def test_store_not_ssl_cert_file(self):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        unrelated = "Z:" + os.path.join(self.certificates, "unrelated.pem").replace("/", "\\")
        self.start_updater(self.server.https_base("https"), SSL_CERT_FILE=unrelated,
                           SSL_CERT_DIR="Z:" + self.certificates.replace("/", "\\"))
        self.assertEqual(self.wait_updater(180), 0, self.diagnostics())
        self.assertEqual(read(os.path.join(self.app, "Quorla.exe")),
                         read(os.path.join(self.release, "Quorla.exe")))
        self.assertEqual(len(self.server.requests()), 3)

    def wine_reg(self, *args):
        subprocess.run([ARGS.runner, "reg"] + list(args), env=dict(os.environ, WINEDEBUG="-all"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def set_system_proxy(self, proxy="", bypass="", script=""):
        """The current user's proxy settings as Internet Options write them:
        version, change counter, flags (1 direct, 2 fixed proxy, 4 setup
        script, 8 automatic detection), then the proxy, the bypass list and
        the script's address, each after its length."""
        flags = 1 | (2 if proxy else 0) | (4 if script else 0)
        blob = struct.pack("<III", 0x46, 1, flags)
        for text in (proxy, bypass, script):
            blob += struct.pack("<I", len(text)) + text.encode("ascii")
        blob += bytes(32)  # what Windows keeps after them
        self.wine_reg("add", CONNECTIONS_KEY, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                      "/d", blob.hex(), "/f")
        self.addCleanup(self.wine_reg, "delete", CONNECTIONS_KEY, "/v", "DefaultConnectionSettings", "/f")

    def proxy_address(self):
        return "127.0.0.1:%d" % self.server.ports["proxy"]

    def through_proxy(self):
        return [r["target"] for r in self.server.requests() if r["listener"] == "proxy"]

    def release_at(self, host, listener="http"):
        scheme = "https" if listener.startswith("https") else "http"
        return "%s://%s:%d" % (scheme, host, self.server.ports[listener])

    def assert_updated_through_proxy(self, base):
        self.assertEqual(self.wait_updater(180), 0, self.diagnostics())
        self.assertEqual(read(os.path.join(self.app, "Quorla.exe")),
                         read(os.path.join(self.release, "Quorla.exe")))
        self.assertEqual(self.through_proxy(),
                         [base + RELEASE_PATH, base + "/download/Quorla.exe",
                          base + "/download/Quorla.exe.sha256"])

    def assert_failed_without_proxy(self):
        self.assertEqual(self.press_until_ended(["Tab", "space"], 120), 1, self.diagnostics())
        self.assertEqual(self.through_proxy(), [])
        self.assertEqual(read(os.path.join(self.app, "Quorla.exe")), self.old_program)

    def test_system_proxy_fixed(self):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        # release.test has a dot, so <local> leaves it to the proxy.
        self.set_system_proxy(self.proxy_address(), "<local>;other.test")
        base = self.release_at("release.test")
        self.start_updater(base)
        self.assert_updated_through_proxy(base)

    def test_system_proxy_per_scheme_tunnels_https(self):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        self.set_system_proxy("http=127.0.0.1:1;https=" + self.proxy_address())
        base = self.release_at("release.test", "https")
        self.start_updater(base, QUORLA_TEST_CA_FILE=self.ca_file)
        self.assertEqual(self.wait_updater(180), 0, self.diagnostics())
        tunnels = self.through_proxy()
        self.assertTrue(tunnels, self.diagnostics())
        self.assertEqual(set(tunnels), {base[len("https://"):]})
        self.assertEqual([r["path"] for r in self.server.requests() if r["listener"] == "https"],
                         [RELEASE_PATH, "/download/Quorla.exe", "/download/Quorla.exe.sha256"])

    def test_system_proxy_bypass_list(self):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        # Reached directly, these names do not resolve: the run fails and the
        # proxy sees nothing.
        self.set_system_proxy(self.proxy_address(), "other.test; *.release.test")
        self.start_updater(self.release_at("api.release.test"))
        self.assert_failed_without_proxy()

    def test_system_proxy_local_names(self):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        self.set_system_proxy(self.proxy_address(), "<local>")
        self.start_updater(self.release_at("releasehost"))
        self.assert_failed_without_proxy()

    def test_system_proxy_script(self):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        self.set_system_proxy(script=self.server.base + "/proxy.pac")
        base = self.release_at("release.test")
        self.start_updater(base)
        self.assert_updated_through_proxy(base)
        self.assertIn("/proxy.pac", [r["path"] for r in self.server.requests() if r["listener"] == "http"])

    def test_system_proxy_script_asked_again_after_a_redirect(self):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        self.set_system_proxy(script=self.server.base + "/proxy.pac")
        # release.test goes through the proxy, which redirects to direct.test:
        # the script says DIRECT for that one, and it does not resolve.
        location = self.release_at("direct.test") + RELEASE_PATH
        first = self.release_at("release.test") + "/redirect/302/1?to=" + quote(location, safe="")
        self.start_updater(first + "&rest=")
        self.assertEqual(self.press_until_ended(["Tab", "space"], 120), 1, self.diagnostics())
        self.assertEqual(self.through_proxy(), [first + "&rest=" + RELEASE_PATH])

    def test_proxy_variable_beats_the_system(self):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        self.set_system_proxy("127.0.0.1:1")
        base = self.release_at("release.test")
        self.start_updater(base, HTTP_PROXY="http://" + self.proxy_address())
        self.assert_updated_through_proxy(base)

    def test_system_proxy_down(self):
        self.publish(sha256(os.path.join(self.release, "Quorla.exe")))
        self.set_system_proxy("127.0.0.1:1")
        self.start_updater(self.release_at("release.test"))
        self.assert_failed_without_proxy()
        self.assertEqual(self.server.requests(), [])


# ---- The dialog's text in other scripts ---------------------------------------


def normalised(text):
    """Text as compared: compatibility forms folded (full-width Latin, Arabic
    presentation forms), no white space or invisible marks, Latin in lower
    case."""
    text = unicodedata.normalize("NFKC", text)
    return "".join(c.lower() for c in text
                   if not c.isspace() and unicodedata.category(c) != "Cf")


def similarity(wanted, read):
    """How well `wanted` is found somewhere in `read`: 1 minus the fewest
    edits that turn some stretch of `read` into `wanted`, per character."""
    a, b = normalised(wanted), normalised(read)
    if not a:
        return 1.0
    previous = [0] * (len(b) + 1)  # a stretch may start anywhere
    for i in range(1, len(a) + 1):
        current = [i] + [0] * len(b)
        for j in range(1, len(b) + 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1,
                             previous[j - 1] + (a[i - 1] != b[j - 1]))
        previous = current
    return 1.0 - min(previous) / len(a)


# OCR misreads a letter here and there; text drawn as boxes shares nothing.
READS_BACK = 0.8


class DialogTextUnderWine(WineFixture):
    """The error dialog of the real updater with text in scripts that Segoe UI
    lacks, read back from the screen by tesseract. The glyphs come from the
    fonts that scripts/test-windows.sh puts in the prefix's Fonts folder and
    links behind Segoe UI (the FontLink SystemLink chain), as on a Windows in
    those languages. The dialog is shown at twice the usual scale; the text to
    read stands on lines of its own in the digest file, so the mismatch message
    holds it as a paragraph of its own.

    Cases: a Japanese and an Arabic message; the heading and button of a
    Japanese and an Arabic user (LC_ALL, which Wine turns into the user's
    locale); "unexpected EOF" for a body cut short, over HTTP and HTTPS."""

    def show_dialog(self, text, **settings):
        self.publish("-\n%s\n-" % text)
        self.start_updater(QUORLA_UI_SCALE="2", **settings)
        self.wait_for_dialog()

    def read_screen(self, language):
        """What tesseract reads on the screen, in a language and English; the
        picture enlarged three times and made black and white first (short
        bold words in the heading are misread otherwise)."""
        shot = os.path.join(self.root, "screen.png")
        large = os.path.join(self.root, "screen-large.png")
        display = dict(os.environ, DISPLAY=self.xvfb.display)
        subprocess.run(["import", "-window", "root", shot], env=display, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["convert", shot, "-resize", "300%", "-colorspace", "Gray", "-threshold", "50%", large],
                       check=True)
        result = subprocess.run(["tesseract", large, "-", "-l", language + "+eng", "--psm", "6"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
        return result.stdout.decode("utf-8", "replace")

    def dismiss(self):
        self.assertEqual(self.press_until_ended(["Tab", "space"], 90), 1, self.diagnostics())

    def assert_reads_back(self, read, *phrases):
        for phrase in phrases:
            self.assertGreaterEqual(similarity(phrase, read), READS_BACK,
                                    "looked for: %s\nread:\n%s" % (phrase, read))

    def test_japanese_message(self):
        self.show_dialog("ファイルが見つかりません")
        self.assert_reads_back(self.read_screen("jpn"), "ファイルが見つかりません")
        self.dismiss()

    def test_arabic_message(self):
        self.show_dialog("لم يتم العثور على الملف")
        self.assert_reads_back(self.read_screen("ara"), "لم يتم العثور على الملف")
        self.dismiss()

    def test_japanese_heading_and_button(self):
        self.show_dialog("ファイル", LC_ALL="ja_JP.UTF-8")
        self.assert_reads_back(self.read_screen("jpn"), "エラー", "OK")
        self.dismiss()

    def test_arabic_heading_and_button(self):
        self.show_dialog("ملف", LC_ALL="ar_SA.UTF-8")
        self.assert_reads_back(self.read_screen("ara"), "خطأ", "موافق")
        self.dismiss()

    def test_body_cut_short(self):
        """The program's body ends before its declared length: over plain HTTP,
        and over HTTPS closed without TLS's closing message."""
        self.publish("unused")
        for listener, query in (("http", "cut=30000"), ("https_h1", "cut=30000&abrupt=1")):
            with self.subTest(listener=listener):
                base = "%s://localhost:%d" % ("https" if listener != "http" else "http",
                                              self.server.ports[listener])
                release = json.dumps({"assets": [
                    {"name": "Quorla.exe", "browser_download_url": base + "/bytes/100000?" + query},
                    {"name": "Quorla.exe.sha256", "browser_download_url": base + "/bytes/64"}]})
                self.start_updater(base + "/body?type=application/json&text=" + quote(release, safe="") +
                                   "&rest=", QUORLA_UI_SCALE="2", QUORLA_TEST_CA_FILE=self.ca_file)
                cut = lambda: any(r["listener"] == listener and r["path"] == "/bytes/100000"
                                  for r in self.server.requests())
                self.assertTrue(wait_for(cut, 120, self.updater), self.diagnostics())
                time.sleep(3)
                self.assert_reads_back(self.read_screen("eng"), "Unexpected EOF")
                self.dismiss()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--updater", required=True)
    parser.add_argument("--fake-app", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--server", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
