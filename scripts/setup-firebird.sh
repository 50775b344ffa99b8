#!/usr/bin/env bash
# Installs and starts a local Firebird 3 server for Velurin and creates its
# database. Idempotent and non-interactive; needs root (uses sudo otherwise).
#
#   scripts/setup-firebird.sh [--database PATH] [--fresh] [--test] [--lan] [--no-install]
#
#   --database PATH  database file (default /var/lib/firebird/3.0/data/velurin.fdb)
#   --fresh          drop an existing database file first
#   --test           a database for tests: DELETE granted, test fixtures added
#   --lan            let other workstations connect (Debian binds to localhost)
#   --no-install     skip the package step
#
# The database user Velurin connects as comes from config/Defaults.ini
# (section Global, keys Username and Password). The SYSDBA password is made
# up on the first run and kept, readable by root only, in Debian's
# /etc/firebird/3.0/SYSDBA.password.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

database=/var/lib/firebird/3.0/data/velurin.fdb
fresh=0 test=0 lan=0 install=1
while [ $# -gt 0 ]; do
  case "$1" in
    --database) database=$2; shift 2 ;;
    --fresh) fresh=1; shift ;;
    --test) test=1; shift ;;
    --lan) lan=1; shift ;;
    --no-install) install=0; shift ;;
    *) echo "usage: $0 [--database PATH] [--fresh] [--test] [--lan] [--no-install]" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" != 0 ]; then
  exec sudo "$0" "$@"
fi

conf=/etc/firebird/3.0
pwfile=$conf/SYSDBA.password
packages=(firebird3.0-server firebird3.0-server-core firebird3.0-utils firebird-dev libfbclient2)

ini_value() { # file section key
  awk -F= -v s="$2" -v k="$3" '
    /^[ \t]*\[/ { gsub(/[][ \t\r]/, ""); cur = tolower($0); next }
    cur == tolower(s) {
      key = $1; gsub(/^[ \t]+|[ \t\r]+$/, "", key)
      if (tolower(key) == tolower(k)) { sub(/^[^=]*=/, ""); gsub(/^[ \t]+|[ \t\r]+$/, ""); print; exit }
    }' "$1"
}

db_user=$(ini_value "$root/config/Defaults.ini" Global Username)
db_password=$(ini_value "$root/config/Defaults.ini" Global Password)
[ -n "$db_user" ] && [ -n "$db_password" ] || { echo "config/Defaults.ini lacks Username/Password" >&2; exit 1; }

server() { "$here/firebird-server.sh" "$@"; }

# --- packages --------------------------------------------------------------
if [ "$install" = 1 ]; then
  missing=()
  for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    seed=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
    echo "firebird3.0-server shared/firebird/sysdba_password/first_install password $seed" | debconf-set-selections
    echo "firebird3.0-server shared/firebird/sysdba_password/new_password password $seed" | debconf-set-selections
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

# --- SYSDBA password -------------------------------------------------------
# The package cannot set it without an init system, so set it ourselves,
# once, with the server stopped (isql then opens the security database
# directly).
set_sysdba() {
  server stop
  sysdba=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$sysdba" |
    runuser -u firebird -- isql-fb -q -user SYSDBA /var/lib/firebird/3.0/system/security3.fdb >/dev/null
  (umask 077
   printf '# Password for firebird SYSDBA user (set by Velurin'"'"'s setup)\nISC_USER=sysdba\nISC_PASSWORD="%s"\n' "$sysdba" > "$pwfile")
  chmod 600 "$pwfile"
  touch "$marker"
}
marker=/var/lib/firebird/3.0/system/.velurin-sysdba
[ -f "$marker" ] && [ -f "$pwfile" ] || set_sysdba
sysdba=$(sed -n 's/^ISC_PASSWORD="\(.*\)"$/\1/p' "$pwfile")

# --- network ---------------------------------------------------------------
if [ "$lan" = 1 ] && grep -q '^RemoteBindAddress' "$conf/firebird.conf"; then
  sed -i 's/^RemoteBindAddress/#RemoteBindAddress/' "$conf/firebird.conf"
  server stop
fi
# Database events (instant delivery) reach the workstations on a second
# connection; a fixed port (instead of a random one) can be let through a
# firewall: TCP 3050 and 3051.
aux_port=3051
if ! grep -q "^RemoteAuxPort *= *$aux_port *\$" "$conf/firebird.conf"; then
  sed -i '/^RemoteAuxPort/d' "$conf/firebird.conf"
  printf '\n# Set by Velurin'"'"'s setup: the port of database event notification.\nRemoteAuxPort = %s\n' "$aux_port" >> "$conf/firebird.conf"
  server stop
fi

server start

isql() { isql-fb -q -user SYSDBA -password "$sysdba" "$@"; }

# A reinstalled package may have replaced the security database: when our
# password no longer opens it, set it again.
# (Opening a file that does not exist tells a refused login from the rest.)
probe=$(echo "quit;" | isql localhost:/nonexistent/velurin-probe.fdb 2>&1 || true)
if [[ $probe == *"user name and password"* ]]; then
  set_sysdba
  server start
fi

# --- database --------------------------------------------------------------
if [ "$fresh" = 1 ] && [ -f "$database" ]; then
  echo "drop database;" | isql "localhost:$database" >/dev/null
fi
if [ ! -f "$database" ]; then
  mkdir -p "$(dirname "$database")"
  chown firebird:firebird "$(dirname "$database")"
  printf "create database 'localhost:%s' default character set WIN1252;\n" "$database" | isql >/dev/null
  isql "localhost:$database" -i "$root/db/schema.sql" >/dev/null
  if [ "$test" = 1 ]; then isql "localhost:$database" -i "$root/db/test-fixtures.sql" >/dev/null; fi
fi
# What newer versions add to the tables (idempotent).
isql "localhost:$database" -i "$root/db/upgrade.sql" >/dev/null

rights="select, insert, update"
[ "$test" = 1 ] && rights="$rights, delete"
isql "localhost:$database" >/dev/null <<SQL
create or alter user $db_user password '$db_password' using plugin Srp;
commit;
grant $rights on VELURIN_USER to user $db_user;
grant $rights on VELURIN_MSG to user $db_user;
commit;
SQL

echo "Firebird is listening on port 3050; database ready: localhost:$database"

# --- what the office's workstations need (--lan) ----------------------------
if [ "$lan" = 1 ]; then
  host=$(timeout 5 hostname -f 2>/dev/null || true)
  [ -n "$host" ] || host=$(hostname)
  addresses=$(ip -4 -o addr show scope global 2>/dev/null | awk '{ sub(/\/.*/, "", $4); print $4 }' | paste -sd ' ' - || true)
  if [ -z "$host" ] || [ "$host" = localhost ]; then host=${addresses%% *}; fi
  alternative=
  if [ -n "$addresses" ] && [ "$host" != "${addresses%% *}" ]; then
    alternative="If the workstations cannot resolve \"$host\", write one of this machine's
addresses instead: $addresses
"
  fi
  cat <<TEXT

Velurin's database server for the office is ready on this machine.

On each workstation install the velurin package, then put these lines in
/etc/velurin/Global.ini (every user of that computer) or in
~/.config/velurin/Global.ini (one user); a portable copy reads the
Global.ini in its own folder:

[Global]
HostName=$host
Database=$database

${alternative}
They log in to the database as "$db_user", the account in the Defaults.ini
that every installation of Velurin carries (/usr/share/velurin/Defaults.ini);
add Username= and Password= to Global.ini only if you change that account.

Open TCP ports 3050 (the database) and 3051 (database events: instant
delivery) of this machine to the office network, e.g. with ufw:
  ufw allow 3050/tcp && ufw allow 3051/tcp
TEXT
fi
