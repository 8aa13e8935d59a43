#!/usr/bin/env bash
# Runs one Windows test program under Wine: in the Wine prefix of the test run
# (WINEPREFIX), with Wine's own messages off, and as QUORLA_WINE_USER when
# that is set and this runs as root (Wine run by root may open a read-only
# file for writing, so the tests of read-only files would prove nothing).
# scripts/test-windows.sh sets all of this up.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ]; then
  echo "WINEPREFIX is not set: run the Windows tests with scripts/test-windows.sh" >&2
  exit 2
fi
export WINEDEBUG=${WINEDEBUG:--all}
if [ -n "${QUORLA_WINE_USER:-}" ] && [ "$(id -u)" -eq 0 ]; then
  exec runuser -u "$QUORLA_WINE_USER" -- env WINEPREFIX="$WINEPREFIX" WINEDEBUG="$WINEDEBUG" wine "$@"
fi
exec wine "$@"
