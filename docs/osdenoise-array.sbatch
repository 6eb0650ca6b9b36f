#!/bin/bash
# Cleans an archive with a Slurm array job: every task of the array runs
# osdenoise-batch on every N-th recording of the list (N the array's task
# count, --shard slurm), on the CPUs Slurm gives the task, and skips the
# recordings whose result is already there (-n). So the tasks share nothing
# but the list and the output folder, a task that failed can be submitted
# again on its own (sbatch --array=7 ...), and so can the whole array, to
# finish what an interrupted one left.
#
#   sbatch [--array=0-14] [--cpus-per-task=4] osdenoise-array.sbatch LIST OUTDIR [OPTION...]
#   sbatch --array=7 --export=ALL,OSDENOISE_SHARDS=15 osdenoise-array.sbatch LIST OUTDIR [OPTION...]
#
# (the second: task 7 of a 15-task array again, on its own; the tasks are
# numbered from 0).
#
# LIST names the recordings, one a line (find /archive -name '*.flac' >LIST),
# and OUTDIR is where the results go; both on a file system that every node
# sees. The OPTIONs go to osdenoise-batch as they are (--snr 6, -R,
# --method spectral, ...).
# Each task's messages and its summary line go to its log file.
#
#SBATCH --job-name=osdenoise
#SBATCH --array=0-14
#SBATCH --cpus-per-task=4
#SBATCH --output=osdenoise-%A_%a.log
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: sbatch osdenoise-array.sbatch LIST OUTDIR [OPTION...]" >&2
  exit 2
fi
list=$1 outdir=$2
shift 2
# A task submitted again on its own is an array of one task: then
# OSDENOISE_SHARDS gives the task count of the first submission.
exec osdenoise-batch --shard "slurm${OSDENOISE_SHARDS:+/$OSDENOISE_SHARDS}" -n --files-from "$list" -o "$outdir" "$@"
