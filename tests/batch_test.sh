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

# Without options: 20, 0.95, 5, 1.5, 0.1, as osdenoise-clean without options.
case_defaults() {
  three_takes
  run_batch 0 -o "$root/out" "${takes[@]}"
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

# A folder named as a recording, with or without a trailing slash, is named
# as a folder and counted as failed; the others are cleaned.
case_folder() {
  three_takes
  mkdir "$in/more"
  run_batch 1 -o "$root/out" "$in/more/" "$in/more" "${takes[@]}"
  expect_in_stderr "osdenoise-batch: $in/more/: is a folder, not a recording; name the recordings in it, or list them with --files-from"
  expect_in_stderr "osdenoise-batch: $in/more: is a folder, not a recording; name the recordings in it, or list them with --files-from"
  expect_in_stderr "osdenoise-batch: 3 cleaned, 0 unchanged, 2 failed"
  expect_results "$root/out" "$expected" take1.wav take2.wav take3.flac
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
  local threads=$(($(nproc) / 2 > 1 ? $(nproc) / 2 : 1))
  [ "$(cat "$root/stdout")" = "$(printf 'osdenoise-clean --snr 4 --no-clobber --threads %d -- %s ../out/%s\n' \
    "$threads" take2.wav take2.wav "$threads" take3.flac take3.flac)" ] ||
    fail "--dry-run listed: $(cat "$root/stdout")"
  expect_in_stderr "osdenoise-batch: dry run: 2 to clean, 0 cannot be cleaned, 1 skipped"
  [ "$(ls -A "$root/out")" = take1.wav ] || fail "--dry-run wrote into the output folder"
  "$batch" --dry-run -o "$root/new" "${takes[@]}" >/dev/null 2>&1 || fail "--dry-run on a new folder"
  [ ! -e "$root/new" ] || fail "--dry-run made the output folder"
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
    grep -q "	osdenoise_batch_job 4 .*notes\.wav$" "$root/log$jobs" || fail "-j $jobs: the command column"
  done
}

# Each job is given its share of the CPUs the runner may use as threads
# (two jobs, more jobs than CPUs, the default of a job per CPU) and runs on
# the runner's mask; the osdenoise-clean beside the runner comes first.
case_shares() {
  recording "$in/plain.wav" 0.3 8000 1 wav pcm16
  local mask option jobs takes take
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
      cp "$in/plain.wav" "${takes[-1]}"
    done
    # shellcheck disable=SC2086 # the option is two words, or none
    PATH=/usr/bin:/bin taskset -c "$runner_cpus" "$root/beside/osdenoise-batch" $option -o "$root/fake" \
      "${takes[@]}" 2>"$root/stderr" </dev/null || fail "${option:-the default jobs} with the CPU recorder"
    expect_threads "$root/beside" : "$runner_cpus" "$jobs"
  done
  [ "$(cat "$root/fake/take1.wav")" = cleaned ] || fail "the osdenoise-clean beside the runner was not used"
}

# Without GNU parallel, jobs at once are refused with what to do; one at a
# time needs none.
case_no_parallel() {
  three_takes
  mkdir "$root/bin"
  local program
  for program in bash getopt nproc mktemp perl stat xargs mkdir rm cat dirname; do
    ln -s "$(command -v "$program")" "$root/bin/$program"
  done
  PATH=$root/bin run_batch 2 -j 2 -o "$root/out" "${takes[@]}"
  expect_in_stderr "osdenoise-batch: GNU parallel is not installed, and runs the recordings at once; install it (apt-get install parallel) or give -j 1"
  [ ! -e "$root/out" ] || fail "the refusal made the output folder"
  PATH=$root/bin run_batch 0 -j 1 -o "$root/out" "${takes[@]}"
  expect_results "$root/out" "$expected" take1.wav take2.wav take3.flac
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
