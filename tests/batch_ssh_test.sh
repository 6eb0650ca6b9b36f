#!/usr/bin/env bash
# osdenoise-batch spread over machines for real, through an sshd that the
# test starts on 127.0.0.1 (ssh_support.sh), on the installed programs; the
# recordings are on storage both sides see (the same machine), and GNU
# parallel's own remote execution carries the chunks:
#   far-and-mixed   the recordings sent to that machine alone, and mixed with
#                   this one (":"): results byte for byte as by hand, the
#                   failure named as the user named the recording, nothing
#                   left behind in the far side's temporary folder
#   chunks          the far side runs one osdenoise-batch a chunk of the
#                   list: a dozen recordings on one machine take two
#   dead-machine    a machine that does not answer beside the live one:
#                   every recording cleaned on the live one, the dead one
#                   named once; none that answers: every recording named
#   lost-machine    a machine that answers GNU parallel's check but loses
#                   every chunk sent to it: its chunks are run again on the
#                   other one, every recording cleaned
#   stopped         a run stopped by SIGTERM while the far side works: status
#                   143, no result, and soon nothing of it runs there
#   dash-login      a machine whose login starts with a dash (an option to
#                   ssh) is refused before any work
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
  run_batch 1 --sshloginfile "$root/far" -o "$root/out-far" "${good[@]}" "$in/b c/notes.wav"
  expect_in_stderr "osdenoise-batch: 4 cleaned, 0 unchanged, 1 failed"
  grep -q "^osdenoise-batch: $in/b c/notes.wav: cannot be read as a recording" "$root/stderr" ||
    fail "the recording that cannot be cleaned is not named, as the user named it, with osdenoise-clean's reason"
  expect_results "$root/out-far" "$expected" "${names[@]}"
  expect_empty "$root/far-tmp"

  run_batch 0 --sshloginfile "$root/mixed" --alpha 2 -o "$root/out mixed" "${good[@]}"
  for path in "${good[@]}"; do by_hand "$path" "$expected/${path##*/}" alpha 2; done
  expect_results "$root/out mixed" "$expected" "${names[@]}"
  expect_empty "$root/far-tmp"
}

# A stand-in for osdenoise-batch on the far side notes each call and runs
# the installed one.
chunks() {
  local many=() i
  for i in $(seq 12); do
    cp "$in/plain.wav" "$in/take $i.wav"
    many+=("$in/take $i.wav")
  done
  printf '#!/bin/sh\necho called >>"%s"\nexec "%s" "$@"\n' "$root/calls" "$batch" >"$root/far-bin/osdenoise-batch"
  chmod +x "$root/far-bin/osdenoise-batch"
  echo "4/$(ssh_command "$port") 127.0.0.1" >"$root/four"
  run_batch 0 --sshlogin "4/$(ssh_command "$port") 127.0.0.1" -o "$root/out-four" "${many[@]}"
  [ "$(wc -l <"$root/calls")" -eq 2 ] || fail "$(wc -l <"$root/calls") calls on the far side for 12 recordings, not 2"
  [ "$(find "$root/out-four" -type f | wc -l)" -eq 12 ] || fail "not every recording was cleaned"
}

# Nothing listens on port 1 of 127.0.0.1.
dead_machine() {
  local dead="ssh -p 1 -o BatchMode=yes 127.0.0.1"
  printf '%s\n' "2/$dead" "2/$(ssh_command "$port") 127.0.0.1" >"$root/machines"
  run_batch 0 --sshloginfile "$root/machines" -o "$root/out-dead" "${good[@]}"
  expect_results "$root/out-dead" "$expected" "${names[@]}"
  [ "$(grep -c "could not connect to $dead" "$root/stderr")" -eq 1 ] ||
    fail "the machine that does not answer is not named once"
  [ "$(grep -vc "^osdenoise-batch: $in/" "$root/stderr")" -eq 2 ] ||
    fail "more on standard error than the dead machine, the recordings' own messages and the summary"
  expect_empty "$root/far-tmp"

  # None of them answers: every recording is named, and the run fails.
  echo "$dead" >"$root/none"
  run_batch 1 --sshloginfile "$root/none" -o "$root/out-none" "${good[0]}"
  expect_in_stderr "osdenoise-batch: ${good[0]}: not cleaned: no machine could take it"
}

# A stand-in for ssh that passes GNU parallel's checks of the machine on to
# ssh and fails every session that carries a chunk (whose command GNU
# parallel sends in hexadecimal), as ssh does when the connection breaks.
lost_machine() {
  cat >"$root/breaking-ssh" <<'FAKE'
#!/usr/bin/env bash
case "$*" in *osdenoise-batch* | *6f7364656e6f6973652d6261746368*) ;; *) exec ssh "$@" ;; esac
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
  expect_empty "$root/far-tmp"
}

# A stand-in for osdenoise-batch on the far side that only waits.
stopped() {
  printf '#!/bin/sh\ntouch "%s"\nexec sleep 20\n' "$root/started" >"$root/far-bin/osdenoise-batch"
  chmod +x "$root/far-bin/osdenoise-batch"
  echo "2/$(ssh_command "$port") 127.0.0.1" >"$root/far"
  "$batch" --sshloginfile "$root/far" -o "$root/out-stopped" "${good[@]}" 2>"$root/stderr" </dev/null &
  local pid=$! status=0
  for _ in $(seq 200); do
    [ -e "$root/started" ] && break
    sleep 0.05
  done
  [ -e "$root/started" ] || fail "the far side did not start"
  kill -TERM "$pid"
  wait "$pid" || status=$?
  [ "$status" -eq 143 ] || fail "stopped by SIGTERM: status $status, not 143"
  expect_in_stderr "osdenoise-batch: stopped; the results in $root/out-stopped are complete, the others were not written"
  [ -z "$(ls -A "$root/out-stopped")" ] || fail "stopped by SIGTERM, yet a result: $(ls -A "$root/out-stopped")"
  for _ in $(seq 100); do
    pgrep -f -- "sleep 20" >/dev/null || break
    sleep 0.1
  done
  ! pgrep -f -- "^sleep 20$" >/dev/null || fail "the far side still runs 10 s after the stop"
}

dash_login() {
  printf '%s\n' "-oProxyCommand=touch\ $root/owned 127.0.0.1" >"$root/dash"
  run_batch 2 --sshloginfile "$root/dash" -o "$root/out-dash" "${good[@]}"
  run_batch 2 --sshlogin "2/-oProxyCommand=touch $root/owned" -o "$root/out-dash" "${good[@]}"
  if [ -e "$root/owned" ] || [ -e "$root/out-dash" ]; then fail "a login that starts with a dash was used"; fi
}

method() {
  local path
  mkdir "$root/spectral"
  for path in "${good[@]}"; do
    "$clean" --method spectral "$path" "$root/spectral/${path##*/}" 2>/dev/null ||
      fail "osdenoise-clean --method spectral by hand on $path"
  done
  printf '%s\n' "2/$(ssh_command "$port") 127.0.0.1" "1/:" >"$root/mixed"
  run_batch 0 --sshloginfile "$root/mixed" --method spectral --joblog "$root/log" \
    -o "$root/out-spectral" "${good[@]}"
  expect_results "$root/out-spectral" "$root/spectral" "${names[@]}"
  [ "$(tail -n +2 "$root/log" | cut -f 2 | grep -vcx :)" -gt 0 ] || fail "no recording was cleaned on the far side"
  expect_empty "$root/far-tmp"
}

"${case//-/_}"
echo "osdenoise-batch over ssh: $case passed"
