#!/usr/bin/env bash
# osdenoise-batch --shard, on the installed runner:
#   split     with K/N for N = 1, 2 and 3, the N runs together clean every
#             recording of the list exactly once, run K taking the K-th,
#             (K+N)-th, ... of the list as given, each result the bytes of
#             a run over the whole list
#   refusals  values that name no shard, and --shard slurm outside an array
#             task or in an array whose ids cannot be counted off, are
#             refused before anything is done; a task's place in an array
#             with steps, and --shard slurm/N for a task on its own
#
#   batch_shard_test.sh split|refusals BUILD_DIR SYNTH REENCODE
set -euo pipefail
case=$1 build=$2 synth=$3 reencode=$4
# shellcheck source=batch_support.sh
source "$(dirname "$0")/batch_support.sh"

# Seven recordings of different lengths, so that no result can stand in for
# another's; listed out of the order of their names.
list=()
for i in 4 1 7 3 6 2 5; do
  recording "$root/in/take $i.wav" "0.$((i + 2))" 8000 1 wav pcm16
  list+=("$root/in/take $i.wav")
done

split() {
  local n k i got expected
  run_batch 0 --snr 5 -o "$root/whole" "${list[@]}"
  for n in 1 2 3; do
    for ((k = 1; k <= n; k++)); do
      run_batch 0 --snr 5 --shard "$k/$n" -o "$root/$n/$k" "${list[@]}"
      expected=()
      for ((i = k - 1; i < ${#list[@]}; i += n)); do expected+=("${list[$i]##*/}"); done
      expect_results "$root/$n/$k" "$root/whole" "${expected[@]}"
      got=$(tail -n 1 "$root/stderr")
      [ "$got" = "osdenoise-batch: ${#expected[@]} cleaned, 0 unchanged, 0 failed" ] ||
        fail "--shard $k/$n counts '$got'"
    done
    # Together: every recording once.
    got=$(find "$root/$n" -type f -printf '%f\n' | sort | uniq -c | awk '{print $1}' | sort -u)
    [ "$(find "$root/$n" -type f | wc -l)" -eq ${#list[@]} ] ||
      fail "the $n shards hold $(find "$root/$n" -type f | wc -l) results, not ${#list[@]}"
    [ "$got" = 1 ] || fail "a recording is cleaned by more than one of the $n shards"
  done
  # More shards than recordings: the ones past the end have nothing to do.
  run_batch 0 --shard 9/9 -o "$root/past" "${list[@]}"
  expect_in_stderr "osdenoise-batch: 0 cleaned, 0 unchanged, 0 failed"
}

refusals() {
  local value
  for value in 0/3 4/3 1/0 3 1/3/5 a/b -1/2 ' 1/2' 1/9999999999 slurm/0 slurm/ slurm/x; do
    run_batch 2 --shard "$value" -o "$root/refused" "${list[0]}"
    expect_in_stderr "osdenoise-batch: --shard $value: give K/N with 1 <= K <= N, such as --shard 1/4, or --shard slurm or slurm/N"
  done
  (unset "${!SLURM_@}" && run_batch 2 --shard slurm -o "$root/refused" "${list[0]}")
  grep -q "^osdenoise-batch: --shard slurm: not a task of a Slurm array job" "$root/stderr" ||
    fail "--shard slurm outside an array task"
  # sbatch --array=1,3,8: the ids are no run with a step.
  SLURM_ARRAY_TASK_ID=3 SLURM_ARRAY_TASK_COUNT=3 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX=8 \
    SLURM_ARRAY_TASK_STEP=1 run_batch 2 --shard slurm -o "$root/refused" "${list[0]}"
  grep -q "^osdenoise-batch: --shard slurm: the array's task ids (1 to 8, 3 tasks) are not evenly spaced" \
    "$root/stderr" || fail "--shard slurm in an array of ids 1,3,8"
  [ ! -e "$root/refused" ] || fail "a refused run created its output folder"
  # A task of id 7 submitted on its own, of 7 shards: its id is beyond them.
  SLURM_ARRAY_TASK_ID=7 SLURM_ARRAY_TASK_COUNT=1 SLURM_ARRAY_TASK_MIN=7 SLURM_ARRAY_TASK_MAX=7 \
    run_batch 2 --shard slurm/7 -o "$root/refused" "${list[0]}"
  expect_in_stderr "osdenoise-batch: --shard slurm/7: the task id 7 is not below 7; number the tasks from 0 (--array=0-6)"
  # The task of id 3 of 4 shards, submitted on its own: the fourth shard.
  SLURM_ARRAY_TASK_ID=3 SLURM_ARRAY_TASK_COUNT=1 SLURM_ARRAY_TASK_MIN=3 SLURM_ARRAY_TASK_MAX=3 \
    run_batch 0 --snr 5 --shard slurm/4 -o "$root/again" "${list[@]}"
  expect_results "$root/again" "$root/again" "${list[3]##*/}"
  # sbatch --array=0-8:4: the task with id 4 is the second of three.
  SLURM_ARRAY_TASK_ID=4 SLURM_ARRAY_TASK_COUNT=3 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=8 \
    SLURM_ARRAY_TASK_STEP=4 run_batch 0 --snr 5 --shard slurm -o "$root/stepped" "${list[@]}"
  # Only the names matter here.
  expect_results "$root/stepped" "$root/stepped" "${list[1]##*/}" "${list[4]##*/}"
}

"$case"
echo "osdenoise-batch --shard: $case passed"
