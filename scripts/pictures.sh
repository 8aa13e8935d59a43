#!/usr/bin/env bash
# Pictures of the real updater in its states, taken under a private Xvfb while
# it runs against the local release server: preparing, downloading with the
# bar part-way, the error dialog with a long message, the digest mismatch
# message; light and dark; scale 1 and 1.5.
#
#   scripts/pictures.sh [output folder]      (default: docs/pictures)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out="${1:-$root/docs/pictures}"
mkdir -p "$out"
out=$(cd "$out" && pwd)

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quorla-updater fake_quorla >/dev/null

work=$(mktemp -d /tmp/quorla-pictures.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"

# Starts a release server for a release folder; sets `base` to its address.
serve() {
  local dir=$1 query=${2:-}
  /usr/bin/python3 tests/release_server.py --release-dir "$dir" ${query:+--asset-query "$query"} \
    --ports-file "$dir.ports" --log "$dir.log" --exit-with-parent >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$dir.ports" ] && break; sleep 0.05; done
  base="http://127.0.0.1:$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$dir.ports")"
}

# A good release with a large executable (so that its download can be seen
# part-way), and one whose digest does not match.
make_release() {
  local dir=$1 digest=$2
  mkdir -p "$dir"
  head -c 6000000 /dev/urandom >"$dir/Quorla.exe"
  if [ "$digest" = good ]; then
    sha256sum "$dir/Quorla.exe" | cut -d' ' -f1 >"$dir/Quorla.exe.sha256"
  else
    printf '%s\n' "$(printf '%064d' 0 | tr 0 a)" >"$dir/Quorla.exe.sha256"
  fi
}
make_release "$work/slow" good
make_release "$work/bad" bad
serve "$work/slow" "trickle=20"
slow_base=$base
serve "$work/bad"
bad_base=$base
long_base="http://127.0.0.1:1/a/deliberately/long/path/to/an/api/mirror/that/is/not/there"

# shot NAME THEME SCALE BASE READY: runs the updater, waits until READY (a
# shell test) holds, then takes the picture.
shot() {
  local name=$1 theme=$2 scale=$3 base=$4 ready=$5
  local app="$work/app-$name"
  mkdir -p "$app"
  (cd "$app" && QUORLA_API_BASE_URL="$base" QUORLA_THEME="$theme" QUORLA_UI_SCALE="$scale" LANG=C.UTF-8 \
    exec "$root/build/quorla-updater") >/dev/null 2>&1 &
  local pid=$!
  local window=""
  for _ in $(seq 100); do
    window=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n1) && [ -n "$window" ] && break
    sleep 0.05
  done
  for _ in $(seq 300); do (cd "$app" && eval "$ready") && break; sleep 0.05; done
  sleep 0.4  # let fades and the bar settle
  import -window "$window" "$out/$name.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$out/$name.png"
}

staged_over() { [ "$(stat -c %s updates_temp/Quorla.exe 2>/dev/null || echo 0)" -gt "$1" ]; }

for theme in light dark; do
  for scale in 1 1.5; do
    tag="$theme-$scale"
    shot "preparing-$tag" "$theme" "$scale" "$slow_base" "true"
    shot "downloading-$tag" "$theme" "$scale" "$slow_base" "staged_over 3400000"
    shot "error-$tag" "$theme" "$scale" "$long_base" "sleep 2.6"
    shot "mismatch-$tag" "$theme" "$scale" "$bad_base" "[ -s updates_temp/Quorla.exe.sha256 ] && sleep 0.3"
  done
done
