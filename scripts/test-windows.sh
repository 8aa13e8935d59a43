#!/usr/bin/env bash
# Builds the Windows program and its tests (scripts/build-windows.sh) and runs
# them under Wine: the system layer and the installation against real files and
# processes, the GUI's rules, and the whole updater in a private X server
# against the local release server. The whole updater is driven by the
# end-to-end suites of the Linux build (build/, made here when missing), the
# same cases that drive the Linux program (tests/windows/host-suite.sh).
#
#   scripts/test-windows.sh [--no-install] [--no-build] [--soak] [--no-desktop] [ctest arguments...]
#
# --soak runs the soaks (label soak) instead of the suite. --no-build takes
# the builds as they are (two runs side by side). --no-desktop runs Wine
# without its virtual desktop: each window is an X window of its own on the
# bare X server, with no window manager (the fixture then closes the updater
# through its X window).
#
# Each run gets a fresh Wine prefix in a temporary folder. Run as root, the
# tests run Wine as the user "quorla-wine" (made here when missing): Wine run
# by root may write to read-only files.
set -euo pipefail
cd "$(dirname "$0")/.."

build_args=()
build=1
desktop=1
labels=(-LE soak)  # the soaks run on demand (scripts/soak-close.sh --windows)
while (($#)); do
  case $1 in
    --no-install) build_args+=(--no-install) ;;
    --no-build) build=0 ;;
    --no-desktop) desktop=0 ;;
    --soak) labels=(-L soak) ;;
    *) break ;;
  esac
  shift
done
started=$SECONDS
build_dir=$PWD/build-win
host_dir=$PWD/build
if ((build)); then
  # The tests' build: certificate refusals are proven against a test CA.
  scripts/build-windows.sh "${build_args[@]}" --build-dir "$build_dir" --test-ca
  echo "Windows build ready ($((SECONDS - started)) s)"

  started=$SECONDS
  [ -f "$host_dir/CMakeCache.txt" ] || cmake -S . -B "$host_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$host_dir" --target quorla_windows_program_suites
  echo "Linux end-to-end suites ready ($((SECONDS - started)) s)"
fi
export QUORLA_HOST_TEST_DIR=$host_dir
((desktop)) || export QUORLA_TEST_WINE_DESKTOP=none

wine_user=""
if [ "$(id -u)" -eq 0 ]; then
  wine_user=quorla-wine
  if ! id "$wine_user" >/dev/null 2>&1; then
    useradd --system --create-home --home-dir /var/lib/$wine_user --shell /usr/sbin/nologin "$wine_user"
  fi
  export QUORLA_WINE_USER=$wine_user
fi

as_wine_user() {
  if [ -n "$wine_user" ]; then
    runuser -u "$wine_user" -- env WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all "$@"
  else
    "$@"
  fi
}

run_dir=$(mktemp -d /tmp/quorla-wine.XXXXXX)
chmod 755 "$run_dir"
export WINEPREFIX=$run_dir/prefix
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
[ -n "$wine_user" ] && chown "$wine_user" "$WINEPREFIX"

xvfb_pid=""
cleanup() {
  as_wine_user wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$run_dir"
}
trap cleanup EXIT

# One X server for every Wine program of the run. Wine's desktop process
# outlives the program that started it and serves the later ones: started
# without a display (by wineboot, say), it would leave them all without one.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -ac 3>"$run_dir/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$run_dir/display" ] && break
  sleep 0.1
done
[ -s "$run_dir/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$run_dir/display")

started=$SECONDS
# One Wine server for the whole run instead of one per program. Wine 8's
# server keeps a few pipes of every program that ended (about three a run of
# the updater); at the usual limit of 1024 open files it fails the programs
# started after a few hundred runs. The limit is raised in the server's own
# shell: runuser sets the user's limits anew.
start_wine_server() {
  as_wine_user sh -c 'ulimit -n "$(ulimit -Hn)" && exec wineserver -p'
}
start_wine_server
# No Mono or Gecko: nothing here needs .NET or a browser engine.
as_wine_user env WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1
# A virtual desktop gives the updater's window a real frame and a quick close.
if ((desktop)); then
  as_wine_user wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  as_wine_user wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
fi
# Wine passes for Windows 7 unless told otherwise, and libcurl offers ALPN
# (HTTP/2) only from Windows 8.1 on. Not Windows 10: with it Wine 8's UI
# Automation leaves a client's reads of the updater's window unanswered.
as_wine_user wine reg add 'HKCU\Software\Wine\AppDefaults\quorla-updater.exe' /v Version /d win81 /f >/dev/null 2>&1
# Fonts for the scripts that Segoe UI lacks, as a Windows in those languages
# has them: Debian's Noto fonts in the Fonts folder, in the font list, and
# linked behind Segoe UI.
fonts_key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts'
system_link=()
for font in "Noto Sans CJK JP|/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc" \
            "Noto Sans Arabic|/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf" \
            "Noto Sans Hebrew|/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf" \
            "Noto Sans Thai|/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf" \
            "Noto Sans Devanagari|/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"; do
  face=${font%%|*} file=${font#*|}
  as_wine_user cp "$file" "$WINEPREFIX/drive_c/windows/Fonts/"
  as_wine_user wine reg add "$fonts_key" /v "$face (TrueType)" /d "${file##*/}" /f >/dev/null 2>&1
  system_link+=("${file##*/},$face")
done
link_value=$(IFS='|'; echo "${system_link[*]}")
as_wine_user wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v 'Segoe UI' /t REG_MULTI_SZ /s '|' /d "$link_value" /f >/dev/null 2>&1
# The set-up's own programs started Wine's desktop before it was set, and
# that desktop would serve the first programs to come: a new Wine server
# (the registry saved) starts the one set above.
as_wine_user wineserver -k
as_wine_user wineserver -w
start_wine_server
# The first program of a server starts Wine's services, which stay and keep
# its output open: a program of the set-up's, not a test that ctest waits for.
as_wine_user wine reg query 'HKCU\Software\Wine' >/dev/null 2>&1
echo "Wine prefix ready ($((SECONDS - started)) s)"

cd "$build_dir"
ctest --output-on-failure --timeout 900 "${labels[@]}" "$@"
