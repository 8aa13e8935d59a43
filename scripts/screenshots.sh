#!/usr/bin/env bash
# Pictures of the real updater under a private Xvfb: the fresh window at
# several display scales and the error dialog, with and without focus on its
# button. The window tests take them while they drive the program.
#
#   scripts/screenshots.sh [output folder] [build folder]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$here/screenshots}"
build="${2:-$here/build-screenshots}"

cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target window_test
mkdir -p "$out"
QUORLA_SCREENSHOT_DIR="$(cd "$out" && pwd)" "$build/tests/window_test" \
  --gtest_filter='Scales/*:*DialogUp*:*ClickOnTheButton*:Keys/*'
ls -1 "$out"/*.png
