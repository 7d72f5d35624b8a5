#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build (skip it with ZZ_NO_ASAN=1),
# then the drawing and import tests under ThreadSanitizer (the tsan preset
# builds only their executables; skip with ZZ_NO_TSAN=1), then every fuzz
# target for a fixed number of runs (skip with ZZ_NO_FUZZ=1; scripts/fuzz.sh
# runs them for as long as one asks).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
run() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}
run ci
if [ "${ZZ_NO_ASAN:-0}" != 1 ]; then
  run asan
fi
if [ "${ZZ_NO_TSAN:-0}" != 1 ]; then
  run tsan
fi
if [ "${ZZ_NO_FUZZ:-0}" != 1 ]; then
  bash scripts/fuzz.sh --ci
fi
