#!/usr/bin/env bash
# Builds kestova-live.exe for 64-bit Windows: the static libraries come from
# scripts/windows-deps.sh (built first when missing), the compiler is Debian's mingw-w64
# (posix threads) through Qt's toolchain file, warnings are errors.
#
#   scripts/windows-build.sh [--tests] [build folder]   (default: build-windows in the tree)
#
# --tests also builds the Windows unit tests (tests/windows/check.sh runs them under Wine).
# The last line of stdout is the path of kestova-live.exe.
# KESTOVA_JOBS: parallel compile jobs (default 6); KESTOVA_WINDOWS_DEPS: see windows-deps.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tests=OFF
if [ "${1:-}" = --tests ]; then
  tests=ON
  shift
fi
build=${1:-$root/build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
now() { date +%s; }
span() { local s=$(($(now) - $1)); printf '%d:%02d' $((s / 60)) $((s % 60)); }

t=$(now)
prefix=$("$root/scripts/windows-deps.sh" | tail -n 1)
echo "windows build: dependencies ready in $(span "$t") ($prefix)" >&2

t=$(now)
# Reconfigured when the dependencies' folder (their key) changed, or a folder configured
# before warnings became errors by CMake's own switch.
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$build/.deps-prefix" 2>/dev/null)" != "$prefix" ] ||
  [ "$(cat "$build/.tests" 2>/dev/null)" != "$tests" ] ||
  ! grep -q '^CMAKE_COMPILE_WARNING_AS_ERROR:[A-Z]*=ON$' "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
  PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DKESTOVA_TESTS=$tests -DKESTOVA_BENCH=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tests/windows/wine_test.sh" \
    >"$build/configure.log" 2>&1 ||
    { echo "windows build: configuring failed; $build/configure.log ends:" >&2
      tail -n 40 "$build/configure.log" >&2; exit 1; }
  echo "$prefix" >"$build/.deps-prefix"
  echo "$tests" >"$build/.tests"
fi
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig cmake --build "$build" -j "${KESTOVA_JOBS:-6}" >&2
echo "windows build: built in $(span "$t")" >&2

# Windows' own DLLs only: nothing to ship beside the executable.
system_dlls=" advapi32 authz bcrypt comdlg32 crypt32 d3d11 d3d9 dnsapi dwmapi dxgi gdi32 imm32
  iphlpapi kernel32 mpr msvcrt netapi32 ole32 oleaut32 psapi secur32 shcore shell32 shlwapi
  user32 userenv uxtheme version winhttp winmm winspool ws2_32 wtsapi32 "
system_dlls=" $(echo $system_dlls) "
foreign=""
for dll in $(x86_64-w64-mingw32-objdump -p "$build/kestova-live.exe" |
  sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'); do
  name=${dll%.dll}
  case $name in api-ms-win-*) continue ;; esac
  [[ $system_dlls == *" $name "* ]] || foreign+=" $dll"
done
if [ -n "$foreign" ]; then
  echo "windows build: kestova-live.exe needs DLLs that Windows does not have:$foreign" >&2
  exit 1
fi
echo "$build/kestova-live.exe"
