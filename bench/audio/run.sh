#!/usr/bin/env bash
# Audio path figures. Usage: bench/audio/run.sh [build folder, default build-ci]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-ci}
bin="$build/bench/kestova_bench_audio"
[ -x "$bin" ] || { echo "build first: cmake --build --preset ci (no $bin)" >&2; exit 1; }
"$bin" worker
tests/harness/sandbox.sh --pulse -- "$bin" pulse
