#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
# Sourced by run.sh and test.sh; safe to run on its own.
set -euo pipefail

VANTORQ_PACKAGES=(
  cmake ninja-build g++ ccache pkg-config
  # the test command checks the formatting of every C++ file
  clang-format
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6opengl6-dev
  qcoro-qt6-dev
  # the default unlock password in the system's credential store; gnome-keyring for the test of a
  # real Secret Service on a private session bus
  qtkeychain-qt6-dev gnome-keyring
  # the programs' allocator on Linux (cmake/Allocator.cmake)
  libjemalloc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-material-design-icons-iconfont
  xvfb xauth
  # the program's icon sizes are rendered from its SVG at build time
  librsvg2-bin
  # the Linux package: its checks (desktop entry, AppStream metainfo) and dpkg-shlibdeps for CPack
  desktop-file-utils appstream dpkg-dev
  # fuzz targets (scripts/fuzz.sh, a stage of test.sh): clang and its libFuzzer/sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # the command-line program's metrics endpoint, and promtool to check what it serves
  qt6-httpserver-dev prometheus
  # bcrypt for its basic authentication (the C library's crypt, libxcrypt); its TLS is Qt's OpenSSL
  # plugin, part of libqt6network6
  libcrypt-dev
  # the tests of its TLS: certificates made with openssl, scrapes with curl
  openssl curl
  # the discovery benchmark makes silent addresses in a network namespace of its own
  nftables
  # the accessibility benchmark: a private accessibility bus and a client on it
  at-spi2-core dbus python3-pyatspi
)

missing=()
for pkg in "${VANTORQ_PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with:  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi
