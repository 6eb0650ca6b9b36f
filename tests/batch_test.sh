#!/usr/bin/env bash
# End to end tests of osdenoise-batch as installed by `cmake --install`, one
# behaviour a case, each on recordings it writes itself in a folder of its
# own; results are compared with runs by hand, byte for byte.
#
#   batch_test.sh BUILD_DIR SYNTH REENCODE VERSION CASE
set -euo pipefail
build=$1 synth=$2 reencode=$3 version=$4 case=$5
# shellcheck source=batch_support.sh
source "$(dirname "$0")/batch_support.sh"

in=$root/in
expected=$root/expected
mkdir -p "$in" "$expected"

# three_takes: $in/take1.wav .. take3.wav, short and small, and their
# results by hand in $expected.
three_takes() {
  recording "$in/take1.wav" 0.5 8000 1 wav pcm16
  recording "$in/take2.wav" 0.4 11025 2 wav pcm16
  recording "$in/take3.flac" 0.3 8000 1 flac pcm16
  takes=("$in/take1.wav" "$in/take2.wav" "$in/take3.flac")
  local path
  for path in "${takes[@]}"; do by_hand "$path" "$expected/${path##*/}"; done
}

# The whole mix: a dozen recordings in several formats and two folders, with
# blanks, quotes and non-ASCII letters in their names, and one file that is
# not a recording, named with osdenoise-clean's reason; an earlier result of
# its name is left alone; one job or four, the bytes of runs by hand.
case_formats() {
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
  local good names all path sums jobs
  mapfile -t good < <(cd "$in" && find . -type f ! -name notes.wav | sort)
  names=("${good[@]##*/}")
  all=("${good[@]/#./$in}" "$in/b c/notes.wav")
  for path in "${good[@]}"; do by_hand "$in/$path" "$expected/${path##*/}"; done
  sums=$(cd "$in" && find . -type f -exec md5sum {} + | sort)

  mkdir "$root/out"
  echo "an earlier result" >"$root/out/notes.wav"
  run_batch 1 -o "$root/out" "${all[@]}"
  grep -q "^osdenoise-batch: $in/b c/notes.wav: cannot be read as a recording" "$root/stderr" ||
    fail "the recording that cannot be cleaned is not named with osdenoise-clean's reason"
  [ "$(tail -n 1 "$root/stderr")" = "osdenoise-batch: 12 cleaned, 0 unchanged, 1 failed" ] || fail "summary line"
  [ "$(cat "$root/out/notes.wav")" = "an earlier result" ] || fail "a failure touched an earlier result"
  rm "$root/out/notes.wav"
  expect_results "$root/out" "$expected" "${names[@]}"
  [ "$(cd "$in" && find . -type f -exec md5sum {} + | sort)" = "$sums" ] || fail "a recording changed"

  # Relative paths are relative to the working folder.
  for jobs in 1 4; do
    (cd "$in" && run_batch 0 -j "$jobs" -o ../jobs-$jobs "${good[@]}")
    expect_results "$root/jobs-$jobs" "$expected" "${names[@]}"
  done
}

# The five values as options; from a whole param file (without a last
# newline) with an option that wins; from a file whose section stops short,
# completed by options.
case_values() {
  local some=() path
  recording "$in/plain.wav" 1 8000 1 wav pcm16
  recording "$in/wide float.w64" 0.5 8000 1 w64 float
  recording "$in/hi-res.flac" 0.5 22050 2 flac pcm24
  some=("$in/plain.wav" "$in/wide float.w64" "$in/hi-res.flac")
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
}

# Without options: 20, 0.95, 5, 1.5, 0.1, as osdenoise-clean without options;
# the results' times their own unless -p gives them the recordings'.
case_defaults() {
  three_takes
  touch -d '2001-02-03 04:05:06' "${takes[@]}"
  run_batch 0 -p -o "$root/kept" "${takes[@]}"
  local take
  for take in "${takes[@]}"; do
    [ "$(stat -c %Y "$root/kept/${take##*/}")" = "$(stat -c %Y "$take")" ] || fail "-p: the time of ${take##*/}"
  done
  run_batch 0 -o "$root/out" "${takes[@]}"
  [ "$(stat -c %Y "$root/out/take1.wav")" != "$(stat -c %Y "${takes[0]}")" ] || fail "without -p, the recording's time"
  expect_results "$root/out" "$expected" take1.wav take2.wav take3.flac
  "$clean" "$in/take2.wav" "$root/clean.wav" 2>/dev/null
  cmp -s "$root/clean.wav" "$root/out/take2.wav" || fail "the default differs from osdenoise-clean's"
  expect_in_stderr "osdenoise-batch: 3 cleaned, 0 unchanged, 0 failed"
}

# --method spectral: every job runs osdenoise-clean's spectral method, the
# bytes of that command by hand, one job at a time or several, with a value
# that method reads in its own way; --method time is the default.
case_method() {
  recording "$in/plain.wav" 1 8000 1 wav pcm16
  recording "$in/two words.flac" 0.7 16000 2 flac pcm24
  recording "$in/floating.caf" 0.5 11025 1 caf float
  local some=("$in/plain.wav" "$in/two words.flac" "$in/floating.caf") names=() path jobs
  names=("${some[@]##*/}")
  mkdir "$root/spectral" "$root/spectral-snr"
  for path in "${some[@]}"; do
    "$clean" --method spectral "$path" "$root/spectral/${path##*/}" 2>/dev/null ||
      fail "osdenoise-clean --method spectral by hand on $path"
    "$clean" --method spectral --snr 2 "$path" "$root/spectral-snr/${path##*/}" 2>/dev/null ||
      fail "osdenoise-clean --method spectral --snr 2 by hand on $path"
    by_hand "$path" "$expected/${path##*/}"
  done
  cmp -s "$root/spectral/plain.wav" "$expected/plain.wav" && fail "the spectral method gave the time method's bytes"
  for jobs in 1 2; do
    run_batch 0 -j "$jobs" --method spectral -o "$root/out-$jobs" "${some[@]}"
    expect_results "$root/out-$jobs" "$root/spectral" "${names[@]}"
    expect_in_stderr "osdenoise-batch: 3 cleaned, 0 unchanged, 0 failed"
  done
  run_batch 0 --snr 2 --method spectral -o "$root/out-snr" "${some[@]}"
  expect_results "$root/out-snr" "$root/spectral-snr" "${names[@]}"
  run_batch 0 --method time -o "$root/out-time" "${some[@]}"
  expect_results "$root/out-time" "$expected" "${names[@]}"
}

# Cleaned, unchanged (a short take in which no frame finds a level at a
# small --snr, while a second of steady noise does: written all the same, and
# named with the advice; and a blip shorter than one analysis frame, in which
# no frame can look for a level) and failed. The spectral method cleans the
# blip.
case_counts() {
  recording "$in/take.wav" 0.5 8000 1 wav pcm16
  "$synth" "$in/hiss.wav" 1 8000 1 pcm16 0.03 noise
  recording "$in/blip.wav" 0.01 8000 1 wav pcm16
  echo "not a recording" >"$in/notes.wav"
  run_batch 1 --snr 2 -o "$root/out" "$in/take.wav" "$in/hiss.wav" "$in/blip.wav" "$in/notes.wav"
  [ "$(tail -n 1 "$root/stderr")" = "osdenoise-batch: 1 cleaned, 2 unchanged, 1 failed" ] ||
    fail "summary line: $(tail -n 1 "$root/stderr")"
  expect_in_stderr "osdenoise-batch: $in/take.wav: no frame showed a measurable noise level at --snr 2, so nothing was taken away; a larger --snr finds levels in more frames"
  expect_in_stderr "osdenoise-batch: $in/blip.wav: holds 80 frames, fewer than one analysis frame of 160 samples, so $root/out/blip.wav is silent; use a longer recording or a shorter --window"
  [ -s "$root/out/take.wav" ] || fail "the unchanged recording's result was not written"
  run_batch 0 --method spectral -o "$root/spectral" "$in/blip.wav"
  expect_in_stderr "osdenoise-batch: 1 cleaned, 0 unchanged, 0 failed"
  # None failed: status 0, the unchanged one counted all the same.
  run_batch 0 --snr 2 -o "$root/out2" "$in/take.wav" "$in/hiss.wav"
  expect_in_stderr "osdenoise-batch: 1 cleaned, 1 unchanged, 0 failed"
}

# Refused before any work, with status 2, the option or the recordings named,
# and no output folder made.
case_refusals() {
  recording "$in/a/plain.wav" 0.5 8000 1 wav pcm16
  recording "$in/b c/wide.w64" 0.5 12000 1 w64 pcm16
  printf '[source]\ninput = nowhere.wav\nwindow = 40\nconfidence = 0.8\n' >"$root/short-param"
  local refusals=(
    "-o|$root/r"
    "$in/a/plain.wav"
    "-o|$root/r|--window|20ms|$in/a/plain.wav"
    "-o|$root/r|--snr|two|$in/a/plain.wav"
    "-o|$root/r|--confidence|1|$in/a/plain.wav"
    "-o|$root/r|--method|fast|$in/a/plain.wav"
    "-o|$root/r|--method|spectral|--confidence|0.3|$in/a/plain.wav"
    "-o|$root/r|-j|0|$in/a/plain.wav"
    "-o|$root/r|--unknown|$in/a/plain.wav"
    "-o|$root/r|--param|$root/short-param|$in/a/plain.wav"
    "-o|$root/r|--remote-dir|/tmp|$in/a/plain.wav"
    "-o|$root/r|-0|$in/a/plain.wav"
    "-o|$root/r|-R|$in/../in/a/plain.wav"
  )
  local arguments words
  for arguments in "${refusals[@]}"; do
    IFS='|' read -ra words <<<"$arguments"
    run_batch 2 "${words[@]}"
    [ ! -e "$root/r" ] || fail "osdenoise-batch ${words[*]} made the output folder"
  done
  run_batch 2 -o "$root/r" --confidence 1 "$in/a/plain.wav"
  expect_in_stderr "osdenoise-batch: --confidence 1: must be below 1; the confidence of the bound on the start rank, such as 0.95"
  run_batch 2 -o "$root/r" --method fast "$in/a/plain.wav"
  expect_in_stderr "osdenoise-batch: --method fast: the method is time or spectral"
  run_batch 2 -o "$root/r" --method spectral --confidence 0.3 "$in/a/plain.wav"
  expect_in_stderr "osdenoise-batch: --confidence 0.3: must be 0.5 or more for --method spectral, such as 0.95"
  run_batch 2 -o "$root/r" --window 0 "$in/a/plain.wav"
  expect_in_stderr "osdenoise-batch: --window 0: gives frames of fewer than 2 samples at every sample rate; give 1 ms or more, such as --window 20"
  cp "$in/a/plain.wav" "$in/b c/plain.wav"
  run_batch 2 -o "$root/r" "$in/a/plain.wav" "$in/b c/wide.w64" "$in/b c/plain.wav"
  expect_in_stderr "osdenoise-batch: $in/a/plain.wav and $in/b c/plain.wav would both be written to $root/r/plain.wav; keep their folders with -R, rename one of them or clean them in separate runs"
  rm "$in/b c/plain.wav"
  run_batch 2 -o "$in/a" "$in/b c/wide.w64" "$in/a/plain.wav"
  expect_in_stderr "osdenoise-batch: the result of $in/a/plain.wav would replace the recording $in/a/plain.wav; choose another output folder"
  [ ! -e "$root/r" ] || fail "a refusal made the output folder"
}

# A folder is walked depth first and its tree kept below OUTDIR as rsync -r
# keeps it (the folder itself, or with a closing slash what it holds); in it
# only sound files by their extension are taken, and files that are not
# sound files are counted apart, never as failures; --include and --exclude
# choose by name or by path below the folder; links in it are followed only
# with -L; under -R the path as given, from its /./ on.
case_folder() {
  recording "$in/corpus/a.wav" 0.5 8000 1 wav pcm16
  recording "$in/corpus/sub/b.flac" 0.4 8000 1 flac pcm16
  recording "$in/corpus/sub/deeper/c.wav" 0.3 11025 1 wav pcm16
  echo "notes" >"$in/corpus/notes.txt"
  echo "not a recording" >"$in/corpus/sub/broken.wav"
  mkdir -p "$expected/sub/deeper" "$in/empty" "$in/linked"
  local path
  for path in a.wav sub/b.flac sub/deeper/c.wav; do by_hand "$in/corpus/$path" "$expected/$path"; done
  run_batch 0 --report "$root/walk.csv" -o "$root/out" "$in/corpus" "$in/empty/"
  expect_in_stderr "osdenoise-batch: 2 not sound files skipped"
  expect_in_stderr "osdenoise-batch: 3 cleaned, 0 unchanged, 0 failed"
  [ "$(cd "$root/out" && find . -type f | sort | tr '\n' ' ')" = \
    "./corpus/a.wav ./corpus/sub/b.flac ./corpus/sub/deeper/c.wav " ] ||
    fail "the tree below OUTDIR: $(cd "$root/out" && find . | tr '\n' ' ')"
  for path in a.wav sub/b.flac sub/deeper/c.wav; do
    cmp -s "$root/out/corpus/$path" "$expected/$path" || fail "$path differs from a run by hand"
  done
  [ "$(grep -c ',not sound,' "$root/walk.csv")" -eq 2 ] || fail "the not sound files' rows: $(cat "$root/walk.csv")"

  local walks=(
    "a.wav sub/b.flac sub/deeper/c.wav||$in/corpus/"
    "a.wav|--include|*.wav|--exclude|sub/deeper/*|$in/corpus/"
    "||$in/linked/"
    "a.wav|-L|$in/linked/"
    "corpus/sub/b.flac corpus/sub/deeper/c.wav|-R|$in/./corpus/sub"
  )
  ln -s "$in/corpus/a.wav" "$in/linked/a.wav"
  local walk words wanted i=0
  for walk in "${walks[@]}"; do
    i=$((i + 1))
    wanted=${walk%%|*}
    IFS='|' read -ra words <<<"${walk#*|}"
    [ -n "${words[0]}" ] || words=("${words[@]:1}")
    run_batch 0 -o "$root/walk$i" "${words[@]}"
    [ "$(cd "$root/walk$i" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')" = "${wanted:+$wanted }" ] ||
      fail "${words[*]}: $(cd "$root/walk$i" && find . -type f | tr '\n' ' '), not $wanted"
  done
  expect_in_stderr "osdenoise-batch: 1 not sound file skipped"
}

# -n: a second run skips every recording whose result exists and leaves the
# results as they are; one whose result is missing (an interrupted first
# run) is cleaned.
case_skip_existing() {
  three_takes
  run_batch 0 -n -o "$root/out" "${takes[@]}"
  expect_in_stderr "osdenoise-batch: 3 cleaned, 0 unchanged, 0 failed, 0 skipped"
  local before
  before=$(cd "$root/out" && stat -c '%n %i %Y.%y' -- *)
  run_batch 0 -n -o "$root/out" "${takes[@]}"
  expect_in_stderr "osdenoise-batch: 0 cleaned, 0 unchanged, 0 failed, 3 skipped"
  [ "$(cd "$root/out" && stat -c '%n %i %Y.%y' -- *)" = "$before" ] || fail "a skipped result was touched"
  rm "$root/out/take2.wav"
  run_batch 0 --skip-existing -o "$root/out" "${takes[@]}"
  expect_in_stderr "osdenoise-batch: 1 cleaned, 0 unchanged, 0 failed, 2 skipped"
  expect_results "$root/out" "$expected" take1.wav take2.wav take3.flac
}

# -n with a result that is a symbolic link to nowhere, a link to a file or a
# FIFO: each is skipped as it is, none followed, opened or replaced, and the
# runner says no more than its count.
case_skip_links() {
  three_takes
  mkdir "$root/out"
  echo "kept" >"$root/kept.wav"
  ln -s "$root/gone.wav" "$root/out/take1.wav"
  ln -s "$root/kept.wav" "$root/out/take2.wav"
  mkfifo "$root/out/take3.flac"
  run_batch 0 -n -o "$root/out" "${takes[@]}"
  [ "$(cat "$root/stderr")" = "osdenoise-batch: 0 cleaned, 0 unchanged, 0 failed, 3 skipped" ] ||
    fail "-n said: $(cat "$root/stderr")"
  [ ! -e "$root/gone.wav" ] || fail "-n wrote through a link to nowhere"
  [ "$(readlink "$root/out/take1.wav")" = "$root/gone.wav" ] || fail "-n replaced a link to nowhere"
  [ "$(readlink "$root/out/take2.wav")" = "$root/kept.wav" ] || fail "-n replaced a link to a file"
  [ "$(cat "$root/kept.wav")" = kept ] || fail "-n wrote through a link to a file"
  [ -p "$root/out/take3.flac" ] || fail "-n replaced a FIFO"
}

# csv_field TEXT: TEXT as a field of a CSV row.
csv_field() {
  if [[ $1 == *[$'\r\n",']* ]]; then printf '"%s"' "${1//\"/\"\"}"; else printf '%s' "$1"; fi
}

# Names that JSON escapes (a backslash, quotes, control bytes) or that are
# not UTF-8 (a byte that never is, a sequence cut short, an overlong form):
# each is cleaned and counted, and its row of the report names it and its
# result as they are, with the figures of the same recording under a plain
# name; one job at a time or several.
case_names() {
  recording "$in/plain.wav" 0.3 8000 1 wav pcm16
  local names=('back\slash.wav' 'a "quoted", take.wav' $'\x01tab\there\x7f.wav' $'new\nline.wav'
    $'caf\xff.wav' $'cut \xe2\x82.wav' $'over\xc0\xaf.wav') name paths=() row jobs
  for name in "${names[@]}"; do
    cp "$in/plain.wav" "$in/$name"
    paths+=("$in/$name")
  done
  by_hand "$in/plain.wav" "$expected/plain.wav"
  run_batch 0 --report "$root/plain.csv" -o "$root/plain" "$in/plain.wav"
  row=$(tail -n 1 "$root/plain.csv")
  for jobs in 1 2; do
    run_batch 0 -j "$jobs" --report "$root/report.csv" -o "$root/out-$jobs" "${paths[@]}"
    [ "$(cat "$root/stderr")" = "osdenoise-batch: ${#names[@]} cleaned, 0 unchanged, 0 failed" ] ||
      fail "-j $jobs said: $(cat "$root/stderr")"
    {
      head -n 1 "$root/plain.csv"
      for name in "${names[@]}"; do
        cmp -s "$root/out-$jobs/$name" "$expected/plain.wav" || fail "-j $jobs: the result of $(printf %q "$name")"
        printf '%s,%s,%s\n' "$(csv_field "$in/$name")" "$(csv_field "$root/out-$jobs/$name")" "${row#*,*,}"
      done
    } >"$root/expected.csv"
    diff "$root/expected.csv" "$root/report.csv" >&2 || fail "-j $jobs: the report's rows"
  done
}

# --dry-run: a line a recording to clean, the command that would clean it,
# and nothing made.
case_dry_run() {
  three_takes
  mkdir "$root/out"
  cp "$expected/take1.wav" "$root/out/"
  local status=0
  (cd "$in" && "$batch" --dry-run -n -j 2 --snr 4 -o ../out take1.wav take2.wav take3.flac \
    >"$root/stdout" 2>"$root/stderr") || status=$?
  [ "$status" -eq 0 ] || fail "--dry-run ended with $status"
  [ "$(cat "$root/stdout")" = "$(printf 'osdenoise-clean --snr 4 --no-clobber -- %s ../out/%s\n' \
    take2.wav take2.wav take3.flac take3.flac)" ] ||
    fail "--dry-run listed: $(cat "$root/stdout")"
  expect_in_stderr "osdenoise-batch: dry run: 2 to clean, 0 cannot be cleaned, 1 skipped"
  [ "$(ls -A "$root/out")" = take1.wav ] || fail "--dry-run wrote into the output folder"
  "$batch" --dry-run -o "$root/new" "${takes[@]}" >/dev/null 2>&1 || fail "--dry-run on a new folder"
  [ ! -e "$root/new" ] || fail "--dry-run made the output folder"
  # Each header is opened: what would fail is named with why, and counted.
  echo "not a recording" >"$in/notes.wav"
  run_batch_keeping_stdout 1 --dry-run -o "$root/new" "$in/take1.wav" "$in/notes.wav" "$in/gone.wav"
  grep -q "^osdenoise-batch: $in/notes.wav: cannot be read as a recording" "$root/stderr" ||
    fail "--dry-run does not say why notes.wav would fail"
  expect_in_stderr "osdenoise-batch: $in/gone.wav: no such file"
  expect_in_stderr "osdenoise-batch: dry run: 1 to clean, 2 cannot be cleaned"
  [ "$(wc -l <"$root/stdout")" -eq 1 ] || fail "--dry-run listed what would fail: $(cat "$root/stdout")"
  [ ! -e "$root/new" ] || fail "--dry-run made the output folder"
  # The command reads back, as a shell reads it, to the names themselves.
  local odd="$in/it's \$5 "$'\001'"(copy).wav" words
  cp "$in/take1.wav" "$odd"
  printf '[source]\ninput = x.wav\nwindow = 20\nconfidence = 0.9\nsnr = 4\nalpha = 2\nbeta = 0.1\n' >"$root/my 'param'"
  run_batch_keeping_stdout 0 --dry-run --param "$root/my 'param'" -o "$root/new" "$odd"
  eval "words=($(cat "$root/stdout"))"
  if [ "${words[2]}" != "$root/my 'param'" ] || [ "${words[-2]}" != "$odd" ] ||
    [ "${words[-1]}" != "$root/new/${odd##*/}" ]; then
    fail "--dry-run's command does not read back: $(cat "$root/stdout")"
  fi
}

# --files-from: names a line, or with -0 ending with NUL bytes (names that
# hold newlines), from a file or from standard input, besides those named.
case_files_from() {
  three_takes
  local odd=$in/line
  odd+=$'\n'break.wav
  cp "$in/take1.wav" "$odd"
  printf '%s\n' "$in/take2.wav" "" "$in/take3.flac" >"$root/list"
  run_batch 0 --files-from "$root/list" -o "$root/out" "$in/take1.wav"
  expect_results "$root/out" "$expected" take1.wav take2.wav take3.flac
  printf '%s\0' "$odd" "$in/take2.wav" >"$root/list0"
  run_batch 0 --files-from "$root/list0" -0 -o "$root/out0"
  cmp -s "$root/out0/${odd##*/}" "$expected/take1.wav" || fail "-0: the name with a newline"
  cmp -s "$root/out0/take2.wav" "$expected/take2.wav" || fail "-0: take2.wav"
  local status=0
  printf '%s\0' "$odd" "$in/take3.flac" |
    "$batch" --files-from - --null -o "$root/stdin" 2>"$root/stderr" >/dev/null || status=$?
  [ "$status" -eq 0 ] || fail "--files-from - ended with $status"
  cmp -s "$root/stdin/${odd##*/}" "$expected/take1.wav" || fail "--files-from -: the name with a newline"
  cmp -s "$root/stdin/take3.flac" "$expected/take3.flac" || fail "--files-from -: take3.flac"
}

# -R: the path as given below OUTDIR (from a /./ on, where there is one), so
# equal names in different folders both get a result.
case_relative() {
  recording "$in/day1/take.wav" 0.5 8000 1 wav pcm16
  recording "$in/day2/take.wav" 0.4 11025 1 wav pcm16
  by_hand "$in/day1/take.wav" "$expected/day1.wav"
  by_hand "$in/day2/take.wav" "$expected/day2.wav"
  (cd "$in" && run_batch 0 -R -o ../out day1/take.wav ./day2//take.wav)
  cmp -s "$root/out/day1/take.wav" "$expected/day1.wav" || fail "-R: day1/take.wav"
  cmp -s "$root/out/day2/take.wav" "$expected/day2.wav" || fail "-R: day2/take.wav"
  run_batch 0 --relative -o "$root/marked" "$in/./day1/take.wav" "$in/./day2/take.wav"
  [ "$(cd "$root/marked" && find . -type f | sort | tr '\n' ' ')" = "./day1/take.wav ./day2/take.wav " ] ||
    fail "-R with /./: $(cd "$root/marked" && find . | tr '\n' ' ')"
}

# --report: a CSV row a recording, its figures those of osdenoise-clean
# --report=json on the same file, and the reason of a failure.
case_report() {
  three_takes
  echo "not a recording" >"$in/notes.wav"
  run_batch 1 --report "$root/report.csv" -o "$root/out" "$in/take1.wav" "$in/take2.wav" "$in/notes.wav"
  local path json frames channels levels before after row
  {
    echo "path,result,status,frames,channels,frames_with_level,noise_floor_before_db,noise_floor_after_db,message"
    for path in "$in/take1.wav" "$in/take2.wav"; do
      json=$("$clean" --report=json "$path" "$root/by-clean.wav")
      frames=$(grep -oE '"frames": [0-9]+' <<<"$json" | grep -oE '[0-9]+$')
      channels=$(grep -oE '"channel": [0-9]+' <<<"$json" | wc -l)
      levels=$(grep -oE '"frames_with_level": [0-9]+' <<<"$json" | grep -oE '[0-9]+$' | paste -sd ';')
      before=$(grep -oE '"noise_floor_before_db": [^,}]+' <<<"$json" | sed 's/.*: //' | paste -sd ';')
      after=$(grep -oE '"noise_floor_after_db": [^,}]+' <<<"$json" | sed 's/.*: //' | paste -sd ';')
      echo "$path,$root/out/${path##*/},cleaned,$frames,$channels,$levels,$before,$after,"
    done
  } >"$root/expected.csv"
  head -n 3 "$root/report.csv" | diff - "$root/expected.csv" >&2 || fail "the report's rows differ"
  row=$(tail -n 1 "$root/report.csv")
  [[ $row == "$in/notes.wav,$root/out/notes.wav,failed,,,,,,$in/notes.wav: cannot be read as a recording"* ]] ||
    fail "the failed row: $row"
  # JSON lines by the name, or by --report-format whatever the name.
  run_batch 0 --report "$root/report.jsonl" -o "$root/json" "$in/take1.wav"
  run_batch 0 --report-format json --report "$root/report.txt" -o "$root/json" "$in/take1.wav"
  for row in "$root/report.jsonl" "$root/report.txt"; do
    grep -qxF "{\"path\": \"$in/take1.wav\", \"result\": \"$root/json/take1.wav\", \"status\": \"cleaned\", \"frames\": 4000, $(sed -n 2p "$root/report.csv" | awk -F, '{ printf "\"channels\": %s, \"frames_with_level\": \"%s\", \"noise_floor_before_db\": \"%s\", \"noise_floor_after_db\": \"%s\", \"message\": \"\"}", $5, $6, $7, $8 }')" "$row" ||
      fail "$row: $(cat "$row")"
  done
  [ "$(wc -l <"$root/report.csv")" -eq 4 ] || fail "the report has not a row a recording"
}

# --joblog: GNU parallel's log, a row a job with its exit status, whether the
# jobs run one at a time or at once.
case_joblog() {
  three_takes
  echo "not a recording" >"$in/notes.wav"
  local jobs
  for jobs in 1 2; do
    run_batch 1 -j "$jobs" --joblog "$root/log$jobs" -o "$root/out$jobs" "${takes[@]}" "$in/notes.wav"
    [ "$(head -n 1 "$root/log$jobs")" = $'Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand' ] ||
      fail "-j $jobs: the log's header"
    [ "$(tail -n +2 "$root/log$jobs" | cut -f 7 | sort | tr '\n' ' ')" = "0 0 0 1 " ] ||
      fail "-j $jobs: the exit statuses: $(cat "$root/log$jobs")"
    grep -qxF "4	:	$(grep -F notes.wav "$root/log$jobs" | cut -f 3-6)	1	0	$in/notes.wav $root/out$jobs/notes.wav" \
      "$root/log$jobs" || fail "-j $jobs: the row of the failed recording: $(cat "$root/log$jobs")"
  done
}

# The recordings are cleaned in the program itself: no GNU parallel, nor
# any other program, is needed on PATH, one at a time or several; only other
# machines need GNU parallel, and without it they are refused before any work.
case_no_parallel() {
  three_takes
  local jobs
  for jobs in 1 2; do
    PATH=/nonexistent run_batch 0 -j "$jobs" -o "$root/out$jobs" "${takes[@]}"
    expect_results "$root/out$jobs" "$expected" take1.wav take2.wav take3.flac
  done
  PATH=/nonexistent run_batch 2 --sshlogin : -o "$root/far" "${takes[@]}"
  expect_in_stderr "osdenoise-batch: GNU parallel is not installed, and takes the recordings to the other machines; install it (apt-get install parallel), or clean on this machine alone"
  [ ! -e "$root/far" ] || fail "the refusal made the output folder"
}

# stop_halfway SIGNAL STATUS JOBS: the runner stopped by SIGNAL once the
# first of six long recordings is cleaned ends with STATUS, leaves only
# whole results, and no job runs on after it.
stop_halfway() {
  local signal=$1 expected_status=$2 jobs=$3 status=0 result
  recording "$root/long/take1.wav" 60 48000 1 wav pcm16
  for take in 2 3 4 5 6; do cp "$root/long/take1.wav" "$root/long/take$take.wav"; done
  by_hand "$root/long/take1.wav" "$root/long-expected.wav"
  local out=$root/stopped-$jobs
  "$batch" -j "$jobs" -o "$out" "$root/long"/*.wav 2>"$root/stderr" </dev/null &
  local pid=$!
  for _ in $(seq 200); do
    [ -n "$(ls -A "$out" 2>/dev/null)" ] && break
    sleep 0.02
  done
  kill "-$signal" "$pid"
  wait "$pid" || status=$?
  [ "$status" -eq "$expected_status" ] || fail "-j $jobs stopped by SIG$signal: status $status"
  local before
  before=$(ls -A "$out")
  [ "$(wc -l <<<"$before")" -lt 6 ] || fail "-j $jobs: every recording was cleaned before SIG$signal"
  sleep 1
  [ "$(ls -A "$out")" = "$before" ] || fail "-j $jobs: jobs ran on after SIG$signal"
  pgrep -f -- "$out" >/dev/null && fail "-j $jobs: a process of the run outlived SIG$signal"
  for result in "$out"/* "$out"/.[!.]*; do
    [ -e "$result" ] || continue
    cmp -s "$result" "$root/long-expected.wav" || fail "-j $jobs stopped by SIG$signal: $result is not a whole result"
  done
}

case_sigterm() {
  stop_halfway TERM 143 1
  stop_halfway TERM 143 2
}

# SIGHUP, as a closed terminal sends it, like SIGINT and SIGTERM.
case_sighup() {
  stop_halfway HUP 129 1
  stop_halfway HUP 129 2
}

# What an attacker or a demanding user tried on the runner before: a report
# or log that names a recording or a result is refused before any work; an
# unwritable report fails the run and the counts are still said; a log to
# /dev/null, a file named -, a report in an OUTDIR yet to be made; control
# bytes of a name never reach the terminal raw.
case_faults() {
  three_takes
  local refused=(
    "--report|$in/take1.wav"
    "--report|$root/out/take2.wav"
    "--joblog|$in/take3.flac"
    "--joblog|$root/out/../out/take1.wav"
  )
  local row words sums
  sums=$(md5sum "${takes[@]}")
  for row in "${refused[@]}"; do
    IFS='|' read -ra words <<<"$row"
    run_batch 2 "${words[@]}" -o "$root/out" "${takes[@]}"
    grep -q "^osdenoise-batch: ${words[0]} ${words[1]}: is the " "$root/stderr" || fail "${words[*]}: not named"
  done
  [ "$(md5sum "${takes[@]}")" = "$sums" ] || fail "a refused report or log touched a recording"
  [ ! -e "$root/out" ] || fail "a refused run made the output folder"

  run_batch 1 --report /dev/full -o "$root/full" "${takes[@]}"
  grep -q "^osdenoise-batch: --report /dev/full: cannot be written: " "$root/stderr" || fail "/dev/full not named"
  expect_in_stderr "osdenoise-batch: 3 cleaned, 0 unchanged, 0 failed"

  run_batch 0 --joblog /dev/null --report "$root/new/deeper/report.csv" -o "$root/new/deeper" "${takes[@]}"
  [ "$(wc -l <"$root/new/deeper/report.csv")" -eq 4 ] || fail "the report inside a new OUTDIR"

  # A log to a pipe is written to it as it is (a hang here would be one).
  "$batch" --joblog /dev/stderr -o "$root/piped" "${takes[@]}" 2>&1 </dev/null | grep -c '^[0-9]' >"$root/rows"
  [ "$(cat "$root/rows")" -eq 3 ] || fail "--joblog /dev/stderr into a pipe: $(cat "$root/rows") rows"

  cp "$in/take1.wav" "$in/-"
  (cd "$in" && run_batch 0 -o "$root/dash" -)
  cmp -s "$root/dash/-" "$expected/take1.wav" || fail "the file named - was not cleaned as a file"

  local odd=$in/esc
  odd+=$'\e[31mred.wav'
  echo "not a recording" >"$odd"
  run_batch 1 -o "$root/odd" "$odd"
  ! grep -q $'\e' "$root/stderr" || fail "a control byte of a name reached standard error raw"
  grep -qF 'esc\033[31mred.wav: cannot be read as a recording' "$root/stderr" || fail "the name is not shown escaped"
}

# Two runs with -n over one tree at once: each result is claimed as
# cleaned by one report only (a result the other run put in place meanwhile
# is kept, and counted as skipped), and every result is whole.
case_concurrent() {
  recording "$in/take.wav" 0.5 8000 1 wav pcm16
  by_hand "$in/take.wav" "$expected/take.wav"
  local i pids=()
  for i in $(seq 24); do cp "$in/take.wav" "$in/take$i.wav"; done
  rm "$in/take.wav"
  for i in 1 2; do
    "$batch" -n -j 2 --report "$root/report$i.csv" -o "$root/out" "$in" 2>"$root/stderr$i" </dev/null &
    pids+=($!)
  done
  wait "${pids[@]}" || fail "a run failed: $(cat "$root/stderr1" "$root/stderr2")"
  [ "$(cat "$root/report1.csv" "$root/report2.csv" | grep -c ',cleaned,')" -eq 24 ] ||
    fail "the two reports claim $(cat "$root/report1.csv" "$root/report2.csv" | grep -c ',cleaned,') cleaned for 24 files"
  for i in $(seq 24); do
    cmp -s "$root/out/in/take$i.wav" "$expected/take.wav" || fail "take$i.wav is not a whole result"
  done
}

# long_takes: six recordings of a minute in $root/long, long enough that a
# signal meets the run halfway; started_run ARGUMENT...: runs the runner in
# the background (pid in $pid) until its first result is in $root/out.
long_takes() {
  recording "$root/long/take1.wav" 60 48000 1 wav pcm16
  for take in 2 3 4 5 6; do cp "$root/long/take1.wav" "$root/long/take$take.wav"; done
}
started_run() {
  # A background job starts with SIGINT ignored; the run takes it as a terminal would give it.
  env --default-signal=INT "$batch" "$@" -o "$root/out" "$root/long"/*.wav 2>"$root/stderr" </dev/null &
  pid=$!
  for _ in $(seq 400); do
    [ -n "$(ls -A "$root/out" 2>/dev/null)" ] && return
    sleep 0.02
  done
  fail "no result within 8 s"
}

# A run stopped by SIGINT leaves a whole report, the recordings it did not
# finish "not started"; the run again with -n and the same report keeps it
# and completes it: the rows of one run without a stop, the first run's
# figures in those skipped.
case_resume() {
  long_takes
  local status=0
  started_run -j 1 --report "$root/report.csv"
  kill -INT "$pid"
  wait "$pid" || status=$?
  [ "$status" -eq 130 ] || fail "stopped by SIGINT: status $status"
  [ "$(wc -l <"$root/report.csv")" -eq 7 ] || fail "the stopped run's report: $(cat "$root/report.csv")"
  grep -q ',not started,' "$root/report.csv" || fail "no row says not started: $(cat "$root/report.csv")"
  run_batch 0 -n --report "$root/report.csv" -o "$root/out" "$root/long"/*.wav
  run_batch 0 --report "$root/whole.csv" -o "$root/out" "$root/long"/*.wav
  diff <(sed 's/,skipped,/,cleaned,/' "$root/report.csv") "$root/whole.csv" >&2 ||
    fail "the resumed report differs from one of a whole run"
  # JSON lines, kept and completed alike.
  rm -r "$root/out"
  started_run -j 1 --report "$root/report.jsonl"
  kill -TERM "$pid"
  wait "$pid" || true
  run_batch 0 -n --report "$root/report.jsonl" -o "$root/out" "$root/long"/*.wav
  [ "$(grep -c '"status": "cleaned"\|"status": "skipped", "frames": 2880000' "$root/report.jsonl")" -eq 6 ] ||
    fail "the resumed JSON report: $(cat "$root/report.jsonl")"
}

# Killed outright halfway (no chance to tidy up), a run leaves only whole
# results and nothing else in OUTDIR; -n then finishes the work.
case_killed() {
  long_takes
  by_hand "$root/long/take1.wav" "$root/long-expected.wav"
  started_run -j 2
  kill -KILL "$pid"
  wait "$pid" || true
  local result
  for result in "$root/out"/* "$root/out"/.[!.]*; do
    [ -e "$result" ] || continue
    cmp -s "$result" "$root/long-expected.wav" || fail "after SIGKILL: $result is not a whole result"
  done
  run_batch 0 -n -o "$root/out" "$root/long"/*.wav
  for take in 1 2 3 4 5 6; do
    cmp -s "$root/out/take$take.wav" "$root/long-expected.wav" || fail "after -n: take$take.wav"
  done
  [ "$(find "$root/out" -mindepth 1 | wc -l)" -eq 6 ] || fail "OUTDIR holds more than the results: $(ls -A "$root/out")"
}

# On a terminal (script gives the runner one), the progress bar shows the
# recordings' names as given, and each message first clears the bar's line,
# so that no stale bar is left before it; one job at a time or several.
case_progress() {
  command -v script >/dev/null || { echo "SKIPPED: script (util-linux) is not installed" >&2; exit 77; }
  three_takes
  echo "not a recording" >"$in/notes.wav"
  local jobs line command visible
  for jobs in 1 2; do
    printf -v command '%q ' "$batch" -j "$jobs" -o "$root/out$jobs" "${takes[@]}" "$in/notes.wav"
    (cd "$in" && script -qec "$command" /dev/null >"$root/terminal$jobs" </dev/null) || true
    grep -qF "$in/take2.wav" "$root/terminal$jobs" || fail "-j $jobs: the bar does not show the recordings' names"
    local messages=0
    while IFS= read -r line; do
      [[ $line == *osdenoise-batch:* ]] || continue
      messages=$((messages + 1))
      # What the terminal shows of the line: what follows its last return.
      visible=${line##*$'\r'}
      [[ $visible == $'\e[K'osdenoise-batch:* || $visible == osdenoise-batch:* ]] ||
        fail "-j $jobs: a message is left behind a stale bar: $(printf '%q' "$line")"
    done < <(sed 's/\r$//' "$root/terminal$jobs")
    [ "$messages" -eq 2 ] || fail "-j $jobs: $messages messages on the terminal, not the failure and the summary"
  done
}

case_help() {
  [ "$("$batch" --version)" = "osdenoise-batch $version" ] || fail "--version: $("$batch" --version)"
  "$batch" --help | grep -q -- "--skip-existing" || fail "--help"
  if groff -ww -man -Tutf8 "$prefix/share/man/man1/osdenoise-batch.1" 2>&1 >/dev/null | grep .; then
    fail "the manual page renders with warnings"
  fi
}

"case_$case"
echo "osdenoise-batch: $case passed"
