#!/usr/bin/env bash
# Speed and memory of the updater side by side with the tools a user would
# reach for, on this machine, against a local nginx (127.0.0.1 only).
#
#   scripts/bench.sh                 everything: 64 MiB, 96 MiB and 1 GiB releases
#   scripts/bench.sh --quick         the smaller releases only
#   scripts/bench.sh --whole-update  only the real updater against the pipeline
#   scripts/bench.sh --lookup-memory only the real updater's peak memory under
#                                    hostile release lookups: gzip bombs, a
#                                    million decoy assets, endless bodies
#                                    (bench/lookup_memory.py; --gib N sets the
#                                    bombs' size, default 10, --endless-seconds S
#                                    how long an endless body is read, default 30)
#   options: --runs N (repetitions of every measure; default 10 at 64 MiB and
#            5 at 1 GiB, 5 for the whole update), --keep (keep the work folder
#            in /tmp), --baseline BIN (another build of quorla-updater, run in
#            turn with this one in the whole-update comparison: a before and
#            after under the same load)
#
# It installs what is missing, builds build-bench/ in Release, makes a test
# authority with openssl, starts nginx as the current user (HTTP/1.1, and
# HTTPS with HTTP/2) with its own config, pid, logs and temp paths, and for
# each release size (random bytes, with their digest, and a release JSON at
# /repos/dorvak/quorla/releases/latest) measures:
#   - the headline: the real updater's whole update (its window under Xvfb,
#     its run less the 2 s + 1 s pauses) against the pipeline a user would
#     script (curl the lookup, curl -o both files into a staging folder,
#     openssl dgst, cp into Quorla.exe.new, sync it, mv it over Quorla.exe),
#     at 96 MiB and 1 GiB: the two in turn, a warm-up round and then N
#     counted ones, medians, with their CPU time and peak memory; and one run
#     of each under strace for the time of every stage, read from the outside
#     (bench/whole_update.py);
#   - checkSHA256 against `openssl dgst -sha256` and `sha256sum`;
#   - downloadWithProgress (a real progress bar, its updates run by a stand-in
#     UI thread) against `curl -o`, over HTTP and HTTPS;
#   - the whole update less its fixed 2 s and 1 s pauses with the stages run
#     in-process by quorla_bench_run, calling what the updater's worker calls,
#     against the same pipeline;
#   - replaceBinary against cp + sync, and the cost here of filling a buffer
#     the size of the file;
#   - the peak resident memory of each process (GNU time %M), also for the
#     replacement of a 96 MiB file (no power of two);
#   - the real updater under Xvfb: the UI thread's CPU and the redraws during
#     the download, its peak memory (and how much of it is its own anonymous
#     memory rather than mapped file pages);
# and once: the idle window's CPU and the time to the window on screen, with
# glxgears as the floor of any OpenGL window on this X server.
# In-process timings use Google Benchmark, whole processes hyperfine.
# The tables go to stdout and to build-bench/bench-results/report.md.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=0
keep=0
whole_only=0
lookup_only=0
lookup_args=()
runs=""
baseline=""
while (($#)); do
  case "$1" in
    --quick) quick=1 ;;
    --keep) keep=1 ;;
    --whole-update) whole_only=1 ;;
    --lookup-memory) lookup_only=1 ;;
    --gib|--endless-seconds) lookup_args+=("$1" "$2"); shift ;;
    --runs) runs=$2; shift ;;
    --baseline) baseline=$(realpath "$2"); shift ;;
    *) echo "usage: $0 [--quick] [--whole-update | --lookup-memory [--gib N] [--endless-seconds S]] [--runs N] [--baseline BIN] [--keep]" >&2; exit 2 ;;
  esac
  shift
done

scripts/install-deps.sh
build=$root/build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target quorla-updater quorla_bench quorla_bench_run \
  quorla_window_probe quorla_frame_counter >/dev/null
updater=$build/quorla-updater
bench_bin=$build/bench

work=$(mktemp -d /tmp/quorla-bench.XXXXXX)
results=$work/results
www=$work/www
mkdir -p "$results" "$www/download" "$work/nginx/temp"

xvfb_pid=""
cleanup() {
  if [ -s "$work/nginx/nginx.pid" ]; then kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if ((keep)); then
    echo "Work folder kept: $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

say() { printf '\n== %s\n' "$*" >&2; }

# ---- An X server for the real updater -----------------------------------------
exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
export LIBGL_ALWAYS_SOFTWARE=1

# ---- The lookup's memory under hostile bodies (its own server) ------------------
if ((lookup_only)); then
  say "the real updater's peak memory under hostile release lookups"
  /usr/bin/python3 bench/lookup_memory.py --updater "$updater" --out "$results/lookup-memory.json" \
    "${lookup_args[@]}" | tee "$results/lookup-memory.md"
  rm -rf "$build/bench-results"
  cp -r "$results" "$build/bench-results"
  exit 0
fi

# ---- A test authority and a server certificate for 127.0.0.1 ---------------
say "certificates"
(
  cd "$work"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=Quorla bench CA" -keyout ca.key -out ca.pem \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -subj "/CN=127.0.0.1" -keyout server.key -out server.csr
  printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem
) >"$work/openssl.log" 2>&1
export SSL_CERT_FILE=$work/ca.pem

# ---- nginx on two free loopback ports ---------------------------------------
read -r http_port https_port < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
http_base=http://127.0.0.1:$http_port
https_base=https://127.0.0.1:$https_port

user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
temp=$work/nginx/temp
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $temp/body;
  proxy_temp_path $temp/proxy;
  fastcgi_temp_path $temp/fastcgi;
  uwsgi_temp_path $temp/uwsgi;
  scgi_temp_path $temp/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  server {
    listen 127.0.0.1:$http_port;
    location = /repos/dorvak/quorla/releases/latest {
      default_type application/json;
      alias $www/latest-http.json;
    }
    location /download/ { root $www; }
  }
  server {
    listen 127.0.0.1:$https_port ssl http2;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    location = /repos/dorvak/quorla/releases/latest {
      default_type application/json;
      alias $www/latest-https.json;
    }
    location /download/ { root $www; }
  }
}
EOF
say "nginx on $http_base and $https_base"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log"
for _ in $(seq 100); do
  curl -s -o /dev/null "$http_base/download/" && break
  sleep 0.05
done
curl -sS --cacert "$SSL_CERT_FILE" --http2 -o /dev/null -w '%{http_version}' "$https_base/download/" | grep -qx 2 ||
  { echo "nginx does not speak HTTP/2 over TLS here" >&2; exit 1; }

frames_file=$work/frames
frame_counter=$bench_bin/libquorla_frame_counter.so

# ---- Helpers -------------------------------------------------------------------
# hyperfine over whole processes, each wrapped in GNU time for its peak memory
# (kB, one line per run in mem-SIZE-NAME.txt). Arguments: SIZE TAG RUNS then
# NAME COMMAND pairs.
compare() {
  local size=$1 tag=$2 n=$3
  shift 3
  local args=()
  while (($#)); do
    local name=$1 command=$2
    shift 2
    rm -f "$results/mem-$size-$name.txt"
    args+=(-n "$name" "/usr/bin/time -f %M -a -o $results/mem-$size-$name.txt $command")
  done
  hyperfine -N --style basic --warmup 1 --runs "$n" \
    --export-json "$results/hf-$size-$tag.json" "${args[@]}" >&2
}

write_report() {
  say "report"
  /usr/bin/python3 bench/report.py "$results" | tee "$results/report.md"
  rm -rf "$build/bench-results"
  cp -r "$results" "$build/bench-results"
}

# The release: SIZE_LABEL BYTES.
make_release() {
  local bytes=$2
  rm -f "$www/download/Quorla.exe"
  head -c "$bytes" /dev/urandom >"$www/download/Quorla.exe"
  digest=$(sha256sum "$www/download/Quorla.exe" | cut -d' ' -f1)
  printf '%s\n' "$digest" >"$www/download/Quorla.exe.sha256"
  local scheme base
  for scheme in http https; do
    base=$http_base
    [ "$scheme" = https ] && base=$https_base
    printf '{"tag_name":"bench","assets":[%s,%s]}\n' \
      "{\"name\":\"Quorla.exe\",\"browser_download_url\":\"$base/download/Quorla.exe\"}" \
      "{\"name\":\"Quorla.exe.sha256\",\"browser_download_url\":\"$base/download/Quorla.exe.sha256\"}" \
      >"$www/latest-$scheme.json"
  done
}

# The pipeline a user would type: look up, fetch both files, check, copy
# beside the program, flush, move over it, clean up.
cat >"$work/peer-update.sh" <<'EOF'
#!/bin/bash
set -euo pipefail
base=$1
cd "$2"
mkdir -p staging
curl -sSf --cacert "$SSL_CERT_FILE" -o staging/release.json "$base/repos/dorvak/quorla/releases/latest"
urls=($(grep -o '"browser_download_url":"[^"]*"' staging/release.json | cut -d'"' -f4))
curl -sSf --cacert "$SSL_CERT_FILE" -o staging/Quorla.exe "${urls[0]}"
curl -sSf --cacert "$SSL_CERT_FILE" -o staging/Quorla.exe.sha256 "${urls[1]}"
[ "$(openssl dgst -sha256 -r staging/Quorla.exe | cut -d' ' -f1)" = "$(tr -d ' \r\n\t' <staging/Quorla.exe.sha256)" ]
cp staging/Quorla.exe Quorla.exe.new
sync Quorla.exe.new
mv Quorla.exe.new Quorla.exe
rm -rf staging
EOF
chmod +x "$work/peer-update.sh"

# replaceBinary on a copy of the release against cp + sync, and the floor
# under any program that holds the file in memory: one fresh buffer filled.
# Arguments: SIZE RUNS RELEASE.
replace_stage() {
  local size=$1 n=$2 file=$3 dir=$work/replace
  mkdir -p "$dir"
  cp "$file" "$dir/staged"
  compare "$size" replace "$n" \
    replaceBinary "$bench_bin/quorla_bench_run replace $dir/staged $dir/Quorla.exe" \
    "cp-sync" "bash -c 'cp $dir/staged $dir/copy && sync $dir/copy'" \
    "hold-in-memory" "$bench_bin/quorla_bench_run hold $(stat -c %s "$file")"
  rm -rf "$dir"
}

# ---- The headline: the real updater's whole update against the pipeline -------
whole_sizes=("96MiB:$((96 << 20))")
((quick)) || whole_sizes+=("1GiB:$((1 << 30))")
for entry in "${whole_sizes[@]}"; do
  size=${entry%%:*}
  bytes=${entry#*:}
  say "$size: the real updater's whole update against the pipeline (HTTPS, HTTP/2)"
  make_release "$size" "$bytes"
  echo "$bytes" >"$results/bytes-$size"
  commands=(updater="$updater")
  [ -n "$baseline" ] && commands+=(baseline="$baseline")
  commands+=(peer="$work/peer-update.sh")
  QUORLA_API_BASE_URL=$https_base /usr/bin/python3 bench/whole_update.py compare --size "$bytes" \
    --runs "${runs:-5}" --work "$work" --out "$results/whole-$size.json" "${commands[@]}" >&2
  QUORLA_API_BASE_URL=$https_base /usr/bin/python3 bench/whole_update.py trace --size "$bytes" \
    --work "$work" --frames "$frames_file" --preload "$frame_counter" --out "$results/trace-$size.json" \
    updater="$updater" peer="$work/peer-update.sh" >&2
done

# ---- The measures, per size -----------------------------------------------------
sizes=("64MiB:$((64 << 20))")
((quick)) || sizes+=("1GiB:$((1 << 30))")
((whole_only)) && sizes=()

for entry in "${sizes[@]}"; do
  size=${entry%%:*}
  bytes=${entry#*:}
  n=${runs:-$([ "$size" = 64MiB ] && echo 10 || echo 5)}
  say "release of $size"
  make_release "$size" "$bytes"
  release=$www/download/Quorla.exe
  echo "$bytes" >"$results/bytes-$size"

  say "$size: hashing"
  "$bench_bin/quorla_bench" --file="$release" --digest="$digest" --label="$size" \
    --benchmark_repetitions="$n" --benchmark_display_aggregates_only=true \
    --benchmark_out="$results/gb-$size-hash.json" --benchmark_out_format=json >&2
  compare "$size" hash "$n" \
    checkSHA256 "$bench_bin/quorla_bench_run hash $release $digest" \
    "openssl-dgst" "openssl dgst -sha256 $release" \
    sha256sum "sha256sum $release"

  say "$size: downloads"
  staging=$work/staging
  mkdir -p "$staging"
  "$bench_bin/quorla_bench" --label="$size" --staging="$staging" \
    --url="http=$http_base/download/Quorla.exe" --url="https=$https_base/download/Quorla.exe" \
    --benchmark_repetitions="$n" --benchmark_display_aggregates_only=true \
    --benchmark_out="$results/gb-$size-download.json" --benchmark_out_format=json >&2
  for scheme in http https; do
    base=$http_base
    [ "$scheme" = https ] && base=$https_base
    compare "$size" "download-$scheme" "$n" \
      "downloadWithProgress-$scheme" "$bench_bin/quorla_bench_run download $base/download/Quorla.exe $staging/Quorla.exe" \
      "curl-o-$scheme" "curl -sS --cacert $SSL_CERT_FILE -o $staging/curl.out $base/download/Quorla.exe"
  done
  rm -rf "$staging"

  say "$size: replacement"
  replace_stage "$size" "$n" "$release"

  say "$size: whole update (HTTPS), less the pauses"
  app=$work/app
  peer=$work/peer
  mkdir -p "$app" "$peer"
  (cd "$app" && export QUORLA_API_BASE_URL=$https_base && compare "$size" update "$n" \
    update "$bench_bin/quorla_bench_run update" \
    "peer-pipeline" "$work/peer-update.sh $https_base $peer")
  (cd "$app" && QUORLA_API_BASE_URL=$https_base "$bench_bin/quorla_bench_run" update --times) \
    2>"$results/stages-$size.txt"
  rm -rf "$app" "$peer"

  say "$size: the real updater under Xvfb"
  for scheme in http https; do
    base=$http_base
    [ "$scheme" = https ] && base=$https_base
    for i in $(seq "$(( n < 3 ? n : 3 ))"); do
      app=$work/app-real
      rm -rf "$app"
      mkdir -p "$app"
      QUORLA_API_BASE_URL=$base /usr/bin/python3 bench/ui_load.py run --updater "$updater" \
        --app "$app" --size "$bytes" --frames "$frames_file" --preload "$frame_counter" \
        --out "$results/real-$size-$scheme-$i.json" >&2
      rm -rf "$app"
    done
  done
done

if ((whole_only)); then
  write_report
  exit 0
fi

# A size that is no power of two: the replacement must still hold one copy.
say "96MiB: replacement (memory)"
head -c $((96 << 20)) /dev/urandom >"$work/odd.bin"
echo $((96 << 20)) >"$results/bytes-96MiB"
replace_stage 96MiB 3 "$work/odd.bin"
rm -f "$work/odd.bin"

say "the idle window and the time to the window"
app=$work/app-idle
mkdir -p "$app"
/usr/bin/python3 bench/ui_load.py idle --updater "$updater" --app "$app" --seconds 5 \
  --frames "$frames_file" --preload "$frame_counter" --out "$results/idle.json" >&2
(cd "$app" && QUORLA_API_BASE_URL=http://127.0.0.1:9 "$bench_bin/quorla_window_probe" --runs 20 \
  --frames-file "$frames_file" --preload "$frame_counter" -- "$updater" >"$results/window.json")
# The floor: the smallest OpenGL program at hand, on the same X server and
# driver; its time to the window, and its memory over two seconds.
"$bench_bin/quorla_window_probe" --runs 20 --title glxgears -- "$(command -v glxgears)" \
  >"$results/window-glxgears.json"
/usr/bin/time -f %M -o "$results/mem-gl-glxgears.txt" timeout 2 glxgears >/dev/null 2>&1 || true

write_report
