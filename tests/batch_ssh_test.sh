#!/usr/bin/env bash
# osdenoise-batch spread over machines for real: the test starts an sshd of
# its own on 127.0.0.1 (a free port, a host key and a user key made for the
# test, its own configuration), sends the recordings through it with the
# runner's --sshloginfile, once to that machine alone and once mixed with
# this one, and checks that the results are the bytes of a run by hand and
# that nothing is left behind on the far side; then, with a stand-in for the
# tool, that the jobs on each machine share out that machine's CPUs. Ends
# with 77 (skipped) where no sshd can be started.
#
#   batch_ssh_test.sh BUILD_DIR SYNTH REENCODE
set -euo pipefail
build=$1 synth=$2 reencode=$3
# shellcheck source=batch_support.sh
source "$(dirname "$0")/batch_support.sh"

skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}

for program in /usr/sbin/sshd ssh ssh-keygen rsync parallel; do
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
SetEnv PATH=$root/far-bin:$prefix/bin:/usr/local/bin:/usr/bin:/bin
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

mkdir "$root/far-bin"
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
  fail "the test's sshd does not put the installed osdenoise on PATH"

in=$root/in
recording "$in/plain.wav" 1 8000 1 wav pcm16
recording "$in/blank and ümlaut.flac" 0.6 16000 2 flac pcm24
recording "$in/b c/it's \$5.au" 0.5 8000 1 au ulaw
recording "$in/b c/wide.w64" 0.5 12000 1 w64 float
echo "not a recording" >"$in/b c/notes.wav"
mapfile -t good < <(find "$in" -type f ! -name notes.wav | sort)
names=("${good[@]##*/}")
expected=$root/expected
mkdir "$expected"
for path in "${good[@]}"; do by_hand "$path" "$expected/${path##*/}"; done

# Once on the far machine alone, with a folder of the test's own there, and
# once shared with this machine (":"), in the default folders, over one
# shared ssh connection as many users set it up (which also halves the time).
echo "2/$(ssh_command "$port") 127.0.0.1" >"$root/far"
shared="-o ControlMaster=auto -o ControlPath=$keys/%C -o ControlPersist=20"
printf '%s\n' "2/$(ssh_command "$port" "$shared") 127.0.0.1" "1/:" >"$root/mixed"
mkdir "$root/remote"
run_batch 1 --sshloginfile "$root/far" --remote-dir "$root/remote" -o "$root/out-far" \
  "${good[@]}" "$in/b c/notes.wav"
expect_in_stderr "osdenoise-batch: 4 cleaned, 0 unchanged, 1 failed"
grep -q "^osdenoise-batch: $in/b c/notes.wav: cannot be read as a recording" "$root/stderr" ||
  fail "the recording that cannot be cleaned is not named with osdenoise-clean's message"
expect_results "$root/out-far" "$expected" "${names[@]}"
[ ! -e "$root/remote" ] || [ -z "$(find "$root/remote" -mindepth 1)" ] ||
  fail "left on the far side: $(find "$root/remote" -mindepth 1 | tr '\n' ' ')"

run_batch 0 --sshloginfile "$root/mixed" -j 2 --alpha 2 -o "$root/out-mixed" "${good[@]}"
for path in "${good[@]}"; do by_hand "$path" "$expected/${path##*/}" alpha 2; done
expect_results "$root/out-mixed" "$expected" "${names[@]}"

# Two jobs at once on each machine, with a stand-in for the tool on both:
# those here share out the CPUs the runner is given as threads, those on the
# far side the CPUs of the far side's own (this test's). A home of its own here keeps the working
# folders of the two apart.
mkdir "$root/fake" "$root/home"
cp "$batch" "$root/fake/"
cpu_recorder "$root/fake"
echo 4 >"$root/fake/together"
ln -sf "$root/fake/osdenoise-clean" "$root/far-bin/osdenoise-clean"
far=$(ssh_command "$port" "$shared")
printf '%s\n' "$far 127.0.0.1" : >"$root/fake-machines"
HOME=$root/home taskset -c "$runner_cpus" "$root/fake/osdenoise-batch" --sshloginfile "$root/fake-machines" \
  -j 2 -o "$root/out-fake" "${good[@]}" 2>"$root/stderr" </dev/null || fail "the CPU recorder over ssh"
expect_threads "$root/fake" : "$runner_cpus" 2
expect_threads "$root/fake" "$far 127.0.0.1" "$test_cpus" 2

echo "osdenoise-batch: all checks over ssh passed"
