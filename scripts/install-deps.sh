#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need.
# Idempotent and non-interactive: does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 libqt6printsupport6
  # The xcb platform, and the X server the console's display tests start.
  qt6-qpa-plugins libxcb-cursor0 libxcb1-dev xvfb
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-bin
  libmariadb-dev mariadb-server mariadb-client
  liblua5.4-dev
  binutils
  libcrypt-dev
  clang-format
  clang libclang-rt-14-dev
  locales tzdata
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The tests also run under a German locale (decimal comma) in Europe/Berlin.
ensure_test_locale() {
  if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    echo "Generating the locale de_DE.UTF-8 for the tests"
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_test_locale
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
ensure_test_locale
