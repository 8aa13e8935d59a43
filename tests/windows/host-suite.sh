#!/usr/bin/env bash
# Runs an end-to-end suite of the Linux build (tests/program/) against the
# Windows program under Wine: the suite starts quorla-updater.exe through the
# same fixture that starts the Linux program (tests/support/updater_target.h),
# and where the two rightly differ its cases hold a column per platform.
#
#   host-suite.sh SUITE UPDATER_EXE STAND_IN_EXE [gtest arguments...]
#
# QUORLA_HOST_TEST_DIR is the Linux build that holds the suite;
# scripts/test-windows.sh builds it and sets this, the Wine prefix and DISPLAY.
set -euo pipefail
suite=$1 updater=$2 stand_in=$3
shift 3
if [ -z "${QUORLA_HOST_TEST_DIR:-}" ]; then
  echo "QUORLA_HOST_TEST_DIR is not set: run the Windows tests with scripts/test-windows.sh" >&2
  exit 2
fi
export QUORLA_TEST_WINDOWS_UPDATER=$updater
export QUORLA_TEST_WINDOWS_STAND_IN=$stand_in
export QUORLA_TEST_WINE_RUNNER=$(cd "$(dirname "$0")" && pwd)/wine-test.sh
# Beside the stand-in: what posts a close to the updater's window.
export QUORLA_TEST_WINDOWS_CLOSER=${stand_in%/*}/post_close.exe
status=0
if [ "${QUORLA_TEST_WINE_DESKTOP:-}" = none ]; then
  "$QUORLA_HOST_TEST_DIR/tests/$suite" "$@" || status=$?
  exit $status
fi

# Wine's desktop (the one scripts/test-windows.sh sets up) for the whole
# suite. Started by the first program it would end with the last, and every
# start of the updater would wait for a new desktop to be drawn. Under load
# Wine now and then fails to start it, or it ends: it is started again, and
# what it said is kept beside the prefix.
desktop_log=$WINEPREFIX/../desktop.log
setsid bash -c 'while :; do "$0" explorer /desktop=Default,1024x768 >>"$1" 2>&1; echo "desktop ended: $?" >>"$1"; sleep 1; done' \
  "$QUORLA_TEST_WINE_RUNNER" "$desktop_log" &
desktop=$!
trap 'kill -- -$desktop 2>/dev/null || true' EXIT
"$QUORLA_HOST_TEST_DIR/tests/$suite" "$@" || status=$?
if grep -q "desktop ended" "$desktop_log" 2>/dev/null; then
  echo "Wine's desktop ended during the suite and was started again; what it said:" >&2
  cat "$desktop_log" >&2
fi
exit $status
