#!/usr/bin/env bash
# The project and its tests under the sanitizers:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer: every test,
#                the real updater binary included (its window tests, whole
#                updates and the fault runs)
#   build-tsan/  ThreadSanitizer: the UI hand-off from many threads (gui_test),
#                the progress writer's posts (release_client_test) and the real
#                updater, worker and UI thread together, in Xvfb (window_test,
#                update_test), with the accessibility bridge's thread
#                (accessibility_test, hung_bus_test)
#
#   scripts/sanitize.sh          both
#   scripts/sanitize.sh asan     one of them
#   scripts/sanitize.sh tsan
#
# Reports in third-party code only (Mesa's software renderer, the X libraries,
# GLFW, fontconfig) are suppressed by library name (the lists below); the
# project's own frames never are. Every process writes its reports into
# build-*/sanitizer-reports/, the updater started by the tests included, and
# any report there fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
which=${1:-all}

scripts/install-deps.sh

flags_common="-fno-omit-frame-pointer -g -O1"

# Suppressions: third-party libraries only, by library name.
write_suppressions() {
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/lsan.supp" <<'LIST'
# Mesa, the X libraries, GLFW and fontconfig keep allocations for the life of
# the process.
leak:swrast_dri.so
leak:libGLX_mesa.so
leak:libGLdispatch.so
leak:libX11.so
leak:libxcb.so
leak:libglfw.so
leak:libfontconfig.so
LIST
  cat >"$dir/ubsan.supp" <<'LIST'
# Mesa's software renderer.
alignment:swrast_dri.so
function:swrast_dri.so
LIST
  cat >"$dir/tsan.supp" <<'LIST'
# Mesa's software renderer runs threads of its own (llvmpipe, the disk
# cache) and GLX drives them.
called_from_lib:swrast_dri.so
called_from_lib:libGLX_mesa.so
race:swrast_dri.so
deadlock:swrast_dri.so
# Xlib, xcb and GLX take their locks in orders of their own, on one thread.
deadlock:libX11.so
deadlock:libxcb.so
deadlock:libGLX.so
# libdbus takes its connection's locks in orders of its own (the AT-SPI
# bridge's thread connecting).
deadlock:libdbus-1.so
LIST
}

# Fails when any process wrote a report.
check_reports() {
  local dir=$1
  if compgen -G "$dir/report.*" >/dev/null; then
    echo "sanitizer reports in $dir:"
    for f in "$dir"/report.*; do
      echo "--- $f"
      head -80 "$f"
    done
    return 1
  fi
}

if [ "$which" = all ] || [ "$which" = asan ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORLA_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=address,undefined $flags_common" \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined $flags_common" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build build-asan
  echo "== ASan + UBSan: every test"
  reports="$root/build-asan/sanitizer-reports"
  rm -rf "$reports"
  write_suppressions "$reports/supp"
  (
    cd build-asan
    # The updater ends with _exit() on every path, so leaks are checked in the
    # test programs only.
    export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:log_path=$reports/report"
    export LSAN_OPTIONS="suppressions=$reports/supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$reports/supp/ubsan.supp:log_path=$reports/report"
    export QUORLA_KILL_TRIALS=8  # the sanitizers slow each run down
    ctest --output-on-failure -j2
  )
  check_reports "$reports"
fi

if [ "$which" = all ] || [ "$which" = tsan ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORLA_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=thread $flags_common" \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread $flags_common" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
  cmake --build build-tsan --target gui_test release_client_test window_test update_test accessibility_test \
    hung_bus_test quorla-updater fake_quorla
  echo "== TSan: hand-off, progress writer, the real updater in Xvfb"
  reports="$root/build-tsan/sanitizer-reports"
  rm -rf "$reports"
  write_suppressions "$reports/supp"
  (
    cd build-tsan
    export TSAN_OPTIONS="second_deadlock_stack=1:suppressions=$reports/supp/tsan.supp:log_path=$reports/report"
    # Left out: closing the window within the opening pause, which TSan's
    # slow start of the window does not leave time for.
    ctest --output-on-failure -j2 \
      -R '^(Scales/)?(HandOff|ProgressWriter|DialogMessage|UpdaterWindow|UpdaterWindowScale|Keys/UpdaterDialogKeys|Protocols/SuccessfulUpdate|Stages/FailedUpdate|UpdateTest|AccessibilityTest|Failures/FailedRun|Buses/HungBusTest)\.' \
      -E 'ClosedDuringThePause'
  )
  check_reports "$reports"
fi
echo "sanitizers: clean"
