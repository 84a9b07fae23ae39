#!/usr/bin/env bash
# Installs the Debian packages that building and testing VANTU need, only those missing.
# Runs without questions (no stdin needed); uses sudo when not run as root.
set -euo pipefail

# One package a line; add new needs here.
PACKAGES=(
  build-essential   # g++, make
  cmake
  pkg-config
  libgtest-dev      # unit tests
  zlib1g-dev        # compressed boot script and components
  libssl-dev        # checksums, encryption, ssl ports
  libncurses-dev    # termcap capabilities of the console terminal
  procps            # ps, used by the tests of signals and child processes
  tcl               # the loopback protocol servers of the tests, and the benchmarks' peer
  clang             # the fuzz build (libFuzzer with the sanitizers)
  libclang-rt-14-dev  # libFuzzer and the sanitizer runtimes for clang
)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  as_root=(env)
elif command -v sudo >/dev/null; then
  as_root=(sudo -n env)
else
  echo "setup-deps: not root and no sudo; install these packages: ${missing[*]}" >&2
  exit 1
fi
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "${missing[@]}" </dev/null
