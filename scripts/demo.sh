#!/usr/bin/env bash
# The updater's main job, end to end, on this machine and without internet:
# a local release server on 127.0.0.1 publishes a release made on the spot (a
# stand-in for Quorla.exe that records how it was started, and its digest), an
# application folder holds an old Quorla.exe, and quorla-updater runs there.
#
#   scripts/demo.sh               a successful update
#   scripts/demo.sh --bad-digest  the release publishes a wrong digest: the
#                                 error dialog, dismissed with Tab + Space
#
# On a desktop the window shows there; without a display it runs under Xvfb
# and a screenshot of the window is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bad_digest=0
case "${1:-}" in
  "") ;;
  --bad-digest) bad_digest=1 ;;
  *) echo "usage: $0 [--bad-digest]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quorla-updater fake_quorla >/dev/null

work=$(mktemp -d /tmp/quorla-demo.XXXXXX)
release=$work/release
app=$work/app
mkdir -p "$release" "$app"

# The release: the stand-in program and its digest.
cp build/tests/fake_quorla "$release/Quorla.exe"
digest=$(sha256sum "$release/Quorla.exe" | cut -d' ' -f1)
if ((bad_digest)); then
  printf '%064d\n' 0 >"$release/Quorla.exe.sha256"
else
  printf '%s\n' "$digest" >"$release/Quorla.exe.sha256"
fi

# The application folder with the old program.
printf '#!/bin/sh\necho "the old Quorla"\n' >"$app/Quorla.exe"
chmod 755 "$app/Quorla.exe"

server_pid=""
xvfb_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

/usr/bin/python3 tests/release_server.py --release-dir "$release" \
  --ports-file "$work/ports.json" --log "$work/requests.log" >/dev/null 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/ports.json" ] && break; sleep 0.05; done
port=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$work/ports.json")
base="http://127.0.0.1:$port"

# A display: the desktop's, else a private Xvfb.
headless=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  headless=1
  exec 9>"$work/display"
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$work/display")"
fi

echo "Release server:   $base (release in $release)"
echo "Application:      $app"
echo "Running:          QUORLA_API_BASE_URL=$base build/quorla-updater  (in $app)"

(cd "$app" && QUORLA_API_BASE_URL="$base" exec "$root/build/quorla-updater") &
updater_pid=$!

if ((headless)); then
  # Keep a picture of the window once it shows the outcome.
  shot="$work/window.png"
  for _ in $(seq 200); do
    kill -0 "$updater_pid" 2>/dev/null || break
    if ((bad_digest)) && grep -q 'Quorla.exe.sha256' "$work/requests.log" 2>/dev/null; then
      sleep 1  # the check and the dialog's fade-in
      window=$(xdotool search --name '^Quorla Updater$' | head -n1)
      import -window "$window" "$shot" 2>/dev/null || true
      xdotool windowfocus "$window" key Tab key space
      break
    fi
    sleep 0.1
  done
fi

set +e
wait "$updater_pid"
status=$?
set -e

echo
echo "Exit status:      $status"
echo "Release digest:   $digest"
echo "Quorla.exe now:   $(sha256sum "$app/Quorla.exe" | cut -d' ' -f1)"
if [ -d "$app/updates_temp" ]; then
  echo "Staging folder:   kept ($(ls "$app/updates_temp" | tr '\n' ' '))"
else
  echo "Staging folder:   removed"
fi
for _ in $(seq 50); do [ -e "$app/started.txt" ] && break; sleep 0.05; done
if [ -e "$app/started.txt" ]; then
  echo "The new Quorla.exe was started and recorded:"
  sed 's/^/    /' "$app/started.txt"
else
  echo "The new Quorla.exe was not started."
fi
[ -n "${shot:-}" ] && [ -e "$shot" ] && echo "Screenshot of the dialog: $shot"

if ((bad_digest)); then
  [ "$status" -eq 1 ] && [ "$(sha256sum "$app/Quorla.exe" | cut -d' ' -f1)" != "$digest" ]
else
  [ "$status" -eq 0 ] && [ "$(sha256sum "$app/Quorla.exe" | cut -d' ' -f1)" = "$digest" ]
fi
