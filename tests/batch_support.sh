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

# run_batch_keeping_stdout STATUS ARGUMENT...: as run_batch, for a run whose
# standard output ($root/stdout) carries what it documents.
run_batch_keeping_stdout() {
  local expected=$1 status=0
  shift
  "$batch" "$@" 2>"$root/stderr" >"$root/stdout" </dev/null || status=$?
  [ "$status" -eq "$expected" ] || fail "osdenoise-batch $* ended with $status, not $expected"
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
