#!/usr/bin/python3
"""A desktop with a screen reader for the tests: run under dbus-run-session
(a private session bus) on the test's X server, it starts at-spi2-core's
accessibility bus, speech-dispatcher, openbox and Orca, and writes down what
Orca speaks.

  dbus-run-session -- screen_reader_session.py --folder F

Everything it makes goes to F:
  runtime/       XDG_RUNTIME_DIR of the session (the buses' and speech
                 dispatcher's sockets); programs under test get it too
  orca.log       Orca's debug output
  speech.jsonl   one JSON string per utterance, as Orca hands it to speech
  address        the session bus's address, written whole once Orca has
                 spoken its first words (it is ready)
  error          why the session did not come up
Creating F/quit ends it. It ends its programs itself, and with them when
it is killed.
"""

import argparse
import ctypes
import json
import os
import re
import signal
import subprocess
import sys
import time

START_LIMIT = 120  # seconds for Orca to come up on a loaded machine
LIFETIME = 900     # a session that nobody ends

# speech-dispatcher's default output (PulseAudio) hangs Orca where there is
# no sound server: ALSA's null device, and one module.
SPEECHD_CONF = """\
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
LogLevel 3
"""

# Orca run from its own launcher with two changes:
# - the check for another Orca of this user is skipped, and this one does
#   not take the name "orca": sessions side by side, and a desktop's Orca,
#   neither refuse nor replace one another;
# - its debug file is written line by line, so that what it has spoken can
#   be read at once.
ORCA_LAUNCHER = """\
import builtins, runpy, sys
launcher = runpy.run_path("/usr/bin/orca", run_name="launcher")
main = launcher["main"]
main.__globals__["otherOrcas"] = lambda: []
main.__globals__["setProcessName"] = lambda name: False
main.__globals__["open"] = lambda path, mode="r": builtins.open(path, mode, buffering=1)
sys.argv = ["orca"] + sys.argv[1:]
sys.exit(main())
"""

# A record of Orca's debug output begins with its time.
RECORD = re.compile(r"^\d\d:\d\d:\d\d\.\d{6} - ", re.M)
# What Orca hands to speech: the text in quotes, then the voice.
SPEECH = re.compile(r"SPEECH OUTPUT: '(.*)'(?: voice=\S+)?\s*(?:\{.*\})?\s*$", re.S)


def end_with_parent():
    # PR_SET_PDEATHSIG: a program of the session ends when this script does.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)


class Session:
    def __init__(self, folder):
        self.folder = folder
        self.runtime = os.path.join(folder, "runtime")
        self.programs = []  # (name, Popen), in the order started
        self.log_offset = 0
        self.pending = ""
        self.utterances = 0
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        home = os.path.join(folder, "home")
        os.makedirs(home, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update({
            "XDG_RUNTIME_DIR": self.runtime,
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "GSETTINGS_BACKEND": "memory",
            "LANG": "C.UTF-8",
            "SPEECHD_ADDRESS": "unix_socket:" + self.speechd_socket(),
        })
        for name in ("AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            self.env.pop(name, None)
        self.speech = open(os.path.join(folder, "speech.jsonl"), "a", buffering=1)

    def speechd_socket(self):
        return os.path.join(self.runtime, "speech-dispatcher", "speechd.sock")

    def start(self, name, argv):
        log = open(os.path.join(self.folder, name + ".out"), "w")
        process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, preexec_fn=end_with_parent)
        self.programs.append((name, process))
        return process

    def start_all(self):
        self.start("at-spi-bus-launcher", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        conf = os.path.join(self.folder, "speechd")
        os.makedirs(os.path.join(conf, "modules"), exist_ok=True)
        with open(os.path.join(conf, "speechd.conf"), "w") as out:
            out.write(SPEECHD_CONF)
        open(os.path.join(conf, "modules", "espeak-ng.conf"), "w").close()
        self.start("speech-dispatcher", ["speech-dispatcher", "--run-single", "--timeout", "0",
                                         "--config-dir", conf, "--log-dir", self.folder,
                                         "--pid-file", os.path.join(self.folder, "speechd.pid"),
                                         "--socket-path", self.speechd_socket()])
        self.start("openbox", ["openbox", "--sm-disable"])
        # Windows come in the middle of the screen, where Xvfb puts the
        # pointer: one appearing under it gets the focus twice, from the
        # window manager and from the pointer's entering, and GTK's first
        # window:activate was lost more often.
        subprocess.run(["xdotool", "mousemove", "0", "0"], env=self.env, check=False)
        error = self.wait(lambda: os.path.exists(self.speechd_socket()))
        if error:
            return "speech-dispatcher did not open its socket: " + error
        self.start("orca", ["/usr/bin/python3", "-c", ORCA_LAUNCHER,
                            "--debug-file", os.path.join(self.folder, "orca.log"),
                            "--user-prefs", os.path.join(self.folder, "orca-prefs")])
        error = self.wait(lambda: self.read_speech() > 0)
        return "Orca spoke nothing: " + error if error else ""

    def wait(self, condition):
        """Empty once the condition holds; else why it never will."""
        deadline = time.monotonic() + START_LIMIT
        while time.monotonic() < deadline:
            if condition():
                return ""
            for name, process in self.programs:
                if process.poll() is not None:
                    return "%s ended with %d (see %s.out)" % (name, process.returncode, name)
            time.sleep(0.1)
        return "not within %d s" % START_LIMIT

    def read_speech(self):
        """Copies the utterances that Orca's log has gained; returns how many so far."""
        try:
            with open(os.path.join(self.folder, "orca.log"), encoding="utf-8", errors="replace") as log:
                log.seek(self.log_offset)
                self.pending += log.read()
                self.log_offset = log.tell()
        except FileNotFoundError:
            return self.utterances
        # The last record may not be whole yet: it waits for the next one.
        starts = [m.start() for m in RECORD.finditer(self.pending)]
        for begin, end in zip(starts, starts[1:]):
            speech = SPEECH.search(self.pending, begin, end)
            if speech:
                self.speech.write(json.dumps(speech.group(1)) + "\n")
                self.utterances += 1
        if len(starts) > 1:
            self.pending = self.pending[starts[-1]:]
        return self.utterances

    def stop(self):
        # Orca's own handler of SIGTERM may wait for the buses that are
        # going: it is killed; the rest are asked first.
        for name, process in reversed(self.programs):
            if process.poll() is None:
                process.send_signal(signal.SIGKILL if name == "orca" else signal.SIGTERM)
        deadline = time.monotonic() + 5
        for name, process in self.programs:
            try:
                process.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    args = parser.parse_args()
    session = Session(args.folder)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        error = session.start_all()
        if error:
            with open(os.path.join(args.folder, "error"), "w") as out:
                out.write(error + "\n")
            return 1
        temporary = os.path.join(args.folder, "address.part")
        with open(temporary, "w") as out:
            out.write(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        os.rename(temporary, os.path.join(args.folder, "address"))
        quit_file = os.path.join(args.folder, "quit")
        ends = time.monotonic() + LIFETIME
        while not os.path.exists(quit_file) and time.monotonic() < ends:
            session.read_speech()
            time.sleep(0.05)
        session.read_speech()
        return 0
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
