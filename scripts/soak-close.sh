#!/usr/bin/env bash
# Closes the updater's window while the error dialog shows, RUNS times
# (default 300), each time the real binary in a fresh folder, and counts the
# runs that did not end with status 0 within a second of the close request.
#
#   scripts/soak-close.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=300
while (($#)); do
  case $1 in
    --runs) runs=$2; shift ;;
    *) echo "usage: $0 [--runs N]" >&2; exit 2 ;;
  esac
  shift
done
build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quorla-updater close_soak >/dev/null
"$build/tests/close_soak" "$runs"
