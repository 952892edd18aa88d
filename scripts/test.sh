#!/usr/bin/env bash
# Sets everything up and runs what CI runs, each in a build folder of its own:
#   suite    the whole test suite, optimised but with its asserts (build-test/)
#   address  the tests labelled "sanitize" under AddressSanitizer+UBSan (build-asan/)
#   thread   the same tests under ThreadSanitizer (build-tsan/)
# The sanitizer builds are Debug builds of only what those tests run.
# With no argument all three run, in this order; name some to run only those.
# SORVANE_KEEP_TEST_DIRS=1 in the environment reaches the tests through ctest:
# a failed whole-program test then keeps its server's folder.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=("$@")
((${#runs[@]})) || runs=(suite address thread)
ctest_args=(--output-on-failure --no-tests=error -j"${CTEST_JOBS:-4}" --timeout 600)

for run in "${runs[@]}"; do
  echo "=== $run"
  case $run in
    suite)
      BUILD_DIR=build-test BUILD_TYPE=RelWithAsserts scripts/setup.sh
      (cd build-test && ctest "${ctest_args[@]}")
      ;;
    address | thread)
      dir=build-$([ "$run" = address ] && echo asan || echo tsan)
      BUILD_DIR=$dir BUILD_TYPE=Debug CMAKE_EXTRA_ARGS=-DSANITIZE=$run BUILD_TARGET=sanitize_checks scripts/setup.sh
      (cd "$dir" && ctest "${ctest_args[@]}" -L sanitize)
      ;;
    *)
      echo "unknown run '$run' (suite, address or thread)" >&2
      exit 2
      ;;
  esac
done
