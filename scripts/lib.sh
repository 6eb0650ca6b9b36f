# Shared by the project's scripts: installs the Debian packages a fresh
# machine lacks, and builds the tool.

OSDENOISE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# osdenoise_require [--no-install-recommends] PACKAGE...: installs those of
# the packages that are missing.
osdenoise_require() {
  local missing=() options=()
  local package
  if [ "${1:-}" = --no-install-recommends ]; then
    options=("$1")
    shift
  fi
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "These packages are missing; install them as root, then run this again:" >&2
    echo "  apt-get install -y ${options[*]}${options[*]:+ }${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]} ..."
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${options[@]}" "${missing[@]}" >/tmp/osdenoise-apt.log 2>&1; then
    apt-get update -q >/tmp/osdenoise-apt.log 2>&1
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${options[@]}" "${missing[@]}" >>/tmp/osdenoise-apt.log 2>&1 || {
      echo "apt-get install failed; see /tmp/osdenoise-apt.log" >&2
      exit 1
    }
  fi
}

OSDENOISE_BUILD_PACKAGES=(g++ cmake make pkg-config libsndfile1-dev libtbb-dev libfftw3-dev googletest libgtest-dev libbenchmark-dev libflac-dev libtag1-dev groff-base)
# scripts/package: dpkg-shlibdeps finds the dependencies, file tells it the binaries.
OSDENOISE_PACKAGE_PACKAGES=(dpkg-dev file lintian)
# What the full test run needs besides: the fuzzer's compiler, valgrind,
# ffmpeg, which makes a recording in a format that libsndfile cannot write,
# python3, whose strict JSON parser reads osdenoise-clean's reports, and
# clang-format, which checks that the code keeps its layout.
OSDENOISE_TEST_PACKAGES=(clang libclang-rt-14-dev valgrind ffmpeg python3 clang-format)
# osdenoise-batch reaches other machines through GNU parallel and ssh; its
# tests lint their scripts, use util-linux's script for a terminal and
# start an sshd of their own.
OSDENOISE_BATCH_PACKAGES=(parallel util-linux openssh-client openssh-server shellcheck)
# Its Slurm test starts a one-node Slurm of its own: the daemons, the client
# commands and munge, without what they recommend (a mail server, a
# database for the accounts).
OSDENOISE_SLURM_PACKAGES=(munge slurmctld slurmd slurm-client)
# scripts/build-tsan builds oneTBB from its Debian source package with clang's
# ThreadSanitizer: apt-get source unpacks it with dpkg-source.
OSDENOISE_TSAN_PACKAGES=(clang libclang-rt-14-dev dpkg-dev xz-utils)
# scripts/quality: speech from two synthesisers, noise and the other
# denoisers from sox, the plot from gnuplot (FFmpeg is compared where installed).
OSDENOISE_QUALITY_PACKAGES=(flite espeak-ng sox gnuplot-nox)

# osdenoise_first_cpus COUNT: the first COUNT of the CPUs this process may
# run on, as a list for taskset -c.
osdenoise_first_cpus() {
  local wanted=$1 range cpu ranges chosen=()
  IFS=, read -ra ranges < <(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
  for range in "${ranges[@]}"; do
    for cpu in $(seq "${range%-*}" "${range#*-}"); do
      [ ${#chosen[@]} -lt "$wanted" ] && chosen+=("$cpu")
    done
  done
  (IFS=, && echo "${chosen[*]}")
}

# osdenoise_build DIR [CMAKE OPTIONS...]: configures and builds the tool into
# DIR; the options may name one of CMakePresets.json's builds (--preset asan-ubsan).
osdenoise_build() {
  osdenoise_build_from "$OSDENOISE_ROOT" "$@"
}

# osdenoise_build_from SOURCE DIR [CMAKE OPTIONS...]: configures and builds
# the CMake project in SOURCE into DIR, with the logs beside DIR.
osdenoise_build_from() {
  local source=$1 dir=$2
  shift 2
  cmake -S "$source" -B "$dir" "$@" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log" >&2
    return 1
  }
  cmake --build "$dir" -j "$(nproc)" >"$dir.build.log" 2>&1 || {
    tail -n 60 "$dir.build.log" >&2
    return 1
  }
}
