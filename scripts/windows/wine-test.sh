#!/usr/bin/env bash
# Tests the Windows build (bash scripts/windows.sh) under wine, against the Linux build of the
# same sources (build/release: vir05win and vir05sim):
#   bash scripts/windows/wine-test.sh
# in a fresh wine prefix in a temporary directory, on a virtual X screen of 1366x768, with the
# Russian locale:
#   - the Qt-free core tests (core_tests.exe), file handling on Windows semantics included;
#   - --help prints the same text as the Linux build's;
#   - conversions (-z) of generated one- and two-circuit data files, also in a folder and of a
#     file named with Cyrillic letters and spaces: the same bytes as the Linux build's;
#   - hidden runs over TCP against the simulator (its clock standing still): current values and
#     an archive read give exit code 0 and the same data file and text output as the Linux build;
#     a refused port, a silent and a flooding controller give exit code 1 with the Linux texts
#     within the time the link's waits allow;
#   - a COM port that does not exist: "Невозможно открыть COMn" and exit code 1;
#   - the window: -show with a TCP read from a portable copy in a Cyrillic folder writes the same
#     text output; a picture of the screen is kept (window-1366x768.png);
#   - the setup program: a silent install, the installed program converts a data file, the file
#     type and the uninstaller are registered, a data file opened through the shell (as a double
#     click opens it) is shown and written out by the installed program, and a silent uninstall leaves no file and no
#     registry key of the program behind.
# Serial receive is not tested: wine cannot wait for bytes on a pseudo-terminal.
# The outputs (the picture, the logs) stay in build/windows/wine-test/. Every process started
# here (wine, Xvfb, the simulators) ends with the script, also when a check fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo="$(pwd)"
win="$repo/build/windows"
stage="$win/VIR05Win"
linux="$repo/build/release"
out="$win/wine-test"
wine="$(dpkg -L wine64 | grep -m1 '/wine64$')"
wineserver="$(dirname "$wine")/wineserver"
version="$(sed -n 's/^project(vir05 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
setup="$win/VIR05Win-$version-setup.exe"
sim="$linux/sim/vir05sim"
linux_win="$linux/app/vir05win"
for f in "$stage/vir05win.exe" "$win/app/tests/core_tests.exe" "$setup" "$sim" "$linux_win"; do
  [[ -e "$f" ]] || { echo "wine-test: $f is missing (bash scripts/windows.sh; build/release)"; exit 1; }
done

rm -rf "$out"
mkdir -p "$out"
work="$(mktemp -d /tmp/vir05-wine.XXXXXX)"
# Wine keeps to the temporary directory: no menu entries, file types or icons for the desktop
# (winemenubuilder off), a home of its own, no Mono or Gecko to fetch.
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
pids=()
cleanup() {
  local rc=$?
  timeout 60 "$wineserver" -k >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
  if [[ $rc -ne 0 ]]; then echo "wine-test: FAILED (outputs in $out)"; fi
  exit $rc
}
trap cleanup EXIT
started=$(date +%s)
say() { echo "wine-test: $* ($(($(date +%s) - started)) s)"; }
fail() {
  echo "wine-test: FAILED: $*"
  exit 1
}
# Files the same, byte for byte.
same() { cmp -s "$1" "$2" || fail "$3: $1 and $2 differ"; }

# A virtual screen of a laptop's size on a free display.
Xvfb -screen 0 1366x768x24 -nolisten tcp -displayfd 3 3>"$work/display" >"$out/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || fail "Xvfb did not start"
DISPLAY=":$(cat "$work/display")"
export DISPLAY

say "a fresh wine prefix"
timeout 300 "$wine" wineboot --init >"$out/wineboot.log" 2>&1
# Runs a Windows program; its standard output and error go where the caller sends them.
run_win() { timeout 300 "$wine" "$@"; }
# There is no window manager on the virtual screen: wine draws the window frames itself, as
# Windows does.
run_win reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
timeout 120 "$wineserver" -w

say "core tests"
# The compiler's runtime DLLs, where Debian puts them (the program folder has its own copies).
gcc_dlls="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
WINEPATH="Z:${gcc_dlls//\//\\};Z:\usr\x86_64-w64-mingw32\lib" \
  run_win "$win/app/tests/core_tests.exe" --gtest_brief=1 >"$out/core_tests.log" 2>&1 ||
  { tail -n 40 "$out/core_tests.log"; fail "core_tests.exe"; }
tail -n 3 "$out/core_tests.log"

say "the command line's help"
"$linux_win" --help >"$out/help-linux.txt"
run_win "$stage/vir05win.exe" --help >"$out/help-win.txt" 2>&1 || fail "vir05win.exe --help"
[[ "$(tr -d '\r' <"$out/help-win.txt")" == "$(cat "$out/help-linux.txt")" ]] ||
  fail "the help differs from the Linux build's (help-win.txt, help-linux.txt)"

# The Linux reference and the Windows runs, each in a folder of its own.
folder="$work/Папка с данными"
mkdir -p "$work/linux" "$folder"
say "conversions"
for circuits in 1 2; do
  "$sim" generate --seed "$((40 + circuits))" --circuits "$circuits" -o "$work/linux/c$circuits.vi5"
  cp "$work/linux/c$circuits.vi5" "$folder/Объект $circuits.vi5"
  (cd "$work/linux" && "$linux_win" "-zc$circuits.vi5" "-oc$circuits.txt" 2>/dev/null)
  (cd "$folder" && run_win "$stage/vir05win.exe" "-zОбъект $circuits.vi5" "-oвывод $circuits.txt" \
    2>"$out/convert-$circuits.err") || fail "the conversion of $circuits circuit(s)"
  same "$work/linux/c$circuits.txt" "$folder/вывод $circuits.txt" "text output, $circuits circuit(s)"
  same "$work/linux/c$circuits.txt.log" "$folder/вывод $circuits.txt.log" "run log, $circuits circuit(s)"
done
# A whole Windows path given on the command line, from another working directory.
winfolder="Z:${folder//\//\\}"
(cd "$work" && run_win "$stage/vir05win.exe" "-z$winfolder\\Объект 2.vi5" "-o$winfolder\\полный путь.txt" \
  2>>"$out/convert-2.err") || fail "the conversion by a whole path"
same "$work/linux/c2.txt" "$folder/полный путь.txt" "text output by a whole path"

# The simulator on TCP with its clock standing still, so that two reads give the same bytes.
start_sim() {  # start_sim NAME [ARGS...]: sets $port
  local name="$1"
  shift
  "$sim" --tcp 0 --still-clock --ready-file "$work/$name.ready" "$@" >"$out/sim-$name.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do [[ -s "$work/$name.ready" ]] && break; sleep 0.1; done
  port="$(sed -n 's/^TCP 127.0.0.1://p' "$work/$name.ready")"
  [[ -n "$port" ]] || fail "the simulator $name did not start"
}
# Runs the Linux and the Windows program with the same arguments in fresh folders NAME-linux and
# NAME-win; sets linux_rc, win_rc, linux_s, win_s (seconds) and keeps standard error.
both() {
  local name="$1"
  shift
  mkdir -p "$work/$name-linux" "$work/$name-win"
  local t0 t1
  t0=$(date +%s)
  linux_rc=0
  (cd "$work/$name-linux" && timeout 300 "$linux_win" "$@" 2>"$out/$name-linux.err") || linux_rc=$?
  t1=$(date +%s)
  linux_s=$((t1 - t0))
  win_rc=0
  (cd "$work/$name-win" && run_win "$stage/vir05win.exe" "$@" 2>"$out/$name-win.err") || win_rc=$?
  win_s=$(($(date +%s) - t1))
  echo "  $name: Linux exit $linux_rc in $linux_s s, Windows exit $win_rc in $win_s s"
}
# The outcome line without its date and time, and without the carriage return a Windows
# program's text-mode standard error puts before each line feed.
said() {
  sed -E -e 's/\r$//' -e 's/[0-9]{1,2}\.[0-9]{2}\.[0-9]{4}/<date>/g' \
    -e 's/[0-9]{1,2}:[0-9]{2}(:[0-9]{2})?/<time>/g' "$1"
}

say "hidden runs over TCP"
start_sim good
both archive "-si127.0.0.1" "-sp$port" -n1
[[ $linux_rc -eq 0 && $win_rc -eq 0 ]] || fail "an archive read over TCP"
same "$work/archive-linux/500001.vi5" "$work/archive-win/500001.vi5" "data file of an archive read"
same "$work/archive-linux/def.txt" "$work/archive-win/def.txt" "text output of an archive read"
same "$work/archive-linux/def.txt.log" "$work/archive-win/def.txt.log" "run log of an archive read"
both current -r "-si127.0.0.1" "-sp$port" -n1
[[ $linux_rc -eq 0 && $win_rc -eq 0 ]] || fail "a read of current values over TCP"
same "$work/current-linux/def.txt" "$work/current-win/def.txt" "text output of current values"
[[ ! -e "$work/current-win/500001.vi5" ]] || fail "a data file after a read of current values"

say "failures: a refused port, a silent and a flooding controller"
start_sim refused
refused_port=$port
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
start_sim silent --fault silence
silent_port=$port
start_sim flood --fault flood
flood_port=$port
for c in "refused $refused_port" "silent $silent_port" "flood $flood_port"; do
  read -r name p <<<"$c"
  both "$name" -r "-si127.0.0.1" "-sp$p" -n1
  [[ $linux_rc -eq 1 && $win_rc -eq 1 ]] || fail "$name: exit codes $linux_rc (Linux), $win_rc (Windows)"
  [[ "$(said "$out/$name-win.err")" == "$(said "$out/$name-linux.err")" ]] ||
    fail "$name: Windows said '$(cat "$out/$name-win.err")', Linux '$(cat "$out/$name-linux.err")'"
  # The same waits of the link bound both; wine's start adds a few seconds.
  [[ $win_s -le $((linux_s * 2 + 20)) ]] || fail "$name: $win_s s under wine, $linux_s s on Linux"
  [[ ! -e "$work/$name-win/def.txt" ]] || fail "$name: a text output after a failure"
done

say "a COM port that does not exist"
mkdir -p "$work/com"
rc=0
(cd "$work/com" && run_win "$stage/vir05win.exe" -r -p200 -n1 2>"$out/com200.err") || rc=$?
[[ $rc -eq 1 ]] || fail "COM200: exit code $rc"
grep -q "Невозможно открыть COM200" "$out/com200.err" || fail "COM200: said '$(cat "$out/com200.err")'"

say "the window"
# A portable copy in a folder with Cyrillic letters and spaces keeps its files beside itself.
portable="$work/Программы наладчика/VIR05Win"
mkdir -p "$(dirname "$portable")"
cp -r "$stage" "$portable"
(cd "$work" && exec timeout 300 "$wine" "$portable/vir05win.exe" -show "-si127.0.0.1" \
  "-sp$(sed -n 's/^TCP 127.0.0.1://p' "$work/good.ready")" -n1 >"$out/window.log" 2>&1) &
window=$!
pids+=("$window")
for _ in $(seq 1200); do [[ -s "$portable/def.txt" ]] && break; sleep 0.1; done
[[ -s "$portable/def.txt" ]] || fail "the window wrote no text output"
same "$work/archive-linux/def.txt" "$portable/def.txt" "the window's text output"
same "$work/archive-linux/500001.vi5" "$portable/500001.vi5" "the window's data file"
sleep 3 # the window's last repaint after the read; only the picture waits for it
import -display "$DISPLAY" -window root "$out/window-1366x768.png"
# Closed as a user closes it; it ends by itself.
run_win taskkill /im vir05win.exe >/dev/null 2>&1 || true
for _ in $(seq 300); do kill -0 "$window" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$window" 2>/dev/null || fail "the window did not close"

say "the setup program"
timeout 120 "$wineserver" -w
run_win "$setup" /S >"$out/setup.log" 2>&1 || fail "the silent install"
timeout 120 "$wineserver" -w
installed="$WINEPREFIX/drive_c/Program Files/VIR05Win"
(cd "$stage" && find . -type f | sort) >"$work/staged.txt"
(cd "$installed" && find . -type f ! -name uninstall.exe | sort) >"$work/installed.txt"
same "$work/staged.txt" "$work/installed.txt" "the installed files"
[[ -f "$installed/uninstall.exe" ]] || fail "no uninstaller"
[[ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/VIR05Win.lnk" ]] ||
  fail "no Start-menu entry"
reg() { run_win reg query "$1" /ve 2>/dev/null | tr -d '\r'; }
reg 'HKLM\Software\Classes\.vi5' | grep -q 'VIR05Win.DataFile' || fail "the .vi5 file type"
reg 'HKLM\Software\Classes\VIR05Win.DataFile\shell\open\command' |
  grep -qF 'C:\Program Files\VIR05Win\vir05win.exe" "%1"' || fail "the open command of .vi5 files"
reg 'HKLM\Software\Classes\VIR05Win.DataFile\DefaultIcon' | grep -qF 'vir05win.exe,0' ||
  fail "the icon of .vi5 files"
run_win reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VIR05Win' 2>/dev/null |
  tr -d '\r' | grep -q 'uninstall.exe" /S' || fail "the uninstaller among the installed programs"
mkdir -p "$work/installed-run"
cp "$work/linux/c2.vi5" "$work/installed-run/"
(cd "$work/installed-run" && run_win 'C:\Program Files\VIR05Win\vir05win.exe' -zc2.vi5 -oc2.txt \
  2>"$out/installed-convert.err") || fail "the installed program's conversion"
same "$work/linux/c2.txt" "$work/installed-run/c2.txt" "the installed program's text output"
# A data file opened as a double click opens it: the shell finds the program by the file type,
# which shows it in its window and writes its text output into the user's data folder.
appdata="$(run_win cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')"
appdata_unix="$(run_win winepath -u "$appdata" 2>/dev/null | tr -d '\r')"
[[ -n "$appdata_unix" ]] || fail "no application data folder"
cp "$work/linux/c2.vi5" "$folder/Двойной щелчок.vi5"
(cd "$work" && exec timeout 300 "$wine" start /wait /unix "$folder/Двойной щелчок.vi5" \
  >"$out/double-click.log" 2>&1) &
opened=$!
pids+=("$opened")
for _ in $(seq 1200); do [[ -s "$appdata_unix/vir05/def.txt" ]] && break; sleep 0.1; done
[[ -s "$appdata_unix/vir05/def.txt" ]] || fail "a double click on a data file wrote no text output"
same "$work/linux/c2.txt" "$appdata_unix/vir05/def.txt" "the text output of a double-clicked file"
# Closed as a user closes it, again until it has its window (the text output comes first).
for _ in $(seq 60); do
  kill -0 "$opened" 2>/dev/null || break
  run_win taskkill /im vir05win.exe >/dev/null 2>&1 || true
  for _ in $(seq 20); do kill -0 "$opened" 2>/dev/null || break; sleep 0.1; done
done
! kill -0 "$opened" 2>/dev/null || fail "the window of the double-clicked file did not close"

run_win 'C:\Program Files\VIR05Win\uninstall.exe' /S >"$out/uninstall.log" 2>&1 ||
  fail "the silent uninstall"
# The uninstaller runs on as a copy of itself; wine's server ends when every program has, and
# writes the registry out.
timeout 120 "$wineserver" -w
[[ ! -e "$installed" ]] || fail "the uninstall left $(find "$installed" | head -5)"
left="$(find "$WINEPREFIX/drive_c" -iname '*vir05*' | grep -v '/users/' || true)"
[[ -z "$left" ]] || fail "the uninstall left $left"
if grep -i -e 'vir05' -e '\\\.vi5' "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" >"$out/registry-left.txt"; then
  fail "the uninstall left registry keys: $(head -5 "$out/registry-left.txt")"
fi

say "all passed"
