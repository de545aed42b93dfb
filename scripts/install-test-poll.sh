#!/usr/bin/env bash
# Part of the install test, which sources it in a subshell (scripts/install-test.sh: root, the
# package installed, its fail and wait_until at hand): the poller as its units run it. systemd does not run on the test machine, so the command line of
# vir05poll.service is run as the unit says: its user, group and supplementary groups, working
# directory and umask, without capabilities or new privileges, against a simulated fleet of two
# TCP controllers and one on a bus whose device belongs to the group dialout. Then the command
# line of vir05poll-every.service, stopped by SIGTERM as systemd stops it.
#   $1  a scratch directory of the install test
set -euo pipefail
work=$1/poll
mkdir -p "$work"

# The last value of KEY in the [Service] section of unit file $1.
unit_key() { sed -n "/^\[Service\]/,/^\[/s/^$2=//p" "$1" | tail -1; }

# The package made the user and its state directory.
IFS=: read -r _ _ _ _ _ home shell <<<"$(getent passwd vir05)" || fail "no user vir05"
[ "$home" = /var/lib/vir05 ] || fail "vir05's home is $home, not /var/lib/vir05"
[ "$shell" = /usr/sbin/nologin ] || fail "vir05 may log in (shell $shell)"
[ "$(stat -c %U:%G:%a /var/lib/vir05)" = vir05:vir05:750 ] ||
  fail "/var/lib/vir05 is $(stat -c %U:%G:%a /var/lib/vir05), not vir05:vir05:750"
echo "install test: the package made the system user vir05 and /var/lib/vir05"

# The fleet file where the units look for it; what stood there is put back afterwards.
unit=/lib/systemd/system/vir05poll.service
read -r -a argv <<<"$(unit_key "$unit" ExecStart)"
fleet=${argv[1]}
[ "$fleet" = /etc/vir05/fleet.toml ] || fail "the unit polls $fleet"
etc_saved=
if [ -e /etc/vir05 ]; then
  etc_saved=$work/etc-vir05
  mv /etc/vir05 "$etc_saved"
fi
sim_pid=
every_pid=
finish() {
  [ -z "$every_pid" ] || kill "$every_pid" 2>/dev/null || true
  [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true; }
  rm -rf /etc/vir05
  [ -z "$etc_saved" ] || mv "$etc_saved" /etc/vir05
}
trap finish EXIT

vir05sim fleet --tcp 2 --bus 1 --records 50 -o "$work/sim.toml" >"$work/sim.out" 2>&1 &
sim_pid=$!
wait_until 60 grep -q '^FLEET ' "$work/sim.out" || { cat "$work/sim.out"; fail "vir05sim fleet"; }
bus=$(sed -n 's/^port = "\(\/dev\/pts\/[0-9]*\)"$/\1/p' "$work/sim.toml")
[ -c "$bus" ] || fail "no bus device in the simulated fleet"
# A serial port as the system has them: root's, open to the group dialout.
chown root:dialout "$bus"
chmod 660 "$bus"
# The simulated fleet with the default database, which for a fleet under /etc is in the state
# directory (the unit may not write /etc).
mkdir -p /etc/vir05
grep -v '^database = ' "$work/sim.toml" >"$fleet"
chmod 644 "$fleet"

# The unit's user, groups, directory and umask.
user=$(unit_key "$unit" User)
group=$(unit_key "$unit" Group)
extra=$(unit_key "$unit" SupplementaryGroups)
dir=$(unit_key "$unit" WorkingDirectory)
mask=$(unit_key "$unit" UMask)
state=/var/lib/$(unit_key "$unit" StateDirectory)
[ "$dir" = "$state" ] || fail "the unit works in $dir, not in its state directory $state"
groups=(--clear-groups)
[ -z "$extra" ] || groups=(--groups="${extra// /,}")
# Replaces the calling (sub)shell, so that a job's pid is the program's.
as_unit() {
  cd "$dir" && umask "$mask" &&
    exec env -i HOME="$state" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin LANG=C.UTF-8 \
      setpriv --reuid="$user" --regid="$group" "${groups[@]}" \
      --inh-caps=-all --bounding-set=-all --no-new-privs "$@"
}

set +e
(as_unit "${argv[@]}") >"$work/round.out" 2>"$work/round.err"
code=$?
set -e
[ $code = 0 ] || { cat "$work/round.out" "$work/round.err"; fail "the unit's round ended with $code"; }
db=$state/vir05.sqlite
[ "$(stat -c %U:%a "$db")" = "$user:640" ] ||
  fail "the database is $(stat -c %U:%a "$db"), not the unit's with its umask"
[ "$(sqlite3 "$db" 'SELECT count(*) FROM reading WHERE ok = 1')" = 3 ] ||
  fail "the unit's round did not store three good readings"
[ "$(sqlite3 "$db" "SELECT count(*) FROM reading WHERE controller = 'ИТП-1' AND ok = 1")" = 1 ] ||
  fail "the controller on the bus (through the group dialout) was not read"
records=$(sqlite3 "$db" 'SELECT count(*) FROM archive_record')
[ "$records" -gt 0 ] || fail "no archive records stored"
# It wrote nowhere else: /etc stays the administrator's.
stray=$(find /etc /tmp /var/tmp /usr /dev/shm -xdev -user "$user" 2>/dev/null | head -5)
[ -z "$stray" ] || fail "the unit's user wrote outside its state directory: $stray"
echo "install test: vir05poll.service's command line as $user:$group (+$extra) in $dir stored" \
  "3 readings and $records archive records in $db"

# The long-running unit's command line: stopped by SIGTERM before its first round (the next
# whole hour), it says it was stopped (4, never 0) with a code the unit counts as a success.
every=/lib/systemd/system/vir05poll-every.service
read -r -a every_argv <<<"$(unit_key "$every" ExecStart)"
(as_unit "${every_argv[@]}") >"$work/every.out" 2>"$work/every.err" &
every_pid=$!
# Once the program holds SIGTERM for its own handling (blocked in its signal mask).
term_blocked() {
  local mask
  mask=$(sed -n 's/^SigBlk:\t*//p' "/proc/$every_pid/status") || return 1
  (((0x$mask >> 14) & 1))
}
wait_until 60 term_blocked || fail "vir05poll --every did not start"
kill -TERM "$every_pid"
set +e
wait "$every_pid"
code=$?
set -e
every_pid=
[ "$code" = 4 ] ||
  { cat "$work/every.err"; fail "vir05poll --every ended on SIGTERM with $code, not 4 (stopped)"; }
ok_codes=" 0 $(unit_key "$every" SuccessExitStatus) "
[[ "$ok_codes" == *" $code "* ]] ||
  { cat "$work/every.err"; fail "vir05poll --every ended on SIGTERM with $code, a failure to its unit"; }
echo "install test: vir05poll-every.service's command line ended on SIGTERM with $code (a success to its unit)"
