#!/usr/bin/env bash
# The C++ sources follow the tree's .clang-format.
set -euo pipefail
cd "$1"
command -v clang-format >/dev/null || { echo "clang-format not installed: skipped"; exit 77; }
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h' | grep -v '^./build')
# shellcheck disable=SC2086
clang-format --dry-run -Werror $files
