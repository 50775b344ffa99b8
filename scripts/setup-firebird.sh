#!/usr/bin/env bash
# Installs and starts a local Firebird 3 server for Velurin and creates its
# database. Idempotent and non-interactive; needs root (uses sudo otherwise).
#
#   scripts/setup-firebird.sh [--database PATH] [--fresh] [--privado | --aberto] [--test] [--lan] [--no-install]
#
#   --database PATH  database file (default /var/lib/firebird/3.0/data/velurin.fdb)
#   --fresh          drop an existing database file first (a private one with
#                    its user list and helper database)
#   --privado        a private database (what a new database is without
#                    --aberto): every Velurin user is an account of the
#                    server, which decides who reads and writes what
#                    (db/privado.sql, db/privado-regras.sql); a database that
#                    is private already stays so. An existing open database
#                    is converted only with this option: every message and
#                    user stays, each user gets an account with a one-time
#                    password (printed here), and names that cannot be
#                    accounts are listed (they stay taken, with their
#                    messages)
#   --aberto         an open database, for an office that still runs older
#                    workstations (every workstation attaches with the one
#                    account of Defaults.ini, which reads everything); an
#                    existing open database stays open without it. With
#                    --fresh a private database is made anew as an open one
#   --test           a database for tests: test fixtures added (DELETE
#                    granted to the Defaults.ini account of an open one)
#   --lan            let other workstations connect (Debian binds to localhost)
#   --no-install     skip the package step
#
# The database user Velurin connects as comes from config/Defaults.ini
# (section Global, keys Username and Password); in a private database that
# account may only register users. The SYSDBA password is made up on the
# first run and kept, readable by root only, in Debian's
# /etc/firebird/3.0/SYSDBA.password.
#
# A private database PATH.fdb comes with two files beside it and an entry in
# the server's databases.conf (between "# velurin-privado: PATH" and
# "# velurin-privado end: PATH"):
#   PATH-seguranca.fdb  its own user list (security database), so that two
#                       Velurin databases never share accounts; the network
#                       cannot open it. Its SYSDBA has the server's SYSDBA
#                       password, set again on every run.
#   PATH-cadastro.fdb   an empty helper database where the registrar account
#                       (VELURIN_REGISTRO) holds the role that creates
#                       accounts; the sign-up procedure attaches there. The
#                       registrar's password is made up anew on every run and
#                       kept only in the table VELURIN_REGISTRADOR, which
#                       only that procedure reads.
# Users are added, reset and removed with scripts/velurin-admin.
# Files the users send one another go through the database, at most 100 MB
# each and deleted after 7 days unless changed with velurin-admin limit MB
# and days N (on a private or an open database).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

database=/var/lib/firebird/3.0/data/velurin.fdb
fresh=0 test=0 lan=0 install=1 privado=0 aberto=0
while [ $# -gt 0 ]; do
  case "$1" in
    --database) database=$2; shift 2 ;;
    --fresh) fresh=1; shift ;;
    --privado) privado=1; shift ;;
    --aberto) aberto=1; shift ;;
    --test) test=1; shift ;;
    --lan) lan=1; shift ;;
    --no-install) install=0; shift ;;
    *) echo "usage: $0 [--database PATH] [--fresh] [--privado | --aberto] [--test] [--lan] [--no-install]" >&2; exit 2 ;;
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
dbconf=$conf/databases.conf
base=${database%.fdb}
seguranca=$base-seguranca.fdb
cadastro=$base-cadastro.fdb
alias=velurin-$(printf '%s' "${base#/}" | tr -c 'A-Za-z0-9' '-')
marca_inicio="# velurin-privado: $database"
marca_fim="# velurin-privado end: $database"

# Statements as SYSDBA with the password in the environment, not on the
# command line.
isql_sysdba() { ISC_USER=SYSDBA ISC_PASSWORD="$sysdba" isql-fb -q "$@"; }
# Random letters and digits.
aleatorio() { head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c "$1"; }

e_privado() { grep -qxF "$marca_inicio" "$dbconf"; }

# Commands of gsec on a private database's user list, through the server's
# services (the network cannot open the file) and gsec's own prompt: no
# password goes on a command line. Prints what gsec says.
gsec_lista() {
  printf '%s\nquit\n' "$@" | ISC_USER=SYSDBA ISC_PASSWORD="$sysdba" gsec -database "localhost:$seguranca" 2>&1 |
    sed 's/GSEC> //g' | grep -v 'gsec is deprecated' || true
}
# An account of that list: added, or its password set again. Accounts the
# set-up needs are made here and never through a database, so they cannot
# land in another user list (see esperar_entrada).
conta_lista() { # name password [admin]
  local op=add out extra=
  [ "${3:-}" = admin ] && extra=" -admin yes"
  gsec_lista "display $1" | grep -q "^$1 " && op=modify
  out=$(gsec_lista "$op $1 -pw $2$extra")
  if [ -n "${out//[[:space:]]/}" ]; then
    echo "gsec ($op $1 in $seguranca): $out" >&2
    return 1
  fi
}

# The databases.conf entry of a private database, replaced or removed as a
# whole (the file is written anew and renamed into place; other entries stay).
# The server notices a change of the file by its time, to the second: a
# version that has the time of the one before it is touched a second later.
escrever_entrada() { # 1: add, 0: remove
  local tmp antes
  exec 9>>"$(if [ -d /run/lock ]; then echo /run/lock; else echo /tmp; fi)/velurin-databases-conf.lock"
  flock 9
  antes=$(stat -c %Y "$dbconf")
  tmp=$(mktemp "$dbconf.XXXXXX")
  awk -v ini="$marca_inicio" -v fim="$marca_fim" '
    $0 == ini { fora = 1; next }
    fora && $0 == fim { fora = 0; next }
    !fora { print }' "$dbconf" > "$tmp"
  if [ "$1" = 1 ]; then
    cat >> "$tmp" <<CONF
$marca_inicio
# Added by Velurin's scripts/setup-firebird.sh --privado: the database, its
# own user list (which the network cannot open) and the helper database of
# the sign-up, which shares that list.
$alias = $database
{
	SecurityDatabase = $seguranca
}
$alias-cadastro = $cadastro
{
	SecurityDatabase = $seguranca
}
$alias-seguranca = $seguranca
{
	RemoteAccess = false
}
$marca_fim
CONF
  fi
  chmod --reference="$dbconf" "$tmp"
  chown --reference="$dbconf" "$tmp"
  mv "$tmp" "$dbconf"
  if [ "$(stat -c %Y "$dbconf")" = "$antes" ]; then
    sleep 1.1
    touch "$dbconf"
  fi
  flock -u 9
  exec 9>&-
}

# Waits until the server takes the entry: a database sees the registrar
# account, which only its own user list holds. Until then an account made
# through it would land in the server's main list.
esperar_entrada() { # database
  local i
  for i in $(seq 1 10); do
    [ "$(printf 'set heading off;\nselect count(*) from sec$users where sec$user_name = %s;\n' "'VELURIN_REGISTRO'" |
          isql_sysdba "localhost:$1" 2>/dev/null | tr -d '[:space:]')" = 1 ] && return 0
    sleep 1
    touch "$dbconf"
  done
  echo "the server does not take the entry of $1 in $dbconf" >&2
  return 1
}

# Drops a database the server may still hold for a few seconds (a user list
# stays in use a little after its databases are gone).
largar() {
  local i out
  for i in $(seq 1 40); do
    out=$(echo "drop database;" | isql_sysdba "localhost:$1" 2>&1) && return 0
    [[ $out == *"in use"* || $out == *"lock"* ]] || { echo "$out" >&2; return 1; }
    sleep 0.5
  done
  echo "$out" >&2
  return 1
}

# The names of accounts and roles go into statements: plain identifiers only.
[[ $db_user =~ ^[A-Za-z][A-Za-z0-9_]{0,19}$ ]] || { echo "config/Defaults.ini: Username must be a plain name (letters, digits, _)" >&2; exit 1; }
[[ $db_password != *"'"* && $db_password != *[[:space:]]* ]] || { echo "config/Defaults.ini: Password cannot hold a quote or a space" >&2; exit 1; }

if [ "$aberto" = 1 ] && { [ "$privado" = 1 ] || { e_privado && [ "$fresh" = 0 ]; }; }; then
  echo "--aberto makes a private database anew as an open one: it needs --fresh, and not --privado" >&2
  exit 2
fi
if [ "$fresh" = 1 ] && [ "$aberto" = 1 ] && e_privado; then
  escrever_entrada 0
  [ -f "$database" ] && largar "$database"
  [ -f "$cadastro" ] && largar "$cadastro"
  [ -f "$seguranca" ] && largar "$seguranca"
elif [ "$fresh" = 1 ] && e_privado; then
  # The entry stays (databases.conf is written as seldom as can be): the
  # user list is emptied through the database, when the server takes the
  # entry, and the two databases are made anew. Otherwise the list goes too,
  # without its entry (the network cannot open it with it).
  if [ -f "$database" ] && esperar_entrada "$database" 2>/dev/null; then
    isql_sysdba -bail "localhost:$database" >/dev/null <<SQL
set term ^;
execute block as
  declare nome varchar(63);
begin
  for select trim(sec\$user_name) from sec\$users
      where sec\$user_name not in ('SYSDBA', 'VELURIN_REGISTRO', upper('$db_user'))
      into :nome do
    execute statement 'drop user "' || replace(nome, '"', '""') || '"';
end^
set term ;^
commit;
SQL
  else
    escrever_entrada 0
    [ -f "$seguranca" ] && largar "$seguranca"
  fi
  [ -f "$database" ] && largar "$database"
  [ -f "$cadastro" ] && largar "$cadastro"
elif [ "$fresh" = 1 ] && [ -f "$database" ]; then
  echo "drop database;" | isql "localhost:$database" >/dev/null
fi
if e_privado; then privado=1; fi
# A new database is private unless an open one was asked for.
if [ "$aberto" = 0 ] && [ ! -f "$database" ]; then privado=1; fi

if [ "$privado" = 1 ]; then
  converter=0
  if [ -f "$database" ] && ! e_privado; then
    # An open database becomes private. Nobody but SYSDBA may attach while
    # it changes: the workstations' connections end now, and when they come
    # back an older one is told the database is private.
    tabelas=$(printf "set heading off;\nselect trim(rdb\$relation_name) || ':' || iif(rdb\$view_blr is null, 'T', 'V') from rdb\$relations where rdb\$relation_name in ('VELURIN_MSG', 'VELURIN_USER', 'VELURIN_MENSAGENS');\n" |
                isql_sysdba "localhost:$database" | tr -d '[:space:]')
    if [[ $tabelas != *VELURIN_MSG:T* || $tabelas != *VELURIN_USER:T* || $tabelas == *VELURIN_MENSAGENS* ]]; then
      echo "$database is not an open Velurin database ($tabelas)" >&2
      exit 1
    fi
    converter=1
    ISC_USER=SYSDBA ISC_PASSWORD="$sysdba" gfix -shut multi -force 0 "localhost:$database"
    trap 'if [ "$converter" = 1 ]; then escrever_entrada 0; ISC_USER=SYSDBA ISC_PASSWORD="$sysdba" gfix -online "localhost:$database"; echo "the conversion failed: $database stays open, as it was" >&2; fi' EXIT
  fi
  mkdir -p "$(dirname "$database")"
  chown firebird:firebird "$(dirname "$database")"
  # The user list: its SYSDBA has the server's SYSDBA password (set again
  # on every run). The public account keeps the password of Defaults.ini;
  # the registrar's is made up anew.
  if [ ! -f "$seguranca" ]; then
    escrever_entrada 0
    printf "create database 'localhost:%s';\n" "$seguranca" | isql_sysdba >/dev/null
  fi
  conta_lista SYSDBA "$sysdba"
  conta_lista "${db_user^^}" "$db_password"
  registrar=$(aleatorio 32)
  conta_lista VELURIN_REGISTRO "$registrar" admin
  e_privado || escrever_entrada 1
  if [ ! -f "$cadastro" ]; then
    printf "create database 'localhost:%s';\n" "$cadastro" | isql_sysdba >/dev/null
  fi
  if [ ! -f "$database" ]; then
    printf "create database 'localhost:%s' default character set WIN1252;\n" "$database" | isql_sysdba >/dev/null
    isql_sysdba -bail -ch UTF8 "localhost:$database" -i "$root/db/privado.sql" >/dev/null
  fi
  esperar_entrada "$database"
  esperar_entrada "$cadastro"
  if [ "$converter" = 1 ]; then
    # New tables; the rows move in one transaction with the old tables'
    # end, so a failure leaves the open database as it was. A name in other
    # letters than its upper case (an older version kept "beto") becomes its
    # upper case, in the messages too: accounts are matched exactly.
    # The open tables first get what newer versions added (PARA, ARQUIVO).
    isql_sysdba -bail "localhost:$database" -i "$root/db/upgrade.sql" >/dev/null
    isql_sysdba -bail -ch UTF8 "localhost:$database" -i "$root/db/privado.sql" >/dev/null
    isql_sysdba -bail -ch UTF8 "localhost:$database" >/dev/null <<'SQL'
set autoddl off;
insert into VELURIN_MENSAGENS (ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG, PARA, ARQUIVO)
  select ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG, PARA, ARQUIVO from VELURIN_MSG;
insert into VELURIN_USUARIOS (USUARIO, ONLINE, SITUACAO, TROCAR_SENHA)
  select upper(USUARIO), 'OFF', 'ATIVO', 1 from VELURIN_USER;
update VELURIN_MENSAGENS m set ORIGEM = upper(ORIGEM)
  where ORIGEM <> upper(ORIGEM) and exists (select 1 from VELURIN_USER u where u.USUARIO = m.ORIGEM);
update VELURIN_MENSAGENS m set DESTINO = upper(DESTINO)
  where DESTINO <> upper(DESTINO) and exists (select 1 from VELURIN_USER u where u.USUARIO = m.DESTINO);
set term ^;
execute block as
  declare n integer;
begin
  select coalesce(max(ID), 0) from VELURIN_MENSAGENS into n;
  execute statement 'alter sequence VELURIN_MENSAGENS_SEQ restart with ' || n;
end^
set term ;^
drop table VELURIN_MSG;
drop table VELURIN_USER;
commit;
SQL
    # Names of the server itself cannot be Velurin accounts.
    reservados=$(printf "set heading off;\nselect '@' || USUARIO || '@' from VELURIN_USUARIOS where SITUACAO = 'ATIVO' and USUARIO in ('SYSDBA', 'PUBLIC', 'NONE', 'VELURIN', 'VELURIN_CADASTRO', 'VELURIN_REGISTRO', upper('%s'));\n" "$db_user" |
                   isql_sysdba -ch UTF8 "localhost:$database" | sed -n 's/^@\(.*\)@ *$/\1/p')
  fi
  isql_sysdba -bail -ch UTF8 "localhost:$cadastro" -i "$root/db/privado-cadastro.sql" >/dev/null
  isql_sysdba -bail -ch UTF8 "localhost:$database" -i "$root/db/privado-regras.sql" >/dev/null
  if [ "$test" = 1 ] && [ "$(printf "set heading off;\nselect count(*) from rdb\$triggers where rdb\$trigger_name = 'VELURIN_TESTE_FALHA_MSG';\n" |
                               isql_sysdba "localhost:$database" | tr -d '[:space:]')" = 0 ]; then
    isql_sysdba -bail "localhost:$database" -i "$root/db/test-fixtures-privado.sql" >/dev/null
  fi
  isql_sysdba -bail -ch UTF8 "localhost:$database" >/dev/null <<SQL
update or insert into VELURIN_USUARIOS (USUARIO, SITUACAO) values (upper('$db_user'), 'PUBLICA') matching (USUARIO);
update or insert into VELURIN_USUARIOS (USUARIO, SITUACAO) values ('VELURIN_REGISTRO', 'REGISTRO') matching (USUARIO);
update or insert into VELURIN_USUARIOS (USUARIO, SITUACAO) values ('SYSDBA', 'SISTEMA') matching (USUARIO);
update or insert into VELURIN_USUARIOS (USUARIO, SITUACAO) values ('PUBLIC', 'SISTEMA') matching (USUARIO);
update or insert into VELURIN_USUARIOS (USUARIO, SITUACAO) values ('NONE', 'SISTEMA') matching (USUARIO);
update or insert into VELURIN_USUARIOS (USUARIO, SITUACAO) values ('VELURIN', 'SISTEMA') matching (USUARIO);
update or insert into VELURIN_USUARIOS (USUARIO, SITUACAO) values ('VELURIN_CADASTRO', 'SISTEMA') matching (USUARIO);
update or insert into VELURIN_REGISTRADOR (ID, BANCO, USUARIO, SENHA)
  values (1, '$cadastro', 'VELURIN_REGISTRO', '$registrar') matching (ID);
commit;
grant VELURIN_CADASTRO to user $db_user;
commit;
SQL
  registrar=

  # Names the rules refuse (kept from an open database) cannot be accounts:
  # they stay taken, with their messages, and are listed.
  invalidos=$(isql_sysdba -ch UTF8 "localhost:$database" <<'SQL' | sed -n 's/^@\(.*\)@ *$/\1/p'
set heading off;
select '@' || USUARIO || ' (' || VELURIN_NOME_INVALIDO(USUARIO) || ')@' from VELURIN_USUARIOS
  where SITUACAO = 'ATIVO' and VELURIN_NOME_INVALIDO(USUARIO) is not null;
update VELURIN_USUARIOS set SITUACAO = 'REMOVIDO'
  where SITUACAO = 'ATIVO' and VELURIN_NOME_INVALIDO(USUARIO) is not null;
commit;
SQL
)
  # Every active user without an account (a converted one, or a sign-up
  # cut off half-way) gets one, with a one-time password for the
  # administrator to hand over.
  pendentes=$(isql_sysdba -ch UTF8 "localhost:$database" <<'SQL' | sed -n 's/^@\(.*\)@ *$/\1/p'
set heading off;
select '@' || u.USUARIO || '@' from VELURIN_USUARIOS u
  where u.SITUACAO = 'ATIVO' and not exists (select 1 from sec$users s where s.sec$user_name = u.USUARIO)
  order by u.USUARIO;
SQL
)
  senhas=
  while IFS= read -r nome; do
    [ -n "$nome" ] || continue
    # The rules let only letters, digits, space, "_", "-" and "." through.
    [ -z "$(printf '%s' "$nome" | LC_ALL=C tr -d 'A-Za-z0-9 _.\200-\377-')" ] || continue
    senha=$(head -c 256 /dev/urandom | LC_ALL=C tr -dc 'abcdefghjkmnpqrstuvwxyz23456789' | head -c 12)
    printf "create user \"%s\" password '%s' using plugin Srp;\ncommit;\nupdate VELURIN_USUARIOS set TROCAR_SENHA = 1 where USUARIO = '%s';\ncommit;\n" \
      "$nome" "$senha" "$nome" | isql_sysdba -bail -ch UTF8 "localhost:$database" >/dev/null
    senhas+=$(printf '  %s: %s' "$nome" "$senha")$'\n'
  done <<< "$pendentes"
  if [ "$converter" = 1 ]; then
    converter=0
    trap - EXIT
    ISC_USER=SYSDBA ISC_PASSWORD="$sysdba" gfix -online "localhost:$database"
    echo "$database is private now: every message and user was kept."
  fi
  if [ -n "$senhas" ]; then
    echo "Accounts made, with one-time passwords (each user logs in with its own and"
    echo "then chooses a password of its own: \"Cadastrar\" with its own name):"
    printf '%s' "$senhas"
  fi
  if [ -n "${reservados:-}" ] || [ -n "$invalidos" ]; then
    echo "These names cannot be accounts; they stay taken, with their messages:"
    [ -z "${reservados:-}" ] || printf '  %s (a name of the server itself)\n' $reservados
    [ -z "$invalidos" ] || while IFS= read -r nome; do printf '  %s\n' "$nome"; done <<< "$invalidos"
  fi
else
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
grant select, insert, update, delete on VELURIN_ARQUIVO to user $db_user;
grant select, insert, update, delete on VELURIN_ARQUIVO_DESTINO to user $db_user;
grant select, insert, update, delete on VELURIN_ARQUIVO_PARTE to user $db_user;
grant select on VELURIN_CONFIG to user $db_user;
commit;
SQL
fi

echo "Firebird is listening on port 3050; database ready: localhost:$database"

# --- what the office's workstations need (--lan) ----------------------------
if [ "$lan" = 1 ]; then
  host=$(timeout 5 hostname -f 2>/dev/null || true)
  [ -n "$host" ] || host=$(hostname)
  addresses=$(ip -4 -o addr show scope global 2>/dev/null | awk '{ sub(/\/.*/, "", $4); print $4 }' | paste -sd ' ' - || true)
  if [ -z "$host" ] || [ "$host" = localhost ]; then host=${addresses%% *}; fi
  if [ "$privado" = 1 ]; then
    contas="This database is private: every user logs in with an account of its own
on this server, which checks the password and decides what each one reads
and writes. Users register themselves from the login dialog (\"Cadastrar\"),
or you add them here:
  sudo $here/velurin-admin --database $database add NAME
which prints a one-time password (see velurin-admin --help for reset,
remove, admin and list). The account \"$db_user\" in the Defaults.ini that
every installation carries may only register users. Workstations need
Velurin 2.08 or newer: older ones are refused with a message that says so.
Connections to this database are encrypted."
  else
    contas="They log in to the database as \"$db_user\", the account in the Defaults.ini
that every installation of Velurin carries (/usr/share/velurin/Defaults.ini);
add Username= and Password= to Global.ini only if you change that account.
Anyone who holds that account reads every conversation: for an office whose
users must not read one another's, set up a private database instead
(--privado; see \"Setting up the server for your office\" in README.md)."
  fi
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
$contas

Files the users send one another go through this database: at most 100 MB
each, deleted after 7 days, unless you change that with
  sudo $here/velurin-admin --database $database limit MB
  sudo $here/velurin-admin --database $database days N

Open TCP ports 3050 (the database) and 3051 (database events: instant
delivery) of this machine to the office network, e.g. with ufw:
  ufw allow 3050/tcp && ufw allow 3051/tcp
TEXT
fi
