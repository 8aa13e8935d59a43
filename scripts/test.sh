#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The window tests start
# their own X servers (Xvfb), so no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
cd build
ctest --output-on-failure --timeout 300 -j2
