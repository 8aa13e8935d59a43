#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz/ and runs
# each one on its seed corpus (fuzz/corpus/<target>/).
#
#   scripts/fuzz.sh                 a short run of each target (CI): 200 000
#                                   runs or 30 s, whichever comes first
#   scripts/fuzz.sh --runs N        N runs of each target, one after the other
#   scripts/fuzz.sh --runs N TARGET only that target
#   scripts/fuzz.sh --soak [N]      no fuzzing: N (default 120) kill -9 trials
#                                   during the installation, through the real
#                                   updater (the fault test's soak mode)
#
# What the targets find is kept in build-fuzz/artifacts/; the corpus they grow
# in build-fuzz/corpus/, never in the seed folders. http_response_fuzz follows
# redirects wherever they point, so it runs in a network namespace of its own
# that holds nothing but the loopback interface (unshare -n, as root).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=200000
seconds=30
only=""
soak=""
case "${1:-}" in
  "") ;;
  --runs) runs=${2:?--runs needs a number}; seconds=0; only=${3:-} ;;
  --soak) soak=${2:-120} ;;
  *) echo "usage: $0 [--runs N [TARGET]] | [--soak [N]]" >&2; exit 2 ;;
esac

scripts/install-deps.sh

if [ -n "$soak" ]; then
  cmake -S . -B build-fault -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fault --target kill_during_installation_test
  QUORLA_KILL_TRIALS=$soak build-fault/tests/kill_during_installation_test
  exit
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORLA_BUILD_FUZZ=ON -DQUORLA_BUILD_TESTS=OFF -DQUORLA_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz

# target and its longest input
targets=(
  "release_json_fuzz 8192"
  "digest_fuzz 1024"
  "dialog_message_fuzz 1024"
  "location_fuzz 2048"
  "http_response_fuzz 4096"
)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for entry in "${targets[@]}"; do
  read -r target max_len <<<"$entry"
  [ -n "$only" ] && [ "$only" != "$target" ] && continue
  work="$root/build-fuzz/corpus/$target"
  artifacts="$root/build-fuzz/artifacts/$target-"
  mkdir -p "$work" "$root/build-fuzz/artifacts"
  args=("$work" "$root/fuzz/corpus/$target" "-runs=$runs" "-max_len=$max_len" "-timeout=30"
        "-rss_limit_mb=4096" "-artifact_prefix=$artifacts" "-print_final_stats=1")
  [ "$seconds" -gt 0 ] && args+=("-max_total_time=$seconds")
  binary="$root/build-fuzz/fuzz/$target"
  log="$root/build-fuzz/artifacts/$target.log"
  if [ "$seconds" -gt 0 ]; then echo "== $target ($runs runs, at most ${seconds} s)"; else echo "== $target ($runs runs)"; fi
  start=$(date +%s)
  if [ "$target" = http_response_fuzz ]; then
    command=(unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$binary" "${args[@]}")
  else
    command=("$binary" "${args[@]}")
  fi
  if "${command[@]}" >"$log" 2>&1; then
    done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -1 || true)
    echo "   ${done_line:-finished} ($(($(date +%s) - start)) s)"
  else
    echo "   FAILED, see $log"
    grep -E 'invariant failed|ERROR:|runtime error' "$log" | head -5 | sed 's/^/   /'
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all fuzz targets ran clean"
