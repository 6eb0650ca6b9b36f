# Shared by the batch runner's tests (sourced): installs the build into a
# temporary prefix, writes test recordings and cleans them by hand for
# comparison.
#
# Expects: build, synth and reencode set to the build folder and the two
# helper programs. Sets: root (the test's folder, removed at exit), prefix,
# batch (the installed runner), tool (the installed osdenoise), clean (the
# installed osdenoise-clean).

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=$root/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
batch=$prefix/bin/osdenoise-batch
tool=$prefix/bin/osdenoise
clean=$prefix/bin/osdenoise-clean
# GNU parallel's cache, which the runner keeps in the user's cache folder.
export XDG_CACHE_HOME=$root/cache

fail() {
  echo "FAILED: $*" >&2
  [ -f "$root/stderr" ] && { echo "its standard error:" >&2; cat "$root/stderr" >&2; }
  exit 1
}

# recording PATH SECONDS RATE CHANNELS CONTAINER ENCODING: a synthesised
# recording in that format.
recording() {
  mkdir -p "$(dirname "$1")"
  "$synth" "$root/synth.wav" "$2" "$3" "$4" pcm16
  "$reencode" "$root/synth.wav" "$1" "$5" "$6"
}

# by_hand RECORDING RESULT [FIELD VALUE]...: cleans RECORDING as a user would
# by hand (a copy under a plain name, a param, osdenoise) with the runner's
# default values, changed by the FIELD VALUE pairs; the result goes to RESULT.
by_hand() {
  local recording=$1 result=$2 folder extension
  shift 2
  declare -A values=([window]=20 [confidence]=0.95 [snr]=5 [alpha]=1.5 [beta]=0.1)
  while [ $# -gt 0 ]; do values[$1]=$2; shift 2; done
  folder=$(mktemp -d "$root/by-hand.XXXXXX")
  extension=${recording##*.}
  cp "$recording" "$folder/in.$extension"
  printf '[source]\ninput = in.%s\nwindow = %s\nconfidence = %s\nsnr = %s\nalpha = %s\nbeta = %s\n' \
    "$extension" "${values[window]}" "${values[confidence]}" "${values[snr]}" "${values[alpha]}" \
    "${values[beta]}" >"$folder/param"
  (cd "$folder" && "$tool" >/dev/null) || fail "osdenoise by hand on $recording"
  mv "$folder/output.wav" "$result"
  rm -rf "$folder"
}

# run_batch STATUS ARGUMENT...: runs the installed runner, its standard error
# kept in $root/stderr, and checks its exit status.
run_batch() {
  local expected=$1 status=0
  shift
  "$batch" "$@" 2>"$root/stderr" >"$root/stdout" </dev/null || status=$?
  [ "$status" -eq "$expected" ] || fail "osdenoise-batch $* ended with $status, not $expected"
  [ ! -s "$root/stdout" ] || fail "osdenoise-batch $* wrote to standard output"
}

# expect_in_stderr TEXT: a line of the last run's standard error is TEXT.
expect_in_stderr() {
  grep -qxF -- "$1" "$root/stderr" || fail "no line '$1' on standard error"
}

# expect_results OUTDIR REFERENCE NAME...: OUTDIR holds exactly the NAMEs,
# each byte for byte the file of that name in REFERENCE.
expect_results() {
  local outdir=$1 reference=$2 name
  shift 2
  [ "$(cd "$outdir" && ls -A | sort)" = "$(printf '%s\n' "$@" | sort)" ] ||
    fail "$outdir holds $(cd "$outdir" && ls -A | tr '\n' '|'), not $*"
  for name in "$@"; do
    cmp -s "$outdir/$name" "$reference/$name" || fail "$outdir/$name differs from a run by hand"
  done
}

# cpu_numbers LIST: a CPU list as taskset or the kernel writes it (0-2,7)
# as the CPUs one by one (0,1,2,7).
cpu_numbers() {
  local range ranges cpu numbers=()
  IFS=, read -ra ranges <<<"$1"
  for range in "${ranges[@]}"; do
    for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do numbers+=("$cpu"); done
  done
  (IFS=,; echo "${numbers[*]}")
}

# The CPUs this test may run on (a,b,c), and those it gives the runner, to
# show that the runner reads its own: all but the first where there are
# three or more.
test_cpus=$(cpu_numbers "$(sed -n 's/^Cpus_allowed_list:\s*//p' /proc/self/status)")
runner_cpus=$test_cpus
[[ $test_cpus == *,*,* ]] && runner_cpus=${test_cpus#*,}

# cpu_recorder FOLDER: writes FOLDER/osdenoise-clean, which stands in for
# osdenoise-clean: it notes the threads it was given, the CPUs it may use and
# the machine it runs for in a file of its own in FOLDER/log, waits until as
# many have done so as FOLDER/together says, so that they all run at once,
# and writes its OUTPUT and, as its report, one frame that found a level;
# after 20 s it gives up, and so do all that come later. For the runner's check of the values (a recording that does not
# exist) it ends as osdenoise-clean does, with 1.
cpu_recorder() {
  mkdir -p "$1/log"
  cat >"$1/osdenoise-clean" <<FAKE
#!/usr/bin/env bash
threads=all
arguments=("\$@")
for ((i = 0; i < \$#; i++)); do
  [ "\${arguments[i]}" = --threads ] && threads=\${arguments[i + 1]}
done
output=\${arguments[-1]}
[ -e "\${arguments[-2]}" ] || exit 1
echo "\$threads \$(sed -n 's/^Cpus_allowed_list:\\s*//p' /proc/self/status) \${OSDENOISE_TEST_MACHINE:-:}" >"$1/log/\$\$"
for _ in \$(seq 400); do
  if [ "\$(ls "$1/log" | wc -l)" -ge "\$(cat "$1/together")" ]; then
    echo cleaned >"\$output"
    echo '{"analysis_frames": 1, "channels": [{"channel": 1, "frames_with_level": 1}]}'
    exit 0
  fi
  [ -e "$1/late" ] && break
  sleep 0.05
done
touch "$1/late"
echo "osdenoise-clean: the other jobs did not start within 20 s" >&2
exit 1
FAKE
  chmod +x "$1/osdenoise-clean"
}

# expect_threads FOLDER MACHINE CPULIST JOBS: the cpu_recorder runs on
# MACHINE (":" for this one) were JOBS at once, each given max(1, CPUs/JOBS)
# threads of the CPUs in CPULIST (a,b,c), and each could run on all of those
# CPUs and no other.
expect_threads() {
  local folder=$1 machine=$2 cpus jobs=$4 threads got wanted=()
  IFS=, read -ra cpus <<<"$3"
  threads=$((${#cpus[@]} / jobs > 1 ? ${#cpus[@]} / jobs : 1))
  for ((slot = 0; slot < jobs; slot++)); do wanted+=("$threads $3"); done
  got=$(cat "$folder"/log/* | while read -r given list login; do
    if [ "$login" = "$machine" ]; then echo "$given $(cpu_numbers "$list")"; fi
  done | sort)
  [ "$got" = "$(printf '%s\n' "${wanted[@]}")" ] ||
    fail "the jobs on $machine ran with $(echo "$got" | tr '\n' '|'), not JOBS x '${wanted[0]}'"
}
