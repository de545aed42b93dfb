#!/usr/bin/env bash
# Builds the Windows version of vir05win here, with mingw-w64:
#   bash scripts/windows.sh
# installs what it needs (scripts/install-deps.sh), builds Qt for Windows once into a cache
# outside the work tree (scripts/windows/cross-qt.sh), builds vir05win.exe against it and the
# Qt-free core tests with GoogleTest, and leaves in build/windows/:
#   VIR05Win/                          the program with its Qt runtime, as installed
#   VIR05Win-VERSION-setup.exe         the 64-bit setup program (NSIS; /S installs silently)
#   VIR05Win-VERSION-portable.zip      the same program for a folder of its own
#   app/tests/core_tests.exe           the core tests (scripts/windows/wine-test.sh runs them)
# VIR05_SKIP_DEPS=1 leaves the package check to the caller (scripts/test.sh has done it).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
[[ -n "${VIR05_SKIP_DEPS:-}" ]] || bash scripts/install-deps.sh

out=build/windows
stage="$out/VIR05Win"
toolchain="$repo/scripts/windows/mingw-w64.cmake"
mingw=x86_64-w64-mingw32
version="$(sed -n 's/^project(vir05 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
jobs="$(nproc)"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
started=$(date +%s)
step() { echo "== windows: $* ($(($(date +%s) - started)) s)"; }

step "cross Qt"
qt="$(bash scripts/windows/cross-qt.sh | tail -n 1)"
if [[ -z "$qt" || ! -f "$qt/lib/cmake/Qt6/qt.toolchain.cmake" ]]; then
  echo "windows: the cross Qt did not name a usable prefix (got '$qt')" >&2
  exit 1
fi

step "vir05win.exe and the core tests"
cmake -S . -B "$out/app" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIR05_WERROR=ON \
  -DVIR05_BUILD_BENCH=OFF -DVIR05_BUILD_POLL=OFF -DVIR05_GTEST_SOURCE=/usr/src/googletest \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" >/dev/null
nice -n "${VIR05_WINDOWS_NICE:-10}" cmake --build "$out/app" -j"$jobs" --target vir05win core_tests

# The program folder: the executable and its help page, every DLL it loads that is not the
# system's (followed through Qt's and the compiler's runtime), the platform and style plugins,
# qt.conf, the toolkit's Russian texts and the license texts.
step "program folder"
rm -rf "$stage"
mkdir -p "$stage/plugins/platforms" "$stage/plugins/styles" "$stage/translations"
cp "$out/app/app/vir05win.exe" "$out/app/app/vir05.html" "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/plugins/platforms/"
cp "$qt"/plugins/styles/*.dll "$stage/plugins/styles/"
cp packaging/windows/qt.conf "$stage/"
cp /usr/share/qt6/translations/qtbase_ru.qm "$stage/translations/"
runtime_dirs=("$qt/bin" "$(dirname "$("$mingw-g++-posix" -print-libgcc-file-name)")"
  "/usr/$mingw/lib")
declare -A placed=()
place_imports() {  # the DLLs a binary imports, found in runtime_dirs, and theirs in turn
  local dll dir
  for dll in $("$mingw-objdump" -p "$1" | awk '/DLL Name:/ {print $3}'); do
    [[ -z "${placed[${dll,,}]:-}" ]] || continue
    placed[${dll,,}]=1
    for dir in "${runtime_dirs[@]}"; do
      if [[ -f "$dir/$dll" ]]; then
        cp "$dir/$dll" "$stage/"
        place_imports "$stage/$dll"
        break
      fi
    done
  done
}
while IFS= read -r binary; do place_imports "$binary"; done < <(find "$stage" -name '*.exe' -o -name '*.dll')
# Every DLL imported is now in the folder or one of the system's (as wine has them too; the
# api-ms-win-* names are API sets the system's loader resolves).
system_dlls="$(dirname "$(dpkg -L wine64 libwine 2>/dev/null | grep -m1 '/x86_64-windows/kernel32.dll$')")"
while IFS= read -r binary; do
  for dll in $("$mingw-objdump" -p "$binary" | awk '/DLL Name:/ {print $3}'); do
    [[ "${dll,,}" != api-ms-win-* ]] || continue
    if [[ ! -f "$stage/$dll" ]] && ! find "$system_dlls" -maxdepth 1 -iname "$dll" | grep -q .; then
      echo "windows: $binary needs $dll, which is neither shipped nor the system's"
      exit 1
    fi
  done
done < <(find "$stage" -name '*.exe' -o -name '*.dll')
"$mingw-strip" --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/plugins/*/*.dll

lic="$stage/licenses"
mkdir -p "$lic/mingw-w64"
cp LICENSE "$lic/VIR05Win-LICENSE.txt"
cp -r "$qt/licenses/." "$lic/qt/"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$lic/mingw-w64/gcc-runtime-copyright.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$lic/mingw-w64/mingw-w64-copyright.txt"
cp packaging/windows/LICENSES.txt "$lic/README.txt"

step "portable zip and setup program"
zip_name="VIR05Win-$version-portable.zip"
rm -f "$out/$zip_name"
(cd "$out" && zip -qr -X "$zip_name" VIR05Win)
# The setup program installs exactly the files of the program folder and its uninstaller
# removes exactly those: both lists are made from the folder.
nsh="$out/nsis"
mkdir -p "$nsh"
: >"$nsh/install-files.nsh"
: >"$nsh/uninstall-files.nsh"
while IFS= read -r dir; do
  rel="${dir#"$stage"}"
  win="${rel//\//\\}"
  echo "SetOutPath \"\$INSTDIR$win\"" >>"$nsh/install-files.nsh"
  while IFS= read -r file; do
    echo "File \"$repo/$file\"" >>"$nsh/install-files.nsh"
    name="$(basename "$file")"
    echo "Delete \"\$INSTDIR$win\\$name\"" >>"$nsh/uninstall-files.nsh"
  done < <(find "$dir" -maxdepth 1 -type f | sort)
done < <(find "$stage" -type d | sort)
while IFS= read -r dir; do
  rel="${dir#"$stage"}"
  [[ -z "$rel" ]] || echo "RMDir \"\$INSTDIR${rel//\//\\}\"" >>"$nsh/uninstall-files.nsh"
done < <(find "$stage" -mindepth 1 -type d | sort -r)
setup="$out/VIR05Win-$version-setup.exe"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DFILES="$repo/$nsh" \
  -DICON="$repo/$out/app/app/windows/vir05win.ico" -DLICENSE_FILE="$repo/LICENSE" \
  -DOUTFILE="$repo/$setup" packaging/windows/vir05win.nsi

step "done"
for f in "$setup" "$out/$zip_name"; do
  echo "$f: $(stat -c %s "$f" | awk '{printf "%.1f MB", $1 / 1048576}')"
done
echo "program folder: $(du -sh "$stage" | cut -f1), cross Qt: $(du -sh "$qt" | cut -f1)"
