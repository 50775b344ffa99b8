#!/usr/bin/env python3
"""scripts/velurin-admin's file commands, through the real server: files,
purge, limit and days on a private database, and on an open one limit (the
user commands refuse an open database).

On the private database (emptied first) SYSDBA writes four files, in the
state and age each case needs:

    301 ANA  -> BETO, CIDA   offered 12,3 MB, BETO saved, CIDA undecided, now
    302 BETO -> ANA          still being sent, a long name, 10 days old
    303 CIDA -> ANA          cancelled, 5 days old
    304 ANA  -> BETO, CIDA   offered, empty, both undecided, 1 day old

Then:
  - files lists each of them with its sender, name (a long one cut), size
    in MB, day, state and only the undecided addressees;
  - purge ID deletes that file with its chunks and addressees' rows and
    nothing else; an unknown number is refused (exit 1);
  - purge --older 3 deletes what is older than 3 days only;
  - limit and days print the value, write a new one (stored as typed,
    without padding) and the server's size check follows the limit at
    once: a file one byte over it is refused, one at it taken;
  - wrong arguments change nothing (exit 2).
On the open database the same limit check, as the workstations' account,
and the user commands' refusal. Both databases get their settings back.

    admin_arquivos.py --banco PRIVATE_DB --aberto OPEN_DB --scripts DIR

Exit status: 0 all held, 1 not, 77 skipped (not root).
"""

import argparse
import datetime
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from privado import isql, limpar, senha_sysdba  # noqa: E402

PULAR = 77
MIB = 1048576
CONTA_ABERTA = ("MALVOK", "kepwaz")
NOME_LONGO = "relatório anual de vendas da filial norte 2026.pdf"

# (id, sender, name, size, {addressee: state}, chunks, state, age in days)
ARQUIVOS = [
    (301, "ANA", "planilha.ods", 12900000, {"BETO": "SALVO", "CIDA": "OFERTA"}, 2, "PRONTO", 0),
    (302, "BETO", NOME_LONGO, 3 * MIB, {"ANA": "OFERTA"}, 1, "ENVIANDO", 10),
    (303, "CIDA", "foto.jpg", 5, {"ANA": "OFERTA"}, 1, "CANCELADO", 5),
    (304, "ANA", "vazio.txt", 0, {"BETO": "OFERTA", "CIDA": "OFERTA"}, 0, "PRONTO", 1),
]

# What a line of "files" shows of each (the name cut to 31 characters and "~").
LINHAS = {
    301: ["ANA", "planilha.ods", "12.3", "PRONTO", "CIDA"],
    302: ["BETO", NOME_LONGO[:31] + "~", "3.0", "ENVIANDO", "ANA"],
    303: ["CIDA", "foto.jpg", "0.0", "CANCELADO"],
    304: ["ANA", "vazio.txt", "0.0", "PRONTO", "BETO, CIDA"],
}

ERRADOS = [["limit", "0"], ["limit", "x"], ["limit", "1", "2"], ["limit", "1048577"], ["days", "0"],
           ["days", "3651"], ["days", "-1"], ["purge"], ["purge", "--older"], ["purge", "abc"],
           ["purge", "--older", "-1"], ["purge", "0"], ["files", "todos"], ["arquivos"]]


class Falha(Exception):
    pass


class Teste:
    def __init__(self, scripts, banco, sysdba):
        self.admin = os.path.join(scripts, "velurin-admin")
        self.banco = banco
        self.sysdba = sysdba
        self.problemas = []

    def rodar(self, *args):
        r = subprocess.run([self.admin, "--database", self.banco, *args], capture_output=True, text=True, timeout=120)
        return r.returncode, r.stdout, r.stderr

    def sql(self, script):
        saida = isql(self.banco, "SYSDBA", self.sysdba, script)
        if "Statement failed" in saida:
            raise Falha("SYSDBA on %s: %s" % (self.banco, saida))
        return saida

    def valor(self, consulta):
        linhas = [l.strip() for l in self.sql("SET HEADING OFF;\n" + consulta + "\n").splitlines() if l.strip()]
        return linhas[0] if linhas else None

    def conferir(self, condicao, texto):
        print(("ok     " if condicao else "FALHOU ") + " ".join(texto.split())[:160])
        if not condicao:
            self.problemas.append(texto)

    def configuracao(self):
        return self.sql("SET HEADING OFF;\nSELECT CHAVE || '=' || VALOR || '.' FROM VELURIN_CONFIG ORDER BY CHAVE;\n")

    def restaurar(self):
        self.sql("UPDATE VELURIN_CONFIG SET VALOR = '100' WHERE CHAVE = 'ARQUIVO_LIMITE_MB';\n"
                 "UPDATE VELURIN_CONFIG SET VALOR = '7' WHERE CHAVE = 'ARQUIVO_DIAS';\nCOMMIT;\n")

    def limite(self, usuario="SYSDBA", senha=None):
        """limit and the server's check, which follows it at once: at 2 MB a
        file one byte over it is refused and one at it taken (written by
        `usuario` through VELURIN_ARQUIVO)."""
        rc, saida, erro = self.rodar("limit")
        self.conferir(rc == 0 and "up to 100 MB" in saida, "limit prints 100 MB: %s%s" % (saida, erro))
        rc, saida, erro = self.rodar("limit", "2")
        self.conferir(rc == 0 and "up to 2 MB" in saida, "limit 2: %s%s" % (saida, erro))
        self.conferir(self.valor("SELECT '[' || VALOR || ']' FROM VELURIN_CONFIG WHERE CHAVE = 'ARQUIVO_LIMITE_MB';")
                      == "[2]", "limit 2 stored as 2")
        for tamanho, aceito in [(2 * MIB + 1, False), (2 * MIB, True)]:
            saida = isql(self.banco, usuario, senha or self.sysdba,
                         "INSERT INTO VELURIN_ARQUIVO (ORIGEM, NOME, TAMANHO, SHA256, PARTES, ESTADO) "
                         "VALUES ('ANA', 'limite-%d', %d, 'ab', %d, 'ENVIANDO');\nCOMMIT;\n"
                         % (tamanho, tamanho, (tamanho + MIB - 1) // MIB))
            if aceito:
                self.conferir("Statement failed" not in saida, "%s: a file of exactly 2 MB is taken: %s" % (usuario, saida))
            else:
                self.conferir("limite de 2 MB" in saida,
                              "%s: a file one byte over 2 MB is refused, naming the limit: %s" % (usuario, saida))
        self.sql("DELETE FROM VELURIN_ARQUIVO WHERE NOME STARTING WITH 'limite-';\nCOMMIT;\n")
        rc, saida, erro = self.rodar("limit", "100")
        self.conferir(rc == 0 and "up to 100 MB" in saida, "limit 100 again: %s%s" % (saida, erro))


def privado(t):
    limpar(t.banco, t.sysdba)
    t.restaurar()
    agora = datetime.datetime.now()
    script = ""
    for id_, origem, nome, tamanho, destinos, partes, estado, idade in ARQUIVOS:
        criado = (agora - datetime.timedelta(days=idade)).strftime("%Y-%m-%d %H:%M:%S")
        script += ("INSERT INTO VELURIN_ARQUIVO (ID, ORIGEM, NOME, TAMANHO, SHA256, PARTES, PARA, ESTADO, CRIADO_EM) "
                   "VALUES (%d, '%s', '%s', %d, 'ab', %d, '%s', 'ENVIANDO', '%s');\n"
                   % (id_, origem, nome, tamanho, (tamanho + MIB - 1) // MIB, ",".join(destinos), criado))
        script += "".join("INSERT INTO VELURIN_ARQUIVO_DESTINO (ARQUIVO, DESTINO, ESTADO) VALUES (%d, '%s', 'OFERTA');\n"
                          % (id_, d) for d in destinos)
        script += "".join("INSERT INTO VELURIN_ARQUIVO_PARTE (ARQUIVO, N, DADOS) VALUES (%d, %d, 'parte %d');\n"
                          % (id_, n, n) for n in range(partes))
        script += "UPDATE VELURIN_ARQUIVO SET ESTADO = '%s' WHERE ID = %d;\n" % (estado, id_)
        script += "".join("UPDATE VELURIN_ARQUIVO_DESTINO SET ESTADO = '%s' WHERE ARQUIVO = %d AND DESTINO = '%s';\n"
                          % (e, id_, d) for d, e in destinos.items() if e != "OFERTA")
    t.sql(script + "COMMIT;\n")

    # files: one line a file, in columns.
    rc, saida, erro = t.rodar("files")
    t.conferir(rc == 0 and saida.startswith("ID") and "UNDECIDED" in saida.splitlines()[0], "files: a heading (%s)" % erro)
    linhas = {int(m.group(1)): m.group(0) for m in re.finditer(r"^(\d+) .*$", saida, re.M)}
    t.conferir(sorted(linhas) == [301, 302, 303, 304], "files lists every file: %s" % sorted(linhas))
    for id_, partes in LINHAS.items():
        linha = linhas.get(id_, "")
        t.conferir(all(p in linha for p in partes), "files, %d: %s in %r" % (id_, partes, linha))
        dia = (agora - datetime.timedelta(days=[a[7] for a in ARQUIVOS if a[0] == id_][0])).strftime("%Y-%m-%d")
        t.conferir(dia in linha, "files, %d: the day it was sent (%s)" % (id_, dia))
    t.conferir("BETO" not in linhas.get(301, "").split("PRONTO")[-1], "files, 301: BETO saved it, not listed as undecided")
    t.conferir(NOME_LONGO not in saida, "files: a long name is cut")

    # purge ID: that file, its chunks and its addressees' rows, nothing else.
    def contagens():
        return t.valor("SELECT (SELECT COUNT(*) FROM VELURIN_ARQUIVO) || '/' || (SELECT COUNT(*) FROM VELURIN_ARQUIVO_DESTINO)"
                       " || '/' || (SELECT COUNT(*) FROM VELURIN_ARQUIVO_PARTE) FROM RDB$DATABASE;")
    antes = contagens()
    rc, saida, erro = t.rodar("purge", "303")
    t.conferir(rc == 0 and "303" in saida, "purge 303: %s%s" % (saida, erro))
    t.conferir(t.valor("SELECT (SELECT COUNT(*) FROM VELURIN_ARQUIVO WHERE ID = 303) + (SELECT COUNT(*) FROM "
                       "VELURIN_ARQUIVO_DESTINO WHERE ARQUIVO = 303) + (SELECT COUNT(*) FROM VELURIN_ARQUIVO_PARTE "
                       "WHERE ARQUIVO = 303) FROM RDB$DATABASE;") == "0", "purge 303: no row of it is left")
    # A cancelled file had no chunks left; the other files' rows all stay.
    t.conferir(antes == "4/6/3" and contagens() == "3/5/3", "purge 303: the other files stay whole (%s -> %s)"
               % (antes, contagens()))
    rc, saida, erro = t.rodar("purge", "303")
    t.conferir(rc == 1 and "no file 303" in erro, "purge of a file that is not there: exit 1 (%d %s)" % (rc, erro))

    # purge --older: by age only.
    rc, saida, erro = t.rodar("purge", "--older", "3")
    t.conferir(rc == 0 and saida.startswith("1 file"), "purge --older 3 deletes one file: %s%s" % (saida, erro))
    t.conferir(t.valor("SELECT CAST(LIST(ID, ',') AS VARCHAR(100)) FROM (SELECT ID FROM VELURIN_ARQUIVO ORDER BY ID);") == "301,304",
               "purge --older 3 leaves the files of today and of yesterday")
    t.conferir(t.valor("SELECT COUNT(*) FROM VELURIN_ARQUIVO_PARTE WHERE ARQUIVO = 302;") == "0",
               "purge --older 3: the chunks of the old file went")

    t.limite()

    # days: printed, written as typed.
    for args, mostra, guardado in [([], "7 day", "[7]"), (["9"], "9 day", "[9]"), (["007"], "7 day", "[7]")]:
        rc, saida, erro = t.rodar("days", *args)
        t.conferir(rc == 0 and mostra in saida, "days %s: %s%s" % (" ".join(args), saida, erro))
        t.conferir(t.valor("SELECT '[' || VALOR || ']' FROM VELURIN_CONFIG WHERE CHAVE = 'ARQUIVO_DIAS';") == guardado,
                   "days %s stored as %s" % (" ".join(args), guardado))

    # Wrong arguments: usage, nothing changed.
    antes = (t.configuracao(), contagens())
    for args in ERRADOS:
        rc, saida, erro = t.rodar(*args)
        t.conferir(rc == 2 and "velurin-admin" in erro, "wrong arguments %s: exit 2 (%d)" % (args, rc))
    t.conferir((t.configuracao(), contagens()) == antes, "wrong arguments changed nothing")


def aberto(t):
    t.restaurar()
    rc, saida, erro = t.rodar("list")
    t.conferir(rc == 1 and "not a private" in erro, "list on an open database: refused (%d %s)" % (rc, erro))
    t.limite(*CONTA_ABERTA)
    rc, saida, erro = t.rodar("files")
    t.conferir(rc == 0, "files on an open database: %s" % erro)


def principal():
    ap = argparse.ArgumentParser()
    ap.add_argument("--banco", required=True)
    ap.add_argument("--aberto", required=True)
    ap.add_argument("--scripts", required=True)
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("not root: the SYSDBA password is readable by root only; skipped")
        return PULAR
    sysdba = senha_sysdba()
    testes = [(privado, Teste(args.scripts, args.banco, sysdba)), (aberto, Teste(args.scripts, args.aberto, sysdba))]
    problemas = []
    for funcao, t in testes:
        print("== %s: %s" % (funcao.__name__, t.banco))
        try:
            funcao(t)
        finally:
            t.restaurar()
        problemas += t.problemas
    if problemas:
        print("\n%d check(s) failed:" % len(problemas))
        for p in problemas:
            print(" -", p)
        return 1
    print("\nevery check held")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(principal())
    except Falha as e:
        print("FAILED:", e)
        sys.exit(1)
