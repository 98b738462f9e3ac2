#!/usr/bin/env bash
# Installs what is missing, builds Tarnwell into build/ and starts it: the window program when it
# was built, otherwise the headless console. Extra arguments go to the program.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"

"$root/scripts/install-deps.sh"

# Ninja for a new build folder; an existing one keeps the generator it was made with.
generator=()
[[ -f "$build/CMakeCache.txt" ]] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_SANITIZE= -DTARNWELL_BUILD_APP=ON
cmake --build "$build" --parallel "$(nproc)"

if [[ -x "$build/tarnwell" ]]; then
  exec "$build/tarnwell" "$@"
fi
echo "[run] build/tarnwell was not built; starting the console instead (JSON lines on stdin)" >&2
exec "$build/tarnwell-console" --resources "$build/resources" "$@"
