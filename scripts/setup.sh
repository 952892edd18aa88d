#!/usr/bin/env bash
# Installs every dependency (Debian packages, the pinned npm packages) and
# builds the project into build/ (Release), or only BUILD_TARGET when set.
# BUILD_DIR, BUILD_TYPE, CMAKE_EXTRA_ARGS and BUILD_JOBS (default: every core)
# change where and how. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git ca-certificates
  libboost1.81-dev libsqlite3-dev libargon2-dev nlohmann-json3-dev libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-websocket python3-argon2 argon2 sqlite3 chromium tzdata clang-format ccache
)
# Node.js may come from elsewhere (with its own npm); Debian's is taken only when there is none.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  if ! [ -d node_modules ] || ! diff -q package-lock.json node_modules/.package-lock.json >/dev/null 2>&1; then
    npm ci --no-audit --no-fund
  fi
fi

# Compiled objects are kept in ccache's own folder, outside the checkout, so
# that building a fresh checkout of mostly unchanged sources again takes
# seconds; the three test builds together would take minutes each time.
# Three builds of objects with debug information need more than its default.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-12G}
# Paths below the checkout are hashed as relative ones, and the debug
# information names them so, so that a checkout elsewhere finds the objects too.
export CCACHE_BASEDIR=$PWD
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} "${launcher[@]}" ${CMAKE_EXTRA_ARGS:-}
cmake --build "$build_dir" -j"${BUILD_JOBS:-$(nproc)}" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
