#!/usr/bin/env bash
# osdenoise-batch spread over machines for real, through an sshd that the
# test starts on 127.0.0.1 (ssh_support.sh), on the installed programs:
#   far-and-mixed   the recordings sent to that machine alone, with a folder
#                   of the test's own there, and mixed with this one (":"):
#                   results byte for byte as by hand, nothing left behind
#   cpus            with a stand-in for the tool, the jobs here share out the
#                   CPUs the runner is given, and those on the far side run
#                   two at once there
#   few-sessions    one connection to a machine, and a session per chunk:
#                   a dozen recordings on a machine of four CPUs take one
#                   connection and at most three sessions
#   dead-machine    a machine that does not answer beside the live one:
#                   every recording cleaned on the live one, the dead one
#                   named once
#   lost-machine    a machine that answers the check but loses every chunk
#                   sent to it: its chunks are run again on the other one,
#                   every recording cleaned, the lost one named once
#   stopped         a run stopped by SIGTERM while its recordings are being
#                   cleaned on the far side: status 143, no result, and soon
#                   the far side's cleanings stopped, its folder gone and the
#                   connection closed
#   blank-remote-dir  a --remote-dir with blanks in its name works, and is
#                   left empty
#   method          --method spectral travels with the values: cleaned on the
#                   far side and here, the bytes of osdenoise-clean --method
#                   spectral by hand
# Ends with 77 (skipped) where no sshd can be started.
#
#   batch_ssh_test.sh CASE BUILD_DIR SYNTH REENCODE
set -euo pipefail
case=$1 build=$2 synth=$3 reencode=$4
# shellcheck source=batch_support.sh
source "$(dirname "$0")/batch_support.sh"
# shellcheck source=ssh_support.sh
source "$(dirname "$0")/ssh_support.sh"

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

# expect_empty FOLDER: FOLDER holds nothing (or is gone).
expect_empty() {
  [ ! -e "$1" ] || [ -z "$(find "$1" -mindepth 1)" ] ||
    fail "left on the far side: $(find "$1" -mindepth 1 | tr '\n' ' ')"
}

far_and_mixed() {
  echo "2/$(ssh_command "$port") 127.0.0.1" >"$root/far"
  printf '%s\n' "2/$(ssh_command "$port") 127.0.0.1" "1/:" >"$root/mixed"
  mkdir "$root/remote"
  run_batch 1 --sshloginfile "$root/far" --remote-dir "$root/remote" -o "$root/out-far" \
    "${good[@]}" "$in/b c/notes.wav"
  expect_in_stderr "osdenoise-batch: 4 cleaned, 0 unchanged, 1 failed"
  grep -q "^osdenoise-batch: $in/b c/notes.wav: cannot be read as a recording" "$root/stderr" ||
    fail "the recording that cannot be cleaned is not named, as the user named it, with osdenoise-clean's reason"
  expect_results "$root/out-far" "$expected" "${names[@]}"
  expect_empty "$root/remote"

  # In the far side's temporary folder.
  run_batch 0 --sshloginfile "$root/mixed" -j 2 --alpha 2 -o "$root/out-mixed" "${good[@]}"
  for path in "${good[@]}"; do by_hand "$path" "$expected/${path##*/}" alpha 2; done
  expect_results "$root/out-mixed" "$expected" "${names[@]}"
  expect_empty "$root/far-tmp"
}

# Two jobs at once on each machine, with a stand-in for the tool on both:
# each with its share of its machine's CPUs as threads, those here of the
# CPUs the runner is given, those on the far side of the far side's own.
cpus() {
  mkdir "$root/fake"
  cp "$batch" "$root/fake/"
  cpu_recorder "$root/fake"
  echo 4 >"$root/fake/together"
  ln -sf "$root/fake/osdenoise-clean" "$root/far-bin/osdenoise-clean"
  printf '%s\n' "$(ssh_command "$port") 127.0.0.1" : >"$root/fake-machines"
  taskset -c "$runner_cpus" "$root/fake/osdenoise-batch" --sshloginfile "$root/fake-machines" \
    -j 2 -o "$root/out-fake" "${good[@]}" 2>"$root/stderr" </dev/null || fail "the CPU recorder over ssh"
  expect_threads "$root/fake" : "$runner_cpus" 2
  expect_threads "$root/fake" far "$test_cpus" 2
}

# sshd logs every connection it accepts and every session it starts.
few_sessions() {
  local many=() i connections sessions
  for i in $(seq 12); do
    cp "$in/plain.wav" "$in/take $i.wav"
    many+=("$in/take $i.wav")
  done
  echo "4/$(ssh_command "$port") 127.0.0.1" >"$root/four"
  : >"$keys/sshd.log"
  run_batch 0 --sshloginfile "$root/four" -o "$root/out-four" "${many[@]}"
  connections=$(grep -c 'Accepted publickey' "$keys/sshd.log")
  sessions=$(grep -c 'Starting session: command' "$keys/sshd.log")
  [ "$connections" -eq 1 ] || fail "$connections connections for one machine, not 1"
  [ "$sessions" -le 3 ] || fail "$sessions sessions for 12 recordings on 4 CPUs, more than 3"
  expect_empty "$root/far-tmp"
}

# Nothing listens on port 1 of 127.0.0.1.
dead_machine() {
  local dead="ssh -p 1 -o BatchMode=yes 127.0.0.1"
  printf '%s\n' "2/$dead" "2/$(ssh_command "$port") 127.0.0.1" >"$root/machines"
  run_batch 0 --sshloginfile "$root/machines" -o "$root/out-dead" "${good[@]}"
  expect_results "$root/out-dead" "$expected" "${names[@]}"
  [ "$(grep -c 'could not connect to 127.0.0.1' "$root/stderr")" -eq 1 ] ||
    fail "the machine that does not answer is not named once"
  expect_in_stderr "osdenoise-batch: could not connect to 127.0.0.1 (line 1 of $root/machines); its recordings go to the other machines"
  [ "$(grep -vc "^osdenoise-batch: $in/" "$root/stderr")" -eq 2 ] ||
    fail "more on standard error than the dead machine, the recordings' own messages and the summary"
  expect_empty "$root/far-tmp"

  # None of them answers: every recording is named, and the run fails.
  echo "$dead" >"$root/none"
  run_batch 1 --sshloginfile "$root/none" -o "$root/out-none" "${good[0]}"
  expect_in_stderr "osdenoise-batch: ${good[0]}: not cleaned: no machine could take it"
}

# A stand-in for ssh that passes the shared connection's own commands on to
# ssh (opening it, asking the CPUs, closing it) and fails every session
# that carries a chunk, as ssh does when the connection breaks.
lost_machine() {
  cat >"$root/breaking-ssh" <<'FAKE'
#!/usr/bin/env bash
for word in "$@"; do
  case $word in -O | nproc) exec ssh "$@" ;; esac
done
cat >/dev/null
echo "Connection to 127.0.0.1 closed by remote host." >&2
exit 255
FAKE
  chmod +x "$root/breaking-ssh"
  local breaking
  breaking=$(ssh_command "$port")
  printf '%s\n' "2/$root/breaking-ssh ${breaking#ssh } 127.0.0.1" "2/$(ssh_command "$port") 127.0.0.1" \
    >"$root/machines"
  run_batch 0 --sshloginfile "$root/machines" -o "$root/out-lost" "${good[@]}"
  expect_results "$root/out-lost" "$expected" "${names[@]}"
  [ "$(grep -c 'lost the connection to 127.0.0.1' "$root/stderr")" -eq 1 ] ||
    fail "the machine that lost its chunks is not named once"
  expect_in_stderr "osdenoise-batch: lost the connection to 127.0.0.1 (line 1 of $root/machines); its recordings went to the other machines"
  expect_empty "$root/far-tmp"
}

# A stand-in for osdenoise-clean on the far side that waits (20 s at the
# most) for more jobs than there are.
stopped() {
  mkdir "$root/fake"
  cpu_recorder "$root/fake"
  echo 99 >"$root/fake/together"
  ln -sf "$root/fake/osdenoise-clean" "$root/far-bin/osdenoise-clean"
  echo "2/$(ssh_command "$port") 127.0.0.1" >"$root/far"
  : >"$keys/sshd.log"
  "$batch" --sshloginfile "$root/far" -o "$root/out-stopped" "${good[@]}" 2>"$root/stderr" </dev/null &
  local pid=$! status=0 started=0
  for _ in $(seq 200); do
    started=$(find "$root/fake/log" -type f | wc -l)
    [ "$started" -ge 2 ] && break
    sleep 0.05
  done
  [ "$started" -ge 2 ] || fail "the far side did not start cleaning"
  kill -TERM "$pid"
  wait "$pid" || status=$?
  [ "$status" -eq 143 ] || fail "stopped by SIGTERM: status $status, not 143"
  expect_in_stderr "osdenoise-batch: stopped; the results in $root/out-stopped are complete, the others were not written"
  [ -z "$(ls -A "$root/out-stopped")" ] || fail "stopped by SIGTERM, yet a result: $(ls -A "$root/out-stopped")"
  local connections closed
  for _ in $(seq 100); do
    connections=$(grep -c 'Accepted publickey' "$keys/sshd.log")
    closed=$(grep -c 'Disconnected from user' "$keys/sshd.log")
    if [ -z "$(ls -A "$root/far-tmp")" ] && [ "$connections" -eq "$closed" ] &&
      ! pgrep -f -- "$root/fake/osdenoise-clean" >/dev/null; then
      break
    fi
    sleep 0.1
  done
  expect_empty "$root/far-tmp"
  [ "$connections" -eq "$closed" ] || fail "$connections connections, $closed of them closed, 10 s after the stop"
  ! pgrep -f -- "$root/fake/osdenoise-clean" >/dev/null || fail "cleanings still run on the far side 10 s after the stop"
}

blank_remote_dir() {
  echo "2/$(ssh_command "$port") 127.0.0.1" >"$root/far"
  mkdir "$root/remote work"
  run_batch 0 --sshloginfile "$root/far" --remote-dir "$root/remote work/a b" -o "$root/out blank" "${good[@]}"
  expect_results "$root/out blank" "$expected" "${names[@]}"
  expect_empty "$root/remote work/a b"
}

method() {
  local path
  mkdir "$root/spectral"
  for path in "${good[@]}"; do
    "$clean" --method spectral "$path" "$root/spectral/${path##*/}" 2>/dev/null ||
      fail "osdenoise-clean --method spectral by hand on $path"
  done
  printf '%s\n' "2/$(ssh_command "$port") 127.0.0.1" "1/:" >"$root/mixed"
  run_batch 0 --sshloginfile "$root/mixed" -j 2 --method spectral --joblog "$root/log" \
    -o "$root/out-spectral" "${good[@]}"
  expect_results "$root/out-spectral" "$root/spectral" "${names[@]}"
  [ "$(tail -n +2 "$root/log" | cut -f 2 | grep -vcx :)" -gt 0 ] || fail "no recording was cleaned on the far side"
  expect_empty "$root/far-tmp"
}

"${case//-/_}"
echo "osdenoise-batch over ssh: $case passed"
