#!/usr/bin/env bash
# Installs the Debian 12 packages that Velurin builds, runs and is tested
# with (the Firebird server itself: setup-firebird.sh). Skips what is there.
set -euo pipefail
SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
# qt6-translations-l10n: Qt's own pt_BR texts, loaded at start-up.
# help2man and dpkg-dev: velurin-peer's manual page and the Debian package.
# libx11-dev and libxss-dev: the user's idle time (the automatic away).
packages=(
  build-essential cmake pkg-config dpkg-dev help2man libx11-dev libxss-dev
  qt6-base-dev qt6-multimedia-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins qt6-translations-l10n
  libsodium-dev firebird-dev libfbclient2
  firebird3.0-server firebird3.0-server-core firebird3.0-utils
  fonts-dejavu-core
)
# The package tests: lintian, a fresh Debian root (mmdebstrap), the
# launcher's and the AppStream data's checkers.
[ "${1:-}" = --test ] && packages+=(xvfb xauth xdotool trayer openbox icewm imagemagick x11-utils
                                   lintian mmdebstrap desktop-file-utils appstream)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# The server package asks for a SYSDBA password; setup-firebird.sh sets its own.
seed=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
echo "firebird3.0-server shared/firebird/sysdba_password/first_install password $seed" | $SUDO debconf-set-selections
echo "firebird3.0-server shared/firebird/sysdba_password/new_password password $seed" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
