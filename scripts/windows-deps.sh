#!/usr/bin/env bash
# Builds the libraries the Windows program links statically (x264, FFmpeg, OpenSSL, libyuv,
# Qt's qtbase) from Debian's own source packages with mingw-w64 (posix threads), and installs
# them into a cache outside the work tree, one folder per key. A second run with the same key
# finds everything built and takes a moment.
#
#   scripts/windows-deps.sh            builds what is missing; the last line of stdout is the prefix
#   scripts/windows-deps.sh --prefix   prints the prefix only, builds nothing
#
# KESTOVA_WINDOWS_DEPS   cache root (default /var/cache/kestova-live/windows-deps, or
#                        ~/.cache/kestova-live/windows-deps without the rights for it)
# KESTOVA_DEPS_JOBS      parallel jobs per step (default 8)
#
# The key is the pinned versions, the toolchain's versions and a hash of this script and of the
# toolchain file, so any change of flags builds a new folder beside the old one. Steps run
# niced; each leaves a log in <root>/work/<key>/logs, kept when a step fails.
set -euo pipefail
src_root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$src_root/cmake/mingw-w64-x86_64.cmake
jobs=${KESTOVA_DEPS_JOBS:-8}

# Pinned Debian source packages. OpenSSL: the archive serves several bookworm versions and not
# every .dsc of the newest; 3.0.17's is served.
x264_pkg=x264 x264_ver=2:0.164.3095+gitbaee400-3
ffmpeg_pkg=ffmpeg ffmpeg_ver=7:5.1.9-0+deb12u1
openssl_pkg=openssl openssl_ver=3.0.17-1~deb12u2
libyuv_pkg=libyuv libyuv_ver=0.0~git20230123.b2528b0-1
qt_pkg=qt6-base qt_ver=6.4.2+dfsg-10

cc=x86_64-w64-mingw32-gcc-posix
cxx=x86_64-w64-mingw32-g++-posix
cross=x86_64-w64-mingw32-

deb_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }
toolchain_id() {
  echo "gcc $($cc -dumpfullversion 2>/dev/null || echo none)"
  local p
  for p in gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    mingw-w64-x86-64-dev nasm qt6-base-dev-tools cmake; do
    echo "$p $(deb_version "$p")"
  done
}
short_ver() { local v=${1#*:}; echo "${v%%-*}"; }
hash=$({ cat "$0" "$toolchain"; toolchain_id; } | sha256sum | cut -c1-12)
key="x264-$(short_ver $x264_ver | cut -d+ -f1)_ffmpeg-$(short_ver $ffmpeg_ver)"
key+="_openssl-$(short_ver $openssl_ver)_libyuv-$(short_ver $libyuv_ver | sed 's/.*git//;s/\..*//')"
key+="_qt-$(short_ver $qt_ver | cut -d+ -f1)_gcc$($cc -dumpversion 2>/dev/null || echo none)_$hash"

root=${KESTOVA_WINDOWS_DEPS:-/var/cache/kestova-live/windows-deps}
# Without the rights for the machine's cache, the user's own.
if [ -z "${KESTOVA_WINDOWS_DEPS:-}" ] && ! mkdir -p "$root" 2>/dev/null; then
  root=${XDG_CACHE_HOME:-$HOME/.cache}/kestova-live/windows-deps
fi
prefix=$root/$key
if [ "${1:-}" = --prefix ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$prefix/.complete" ]; then
  echo "windows deps: cached in $prefix" >&2
  echo "$prefix"
  exit 0
fi

for tool in $cc $cxx ${cross}windres nasm dpkg-source /usr/lib/qt6/libexec/moc; do
  command -v "$tool" >/dev/null ||
    { echo "windows deps: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
mkdir -p "$root" 2>/dev/null ||
  { echo "windows deps: cannot create $root; set KESTOVA_WINDOWS_DEPS to a writable folder" >&2
    exit 1; }
work=$root/work/$key
sources=$root/sources
mkdir -p "$work/logs" "$sources" "$prefix"

# One build per key at a time; a second caller waits and then finds it done.
exec 9>"$root/.lock-$key"
if ! flock -n 9; then
  echo "windows deps: another run builds $key; waiting" >&2
  flock 9
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

t0=$(date +%s)
now() { date +%s; }
span() { local s=$(($(now) - $1)); printf '%d:%02d' $((s / 60)) $((s % 60)); }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# apt-get source needs a deb-src entry; one is added beside the deb entries when none exists.
ensure_deb_src() {
  if apt-cache showsrc "$x264_pkg" 2>/dev/null | grep -q '^Version:'; then
    return
  fi
  local list=/etc/apt/sources.list.d/kestova-deb-src.sources
  echo "windows deps: adding the deb-src entries ($list) and reading the source lists" >&2
  $SUDO tee "$list" >/dev/null <<'EOF'
# Debian source packages for the Windows build (kestova-live scripts/windows-deps.sh).
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
}

# fetch PKG VERSION DIR: the unpacked source, Debian's patches applied, in $work/DIR.
fetch() {
  local pkg=$1 ver=$2 dir=$3 dsc
  dsc="$sources/${pkg}_${ver#*:}.dsc"
  if [ ! -f "$dsc" ]; then
    ensure_deb_src
    (cd "$sources" && apt-get source --download-only -qq "$pkg=$ver" 2>&1 |
      grep -v 'unsandboxed as root' || true)
    [ -f "$dsc" ] || { echo "apt-get source $pkg=$ver gave no $dsc" >&2; return 1; }
  fi
  rm -rf "${work:?}/$dir"
  dpkg-source --no-check -x "$dsc" "$work/$dir" >/dev/null
  rm -f "$work"/*.orig.tar.* "$work"/*.debian.tar.*  # dpkg-source's copies beside the tree
}

build_x264() {
  fetch $x264_pkg $x264_ver x264
  cd "$work/x264"
  CC=$cc ./configure --host=x86_64-w64-mingw32 --cross-prefix=$cross --prefix="$prefix" \
    --enable-static --disable-cli --disable-opencl --bit-depth=8 --chroma-format=420
  make -j"$jobs"
  make install
}

# What the program opens and makes: gdigrab (BMP pictures) and dshow (raw pictures, PCM),
# libx264 and AAC out. The H.264 and AAC decoders and the BMP encoder are for the tests, which
# decode what the workers make and give the video worker BMP pictures as gdigrab does.
build_ffmpeg() {
  fetch $ffmpeg_pkg $ffmpeg_ver ffmpeg
  cd "$work/ffmpeg"
  PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig ./configure --prefix="$prefix" \
    --target-os=mingw32 --arch=x86_64 --enable-cross-compile --cross-prefix=$cross \
    --cc=$cc --cxx=$cxx --pkg-config=pkg-config --pkg-config-flags=--static \
    --enable-static --disable-shared --enable-gpl \
    --disable-autodetect --disable-everything --disable-network --disable-avfilter \
    --disable-postproc --disable-programs --disable-doc --disable-debug --enable-w32threads \
    --enable-libx264 --enable-swscale --enable-swresample \
    --enable-indev=gdigrab,dshow \
    --enable-encoder=libx264,aac,bmp \
    --enable-decoder=bmp,rawvideo,mjpeg,pcm_s16le,pcm_f32le,h264,aac \
    --enable-parser=h264,aac
  make -j"$jobs"
  make install
}

build_openssl() {
  fetch $openssl_pkg $openssl_ver openssl
  cd "$work/openssl"
  CC=$cc AR=${cross}ar RANLIB=${cross}ranlib RC=${cross}windres \
    ./Configure mingw64 no-shared no-tests no-module --prefix="$prefix" --libdir=lib
  make -j"$jobs" build_libs
  make install_dev
}

build_libyuv() {
  fetch $libyuv_pkg $libyuv_ver libyuv
  cmake -S "$work/libyuv" -B "$work/libyuv/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  cmake --build "$work/libyuv/build" --target yuv -j "$jobs"
  mkdir -p "$prefix/include" "$prefix/lib"
  cp -r "$work/libyuv/include/libyuv.h" "$work/libyuv/include/libyuv" "$prefix/include/"
  cp "$work/libyuv/build/libyuv.a" "$prefix/lib/"
}

# Only what the program uses: Core, Gui, Widgets, Network (OpenSSL backend, linked), the
# windows platform plugin and the built-in image formats; no dialogs, views or text formats
# that the window never shows (Qt is the longest step by far; the input dialog and the spin box
# stay, as the Windows style includes them, and the session manager, which the end at logoff
# needs). No HarfBuzz: the window's Chinese and Latin texts need no shaping. No Vista style:
# the program draws with Fusion. The host's moc/rcc/uic do the generating. dynamicgl needs
# OpenGL; tabletevent needs wintab, which Debian's tarball lacks; the DirectWrite 3 font
# database needs Direct2D (the GDI one is the default anyway). Qt's own zlib: mingw's would be
# linked as its DLL. Qt at -O1, not its own -O2/-O3: a fifth less compiling on a fresh machine,
# and the window's few repaints do not feel it (the media libraries keep their optimisation).
build_qt() {
  fetch $qt_pkg $qt_ver qtbase
  cmake -S "$work/qtbase" -B "$work/qtbase/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
    -DFEATURE_sql=OFF -DFEATURE_testlib=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_gif=OFF -DFEATURE_jpeg=OFF -DFEATURE_ico=OFF \
    -DFEATURE_imageformat_ppm=OFF -DFEATURE_imageformat_xbm=OFF -DFEATURE_movie=OFF \
    -DFEATURE_pdf=OFF -DFEATURE_textodfwriter=OFF -DFEATURE_textmarkdownreader=OFF \
    -DFEATURE_textmarkdownwriter=OFF -DFEATURE_dtls=OFF \
    -DFEATURE_graphicsview=OFF -DFEATURE_filedialog=OFF -DFEATURE_colordialog=OFF \
    -DFEATURE_fontdialog=OFF -DFEATURE_errormessage=OFF \
    -DFEATURE_wizard=OFF -DFEATURE_mdiarea=OFF -DFEATURE_calendarwidget=OFF \
    -DFEATURE_undoview=OFF -DFEATURE_tuiotouch=OFF -DFEATURE_filesystemmodel=OFF \
    -DFEATURE_style_stylesheet=OFF -DFEATURE_style_windowsvista=OFF \
    -DFEATURE_harfbuzz=OFF \
    -DFEATURE_whatsthis=OFF -DFEATURE_picture=OFF -DFEATURE_image_heuristic_mask=OFF \
    -DFEATURE_image_text=OFF -DFEATURE_raster_fp=OFF -DFEATURE_undocommand=OFF \
    -DFEATURE_dial=OFF -DFEATURE_lcdnumber=OFF -DFEATURE_datetimeedit=OFF \
    -DFEATURE_fontcombobox=OFF -DFEATURE_toolbox=OFF -DFEATURE_dockwidget=OFF \
    -DFEATURE_splashscreen=OFF -DFEATURE_keysequenceedit=OFF -DFEATURE_commandlinkbutton=OFF \
    -DFEATURE_textbrowser=OFF -DFEATURE_syntaxhighlighter=OFF -DFEATURE_listwidget=OFF \
    -DFEATURE_tablewidget=OFF -DFEATURE_treewidget=OFF -DFEATURE_tableview=OFF \
    -DFEATURE_treeview=OFF -DFEATURE_columnview=OFF -DFEATURE_datawidgetmapper=OFF \
    -DFEATURE_progressdialog=OFF -DFEATURE_scroller=OFF \
    -DFEATURE_formlayout=OFF \
    -DFEATURE_openssl=ON -DFEATURE_openssl_linked=ON -DFEATURE_schannel=OFF \
    -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DFEATURE_system_zlib=OFF -DFEATURE_androiddeployqt=OFF -DFEATURE_qmake=OFF
  cmake --build "$work/qtbase/build" -j "$jobs"
  cmake --install "$work/qtbase/build" >/dev/null
}

# step NAME: runs build_NAME niced, logged; a step done under this key is not run again.
step() {
  local name=$1 start log=$work/logs/$1.log
  if [ -f "$prefix/.done-$name" ]; then
    echo "windows deps: $name already built" >&2
    return 0
  fi
  start=$(now)
  echo "windows deps: $name: building (log $log)" >&2
  if ! (set -euo pipefail; "build_$name") >"$log" 2>&1; then
    echo "windows deps: step $name FAILED after $(span "$start"); its log ($log) ends:" >&2
    tail -n 30 "$log" >&2
    return 1
  fi
  touch "$prefix/.done-$name"
  rm -rf "${work:?}/${name/qt/qtbase}"  # the unpacked tree and its build; the log stays
  echo "windows deps: $name built in $(span "$start") (at $(span "$t0"))" >&2
}

echo "windows deps: building into $prefix with -j$jobs" >&2
# Two chains side by side: Qt needs OpenSSL, FFmpeg needs x264.
[ "$(nice)" -ge 10 ] || renice -n 10 $$ >/dev/null 2>&1 || true
(step openssl && step qt) &
chain_qt=$!
(step x264 && step ffmpeg && step libyuv) &
chain_media=$!
rc=0
wait $chain_qt || rc=1
wait $chain_media || rc=1
if [ $rc -ne 0 ]; then
  echo "windows deps: failed after $(span "$t0"); logs in $work/logs" >&2
  exit 1
fi
touch "$prefix/.complete"
echo "windows deps: all built in $(span "$t0"); sources unpacked in $work" >&2
echo "$prefix"
