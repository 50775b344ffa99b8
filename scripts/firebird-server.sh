#!/usr/bin/env bash
# Starts, stops or kills the local Firebird server.
#   scripts/firebird-server.sh start|stop|kill|status
#
# "stop" and "kill" end the server this script manages and no other process
# of the machine, another Firebird serving other databases included. That
# server is, in this order:
#   - the system service, where systemd runs the machine (PID 1) and the
#     unit firebird3.0 is active: systemctl stops or kills it;
#   - the server "start" wrote down in /run/velurin/firebird.pid;
#   - the firebird executable that listens on the server's port
#     (RemoteServicePort of firebird.conf, 3050 by default), with the
#     guardian (fbguard) that would start it again, if it has one.
# When none of them is found they say so on standard error and exit 0: the
# server is not running, which is what was asked.
#
# "start" starts the system service where there is one; without an init
# system it runs /usr/sbin/firebird as user firebird. It returns once the
# port accepts connections.
#
# Another server (the tests run one of their own) is chosen with
#   FIREBIRD                  its folder, as for the server itself: the port
#                             comes from its firebird.conf
#   VELURIN_FIREBIRD_PIDFILE  instead of /run/velurin/firebird.pid
#   VELURIN_FIREBIRD_SERVICE  the systemd unit, "" for none
# As root only: sudo does not pass them on.
set -euo pipefail
[ "$(id -u)" = 0 ] || exec sudo "$0" "$@"

executable=/usr/sbin/firebird
pidfile=${VELURIN_FIREBIRD_PIDFILE-/run/velurin/firebird.pid}
service=${VELURIN_FIREBIRD_SERVICE-firebird3.0}
if [ -n "${FIREBIRD:-}" ]; then conf=$FIREBIRD/firebird.conf; else conf=/etc/firebird/3.0/firebird.conf; fi
port=$(sed -n 's/^[[:space:]]*RemoteServicePort[[:space:]]*=[[:space:]]*\([0-9][0-9]*\)[[:space:]]*$/\1/p' "$conf" 2>/dev/null | tail -n 1)
port=${port:-3050}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

# systemd's units count only where systemd runs the machine; elsewhere (a
# container, this script's own start) systemctl may be installed but speaks
# for nothing.
systemd_runs() { [ -n "$service" ] && [ "$(cat /proc/1/comm 2>/dev/null)" = systemd ]; }
service_active() { systemd_runs && systemctl is-active --quiet "$service"; }
service_known() { systemd_runs && [ "$(systemctl show -p LoadState --value "$service" 2>/dev/null)" = loaded ]; }

# A process that has ended (a zombie its parent has not reaped yet
# included) is not running.
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  case ${stat%% *} in Z|X|x) return 1 ;; esac
}

# The file a process runs ("(deleted)" once a package upgrade replaced it).
executable_of() {
  local exe
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
  printf '%s\n' "${exe% (deleted)}"
}

# The pid in the pid file, if it still names the server "start" ran (a pid
# file left from before a crash or a reboot may name another process now).
pid_from_file() {
  local pid
  [ -f "$pidfile" ] || return 1
  pid=$(tr -dc 0-9 < "$pidfile")
  [ -n "$pid" ] && running "$pid" && [ "$(executable_of "$pid")" = "$(readlink -f "$executable")" ] || return 1
  echo "$pid"
}

# The processes with a TCP socket listening on the port: the sockets' inodes
# from /proc/net/tcp{,6}, then the processes that hold one of them.
listeners() {
  local hex inode expr=()
  hex=$(printf ':%04X' "$port")
  while read -r inode; do
    [ ${#expr[@]} = 0 ] || expr+=(-o)
    expr+=(-lname "socket:\\[$inode\\]")
  done < <(awk -v p="$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { print $10 }' \
             /proc/net/tcp /proc/net/tcp6 2>/dev/null | sort -u)
  [ ${#expr[@]} -gt 0 ] || return 0
  { find /proc/[0-9]*/fd -maxdepth 1 \( "${expr[@]}" \) -printf '%h\n' 2>/dev/null || true; } |
    cut -d/ -f3 | sort -un
}

# The firebird executables among the listeners, each after its guardian when
# it has one (fbguard starts a server that ended again).
servers_on_port() {
  local pid exe parent
  for pid in $(listeners); do
    exe=$(executable_of "$pid") || continue
    if [ "${exe##*/}" != firebird ]; then
      echo "port $port is held by $exe (pid $pid), not by a Firebird server: left running" >&2
      continue
    fi
    parent=$(awk '{ sub(/.*\) /, ""); print $2 }' "/proc/$pid/stat" 2>/dev/null) || parent=
    if [ -n "$parent" ] && [ "$parent" != 1 ] && exe=$(executable_of "$parent") && [ "${exe##*/}" = fbguard ]; then
      echo "$parent"
    fi
    echo "$pid"
  done
}

gone_within() { # pid tenths-of-a-second
  local _
  for _ in $(seq 1 "$2"); do running "$1" || return 0; sleep 0.1; done
  ! running "$1"
}

# SIGTERM, and SIGKILL after 10 s; or SIGKILL at once. Firebird 3 shuts
# down on SIGTERM through a thread of its own, which now and then ends as
# soon as the server starts (it can run before it is given the semaphore to
# wait on); such a server never answers SIGTERM and needs the SIGKILL.
end_process() { # pid TERM|KILL
  local name
  name=$(executable_of "$1") || name=firebird
  name="${name##*/} (pid $1)"
  if [ "$2" = TERM ]; then
    kill -TERM "$1" 2>/dev/null || true
    gone_within "$1" 100 && return 0
    echo "$name still runs 10 s after SIGTERM: sending SIGKILL" >&2
  fi
  kill -KILL "$1" 2>/dev/null || true
  gone_within "$1" 50 && return 0
  echo "$name still runs after SIGKILL" >&2
  return 1
}

# stop (TERM) or kill (KILL) the managed server.
end_server() {
  local signal=$1 pid pids status=0 where
  if service_active; then
    if [ "$signal" = TERM ]; then
      systemctl stop "$service"
    else
      systemctl kill --signal=SIGKILL "$service"
      for _ in $(seq 1 50); do systemctl is-active --quiet "$service" || return 0; sleep 0.1; done
      echo "the service $service is still active after SIGKILL" >&2
      return 1
    fi
    return 0
  fi
  if pid=$(pid_from_file); then
    end_process "$pid" "$signal" || status=1
    [ $status != 0 ] || rm -f "$pidfile"
    return $status
  fi
  rm -f "$pidfile"
  pids=$(servers_on_port)
  if [ -n "$pids" ]; then
    for pid in $pids; do
      running "$pid" || continue      # ended with its guardian
      end_process "$pid" "$signal" || status=1
    done
    return $status
  fi
  where="no live server in $pidfile, no firebird listening on port $port"
  if systemd_runs; then where="service $service not active, $where"; fi
  echo "no Firebird server found to ${2}: $where" >&2
}

case "${1:-}" in
  start)
    port_open && exit 0
    if service_known; then
      systemctl start "$service"
    elif ! pid_from_file >/dev/null; then
      mkdir -p "$(dirname "$pidfile")" /var/run/firebird/3.0
      chown firebird:firebird /var/run/firebird/3.0 2>/dev/null || true
      rm -f "$pidfile"
      start-stop-daemon --start --quiet --background --make-pidfile --pidfile "$pidfile" \
        --chuid firebird:firebird --exec "$executable"
    fi
    for _ in $(seq 1 150); do port_open && exit 0; sleep 0.1; done
    echo "Firebird did not open port $port; see /var/log/firebird/firebird3.0.log" >&2
    exit 1 ;;
  stop)
    end_server TERM stop ;;
  kill)
    end_server KILL kill ;;
  status)
    if port_open; then echo running; else echo stopped; exit 3; fi ;;
  *)
    echo "usage: $0 start|stop|kill|status" >&2; exit 2 ;;
esac
