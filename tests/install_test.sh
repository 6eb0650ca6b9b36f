#!/usr/bin/env bash
# Installs the build into a temporary prefix and cleans a small recording
# with the installed binaries; checks that the manual pages are installed and
# render without a warning.
#
#   install_test.sh BUILD_DIR SYNTH_BINARY REENCODE_BINARY
set -euo pipefail
build=$1
synth=$2
reencode=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for program in osdenoise osdenoise-clean; do
  test -x "$prefix/bin/$program"
  test -f "$prefix/share/man/man1/$program.1"
  warnings=$(groff -ww -man -Tutf8 "$prefix/share/man/man1/$program.1" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "the manual page of $program renders with warnings:" >&2
    echo "$warnings" >&2
    exit 1
  fi
done

mkdir "$prefix/run"
"$synth" "$prefix/run/in.wav" 1 8000 1 pcm16
printf '[source]\ninput = in.wav\nwindow = 20\nconfidence = 0.95\nsnr = 2\nalpha = 1.5\nbeta = 0.1\n' \
  >"$prefix/run/param"
(cd "$prefix/run" && "$prefix/bin/osdenoise" >stdout)
grep -qx "8000 itens escritos" "$prefix/run/stdout"
test -s "$prefix/run/output.wav"
"$prefix/bin/osdenoise-clean" --snr 2 "$prefix/run/in.wav" "$prefix/run/clean.wav"
cmp "$prefix/run/output.wav" "$prefix/run/clean.wav"
# The spectral method keeps the length: the same size of file.
"$prefix/bin/osdenoise-clean" --method spectral "$prefix/run/in.wav" "$prefix/run/spectral.wav"
[ "$(stat -c %s "$prefix/run/spectral.wav")" = "$(stat -c %s "$prefix/run/in.wav")" ]

# A FLAC stream that ends before the sample count its header gives is said
# once, in this command's terms, and the output is as long as what came.
"$reencode" "$prefix/run/in.wav" "$prefix/run/in.flac" flac pcm16
mkfifo "$prefix/run/fifo.flac"
head -c $(($(stat -c %s "$prefix/run/in.flac") / 2)) "$prefix/run/in.flac" >"$prefix/run/fifo.flac" &
"$prefix/bin/osdenoise-clean" --snr 2 "$prefix/run/fifo.flac" "$prefix/run/cut.flac" 2>"$prefix/run/stderr"
wait
said=$(grep -E "^osdenoise-clean: $prefix/run/fifo.flac: only [0-9]+ of 8000 values came before the stream ended \(it is cut off or damaged\); $prefix/run/cut.flac is as long as what was read\$" "$prefix/run/stderr" || true)
if [ "$(grep -c 'came before' "$prefix/run/stderr")" != 1 ] || [ -z "$said" ]; then
  echo "osdenoise-clean on a cut-off stream said:" >&2
  cat "$prefix/run/stderr" >&2
  exit 1
fi
echo "installed binary and manual page work"
