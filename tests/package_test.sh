#!/usr/bin/env bash
# Builds the Debian package with scripts/package and checks it without
# installing it: the paths and fields it holds, that the version inside is the
# project's, that its binary cleans a recording to the same bytes as the
# build tree's, and that lintian finds no error.
#
#   package_test.sh BUILD_DIR    (a Release build holding osdenoise and osdenoise-synth)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package test: $*" >&2
  exit 1
}

"$root/scripts/package" | tee "$work/package.log"
deb=$(tail -n 1 "$work/package.log")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(basename "$deb")" = "osdenoise_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "$deb is not named osdenoise_${version}_ARCH.deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'libsndfile1 (>= ' || fail "Depends lacks libsndfile1"
dpkg-deb -f "$deb" Depends | grep -q 'libtag1v5' || fail "Depends lacks TagLib (libtag1v5)"
# osdenoise-batch cleans in its own process; GNU parallel and ssh only take
# it to other machines.
! dpkg-deb -f "$deb" Depends | grep -qE '(^|, )parallel(,|$)' || fail "Depends holds parallel"
[ "$(dpkg-deb -f "$deb" Recommends)" = "openssh-client" ] ||
  fail "Recommends is not openssh-client (the batch's, for other machines)"
[ "$(dpkg-deb -f "$deb" Suggests)" = "parallel" ] ||
  fail "Suggests is not parallel (the batch's, for other machines)"

# The paths it must hold.
expected=(./usr/bin/osdenoise ./usr/share/man/man1/osdenoise.1.gz
  ./usr/bin/osdenoise-clean ./usr/share/man/man1/osdenoise-clean.1.gz
  ./usr/share/doc/osdenoise/copyright ./usr/share/doc/osdenoise/changelog.gz)
expected+=(./usr/bin/osdenoise-batch ./usr/share/man/man1/osdenoise-batch.1.gz
  ./usr/share/doc/osdenoise/examples/osdenoise-array.sbatch)
programs=(osdenoise osdenoise-clean osdenoise-batch)
dpkg-deb --contents "$deb" | awk '{ print $6 }' >"$work/contents"
for path in "${expected[@]}"; do
  grep -qx -- "$path" "$work/contents" || fail "$path is not in the package"
done
# Nothing else: no helper or test program, no uncompressed manual page.
stray=$(grep -v '/$' "$work/contents" |
  grep -vE '^\./usr/(bin/[^/]+|share/man/man1/[^/]+\.1\.gz|share/doc/osdenoise/(examples/)?[^/]+)$' || true)
[ -z "$stray" ] || fail "the package holds unexpected files: $stray"
bins=$(sed -n 's|^\./usr/bin/\(.\+\)|\1|p' "$work/contents" | sort | tr '\n' ' ')
[ "$bins" = "$(printf '%s\n' "${programs[@]}" | sort | tr '\n' ' ')" ] ||
  fail "usr/bin holds $bins, not ${programs[*]}"

dpkg-deb -x "$deb" "$work/root"
for program in "${programs[@]}"; do
  zcat "$work/root/usr/share/man/man1/$program.1.gz" | head -n 1 | grep -qF "\"osdenoise $version\"" ||
    fail "the manual page of $program does not name version $version"
done
zcat "$work/root/usr/share/doc/osdenoise/changelog.gz" | head -n 1 | grep -q "^osdenoise ($version) " ||
  fail "the changelog's latest entry is not for version $version"

# The packaged binary and the build tree's clean the same recording alike.
for tool in packaged built; do
  mkdir "$work/$tool"
  "$build/osdenoise-synth" "$work/$tool/in.wav" 3 44100 2 pcm16
  printf '[source]\ninput = in.wav\nwindow = 20\nconfidence = 0.95\nsnr = 5\nalpha = 1.5\nbeta = 0.1\n' \
    >"$work/$tool/param"
done
(cd "$work/packaged" && "$work/root/usr/bin/osdenoise" >stdout)
(cd "$work/built" && "$build/osdenoise" >stdout)
cmp "$work/packaged/output.wav" "$work/built/output.wav" || fail "the packaged binary's output.wav differs"
cmp "$work/packaged/stdout" "$work/built/stdout" || fail "the packaged binary prints something else"
# The packaged osdenoise-clean gives its version and the same result.
[ "$("$work/root/usr/bin/osdenoise-clean" --version)" = "osdenoise-clean $version" ] ||
  fail "the packaged osdenoise-clean does not give version $version"
"$work/root/usr/bin/osdenoise-clean" "$work/built/in.wav" "$work/clean.wav" ||
  fail "the packaged osdenoise-clean failed"
cmp "$work/clean.wav" "$work/built/output.wav" || fail "the packaged osdenoise-clean's result differs"
# The packaged osdenoise-batch gives its version and cleans to the same
# bytes, with nothing else on PATH.
[ "$("$work/root/usr/bin/osdenoise-batch" --version)" = "osdenoise-batch $version" ] ||
  fail "the packaged osdenoise-batch does not give version $version"
PATH=/nonexistent "$work/root/usr/bin/osdenoise-batch" --snr 5 -o "$work/batch" "$work/built/in.wav" 2>"$work/batch.log" ||
  fail "the packaged osdenoise-batch failed: $(cat "$work/batch.log")"
cmp "$work/batch/in.wav" "$work/built/output.wav" || fail "the packaged osdenoise-batch's result differs"

lintian --allow-root --fail-on error "$deb" >"$work/lintian" 2>&1 || {
  cat "$work/lintian" >&2
  fail "lintian reports errors"
}
echo "package $(basename "$deb"): contents, version, output and lintian are right"
