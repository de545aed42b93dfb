#!/usr/bin/env bash
# Builds the Debian package from the Release build (build/release, which scripts/test.sh makes)
# and leaves it in build/package/; then checks it: lintian must report no error, and the
# desktop entry and the AppStream metadata must validate.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

if [ ! -f build/release/CMakeCache.txt ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIR05_WERROR=ON
fi
cmake --build build/release -j"$(nproc)"  # nothing to do after the test command's build

rm -rf build/package
cpack --config build/release/CPackConfig.cmake -B build/package >build/package.log ||
  { cat build/package.log; exit 1; }
deb=$(ls build/package/vir05_*.deb)
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"

desktop-file-validate packaging/vir05win.desktop
echo "desktop-file-validate: no complaints"
appstreamcli validate --no-net --pedantic packaging/ru.vir05.vir05win.metainfo.xml
# Errors fail the step; warnings and notes are printed for the record.
lintian --fail-on error --tag-display-limit 0 --display-info "$deb" || { echo "lintian: errors"; exit 1; }
echo "lintian: no errors"

# The poller's units as shipped: systemd's own check (with the system's units for what they
# name, the package's files in place) and an exposure of at most 4.0, "OK", for each service.
contents=$(dpkg-deb -c "$deb")
if grep -q '/lib/systemd/system/vir05poll.service$' <<<"$contents"; then
  root=$(mktemp -d /tmp/vir05-units-XXXXXX)
  trap 'rm -rf "$root"' EXIT
  dpkg-deb -x "$deb" "$root"
  mkdir -p "$root/lib/systemd/system"
  cp -rn /lib/systemd/system/. "$root/lib/systemd/system/"
  out=$(systemd-analyze verify --man=no --root="$root" \
    vir05poll.service vir05poll-every.service vir05poll.timer 2>&1) && [ -z "$out" ] ||
    { echo "$out"; echo "systemd-analyze verify: complaints"; exit 1; }
  echo "systemd-analyze verify: no complaints"
  for unit in vir05poll.service vir05poll-every.service; do
    systemd-analyze security --offline=yes --threshold=40 "$root/lib/systemd/system/$unit" \
      >"$root/security.txt" 2>&1 || { cat "$root/security.txt"; echo "$unit: exposure above 4.0"; exit 1; }
    tail -1 "$root/security.txt"
  done
fi
