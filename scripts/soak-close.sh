#!/usr/bin/env bash
# Closes the updater's window while the error dialog shows, RUNS times
# (default 300), each time the real binary in a fresh folder, and counts the
# runs that did not end with status 0 within a second of the close request.
# With --windows the program is the Windows build, under Wine (through
# scripts/test-windows.sh; Wine's runner gives the program four seconds).
#
#   scripts/soak-close.sh [--runs N] [--windows]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=300
windows=""
while (($#)); do
  case $1 in
    --runs) runs=$2; shift ;;
    --windows) windows=1 ;;
    *) echo "usage: $0 [--runs N] [--windows]" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$windows" ]; then
  QUORLA_CLOSE_SOAK_RUNS=$runs exec scripts/test-windows.sh --soak -V
fi
build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quorla-updater close_soak >/dev/null
"$build/tests/close_soak" "$runs"
