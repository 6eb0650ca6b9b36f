# An sshd of a test's own (sourced, after batch_support.sh): on 127.0.0.1,
# on a free port, with a host key and a user key made for the test and its
# own configuration; it lets this user in with the test's key and runs the
# commands with the installed programs on PATH, osdenoise-clean coming from
# $root/far-bin (the installed one, or a stand-in), and with
# OSDENOISE_TEST_MACHINE=far set, so that a stand-in can tell where it runs,
# and TMPDIR=$root/far-tmp, a temporary folder of the far side's own. Its log, at level VERBOSE, is $keys/sshd.log. Ends the test with 77
# (skipped) where no sshd can be started.
#
# Sets: port, keys, sshd_pid (stopped by the EXIT trap set here).

skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}

for program in /usr/sbin/sshd ssh ssh-keygen tar parallel; do
  command -v "$program" >/dev/null || skip "$program is not installed"
done
# sshd insists on its privilege separation folder, which a fresh container lacks.
if [ ! -d /run/sshd ] && [ "$(id -u)" -eq 0 ]; then mkdir -m 0755 /run/sshd; fi

keys=$root/ssh
mkdir -m 0700 "$keys"
ssh-keygen -q -t ed25519 -N '' -f "$keys/host" -C test-host
ssh-keygen -q -t ed25519 -N '' -f "$keys/user" -C test-user
cp "$keys/user.pub" "$keys/authorized_keys"

# start_sshd PORT: an sshd of the test's own on 127.0.0.1:PORT that lets this
# user in with the test's key and runs with the installed programs on PATH,
# osdenoise-clean coming from far-bin (the installed one, or a stand-in).
start_sshd() {
  cat >"$keys/sshd_config" <<CONFIG
Port $1
ListenAddress 127.0.0.1
HostKey $keys/host
AuthorizedKeysFile $keys/authorized_keys
PidFile $keys/sshd.pid
AllowUsers $(id -un)
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
MaxStartups 64
MaxSessions 64
LogLevel VERBOSE
SetEnv PATH=$root/far-bin:$prefix/bin:/usr/local/bin:/usr/bin:/bin OSDENOISE_TEST_MACHINE=far TMPDIR=$root/far-tmp
CONFIG
  /usr/sbin/sshd -D -e -f "$keys/sshd_config" 2>>"$keys/sshd.log" </dev/null &
  sshd_pid=$!
}

# ssh_to PORT COMMAND: runs COMMAND through the test's sshd; ssh_command PORT
# [OPTION...]: the same ssh as a line of an sshlogin file.
ssh_options() {
  ssh_options=(-p "$1" -i "$keys/user" -o IdentitiesOnly=yes -o StrictHostKeyChecking=no
    -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR)
}
ssh_to() {
  ssh_options "$1"
  # shellcheck disable=SC2029 # the test's own commands, meant to run on the far side as written
  ssh "${ssh_options[@]}" 127.0.0.1 "$2" </dev/null
}
ssh_command() {
  ssh_options "$1"
  shift
  echo "ssh ${ssh_options[*]} $*"
}

mkdir "$root/far-bin" "$root/far-tmp"
ln -s "$clean" "$root/far-bin/osdenoise-clean"
sshd_pid=''
trap '[ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null; wait; rm -rf "$root"' EXIT
for attempt in 1 2 3 4 5; do
  port=$((20000 + (RANDOM * 7 + attempt) % 40000))
  start_sshd "$port"
  for _ in $(seq 50); do
    if ssh_to "$port" true 2>/dev/null; then break 2; fi
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=''
done
[ -n "$sshd_pid" ] || skip "no sshd could be started: $(tail -n 3 "$keys/sshd.log" | tr '\n' ' ')"
ssh_to "$port" 'command -v osdenoise-clean' | grep -qxF "$root/far-bin/osdenoise-clean" ||
  fail "the test's sshd does not put the installed osdenoise-clean on PATH"

