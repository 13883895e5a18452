#!/usr/bin/env bash
# Rewrites the reference pictures in tests/golden/data from the current build.
# Only for a deliberate change of the picture; name that change in the commit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" -j "$(nproc)" --target golden_test
DEMO_GOLDEN_WRITE=1 "$build/tests/golden/golden_test"
git -C "$root" status --short tests/golden/data
