#!/usr/bin/env bash
# Installs everything Tarnwell's build and tests need on Debian 12, then the page's npm packages.
#
# Safe to run again and again: apt-get runs only when a package is missing, and npm only when the
# root package.json or its lockfile changed since node_modules was last installed. Runs as root, or
# as a normal user with sudo (apt-get only; npm always runs as the calling user).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

log() { printf '[install-deps] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

packages=(
  build-essential g++ cmake ninja-build pkg-config ca-certificates
  nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libx11-dev libxtst-dev zlib1g-dev
  xvfb xauth chromium
  clang libclang-rt-14-dev lld
)

# Node.js >= 18 with npm, for the page's end-to-end tests (Playwright driving /usr/bin/chromium).
# A node already on PATH (NodeSource, nvm ...) is kept; otherwise Debian's nodejs and npm are used.
node_ok() {
  local major
  command -v node >/dev/null 2>&1 || return 1
  major="$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null)" || return 1
  [[ "$major" =~ ^[0-9]+$ ]] && ((major >= 18))
}
if ! node_ok; then
  packages+=(nodejs npm)
elif ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if ((${#missing[@]} > 0)); then
  command -v apt-get >/dev/null 2>&1 || die "apt-get not found; install by hand: ${missing[*]}"
  if ((EUID == 0)); then
    as_root=(env)
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo env)
  else
    die "not root and no sudo; install by hand: ${missing[*]}"
  fi
  log "installing: ${missing[*]}"
  "${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
else
  log "system packages: all present"
fi

# Node is needed only by the page's tests: without it the programs still build and run.
if ! node_ok || ! command -v npm >/dev/null 2>&1; then
  log "warning: no Node.js >= 18 with npm on PATH (node: $(node --version 2>/dev/null || echo none));" \
    "the page's end-to-end tests cannot run"
  exit 0
fi

# The page's packages, when the repository has a package.json.
[[ -f "$root/package.json" ]] || exit 0
stamp="$root/node_modules/.package-lock.json"  # written by npm after every install
if [[ -f "$stamp" && "$stamp" -nt "$root/package.json" &&
      ( ! -f "$root/package-lock.json" || "$stamp" -nt "$root/package-lock.json" ) ]]; then
  log "npm packages: up to date"
else
  # Browsers come from Debian (/usr/bin/chromium); never let a package download its own.
  export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1
  if [[ -f "$root/package-lock.json" ]]; then
    log "npm ci"
    (cd "$root" && npm ci --no-audit --no-fund)
  else
    log "npm install (no package-lock.json)"
    (cd "$root" && npm install --no-audit --no-fund)
  fi
fi

# npm only warns when a package wants a newer Node.js (Debian 12's is 18); say it plainly.
node -e '
  const fs = require("fs"), path = require("path");
  const root = process.argv[1];
  const pkg = JSON.parse(fs.readFileSync(path.join(root, "package.json"), "utf8"));
  const have = process.versions.node.split(".").map(Number);
  for (const name of Object.keys({...pkg.dependencies, ...pkg.devDependencies})) {
    let range;
    try {
      range = JSON.parse(fs.readFileSync(path.join(root, "node_modules", name, "package.json"), "utf8"))
        .engines?.node;
    } catch { continue; }
    const m = /^>=\s*v?(\d+)(?:\.(\d+))?(?:\.(\d+))?$/.exec((range || "").trim());
    if (!m) continue;
    const want = [+m[1], +(m[2] || 0), +(m[3] || 0)];
    const i = [0, 1, 2].find((k) => have[k] !== want[k]);
    if (i !== undefined && have[i] < want[i])
      console.error(`[install-deps] warning: ${name} needs Node.js ${range}, this is ${process.version};` +
                    " the page\x27s end-to-end tests will fail until Node.js is newer");
  }' "$root"
