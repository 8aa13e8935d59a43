#!/usr/bin/env bash
# The error dialog with a long message: the time from the failing integrity
# check to the dialog on screen, the peak and settled memory, and the idle CPU
# with the dialog up, for mismatch messages of 1 KB, 8 MB and 100 MB (a
# digest file of random bytes, which the message quotes whole); and the time
# to the window on screen. Side by side with the updater built from another
# commit (default: main).
#
#   scripts/bench-dialog.sh [--baseline REF] [--runs N] [--keep]
#
# Builds build-bench-dialog/ (this tree) and build-bench-dialog-base/ (REF, from
# a worktree there that lasts as long as the script) in Release, starts a private Xvfb and the local
# release server, and runs bench/dialog_probe.cpp and bench/window_probe.cpp.
# The table goes to stdout and to build-bench-dialog/dialog-report.md.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

baseline=main
runs=5
keep=0
while (($#)); do
  case "$1" in
    --baseline) baseline=$2; shift ;;
    --runs) runs=$2; shift ;;
    --keep) keep=1 ;;
    *) echo "usage: $0 [--baseline REF] [--runs N] [--keep]" >&2; exit 2 ;;
  esac
  shift
done

scripts/install-deps.sh >&2
build=$root/build-bench-dialog
base_build=$root/build-bench-dialog-base
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLA_BUILD_BENCH=ON -DQUORLA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target quorla-updater quorla_dialog_probe quorla_window_probe >&2

work=$(mktemp -d /tmp/quorla-bench-dialog.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  git -C "$root" worktree remove --force "$base_build/src" 2>/dev/null || true
  if ((keep)); then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# The baseline's updater, from a worktree of its own.
git -C "$root" worktree remove --force "$base_build/src" 2>/dev/null || true
git -C "$root" worktree add --detach "$base_build/src" "$baseline" >/dev/null 2>&1
cmake -S "$base_build/src" -B "$base_build/out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLA_BUILD_TESTS=OFF \
  -DQUORLA_BUILD_BENCH=OFF >/dev/null
cmake --build "$base_build/out" --target quorla-updater >&2

exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
export LANG=C.UTF-8 QUORLA_THEME=light LIBGL_ALWAYS_SOFTWARE=1
unset QUORLA_UI_SCALE LANGUAGE LC_ALL LC_MESSAGES

# One release per message size: a small program and a digest file of random
# bytes that cannot match it.
declare -A base_url
for size in 1000 8000000 100000000; do
  dir=$work/release-$size
  mkdir -p "$dir"
  head -c 1000 /dev/urandom >"$dir/Quorla.exe"
  head -c "$size" /dev/urandom >"$dir/Quorla.exe.sha256"
  /usr/bin/python3 tests/release_server.py --release-dir "$dir" --ports-file "$dir.ports" --log /dev/null \
    --exit-with-parent >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$dir.ports" ] && break; sleep 0.05; done
  base_url[$size]="http://127.0.0.1:$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$dir.ports")"
done

median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "-"; else if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
field() { /usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

report=$build/dialog-report.md
{
  echo "| updater | message | check to dialog (ms) | peak RSS (MiB) | RSS with dialog (MiB) | idle CPU with dialog (%) |"
  echo "|---|---|---|---|---|---|"
} >"$report"

for which in base this; do
  updater=$build/quorla-updater
  [ "$which" = base ] && updater=$base_build/out/quorla-updater
  for size in 1000 8000000 100000000; do
    times=() peaks=() resident=() idle=()
    n=$runs
    ((size >= 100000000 && n > 3)) && n=3  # the baseline takes half a minute a run here
    for ((r = 0; r < n; ++r)); do
      app=$work/app-$which-$size-$r
      mkdir -p "$app"
      echo old >"$app/Quorla.exe"
      if json=$(QUORLA_API_BASE_URL=${base_url[$size]} "$build/bench/quorla_dialog_probe" "$app" "$updater"); then
        times+=("$(field "$json" check_to_dialog_ms)")
        peaks+=("$(field "$json" peak_rss_kib)")
        resident+=("$(field "$json" rss_kib)")
        idle+=("$(field "$json" idle_cpu_percent)")
      fi
      rm -rf "$app"
    done
    mib() { awk '{printf "%.1f\n", $1 / 1024}'; }
    printf '| %s | %s B | %s | %s | %s | %s |\n' "$which ($([ "$which" = base ] && echo "$baseline" || echo "this tree"))" \
      "$size" "$(printf '%s\n' "${times[@]}" | median)" "$(printf '%s\n' "${peaks[@]}" | median | mib)" \
      "$(printf '%s\n' "${resident[@]}" | median | mib)" "$(printf '%s\n' "${idle[@]}" | median)" >>"$report"
  done
done

# The window on screen: start to map and to the first frame (20 runs each).
{
  echo
  echo "| updater | start to window mapped (ms, median) |"
  echo "|---|---|"
} >>"$report"
for which in base this; do
  updater=$build/quorla-updater
  [ "$which" = base ] && updater=$base_build/out/quorla-updater
  app=$work/app-window-$which
  mkdir -p "$app"
  json=$(cd "$app" && QUORLA_API_BASE_URL=http://127.0.0.1:9 "$build/bench/quorla_window_probe" --runs 20 -- "$updater")
  mapped=$(/usr/bin/python3 -c 'import json,sys,statistics; print("%.1f" % statistics.median(json.loads(sys.argv[1])["mapped_ms"]))' "$json")
  printf '| %s | %s |\n' "$which" "$mapped" >>"$report"
done

cat "$report"
