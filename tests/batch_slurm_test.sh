#!/usr/bin/env bash
# The installed sbatch example for real: the test starts a one-node Slurm of
# its own, submits the example as a 15-task array over 100 short recordings
# (one CPU a task), polls the queue until the array has left it, and checks
# that every task completed and that the results are, byte for byte, those
# of one local run of osdenoise-batch over the same list; then that a task
# submitted again skips its share, which is done. Ends with 77
# (skipped) where the Slurm daemons cannot start.
#
#   batch_slurm_test.sh BUILD_DIR SYNTH REENCODE
set -euo pipefail
build=$1 synth=$2 reencode=$3
# shellcheck source=batch_support.sh
source "$(dirname "$0")/batch_support.sh"
# shellcheck source=slurm_support.sh
source "$(dirname "$0")/slurm_support.sh"

trap 'stop_slurm; rm -rf "$root"' EXIT
start_slurm "$root/slurm" || {
  echo "SKIPPED: no Slurm could be started here: $slurm_failure" >&2
  exit 77
}

# Recordings of a few lengths, some with blanks in their names, listed one a
# line as the example takes them.
for i in $(seq 100); do
  path="$root/archive/day $((i % 3))/take$i.wav"
  [ $((i % 4)) -eq 0 ] && path="$root/archive/day $((i % 3))/take $i.wav"
  recording "$path" "0.$((i % 7 + 2))" 8000 1 wav pcm16
  echo "$path"
done >"$root/list"
mapfile -t names < <(sed 's|.*/||' "$root/list")

run_batch 0 --snr 5 --files-from "$root/list" -o "$root/local"

example=$prefix/share/doc/osdenoise/examples/osdenoise-array.sbatch
mkdir "$root/logs"
# The tasks run with the environment of the submission, which puts the
# installed programs on PATH.
id=$(PATH=$prefix/bin:$PATH sbatch --parsable --array=0-14 --cpus-per-task=1 --chdir "$root" \
  --output="$root/logs/%a.log" "$example" "$root/list" "$root/cluster" --snr 5) ||
  fail "sbatch refused the example"
id=${id%%;*}
wait_for_job "$id" 600 || fail "the array job $id did not end within 10 minutes: $(squeue -h -j "$id")"

states=$(job_states "$id" | sort -n)
[ "$(echo "$states" | awk '$2 == "COMPLETED" && $3 == "0:0"' | wc -l)" -eq 15 ] || {
  cat "$root"/logs/*.log >&2
  fail "not every task of the array completed: $(echo "$states" | tr '\n' ' ')"
}
expect_results "$root/cluster" "$root/local" "${names[@]}"

# Each task cleaned its share, 6 or 7 of the 100, and said so in its log.
for task in $(seq 0 14); do
  grep -qE "^osdenoise-batch: [67] cleaned" "$root/logs/$task.log" ||
    fail "task $task: $(tail -n 1 "$root/logs/$task.log")"
done

# One task submitted again on its own, as after a failure, with the count of
# the array: it finds its share done and leaves it as it is.
before=$(cd "$root/cluster" && find . -type f -printf '%p %T@\n' | sort)
id=$(PATH=$prefix/bin:$PATH OSDENOISE_SHARDS=15 sbatch --parsable --array=3 --cpus-per-task=1 --chdir "$root" \
  --output="$root/logs/again-%a.log" "$example" "$root/list" "$root/cluster" --snr 5) ||
  fail "sbatch refused the example a second time"
id=${id%%;*}
wait_for_job "$id" 600 || fail "task 3 again did not end within 10 minutes"
grep -qE "^osdenoise-batch: 0 cleaned, 0 unchanged, 0 failed, [67] skipped$" "$root/logs/again-3.log" ||
  fail "task 3 again: $(tail -n 1 "$root/logs/again-3.log")"
[ "$(cd "$root/cluster" && find . -type f -printf '%p %T@\n' | sort)" = "$before" ] ||
  fail "task 3 again changed the results"

echo "osdenoise-batch: the Slurm array passed"
