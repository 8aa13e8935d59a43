#!/usr/bin/env bash
# Closes the updater's window RUNS times (default 300), each time the real
# binary in a fresh folder started right after the one before it ended, and
# counts the runs that did not end with status 0 within a second of the close
# request, or in which the run went on (tests/soak/close_soak.cpp).
#
#   scripts/soak-close.sh [--runs N] [--close KIND] [--when MOMENT] [--lanes L]
#                         [--windows [--no-desktop]]
#
# KIND: wm-delete (the window manager's request; the default), and for the
# Windows program alt-f4, close-box, sc-close, wm-close. MOMENT: dialog (the
# error dialog shows; the default), pause (the opening pause), download.
# --lanes runs L soaks side by side, each with its own X server (and Wine
# server), for the load of two suites at once. With --windows the program
# is the Windows build under Wine (through scripts/test-windows.sh; Wine's
# runner gives the program four seconds), on Wine's virtual desktop, or with
# --no-desktop as an X window of its own on the bare X server.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=300
close=wm-delete
when=dialog
lanes=1
windows=""
desktop=()
while (($#)); do
  case $1 in
    --runs) runs=$2; shift ;;
    --close) close=$2; shift ;;
    --when) when=$2; shift ;;
    --lanes) lanes=$2; shift ;;
    --windows) windows=1 ;;
    --no-desktop) desktop=(--no-desktop) ;;
    *) echo "usage: $0 [--runs N] [--close KIND] [--when MOMENT] [--lanes L] [--windows [--no-desktop]]" >&2; exit 2 ;;
  esac
  shift
done
logs=$(mktemp -d /tmp/quorla-soak.XXXXXX)
trap 'rm -rf "$logs"' EXIT
status=0
if [ -n "$windows" ]; then
  export QUORLA_CLOSE_SOAK_RUNS=$runs QUORLA_CLOSE_SOAK_CLOSE=$close QUORLA_CLOSE_SOAK_WHEN=$when
  # Built once; each lane makes its own X server, Wine prefix and server.
  scripts/build-windows.sh --test-ca --build-dir "$PWD/build-win" >/dev/null
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target update_test user_settings_test close_soak >/dev/null
  for lane in $(seq "$lanes"); do
    scripts/test-windows.sh --no-build --soak "${desktop[@]}" -V >"$logs/$lane" 2>&1 &
  done
else
  build=build
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target quorla-updater close_soak >/dev/null
  for lane in $(seq "$lanes"); do
    "$build/tests/close_soak" "$runs" --close "$close" --when "$when" >"$logs/$lane" 2>&1 &
  done
fi
for lane in $(seq "$lanes"); do
  wait -n || status=1
done
for lane in $(seq "$lanes"); do
  echo "lane $lane:"
  grep -E "^(run [0-9]+:|close +moment|$close )|^[0-9]+: (run [0-9]+:|close +moment|$close )" "$logs/$lane" \
    | sed -E 's/^[0-9]+: //' || cat "$logs/$lane"
done
exit $status
