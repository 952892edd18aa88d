#!/usr/bin/env bash
# Sets everything up, builds, and runs the server in the foreground (Ctrl+C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the program is built here; scripts/test.sh builds the rest into the same folder.
BUILD_TARGET=SorvaneServer scripts/setup.sh
exec "${BUILD_DIR:-build}/service/SorvaneServer" "$@"
