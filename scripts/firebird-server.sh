#!/usr/bin/env bash
# Starts, stops or kills the local Firebird server without an init system.
#   scripts/firebird-server.sh start|stop|kill|status
# The server runs as user firebird; "start" returns once port 3050 accepts.
set -euo pipefail
[ "$(id -u)" = 0 ] || exec sudo "$0" "$@"

rundir=/run/velurin
pidfile=$rundir/firebird.pid

port_open() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

case "${1:-}" in
  start)
    port_open && exit 0
    mkdir -p "$rundir" /var/run/firebird/3.0
    chown firebird:firebird /var/run/firebird/3.0 2>/dev/null || true
    rm -f "$pidfile"
    start-stop-daemon --start --quiet --background --make-pidfile --pidfile "$pidfile" \
      --chuid firebird:firebird --exec /usr/sbin/firebird
    for _ in $(seq 1 150); do port_open && exit 0; sleep 0.1; done
    echo "Firebird did not open port 3050; see /var/log/firebird/firebird3.0.log" >&2
    exit 1 ;;
  stop)
    if [ -f "$pidfile" ]; then
      start-stop-daemon --stop --quiet --pidfile "$pidfile" --retry TERM/10/KILL/5 --remove-pidfile || true
    fi
    pkill -x firebird 2>/dev/null || true
    for _ in $(seq 1 50); do pgrep -x firebird >/dev/null || exit 0; sleep 0.1; done ;;
  kill)
    pkill -KILL -x firebird 2>/dev/null || true
    for _ in $(seq 1 50); do pgrep -x firebird >/dev/null || break; sleep 0.1; done
    rm -f "$pidfile" ;;
  status)
    port_open && echo running || { echo stopped; exit 3; } ;;
  *)
    echo "usage: $0 start|stop|kill|status" >&2; exit 2 ;;
esac
