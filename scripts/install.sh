#!/usr/bin/env bash
# Velurin on a fresh Debian 12 machine, in one command: installs what is
# needed, starts a local Firebird server, creates the database, builds the
# program and launches it.
#   scripts/install.sh [--lan] [--no-launch]
#   --lan        let other workstations reach this server (see README)
#   --no-launch  build and set up only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo

launch=1 setup_args=()
for a in "$@"; do
  case "$a" in
    --lan) setup_args+=(--lan) ;;
    --no-launch) launch=0 ;;
    *) echo "usage: $0 [--lan] [--no-launch]" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-packages.sh"
$SUDO "$root/scripts/setup-firebird.sh" --no-install "${setup_args[@]}"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target velurin velurin-peer

ini="$root/build/bin/Global.ini"
if [ ! -f "$ini" ]; then
  printf '[Global]\nHostName=localhost\nDatabase=/var/lib/firebird/3.0/data/velurin.fdb\n' > "$ini"
fi
echo "Velurin is built in $root/build/bin; database: $(sed -n 's/^Database=//p' "$ini")"

if [ "$launch" = 1 ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    nohup "$root/build/bin/velurin" >/dev/null 2>&1 &
    echo "Velurin is running: look for its icon in the notification area."
  else
    echo "No desktop session here: start $root/build/bin/velurin from one."
  fi
fi
