#!/usr/bin/env python3
"""An open Velurin database becomes private (scripts/setup-firebird.sh
--privado on it) and keeps every message and user.

The open database (made here, beside the private test database, as
<name>-conversao.fdb) gets users registered by velurin-peer, as open
workstations do, plus rows an older version could leave: a name kept in
lower case ("beto"), one with a quote (no account can have it), one that is
a name of the server itself (SYSDBA); and messages among them, pending and
delivered. After the conversion:
  - every message is there, the lower-case name in upper case;
  - every valid user got an account with a one-time password (printed by
    the set-up), and the others are listed;
  - the one-time password logs in, but velurin-peer ends with the line
    that asks for a password of the user's own; once chosen, the user
    receives the message that waited for it since before the conversion;
  - an older workstation (the shared account, no role) is refused with the
    text that says the database is private.
At the end the database is made open again (--fresh --aberto), for the next
run.

    conversao.py --banco PRIVATE_TEST_DB --scripts DIR --peer PATH --bin DIR

Exit status: 0 all held, 1 not, 77 skipped (not root).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from privado import isql, senha_sysdba  # noqa: E402
from estacoes import Estacao  # noqa: E402

PULAR = 77


class Falha(Exception):
    pass


def setup(scripts, banco, *extra):
    r = subprocess.run([os.path.join(scripts, "setup-firebird.sh"), "--no-install", "--database", banco, *extra],
                       capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        raise Falha("setup-firebird.sh %s: %s %s" % (" ".join(extra), r.stdout, r.stderr))
    return r.stdout


def principal():
    ap = argparse.ArgumentParser()
    ap.add_argument("--banco", required=True)
    ap.add_argument("--scripts", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("not root: skipped")
        return PULAR
    banco = re.sub(r"\.fdb$", "", args.banco) + "-conversao.fdb"
    sysdba = senha_sysdba()
    raiz = tempfile.mkdtemp(prefix="velurin-conversao-")

    # An open database, as workstations have used it.
    setup(args.scripts, banco, "--fresh", "--aberto")
    ana = Estacao(raiz, "ana", args.peer, args.bin, banco)
    for nome, senha in [("ana", "ana-1"), ("joão", "joão-1")]:
        rc, linhas = ana.rodar(nome, senha, "--cadastrar")
        if rc != 0:
            raise Falha("open registration of %s: %s" % (nome, linhas))
    saida = isql(banco, "malvok", "kepwaz",
                 "INSERT INTO VELURIN_USER (USUARIO, SENHA, ONLINE) VALUES ('beto', 'x', 'OK');\n"
                 "INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES ('D''ARC', 'x');\n"
                 "INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES ('SYSDBA', 'x');\n"
                 "INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
                 "VALUES ('beto', 'ANA', 'MSG', 'antes da conversao', CURRENT_DATE, CURRENT_TIME, 'NO');\n"
                 "INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
                 "VALUES ('ANA', 'beto', 'MSG', 'entregue', CURRENT_DATE, CURRENT_TIME, 'OK');\n"
                 "INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
                 "VALUES ('D''ARC', 'JOÃO', 'MSG', 'de um nome sem conta', CURRENT_DATE, CURRENT_TIME, 'OK');\n"
                 "COMMIT;\n")
    if "Statement failed" in saida:
        raise Falha("filling the open database: " + saida)

    saida = setup(args.scripts, banco, "--privado")
    print(saida)
    senhas = dict(re.findall(r"^  (.+): ([a-z0-9]{12})$", saida, re.M))
    if set(senhas) != {"ANA", "JOÃO", "BETO"}:
        raise Falha("one-time passwords for ANA, JOÃO, BETO expected: %s" % senhas)
    for nome in ["D'ARC", "SYSDBA"]:
        if nome not in saida.split("cannot be accounts", 1)[-1]:
            raise Falha("%s not listed among the names that cannot be accounts" % nome)

    mensagens = isql(banco, "SYSDBA", sysdba, "SET HEADING OFF;\nSELECT ORIGEM || '>' || DESTINO || ':' || MENSAGEM "
                     "FROM VELURIN_MENSAGENS ORDER BY ID;\n")
    for esperada in ["BETO>ANA:antes da conversao", "ANA>BETO:entregue", "D'ARC>JOÃO:de um nome sem conta"]:
        if esperada not in mensagens:
            raise Falha("message lost: %s in %s" % (esperada, mensagens))

    # An older workstation is told why it cannot enter.
    saida = isql(banco, "malvok", "kepwaz", "SELECT 1 FROM RDB$DATABASE;\n")
    if "privado" not in saida:
        raise Falha("an older workstation was not refused: " + saida)

    # The one-time password logs in, but a password of the user's own is
    # asked for first.
    rc, linhas = ana.rodar("ana", senhas["ANA"])
    if rc != 1 or not any("escolha uma senha sua" in l for l in linhas):
        raise Falha("login with the one-time password: exit %s, %s" % (rc, linhas))
    saida = isql(banco, "ANA", senhas["ANA"], "ALTER CURRENT USER SET PASSWORD 'Ana-Sua-1';\nCOMMIT;\n"
                 "EXECUTE PROCEDURE VELURIN_SENHA_TROCADA;\nCOMMIT;\n", "VELURIN")
    if "Statement failed" in saida:
        raise Falha("choosing a password: " + saida)
    ana.iniciar("ana", "Ana-Sua-1")
    ana.esperar("PRONTO ANA")
    ana.esperar("MSG BETO antes da conversao")
    if ana.encerrar() != 0:
        raise Falha("ANA's session after the conversion ended badly: %s" % ana.todas[-10:])
    print("every message and user kept; ANA received what waited for it")

    setup(args.scripts, banco, "--fresh", "--aberto")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(principal())
    except Falha as e:
        print("FAILED:", e)
        sys.exit(1)
