#!/usr/bin/env bash
# Installs what is missing, then builds and tests Tarnwell four times:
#   build/       RelWithDebInfo with the window program: every CTest test (unit, console, window
#                under Xvfb, page end to end), then one brief run of the benchmarks as a smoke check;
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer: every test of the engine, the
#                bridge and the console;
#   build-tsan/  ThreadSanitizer: the same tests, the bridge's concurrency tests among them;
#   build-fuzz/  the libFuzzer targets (clang, ASan + UBSan), each run for a bounded time
#                (TARNWELL_FUZZ_SECONDS, 60 by default) from its seed corpus; being a clang
#                build, it also checks the engine's lock annotations (-Werror=thread-safety).
# Every stage runs even when an earlier one failed; the exit status is non-zero when any failed.
# While a stage runs its tests, the next stage's tree is built in the background (see head_start).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

log() { printf '\n[test] %s\n' "$*" >&2; }

"$root/scripts/install-deps.sh"

# configure DIR CMAKE_ARGS...: Ninja for a new build folder; an existing one keeps its generator.
configure() {
  local dir="$1"
  shift
  local generator=()
  [[ -f "$dir/CMakeCache.txt" ]] || generator=(-G Ninja)
  cmake -S "$root" -B "$dir" "${generator[@]}" "$@"
}

# run_ctest DIR [PREFIX...]: every test of DIR, run under PREFIX (e.g. setarch) when one is given,
# as many at once as there are cores. Tests that need the X server or a browser hold a resource
# lock of their own (see tests/app, tests/e2e), so they run one at a time beside the others.
# Tests that set no TIMEOUT of their own get 15 minutes.
run_ctest() {
  local dir="$1"
  shift
  "$@" ctest --test-dir "$dir" --output-on-failure --timeout 900 --parallel "$jobs"
}

# A sanitizer's runtime can refuse the memory layout of a kernel with many bits of mmap
# randomization ("FATAL: ThreadSanitizer: unexpected memory mapping", "Shadow memory range
# interleaves ..."), and then only in some runs. So the sanitized build (test discovery runs the
# test programs) and its tests run with address randomization off (`setarch -R`) wherever that is
# allowed; a tiny program checks first that the sanitizer runs at all.
probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
cat >"$probe_dir/probe.cc" <<'CC'
#include <thread>
int main() {
  int shared = 0;
  std::thread t([&shared] { shared = 1; });
  t.join();
  return shared - 1;
}
CC

norandom=(setarch "$(uname -m)" -R)
"${norandom[@]}" true 2>/dev/null || norandom=()

sanitizer_prefix=()
# probe_sanitizer FLAGS: sets sanitizer_prefix, or fails when the sanitizer cannot run here.
probe_sanitizer() {
  local exe="$probe_dir/probe-${1//,/-}" out
  g++ -std=c++20 -pthread -fsanitize="$1" "$probe_dir/probe.cc" -o "$exe"
  sanitizer_prefix=("${norandom[@]}")
  out="$("${sanitizer_prefix[@]}" "$exe" 2>&1)" && return 0
  # LeakSanitizer stops the world with ptrace, which some containers forbid.
  if [[ "$out" == *"LeakSanitizer has encountered a fatal error"* ]]; then
    log "LeakSanitizer cannot run here (ptrace refused); leak checks are off"
    export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
    out="$("${sanitizer_prefix[@]}" "$exe" 2>&1)" && return 0
  fi
  log "-fsanitize=$1 cannot run on this machine${norandom:+ (even under ${norandom[*]})}:"
  printf '%s\n' "$out" >&2
  return 1
}

# Head starts. A stage's tests leave a core idle for most of their time: the window's and the
# page's tests run one at a time (they hold the lock "browser"), and the C++ tests beside them end
# within a minute or two. So while a stage runs its tests, the next stage's tree is built in the
# background at the lowest priority (nice 19: it gets only the CPU the tests leave), and that
# stage then finishes the build and runs its tests as before. Each stage's time is what it took
# itself; the part of its build done in the background counts in the stage before.
#
# head_start DIR FUNCTION ARGS...: runs the function in the background, its output in
# DIR/head-start.log. It holds a lock on DIR/head-start.lock, taken before it starts, so
# wait_head_start DIR can never miss it. A head start that fails only loses time: the stage's own
# build comes next and reports the fault. (Ctrl-C reaches the background build too: it shares the
# script's process group.)
head_start() {
  local dir="$1" lock_fd
  shift
  mkdir -p "$dir"
  exec {lock_fd}>"$dir/head-start.lock"
  flock "$lock_fd"
  log "head start: ${dir#"$root/"}/ builds in the background (log: ${dir#"$root/"}/head-start.log)"
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    "$@"
  ) >"$dir/head-start.log" 2>&1 &
  exec {lock_fd}>&-
}
wait_head_start() {
  local lock="$1/head-start.lock"
  [[ -f "$lock" ]] || return 0
  flock "$lock" true
  rm -f "$lock"
}

failed=()
summary=()
# stage NAME FUNCTION: runs FUNCTION with errexit on, records NAME when it fails.
stage() {
  local name="$1" start=$SECONDS rc
  shift
  log "== $name"
  set +e
  (set -e; "$@")
  rc=$?
  set -e
  if ((rc == 0)); then
    log "== $name: passed ($((SECONDS - start)) s)"
    summary+=("passed  $name ($((SECONDS - start)) s)")
  else
    log "== $name: FAILED, status $rc ($((SECONDS - start)) s)"
    failed+=("$name")
    summary+=("FAILED  $name ($((SECONDS - start)) s)")
  fi
}

# The plain build optimizes as RelWithDebInfo does, with line tables only (-g1): enough for a
# crash's stack and for perf, and a quarter less compile time and objects a third the size.
normal_build() {
  local dir="$root/build"
  configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DTARNWELL_SANITIZE= \
    -DTARNWELL_BUILD_APP=ON -DTARNWELL_BUILD_TESTS=ON -DTARNWELL_BUILD_BENCH=ON
  cmake --build "$dir" --parallel "$jobs"
  head_start "$root/build-asan" sanitized_build_only "$root/build-asan" address
  run_ctest "$dir"
}

# Runs every benchmark once, briefly: a check that each runs to its end, not a measurement.
benchmark_smoke() {
  local exe="$root/build/bench/tarnwell_bench"
  [[ -x "$exe" ]] || { echo "missing $exe" >&2; return 1; }
  "$exe" --benchmark_min_time=0.01
}

# sanitized_build DIR SANITIZE: a Debug build with the sanitizer, without the window program and
# the benchmarks, and all of its tests. Optimized a little (-O1, which both sanitizers' documents
# advise for a reasonable speed: unoptimized sanitized code runs several times slower) with line
# tables only (-g1, enough for a report's stack; full debug information only costs compile and
# link time). Compiling at -O1 -g1 costs no more CPU than at -O0 -g. Assertions stay on (Debug
# defines no NDEBUG).
#
# sanitized_build DIR SANITIZE [NEXT_DIR NEXT_FUNCTION ARGS...]: the build and its tests, with the
# next stage's head start (see above) beside the tests when one is given.
sanitized_build() {
  local dir="$1" sanitize="$2"
  shift 2
  wait_head_start "$dir"
  sanitized_build_only "$dir" "$sanitize"
  (($# == 0)) || head_start "$@"
  run_ctest "$dir" "${sanitizer_prefix[@]}"
}
sanitized_build_only() {
  local dir="$1" sanitize="$2" probe_flag
  case "$sanitize" in
    address) probe_flag=address,undefined ;;
    thread) probe_flag=thread ;;
  esac
  probe_sanitizer "$probe_flag"
  configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DTARNWELL_SANITIZE="$sanitize" \
    -DTARNWELL_BUILD_APP=OFF -DTARNWELL_BUILD_TESTS=ON -DTARNWELL_BUILD_BENCH=OFF
  "${sanitizer_prefix[@]}" cmake --build "$dir" --parallel "$jobs"
}

# fuzz_build_and_run SECONDS: the fuzz stage, after its head start.
fuzz_build_and_run() {
  wait_head_start "$root/build-fuzz"
  "${norandom[@]}" "$root/scripts/fuzz.sh" "$1"
}

# Any report fails its test: UBSan and TSan stop at the first one, ASan always does.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

total_start=$SECONDS
stage "build/ and every test" normal_build
stage "benchmarks, once briefly" benchmark_smoke
stage "build-asan/ (ASan + UBSan)" sanitized_build "$root/build-asan" address \
  "$root/build-tsan" sanitized_build_only "$root/build-tsan" thread
stage "build-tsan/ (TSan)" sanitized_build "$root/build-tsan" thread \
  "$root/build-fuzz" "$root/scripts/fuzz.sh" --build
stage "build-fuzz/ (libFuzzer, ${TARNWELL_FUZZ_SECONDS:-60} s a target)" \
  fuzz_build_and_run "${TARNWELL_FUZZ_SECONDS:-60}"

log "done in $((SECONDS - total_start)) s"
printf '  %s\n' "${summary[@]}" >&2
if ((${#failed[@]} > 0)); then
  log "FAILED: ${#failed[@]} of ${#summary[@]} stages"
  exit 1
fi
log "all stages passed"
