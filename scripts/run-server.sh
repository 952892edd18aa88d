#!/usr/bin/env bash
# Sets everything up, builds, and runs the server in the foreground (Ctrl+C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the program is built here, a plain Release in build/; the tests build
# into folders of their own (scripts/test.sh), so neither rebuilds the other.
BUILD_TARGET=SorvaneServer scripts/setup.sh
exec "${BUILD_DIR:-build}/service/SorvaneServer" "$@"
