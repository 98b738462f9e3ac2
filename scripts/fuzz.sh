#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into build-fuzz/ and runs each for a
# bounded time, one after the other, starting from the seed corpus in fuzz/corpus/NAME (and the
# shipped cases for the loader).
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]         default: 60 s, every target
#   scripts/fuzz.sh --long [SECONDS_PER_TARGET] [TARGET...]  default: an hour, every target
#   scripts/fuzz.sh --build [TARGET...]                      only builds them
#
# Each target runs in one worker per core (TARNWELL_FUZZ_WORKERS changes that), the workers
# sharing one corpus; the script prints each target's executions and rate summed over its workers.
# A crash, a sanitizer report, a hang of over 10 s or a leak stops the worker that met it; the
# input is saved and the script exits non-zero.
#
# The short mode (CI's) keeps the inputs that grew the coverage in build-fuzz/corpus/NAME and saves
# failing inputs in build-fuzz/artifacts/; a fresh build folder starts again from the seeds.
# The long mode keeps its own corpus, outside the build folder and the tracked seeds, so that
# run after run it goes on where the last one stopped: $TARNWELL_FUZZ_CORPUS/NAME, by default
# fuzz-long/NAME in the checkout (ignored by git). Failing inputs go to artifacts/ in that folder
# and each worker's whole libFuzzer output to NAME.N.log there. A seed worth keeping for every run (an input
# that found a fault, once fixed) belongs in fuzz/corpus/NAME.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
long=0
build_only=0
if [[ "${1:-}" == --long ]]; then
  long=1
  shift
elif [[ "${1:-}" == --build ]]; then
  build_only=1
  shift
fi
seconds=0
if ((!build_only)); then
  if ((long)); then seconds="${1:-3600}"; else seconds="${1:-60}"; fi
  shift || true
fi
targets=("$@")
((${#targets[@]})) || targets=(loader_fuzz bridge_fuzz console_fuzz)

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

dir="$root/build-fuzz"
generator=()
[[ -f "$dir/CMakeCache.txt" ]] || generator=(-G Ninja)
# Line tables only (-g1): a report's stack needs no more, and the build costs a tenth less.
CXX=clang++ cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DTARNWELL_FUZZ=ON -DTARNWELL_BUILD_APP=OFF -DTARNWELL_BUILD_TESTS=OFF -DTARNWELL_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"
((build_only)) && exit 0

# ASan's allocator is most of an input's cost, since every input builds an engine and its records:
# - quarantine_size_mb=16: freed blocks wait in a smaller quarantine (256 MB by default) before
#   reuse, so an input mostly reuses memory the last one freed instead of faulting in fresh pages.
#   A use after free is caught while the block is still in the quarantine: the last 16 MB freed.
# - malloc_context_size=2: each allocation keeps 2 frames of its stack (30 by default): the
#   allocating function and its caller. Recording 8 cost an eighth of an input's time.
# - max_malloc_fill_size=0: new blocks are not filled with a pattern first.
# An input that fails can be run again alone with ASAN_OPTIONS=malloc_context_size=30 for the
# full stacks of a report. A caller's ASAN_OPTIONS come last and win.
export ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=16:malloc_context_size=2:max_malloc_fill_size=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
if ((long)); then
  kept="${TARNWELL_FUZZ_CORPUS:-$root/fuzz-long}"
  artifacts="$kept/artifacts"
else
  kept="$dir/corpus"
  artifacts="$dir/artifacts"
fi
mkdir -p "$artifacts"
# LeakSanitizer stops the world with ptrace, which some containers forbid: then leak checks are off.
if "$dir/fuzz/${targets[0]}" -runs=1 /dev/null 2>&1 | grep -q "LeakSanitizer has encountered a fatal error"; then
  echo "[fuzz] LeakSanitizer cannot run here (ptrace refused); leak checks are off" >&2
  export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
fi
workers="${TARNWELL_FUZZ_WORKERS:-$(nproc)}"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
status=0
for t in "${targets[@]}"; do
  name="${t%_fuzz}"
  mkdir -p "$kept/$name"
  seeds=("$root/fuzz/corpus/$name")
  # The shipped cases seed the loader too.
  [[ "$name" == loader ]] && seeds+=("$root/resources/scenarios")
  echo "[fuzz] $t for $seconds s in $workers workers (corpus: $kept/$name)" >&2
  # -jobs runs the workers side by side, each a whole fuzzer writing to logs/fuzz-N.log; the
  # shared corpus folder passes what one finds to the others (libFuzzer rereads it every second).
  rm -f "$logs"/fuzz-*.log
  rc=0
  (cd "$logs" && "$dir/fuzz/$t" -jobs="$workers" -workers="$workers" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
      "$kept/$name" "${seeds[@]}" >/dev/null 2>&1) || rc=$?
  for w in "$logs"/fuzz-*.log; do
    [[ -f "$w" ]] || continue
    ((long)) && cp "$w" "$kept/$name.$(basename "$w" .log | sed 's/^fuzz-//').log"
    grep -v '^#[0-9]' "$w" | sed "s/^/[$(basename "$w" .log)] /" >&2
  done
  # The executions of every worker and the time the slowest took.
  cat "$logs"/fuzz-*.log 2>/dev/null | awk -v t="$t" -v w="$workers" '
    /^stat::number_of_executed_units:/ { runs += $2 }
    /^Done [0-9]+ runs in [0-9]+ second/ { if ($5 > secs) secs = $5 }
    END { if (secs < 1) secs = 1; printf "[fuzz] %s: %d executions in %d s by %d workers: %d a second\n", t, runs, secs, w, runs / secs }' >&2
  if ((rc != 0)); then
    echo "[fuzz] $t FAILED: see the input saved in $artifacts/" >&2
    status=1
  fi
done
exit $status
