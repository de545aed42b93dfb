#!/usr/bin/env bash
# Builds Qt 6.4.2 for 64-bit Windows with mingw-w64, once, into a cache outside the work tree,
# and prints the cached Qt prefix on its last line.
#
#   bash scripts/windows/cross-qt.sh            # build unless cached; print the prefix
#   bash scripts/windows/cross-qt.sh --path     # only print where the prefix is (or would be)
#
# The cache folder is named after the Qt version and a hash of this recipe (this file and the
# toolchain file without their comments, the sums of the third-party sources, the Debian versions
# of the compiler and of the host Qt tools), so a changed recipe builds a new Qt and never reuses
# an old one:
#   ${VIR05_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vir05}/qt-6.4.2-mingw-<hash>
# Everything is built in a temporary folder beside it and renamed into place when complete; a
# lock keeps two runs from building it at once (the second one waits and takes the result).
#
# Parts:
#   qtbase       Debian's qt6-base source package of the installed host Qt version, fetched with
#                `apt-get source` through a private apt configuration (the system's is untouched)
#   qtserialport third_party/qtserialport-everywhere-src-6.4.2.tar.xz (SHA256SUMS checked)
#   qtcharts     third_party/qtcharts-everywhere-src-6.4.2.tar.xz (SHA256SUMS checked)
# Only Core, Gui, Widgets, Network, PrintSupport, the windows platform plugin and the styles are
# built from qtbase; SQL, XML, D-Bus, OpenGL, Vulkan, TLS, the test library, the tools and the
# image format and network plugins are not. The compile runs at the lowest CPU priority.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
qt_version=6.4.2
toolchain="$repo/scripts/windows/mingw-w64.cmake"
host_cmake_dir=/usr/lib/x86_64-linux-gnu/cmake

recipe_key() {
  {
    # Comments and blank lines change nothing that is built.
    grep -hvE '^[[:space:]]*(#|$)' "$repo/scripts/windows/cross-qt.sh" "$toolchain"
    cat "$repo/third_party/SHA256SUMS"
    dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix qt6-base-dev-tools
  } | sha256sum | cut -c1-12
}
cache_root="${VIR05_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vir05}"
prefix="$cache_root/qt-$qt_version-mingw-$(recipe_key)"

if [[ "${1:-}" == "--path" ]]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
exec 9>"$prefix.lock"
flock 9
if [[ -d "$prefix" ]]; then
  echo "$prefix"
  exit 0
fi

work="$(mktemp -d "$cache_root/.qt-build.XXXXXX")"
part="$work/qt"
log="$prefix.log"
echo "cross Qt $qt_version: building into $prefix (log $log)" >&2
# The build's output goes to its log; its own messages to stderr (fd 3), and the prefix, once
# built, to the caller's stdout (fd 4).
exec 3>&2 4>&1 >"$log" 2>&1
started=$(date +%s)
# A failed build leaves nothing behind but its log (VIR05_KEEP_QT_BUILD=1 keeps the work folder).
finish() {
  local rc=$?
  if [[ $rc -ne 0 ]]; then
    echo "cross Qt: failed (exit $rc); the end of $log:" >&3
    tail -n 30 "$log" >&3
  fi
  if [[ $rc -eq 0 || -z "${VIR05_KEEP_QT_BUILD:-}" ]]; then rm -rf "$work"; fi
}
trap finish EXIT
say() {
  local line="$* ($(($(date +%s) - started)) s)"
  echo "$line" >&3
  echo "== $line"
}

# The source of the host Qt's Debian version, from the archive that serves the installed
# package: a private deb-src list and package lists in the work folder.
say "cross Qt: fetching Debian's qt6-base source"
src_version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev-tools)"
bin_version="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
archive="$(apt-cache policy qt6-base-dev-tools | awk -v v="$bin_version" '
  $1 == "***" { found = ($2 == v); next }
  NF == 2 { found = ($1 == v); next }
  found && $2 ~ /^[a-z+]+:/ { split($3, sc, "/"); print $2, sc[1], sc[2]; exit }')"
if [[ -z "$archive" ]]; then
  echo "no archive serves qt6-base-dev-tools $bin_version" >&3
  exit 1
fi
mkdir -p "$work/apt/parts" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
read -r uri suite component <<<"$archive"
echo "deb-src $uri $suite $component" >"$work/apt/parts/qtbase-src.list"
apt_private=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$work/apt/parts"
  -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache"
  -o APT::Sandbox::User=root)
apt-get "${apt_private[@]}" update
(cd "$work/src" && apt-get "${apt_private[@]}" source "qt6-base=$src_version")
qtbase_src="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')"

say "cross Qt: checking the third-party sources"
(cd "$repo/third_party" && sha256sum -c SHA256SUMS)
for m in qtserialport qtcharts; do
  tar -xJf "$repo/third_party/$m-everywhere-src-$qt_version.tar.xz" -C "$work/src"
done

# Qt 6.4.2 does not build for Windows with OpenGL off unless the dynamic-OpenGL paths of the
# platform plugin also ask for OpenGL.
sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
  "$qtbase_src/src/plugins/platforms/windows/qwindowswindow.cpp"

features_off=(
  sql xml dbus concurrent testlib opengl vulkan tabletevent direct2d1_1
  ssl schannel openssl dtls ocsp gssapi brotli libproxy sctp networklistmanager
  freetype jpeg gif ico tuiotouch zstd textodfwriter textmarkdownreader textmarkdownwriter
  qmake windeployqt
)
bundled=(zlib pcre2 harfbuzz png doubleconversion libb2)
qt_args=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$part"
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir"
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DINPUT_opengl=no
)
for f in "${features_off[@]}"; do qt_args+=("-DFEATURE_$f=OFF"); done
for f in "${bundled[@]}"; do qt_args+=("-DFEATURE_system_$f=OFF"); done

say "cross Qt: qtbase (about half an hour on two cores)"
cmake -S "$qtbase_src" -B "$work/build/qtbase" "${qt_args[@]}"
nice -n 19 cmake --build "$work/build/qtbase" -j"$(nproc)"
cmake --install "$work/build/qtbase"

for m in qtserialport qtcharts; do
  say "cross Qt: $m"
  cmake -S "$work/src/$m-everywhere-src-$qt_version" -B "$work/build/$m" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$part/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  nice -n 19 cmake --build "$work/build/$m" -j"$(nproc)"
  cmake --install "$work/build/$m"
done

# The license texts of what the Windows program ships from Qt: each module's LICENSES, Debian's
# copyright record of qt6-base (every bundled library with its license) and the bundled
# libraries' own license files.
say "cross Qt: license texts"
lic="$part/licenses"
mkdir -p "$lic/qtbase"
cp -r "$qtbase_src/LICENSES" "$lic/qtbase/"
cp "$qtbase_src/debian/copyright" "$lic/qtbase/debian-copyright"
for d in "$qtbase_src"/src/3rdparty/*/; do
  lib="$(basename "$d")"
  case "$lib" in # not built for Windows here
    freetype | libjpeg | xcb | wasm | android | gradle | VulkanMemoryAllocator | dbus-ifaces) continue ;;
  esac
  mkdir -p "$lic/qtbase/3rdparty/$lib"
  find "$d" -maxdepth 1 -type f \( -iname 'LICEN[CS]E*' -o -iname 'COPYING*' -o -iname 'qt_attribution.json' \) \
    -exec cp -t "$lic/qtbase/3rdparty/$lib" {} +
done
for m in qtserialport qtcharts; do
  mkdir -p "$lic/$m"
  cp -r "$work/src/$m-everywhere-src-$qt_version/LICENSES" "$lic/$m/"
done

du -sh "$part"
echo "qtbase build tree: $(du -sh "$work/build/qtbase" | cut -f1)"
echo "cross Qt built in $(($(date +%s) - started)) s"
cp "$log" "$part/build.log"
mv "$part" "$prefix"
exec >&4 2>&3 4>&-
echo "cross Qt: done in $(($(date +%s) - started)) s" >&2
echo "$prefix"
