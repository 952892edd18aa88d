#!/usr/bin/env bash
# Sets everything up, builds, and runs the server in the foreground (Ctrl+C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/service/SorvaneServer "$@"
