#!/usr/bin/env bash
# Runs every Velurin test, in one command, on a fresh Debian 12 machine too:
# installs what is needed, starts the local Firebird server, makes a fresh
# test database, builds, and runs the tests under a virtual X display with a
# notification area.
#   scripts/test.sh [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
build=${VELURIN_TEST_BUILD:-$root/build-test}
database=${VELURIN_TEST_DATABASE:-/var/lib/firebird/3.0/data/velurin-test.fdb}
# What older workstations speak is tested on an open database.
aberto=${VELURIN_ABERTO_TEST_DATABASE:-/var/lib/firebird/3.0/data/velurin-aberto-test.fdb}

"$root/scripts/install-packages.sh" --test
$SUDO "$root/scripts/setup-firebird.sh" --no-install --test --fresh --database "$database"
$SUDO "$root/scripts/setup-firebird.sh" --no-install --test --fresh --aberto --database "$aberto"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DVELURIN_TEST_DATABASE="$database" -DVELURIN_ABERTO_TEST_DATABASE="$aberto" >/dev/null
cmake --build "$build" -j2

mkdir -p "$root/docs/artifacts"
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  trayer --edge bottom --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
  tray=$!
  sleep 0.5
  # Every test runs once: a test that fails now and then hides a race.
  ctest --output-on-failure -j2 "$@"
  rc=$?
  kill $tray 2>/dev/null
  exit $rc' bash "$@"
