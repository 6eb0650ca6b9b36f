#!/usr/bin/env bash
# End to end tests of osdenoise-batch as installed by `cmake --install`: a
# dozen recordings in several formats and two folders, with blanks, quotes
# and non-ASCII letters in their names, and one file that is not a
# recording; every result must be the bytes of a run by hand.
#
#   batch_test.sh BUILD_DIR SYNTH REENCODE VERSION
set -euo pipefail
build=$1 synth=$2 reencode=$3 version=$4
# shellcheck source=batch_support.sh
source "$(dirname "$0")/batch_support.sh"

in=$root/in
recording "$in/a/plain.wav" 1 8000 1 wav pcm16
recording "$in/a/two words.wav" 0.7 16000 2 wav pcm16
recording "$in/a/café noir.wav" 0.5 11025 1 wav pcm24
recording "$in/a/naïve – take 3.flac" 0.6 8000 1 flac pcm16
recording "$in/a/hi-res.flac" 0.5 22050 2 flac pcm24
recording "$in/a/ünïcödé.aiff" 0.5 8000 1 aiff pcm16
recording "$in/b c/telephone.au" 0.8 8000 1 au ulaw
recording "$in/b c/mac take.caf" 0.5 16000 1 caf pcm16
recording "$in/b c/floating.caf" 0.5 8000 2 caf float
recording "$in/b c/wide.w64" 0.5 12000 1 w64 pcm16
recording "$in/b c/wide float.w64" 0.5 8000 1 w64 float
recording "$in/b c/it's \$5 (Größe).aif" 0.5 8000 2 aiff pcm16
echo "not a recording" >"$in/b c/notes.wav"
mapfile -t good < <(cd "$in" && find . -type f ! -name notes.wav | sort)
names=("${good[@]##*/}")
all=("${good[@]/#./$in}" "$in/b c/notes.wav")

expected=$root/expected
mkdir "$expected"
for path in "${good[@]}"; do by_hand "$in/$path" "$expected/${path##*/}"; done
sums=$(cd "$in" && find . -type f -exec md5sum {} + | sort)

# The whole mix: the bad file is named with osdenoise's reason, an earlier
# result of its name is left alone, the others are as by hand.
mkdir "$root/out"
echo "an earlier result" >"$root/out/notes.wav"
run_batch 1 -o "$root/out" "${all[@]}"
grep -q "^osdenoise-batch: $in/b c/notes.wav: osdenoise: notes.wav: " "$root/stderr" ||
  fail "the recording that cannot be cleaned is not named with osdenoise's message"
[ "$(tail -n 1 "$root/stderr")" = "osdenoise-batch: 12 cleaned, 1 failed" ] || fail "summary line"
[ "$(cat "$root/out/notes.wav")" = "an earlier result" ] || fail "a failure touched an earlier result"
rm "$root/out/notes.wav"
expect_results "$root/out" "$expected" "${names[@]}"
[ "$(cd "$in" && find . -type f -exec md5sum {} + | sort)" = "$sums" ] || fail "a recording changed"

# One job or four at once: the same bytes. A missing file is a failure of
# its own, named; relative paths are relative to the working folder.
for jobs in 1 4; do
  (cd "$in" && run_batch 0 -j "$jobs" -o ../jobs-$jobs "${good[@]}")
  expect_results "$root/jobs-$jobs" "$expected" "${names[@]}"
done
run_batch 1 -o "$root/missing" "$in/a/plain.wav" "$in/a/gone.wav"
expect_in_stderr "osdenoise-batch: $in/a/gone.wav: no such file"
expect_in_stderr "osdenoise-batch: 1 cleaned, 1 failed"

# The five values as options; from a whole param file (without a last
# newline) with an option that wins; from a file whose section stops short,
# completed by options.
some=("$in/a/plain.wav" "$in/b c/wide float.w64" "$in/a/hi-res.flac")
for path in "${some[@]}"; do
  by_hand "$path" "$root/options-${path##*/}" window 30 confidence 0.9 snr 3 alpha 2 beta 0.05
  by_hand "$path" "$root/param-${path##*/}" window 40 confidence 0.8 snr 1.5 alpha 1.2 beta 0.05
done
printf 'take notes\n[source]\ninput = nowhere.wav\nwindow = 40\nconfidence = 0.8\nsnr = 1.5\nalpha = 2\nbeta = 0.05' \
  >"$root/whole-param"
printf '[source]\ninput = nowhere.wav\nwindow = 40\nconfidence = 0.8\n' >"$root/short-param"
run_batch 0 --window 30 --confidence 0.9 --snr 3 --alpha 2 --beta 0.05 -o "$root/options" "${some[@]}"
run_batch 0 --param "$root/whole-param" --alpha 1.2 -o "$root/whole" "${some[@]}"
run_batch 0 --param "$root/short-param" --snr 1.5 --alpha 1.2 --beta 0.05 -o "$root/short" "${some[@]}"
for path in "${some[@]}"; do
  cmp -s "$root/options/${path##*/}" "$root/options-${path##*/}" || fail "--window and others: ${path##*/}"
  cmp -s "$root/whole/${path##*/}" "$root/param-${path##*/}" || fail "--param, whole: ${path##*/}"
  cmp -s "$root/short/${path##*/}" "$root/param-${path##*/}" || fail "--param, short: ${path##*/}"
done

# Refused before any work, with status 2 and no output folder made.
cp "$in/a/plain.wav" "$in/b c/plain.wav"
refusals=(
  "-o $root/r"
  "$in/a/plain.wav"
  "-o $root/r --window 20ms $in/a/plain.wav"
  "-o $root/r --snr two $in/a/plain.wav"
  "-o $root/r -j 0 $in/a/plain.wav"
  "-o $root/r --unknown $in/a/plain.wav"
  "-o $root/r --param $root/short-param $in/a/plain.wav"
  "-o $root/r --remote-dir /tmp $in/a/plain.wav"
)
for arguments in "${refusals[@]}"; do
  read -ra words <<<"$arguments"
  run_batch 2 "${words[@]}"
  [ ! -e "$root/r" ] || fail "osdenoise-batch $arguments made the output folder"
done
run_batch 2 -o "$root/r" "$in/a/plain.wav" "$in/b c/wide.w64" "$in/b c/plain.wav"
expect_in_stderr "osdenoise-batch: $in/a/plain.wav and $in/b c/plain.wav would both be written to $root/r/plain.wav; rename one of them or clean them in separate runs"
rm "$in/b c/plain.wav"
run_batch 2 -o "$in/a" "$in/b c/wide.w64" "$in/a/plain.wav"
expect_in_stderr "osdenoise-batch: the result of $in/a/plain.wav would replace the recording $in/a/plain.wav; choose another output folder"
[ "$(cd "$in" && find . -type f -exec md5sum {} + | sort)" = "$sums" ] || fail "a refusal changed a recording"

[ "$("$batch" --version)" = "osdenoise-batch $version" ] || fail "--version: $("$batch" --version)"
"$batch" --help | grep -q -- "--sshloginfile FILE" || fail "--help"
groff -ww -man -Tutf8 "$prefix/share/man/man1/osdenoise-batch.1" 2>&1 >/dev/null | grep . &&
  fail "the manual page renders with warnings"

# The osdenoise beside the runner comes first, and each of the jobs running
# at once has a share of its own of the CPUs the runner may use, read from
# its affinity. The shares: two jobs, more jobs than CPUs, and the default
# of a job per CPU.
IFS=, read -ra mask <<<"$runner_cpus"
mkdir "$root/beside" "$root/takes"
cp "$batch" "$root/beside/"
cpu_recorder "$root/beside"
for option in "-j 2" "-j $((${#mask[@]} + 1))" ""; do
  jobs=${option#-j }
  jobs=${jobs:-${#mask[@]}}
  rm -rf "$root/beside/log"/* "$root/beside/late" "$root/fake"
  echo "$jobs" >"$root/beside/together"
  takes=()
  for ((take = 1; take <= jobs; take++)); do
    takes+=("$root/takes/take$take.wav")
    cp "$in/a/plain.wav" "${takes[-1]}"
  done
  # shellcheck disable=SC2086 # the option is two words, or none
  PATH=/usr/bin:/bin taskset -c "$runner_cpus" "$root/beside/osdenoise-batch" $option -o "$root/fake" \
    "${takes[@]}" 2>"$root/stderr" </dev/null || fail "${option:-the default jobs} with the CPU recorder"
  expect_shares "$root/beside" : "$runner_cpus" "$jobs"
done
[ "$(cat "$root/fake/take1.wav")" = cleaned ] || fail "the osdenoise beside the runner was not used"

# Stopped by SIGTERM halfway: status 143 (or 0 if it was done by then), and
# whatever is in the output folder is a whole result.
recording "$root/long/take1.wav" 30 48000 1 wav pcm16
for take in 2 3 4 5 6; do cp "$root/long/take1.wav" "$root/long/take$take.wav"; done
by_hand "$root/long/take1.wav" "$root/long-expected.wav"
"$batch" -j 1 -o "$root/stopped" "$root/long"/*.wav 2>"$root/stderr" &
sleep 0.4
kill -TERM $!
status=0
wait $! || status=$?
[ "$status" -eq 143 ] || [ "$status" -eq 0 ] || fail "stopped by SIGTERM: status $status"
for result in "$root/stopped"/* "$root/stopped"/.[!.]*; do
  [ -e "$result" ] || continue
  cmp -s "$result" "$root/long-expected.wav" || fail "stopped by SIGTERM: $result is not a whole result"
done

# Stopped while its chunks run through the path for other machines (":"
# being this one): only whole results, and nothing of the run left.
printf ':\n' >"$root/here"
"$batch" --sshloginfile "$root/here" -j 2 -o "$root/stopped-here" "$root/long"/*.wav 2>"$root/stderr" &
for _ in $(seq 100); do
  compgen -G "$root/stopped-here/.osdenoise-batch.*" >/dev/null && break
  sleep 0.05
done
sleep 0.2
kill -TERM $!
status=0
wait $! || status=$?
[ "$status" -eq 143 ] || [ "$status" -eq 0 ] || fail "stopped by SIGTERM over ':': status $status"
for result in "$root/stopped-here"/* "$root/stopped-here"/.[!.]*; do
  [ -e "$result" ] || continue
  cmp -s "$result" "$root/long-expected.wav" || fail "stopped by SIGTERM over ':': $result is not a whole result"
done

echo "osdenoise-batch: all end-to-end checks passed"
