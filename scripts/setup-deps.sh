#!/usr/bin/env bash
# Installs the Debian packages that building and running VANTU need (with --tests, also what
# its tests need), only those missing.
# Runs without questions (no stdin needed); uses sudo when not run as root.
set -euo pipefail

# One package a line; add new needs here. What building and running the program needs:
PACKAGES=(
  build-essential   # g++, make
  cmake
  pkg-config
  zlib1g-dev        # compressed boot script and components
  libssl-dev        # checksums, encryption, ssl ports
  libncurses-dev    # termcap capabilities of the console terminal
  libasound2-dev    # the sound device where there is no /dev/dsp (ALSA)
  libjpeg62-turbo-dev   # JPEG decoding
  libx11-dev        # the Varo window layer (Xlib)
  libxext-dev       # the Varo window layer (X extensions)
  libxt-dev         # the modal dialogs (X Toolkit)
  libxaw7-dev       # the modal dialogs (Athena widgets)
  libxmu-dev
  libagg-dev        # draw: anti-aliased rendering
  libfreetype-dev   # draw: text
  libfontconfig-dev # draw: font names to font files
  fonts-dejavu-core # draw: the fonts its text finds by name
)
# What the tests, their peers and the fuzz build add (--tests):
TEST_PACKAGES=(
  libgtest-dev      # unit tests
  procps            # ps, used by the tests of signals and child processes
  tcl               # the loopback protocol servers of the tests, and the benchmarks' peer
  lua5.4            # a peer of the benchmarks
  tmux              # the console tests drive the line editor in a real terminal
  openssl           # certificates made by the tests of https
  python3-pyftpdlib # ftp peer of the protocol tests
  dovecot-imapd     # imap peer of the protocol tests
  sox               # the sound tests make and read WAV files
  alsa-oss          # the sound tests' /dev/dsp (OSS emulation over ALSA)
  python3           # the sound tests' WAV reader (its wave module)
  imagemagick       # image files made and read back by the codec tests
  libjpeg-turbo-progs   # cjpeg and djpeg: JPEG files and their reference decoding
  gifsicle          # GIF files of several images
  pngcheck          # every PNG the tests write is checked
  python3-pil       # the codec benchmarks' peer
  xvfb              # the window tests' X server
  xauth
  xfonts-base       # core fonts of the window tests
  xfonts-75dpi
  xfonts-100dpi
  xdotool           # the window tests' input (XTest)
  x11-utils         # xwininfo: the dialog tests find the buttons in the widget tree
  x11-apps          # xwd: the window tests' screenshots
  xclip             # the clipboard tests' other X client
  openbox           # the window manager of the move, resize and close tests
  tk                # the window benchmark's peer
  python3-cairo     # draw benchmark peer
  clang             # the fuzz build (libFuzzer with the sanitizers)
  libclang-rt-14-dev  # libFuzzer and the sanitizer runtimes for clang
)
if [[ ${1:-} == --tests ]]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--tests]" >&2
  exit 2
fi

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
