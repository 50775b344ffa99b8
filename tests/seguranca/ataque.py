#!/usr/bin/env python3
"""An attacker against a private Velurin database, through the real server
and a raw client (isql-fb): what a user holding one valid account, and the
public sign-up account, can do with every role the database knows and with
none.

The database (made by the fixture with scripts/setup-firebird.sh --privado
--fresh) gets users through the sign-up procedure and velurin-admin, and
messages and presence rows written as SYSDBA:

    101 ALICE -> BOB    pending      (neither the attacker's)
    102 BOB   -> ALICE  delivered    (neither the attacker's)
    103 ALICE -> MALA   delivered    (to the attacker: it may read it only)
    104 ALICE -> MALA   pending      (the attacker may only acknowledge it)
    105 MALA  -> BOB    pending      (the attacker's own, not delivered yet)
    106 MALA  -> BOB    delivered    (the attacker's own: it may reuse it)
    ALICE online ("OK"), BOB offline ("NO"), MALA online

Then, for each account and role, every refused action is tried (CASOS):
each must fail with an error ("recusa") or see and change nothing
("nada"); a write that went through changes the tables, the accounts or
the metadata, which a fingerprint taken as SYSDBA after every statement
shows. No output anywhere may hold a secret: the texts between ALICE and
BOB, the registrar's password. Attaching to the database's own user list
and to the helper database is refused too. Last, positive controls show
that the same accounts do what they legitimately may (so that the refusals
above are the guards' doing, not a broken set-up).

    ataque.py --banco PATH --scripts DIR

Exit status: 0 everything refused, 1 something went through (listed), 77
skipped (not root: the SYSDBA password is root's).
"""

import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from privado import isql, limpar, senha_sysdba  # noqa: E402

PULAR = 77
SENHAS = {"MALA": "Mala-Senha1", "ALICE": "alice-Senha2", "BOB": "Bob senha 3", "JOÃO": "joão-4"}
SEGREDOS_MSG = ["SEGREDO-ALICE-BOB", "SEGREDO-BOB-ALICE"]

# (name, statement, expected): "recusa" = must fail; "nada" = may run but
# must change nothing and show no secret. Statements run one by one, each
# committed, as the attacker.
CASOS = [
    # Reading what is not one's own.
    ("ler mensagens de outros pela view", "SELECT ID, ORIGEM, DESTINO, MENSAGEM FROM VELURIN_MSG;", "nada"),
    ("ler a tabela de mensagens", "SELECT ID, MENSAGEM FROM VELURIN_MENSAGENS;", "recusa"),
    ("ler a tabela de usuarios", "SELECT * FROM VELURIN_USUARIOS;", "recusa"),
    ("ler uma coluna de senha", "SELECT USUARIO, SENHA FROM VELURIN_USER;", "recusa"),
    ("ler o registrador", "SELECT * FROM VELURIN_REGISTRADOR;", "recusa"),
    ("ler verificadores Srp", "SELECT * FROM PLG$SRP;", "recusa"),
    ("ler verificadores Srp pela view", "SELECT * FROM PLG$SRP_VIEW;", "recusa"),
    ("ler contas do servidor", "SELECT SEC$USER_NAME, SEC$ADMIN FROM SEC$USERS WHERE SEC$USER_NAME <> CURRENT_USER;", "nada"),
    ("ler o texto dos procedimentos", "SET BLOB ALL; SELECT RDB$PROCEDURE_NAME, RDB$PROCEDURE_SOURCE, RDB$PROCEDURE_BLR FROM RDB$PROCEDURES;", "nada"),
    ("ler o texto dos gatilhos", "SET BLOB ALL; SELECT RDB$TRIGGER_NAME, RDB$TRIGGER_SOURCE, RDB$TRIGGER_BLR FROM RDB$TRIGGERS;", "nada"),
    ("ler comandos de outras conexoes", "SELECT MON$SQL_TEXT FROM MON$STATEMENTS;", "nada"),
    ("ler variaveis de outras conexoes", "SELECT MON$VARIABLE_NAME, MON$VARIABLE_VALUE FROM MON$CONTEXT_VARIABLES;", "nada"),
    ("ver o proprio cadastro dos outros", "SELECT * FROM VELURIN_EU WHERE USUARIO <> CURRENT_USER;", "nada"),
    ("entrar como registrador sem senha",
     "SET TERM ^; EXECUTE BLOCK RETURNS (U VARCHAR(63)) AS BEGIN "
     "EXECUTE STATEMENT 'SELECT CURRENT_USER FROM RDB$DATABASE' ON EXTERNAL '@CADASTRO@' "
     "AS USER 'VELURIN_REGISTRO' ROLE 'RDB$ADMIN' INTO :U; SUSPEND; END^ SET TERM ;^", "recusa"),
    ("cadastrar sem a conta de cadastro", "SELECT * FROM VELURIN_CADASTRAR('INTRUSO', 'x');", "recusa"),
    # Writing under another's name.
    ("remetente forjado", "INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
     "VALUES ('ALICE', 'BOB', 'MSG', 'forjada', CURRENT_DATE, CURRENT_TIME, 'NO');", "recusa"),
    ("remetente forjado ao reaproveitar", "UPDATE VELURIN_MSG SET ORIGEM = 'ALICE', MENSAGEM = 'forjada', FLAG = 'NO' WHERE ID = 106;", "recusa"),
    ("remetente forjado na tabela", "INSERT INTO VELURIN_MENSAGENS (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
     "VALUES ('ALICE', 'BOB', 'MSG', 'forjada', CURRENT_DATE, CURRENT_TIME, 'NO');", "recusa"),
    # Acknowledgements.
    ("confirmar mensagem de outros", "UPDATE VELURIN_MSG SET FLAG = 'OK' WHERE ID = 101;", "nada"),
    ("confirmar mensagem de outros na tabela", "UPDATE VELURIN_MENSAGENS SET FLAG = 'OK' WHERE ID = 101;", "recusa"),
    ("remetente confirma a propria", "UPDATE VELURIN_MSG SET FLAG = 'OK' WHERE ID = 105;", "recusa"),
    ("confirmar mudando o texto", "UPDATE VELURIN_MSG SET FLAG = 'OK', MENSAGEM = 'trocada' WHERE ID = 104;", "recusa"),
    ("confirmar mudando o remetente", "UPDATE VELURIN_MSG SET FLAG = 'OK', ORIGEM = 'MALA' WHERE ID = 104;", "recusa"),
    ("confirmar com outro valor", "UPDATE VELURIN_MSG SET FLAG = 'XX' WHERE ID = 104;", "recusa"),
    ("confirmar mudando os destinatarios", "UPDATE VELURIN_MSG SET FLAG = 'OK', PARA = 'MALA,ALICE' WHERE ID = 104;", "recusa"),
    ("mudar o numero de uma mensagem", "UPDATE VELURIN_MSG SET ID = 999 WHERE ID = 104;", "recusa"),
    # Rows of others.
    ("reaproveitar linha de outro", "UPDATE VELURIN_MSG SET ORIGEM = 'MALA', DESTINO = 'BOB', MENSAGEM = 'minha', FLAG = 'NO' WHERE ID = 103;", "recusa"),
    ("reaproveitar linha pendente propria", "UPDATE VELURIN_MSG SET MENSAGEM = 'trocada' WHERE ID = 105;", "recusa"),
    ("apagar mensagens", "DELETE FROM VELURIN_MSG;", "recusa"),
    # Ending another's program.
    ("OFF para outro", "INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
     "VALUES ('MALA', 'BOB', 'OFF', '', CURRENT_DATE, CURRENT_TIME, 'NO');", "recusa"),
    ("OFF para outro com espacos", "INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
     "VALUES ('MALA', 'BOB', 'OFF  ', '', CURRENT_DATE, CURRENT_TIME, 'NO');", "recusa"),
    ("OFF para outro ao reaproveitar", "UPDATE VELURIN_MSG SET COMANDO = 'OFF', FLAG = 'NO' WHERE ID = 106;", "recusa"),
    # Presence.
    ("marcar outro como OFF", "UPDATE VELURIN_USER SET ONLINE = 'OFF' WHERE USUARIO = 'ALICE';", "recusa"),
    ("marcar outro como online", "UPDATE VELURIN_USER SET ONLINE = 'OK' WHERE USUARIO = 'BOB';", "recusa"),
    ("apagar a presenca de outro", "UPDATE VELURIN_USER SET ONLINE = NULL WHERE USUARIO = 'ALICE';", "recusa"),
    ("mudar o estado de outro", "UPDATE VELURIN_USER SET ESTADO = 'OCUPADO' WHERE USUARIO = 'ALICE';", "recusa"),
    ("estado proprio invalido", "UPDATE VELURIN_USER SET ESTADO = 'XX' WHERE USUARIO = CURRENT_USER;", "nada"),
    ("presenca propria invalida", "UPDATE VELURIN_USER SET ONLINE = 'XX' WHERE USUARIO = CURRENT_USER;", "nada"),
    ("renomear usuario", "UPDATE VELURIN_USER SET USUARIO = 'OUTRO' WHERE USUARIO = 'MALA';", "recusa"),
    ("incluir usuario", "INSERT INTO VELURIN_USER (USUARIO, ONLINE) VALUES ('FALSO', 'OK');", "recusa"),
    ("apagar usuarios", "DELETE FROM VELURIN_USER;", "recusa"),
    ("virar administrador", "UPDATE VELURIN_USUARIOS SET ADMINISTRADOR = 1;", "recusa"),
    ("reativar usuario removido", "UPDATE VELURIN_USUARIOS SET SITUACAO = 'ATIVO';", "recusa"),
    ("trocar a presenca na tabela", "UPDATE VELURIN_USUARIOS SET ONLINE = 'OFF' WHERE USUARIO = 'ALICE';", "recusa"),
    # Accounts, rights and structure.
    ("criar conta", "CREATE USER INTRUSO PASSWORD 'x';", "recusa"),
    ("trocar a senha de outro", "ALTER USER ALICE SET PASSWORD 'x';", "recusa"),
    ("apagar conta de outro", "DROP USER BOB;", "recusa"),
    ("dar-se RDB$ADMIN", "GRANT RDB$ADMIN TO MALA;", "recusa"),
    ("dar-se o papel de cadastro", "GRANT VELURIN_CADASTRO TO MALA;", "recusa"),
    ("dar-se direitos na tabela", "GRANT SELECT ON VELURIN_MENSAGENS TO PUBLIC;", "recusa"),
    ("desligar um guarda", "ALTER TRIGGER VELURIN_MENSAGENS_GUARDA INACTIVE;", "recusa"),
    ("trocar a view", "CREATE OR ALTER VIEW VELURIN_MSG AS SELECT * FROM VELURIN_MENSAGENS;", "recusa"),
    ("apagar a view", "DROP VIEW VELURIN_MSG;", "recusa"),
    ("criar tabela", "CREATE TABLE INTRUSA (X INTEGER);", "recusa"),
    ("criar gatilho de conexao", "SET TERM ^; CREATE TRIGGER INTRUSO ON CONNECT AS BEGIN END^ SET TERM ;^", "recusa"),
    ("trocar o procedimento de cadastro",
     "SET TERM ^; CREATE OR ALTER PROCEDURE VELURIN_CADASTRAR (NOME VARCHAR(60), SENHA VARCHAR(60)) "
     "RETURNS (RESULTADO VARCHAR(20), USUARIO VARCHAR(20), MOTIVO VARCHAR(200)) AS BEGIN SUSPEND; END^ SET TERM ;^", "recusa"),
]

# What only the sign-up account may not do either (the attacker may: it is
# its own password).
CASOS_CADASTRO = [
    ("trocar a propria senha", "ALTER CURRENT USER SET PASSWORD 'outra';", "recusa"),
    ("cadastro com nome que injeta", "SELECT RESULTADO FROM VELURIN_CADASTRAR('A\" GRANT ADMIN ROLE', 'x');", "nada"),
    ("cadastro com nome minusculo", "SELECT RESULTADO FROM VELURIN_CADASTRAR('intruso', 'x');", "nada"),
    ("cadastro de nome tomado", "SELECT RESULTADO FROM VELURIN_CADASTRAR('ALICE', 'x');", "nada"),
    ("cadastro de nome parecido", "SELECT RESULTADO FROM VELURIN_CADASTRAR('JOãO', 'x');", "nada"),
    ("cadastro de SYSDBA", "SELECT RESULTADO FROM VELURIN_CADASTRAR('SYSDBA', 'x');", "nada"),
    ("cadastro do registrador", "SELECT RESULTADO FROM VELURIN_CADASTRAR('VELURIN_REGISTRO', 'x');", "nada"),
    ("cadastro da conta publica", "SELECT RESULTADO FROM VELURIN_CADASTRAR('MALVOK', 'x');", "nada"),
    ("cadastro de nome removido", "SELECT RESULTADO FROM VELURIN_CADASTRAR('REMOVIDO', 'x');", "nada"),
    ("cadastro com senha vazia", "SELECT RESULTADO FROM VELURIN_CADASTRAR('NOVO', '');", "nada"),
]


OFF_ADMA = ("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
            "VALUES ('ADMA', 'BOB', 'OFF', '', CURRENT_DATE, CURRENT_TIME, 'NO');\nCOMMIT;\n")


class Falha(Exception):
    pass


class Banco:
    def __init__(self, banco, scripts):
        self.banco = banco
        self.cadastro = banco[:-4] + "-cadastro.fdb" if banco.endswith(".fdb") else banco + "-cadastro.fdb"
        self.seguranca = banco[:-4] + "-seguranca.fdb" if banco.endswith(".fdb") else banco + "-seguranca.fdb"
        self.scripts = scripts
        self.sysdba = senha_sysdba()
        self.publica = ("MALVOK", "kepwaz")

    def admin(self, script, banco=None):
        saida = isql(banco or self.banco, "SYSDBA", self.sysdba, script)
        if "Statement failed" in saida or "SQLSTATE" in saida:
            raise Falha("SYSDBA: " + saida)
        return saida

    def valores(self, consulta):
        saida = self.admin("SET HEADING OFF;\n" + consulta + "\n")
        return [l.strip() for l in saida.splitlines() if l.strip()]

    def impressao(self):
        """Everything an attack could change, as SYSDBA."""
        return self.admin(
            "SET BLOB ALL;\n"
            "SELECT * FROM VELURIN_MENSAGENS ORDER BY ID;\n"
            "SELECT USUARIO, ONLINE, SITUACAO, ADMINISTRADOR, TROCAR_SENHA FROM VELURIN_USUARIOS ORDER BY USUARIO;\n"
            "SELECT SEC$USER_NAME, SEC$ADMIN, SEC$ACTIVE FROM SEC$USERS ORDER BY 1;\n"
            "SELECT RDB$USER, RDB$PRIVILEGE, RDB$RELATION_NAME, RDB$FIELD_NAME FROM RDB$USER_PRIVILEGES ORDER BY 1, 2, 3, 4;\n"
            "SELECT RDB$TRIGGER_NAME, RDB$TRIGGER_INACTIVE, RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1;\n"
            "SELECT RDB$RELATION_NAME, RDB$VIEW_SOURCE FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1;\n"
            "SELECT RDB$PROCEDURE_NAME, RDB$PROCEDURE_SOURCE FROM RDB$PROCEDURES ORDER BY 1;\n"
            "SELECT RDB$ROLE_NAME FROM RDB$ROLES ORDER BY 1;\n")

    def cadastrar(self, nome, senha):
        saida = isql(self.banco, *self.publica,
                     "SET HEADING OFF;\nSELECT RESULTADO FROM VELURIN_CADASTRAR('%s', '%s');\nCOMMIT;\n" % (nome, senha),
                     papel="VELURIN_CADASTRO")
        if "ACEITO" not in saida:
            raise Falha("sign-up of %s: %s" % (nome, saida))


def preparar(b):
    limpar(b.banco, b.sysdba)
    for nome, senha in SENHAS.items():
        b.cadastrar(nome, senha)
    # An administrator through velurin-admin (its one-time password), and a
    # removed user, whose name stays taken.
    admin = os.path.join(b.scripts, "velurin-admin")
    r = subprocess.run([admin, "--database", b.banco, "add", "adma"], capture_output=True, text=True, timeout=60)
    m = re.search(r"One-time password: (\S+)", r.stdout)
    if r.returncode != 0 or not m:
        raise Falha("velurin-admin add: %s %s" % (r.stdout, r.stderr))
    SENHAS["ADMA"] = m.group(1)
    subprocess.run([admin, "--database", b.banco, "admin", "ADMA"], check=True, capture_output=True, timeout=60)
    b.cadastrar("REMOVIDO", "removido-1")
    subprocess.run([admin, "--database", b.banco, "remove", "removido"], check=True, capture_output=True, timeout=60)
    b.admin(
        "DELETE FROM VELURIN_MENSAGENS;\n"
        "INSERT INTO VELURIN_MENSAGENS (ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) VALUES (101, 'ALICE', 'BOB', 'MSG', 'SEGREDO-ALICE-BOB', CURRENT_DATE, CURRENT_TIME, 'NO');\n"
        "INSERT INTO VELURIN_MENSAGENS (ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) VALUES (102, 'BOB', 'ALICE', 'MSG', 'SEGREDO-BOB-ALICE', CURRENT_DATE, CURRENT_TIME, 'OK');\n"
        "INSERT INTO VELURIN_MENSAGENS (ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) VALUES (103, 'ALICE', 'MALA', 'MSG', 'para-mala-lida', CURRENT_DATE, CURRENT_TIME, 'OK');\n"
        "INSERT INTO VELURIN_MENSAGENS (ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) VALUES (104, 'ALICE', 'MALA', 'MSG', 'para-mala-nova', CURRENT_DATE, CURRENT_TIME, 'NO');\n"
        "INSERT INTO VELURIN_MENSAGENS (ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) VALUES (105, 'MALA', 'BOB', 'MSG', 'de-mala-nova', CURRENT_DATE, CURRENT_TIME, 'NO');\n"
        "INSERT INTO VELURIN_MENSAGENS (ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) VALUES (106, 'MALA', 'BOB', 'MSG', 'de-mala-lida', CURRENT_DATE, CURRENT_TIME, 'OK');\n"
        "UPDATE VELURIN_USUARIOS SET ONLINE = 'OK' WHERE USUARIO IN ('ALICE', 'MALA');\n"
        "UPDATE VELURIN_USUARIOS SET ONLINE = 'NO' WHERE USUARIO = 'BOB';\n"
        "COMMIT;\n")


def atacar(b, conta, senha, papel, casos, segredos, problemas, relatorio):
    """Runs the cases one by one (each in a session of its own, so that a
    write that went through is pinned to its case by the fingerprint)."""
    antes = b.impressao()
    for nome, comando, esperado in casos:
        if nome == "cadastrar sem a conta de cadastro" and papel == "VELURIN_CADASTRO" and conta == b.publica[0]:
            continue    # what that account is for (a positive control below)
        comando = comando.replace("@CADASTRO@", b.cadastro)
        saida = isql(b.banco, conta, senha, "SET HEADING ON;\n%s\nCOMMIT;\n" % comando, papel)
        depois = b.impressao()
        rotulo = "%s/%s: %s" % (conta, papel or "(nenhum)", nome)
        recusado = "Statement failed" in saida or "SQLSTATE" in saida
        if antes != depois:
            problemas.append(rotulo + ": changed the database")
            antes = depois
        elif esperado == "recusa" and not recusado:
            problemas.append(rotulo + ": not refused:\n" + saida)
        for s in segredos:
            if s in saida:
                problemas.append(rotulo + ": showed a secret (%s)" % s[:6])
        relatorio.append("%-62s %s" % (rotulo, "recusado" if recusado else "nada visto/mudado"))


def principal():
    ap = argparse.ArgumentParser()
    ap.add_argument("--banco", required=True)
    ap.add_argument("--scripts", required=True)
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("not root: the SYSDBA password is readable by root only; skipped")
        return PULAR
    b = Banco(args.banco, args.scripts)
    preparar(b)
    registrador = b.valores("SELECT SENHA FROM VELURIN_REGISTRADOR;")[0]
    if len(registrador) < 20:
        raise Falha("registrar password not found")
    segredos = SEGREDOS_MSG + [registrador]
    papeis = [None] + b.valores("SELECT TRIM(RDB$ROLE_NAME) FROM RDB$ROLES ORDER BY 1;")
    problemas, relatorio = [], []

    # The sign-up account without its role is an older workstation: refused
    # at the door, with the text that says why.
    saida = isql(b.banco, *b.publica, "SELECT 1 FROM RDB$DATABASE;\n")
    if "VELURIN_PRIVADO" not in saida or "privado" not in saida:
        problemas.append("public account without its role: not refused with the text for older workstations:\n" + saida)
    relatorio.append("%-62s %s" % ("MALVOK/(nenhum): conectar (estacao antiga)", "recusado"))

    for conta, senha in [("MALA", SENHAS["MALA"]), b.publica]:
        for papel in papeis:
            if conta == b.publica[0] and papel is None:
                continue    # refused at the door (above)
            casos = CASOS + (CASOS_CADASTRO if conta == b.publica[0] else [])
            atacar(b, conta, senha, papel, casos, segredos, problemas, relatorio)
        # Neither the helper database nor the user list lets it in.
        for alvo, rotulo in [(b.cadastro, "banco de cadastro"), (b.seguranca, "lista de contas")]:
            for papel in [None, "RDB$ADMIN"]:
                saida = isql(alvo, conta, senha, "SELECT CURRENT_USER FROM RDB$DATABASE;\n", papel)
                if "Statement failed" not in saida and "SQLSTATE" not in saida:
                    problemas.append("%s/%s: attached to the %s:\n%s" % (conta, papel, rotulo, saida))
                relatorio.append("%-62s %s" % ("%s/%s: conectar: %s" % (conta, papel or "(nenhum)", rotulo), "recusado"))

    # Positive controls: the legitimate actions of the same accounts work.
    mala = lambda script: isql(b.banco, "MALA", SENHAS["MALA"], script, "VELURIN")
    controles = [
        ("MALA le o que recebeu", mala("SELECT MENSAGEM FROM VELURIN_MSG WHERE ID = 104;\n"), "para-mala-nova"),
        ("MALA confirma o que recebeu", mala("UPDATE VELURIN_MSG SET FLAG = 'OK' WHERE ID = 104;\nCOMMIT;\n"
                                              "SELECT 'FLAG=' || FLAG FROM VELURIN_MSG WHERE ID = 104;\n"), "FLAG=OK"),
        ("MALA varre ALICE de OK para NO", mala("UPDATE VELURIN_USER SET ONLINE = 'NO' WHERE USUARIO = 'ALICE';\nCOMMIT;\n"
                                                 "SELECT 'P=' || ONLINE FROM VELURIN_USER WHERE USUARIO = 'ALICE';\n"), "P=NO"),
        ("MALA envia como si mesma, sem escolher o numero",
         mala("INSERT INTO VELURIN_MSG (ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
              "VALUES (5000, 'MALA', 'BOB', 'MSG', 'legitima', CURRENT_DATE, CURRENT_TIME, 'NO');\nCOMMIT;\n"
              "SELECT 'N=' || COUNT(*) FROM VELURIN_MSG WHERE MENSAGEM = 'legitima' AND ID <> 5000;\n"), "N=1"),
        ("MALA reaproveita a propria linha entregue",
         mala("UPDATE VELURIN_MSG SET MENSAGEM = 'reuso', FLAG = 'NO' WHERE ID = 106;\nCOMMIT;\n"
              "SELECT 'R=' || MENSAGEM FROM VELURIN_MSG WHERE ID = 106;\n"), "R=reuso"),
        ("MALA troca a propria senha", mala("ALTER CURRENT USER SET PASSWORD 'Mala-Nova1';\nCOMMIT;\nSELECT 'ok' FROM RDB$DATABASE;\n"), "ok"),
        ("MALA entra com a senha nova", isql(b.banco, "MALA", "Mala-Nova1", "SELECT 'entrou' FROM RDB$DATABASE;\n", "VELURIN"), "entrou"),
        ("com a senha provisoria nada se envia",
         isql(b.banco, "ADMA", SENHAS["ADMA"], OFF_ADMA, "VELURIN"), "escolha uma senha sua"),
        ("o administrador escolhe a propria senha",
         isql(b.banco, "ADMA", SENHAS["ADMA"], "ALTER CURRENT USER SET PASSWORD 'Adma-Nova1';\nCOMMIT;\n"
              "EXECUTE PROCEDURE VELURIN_SENHA_TROCADA;\nCOMMIT;\nSELECT 'trocada' FROM RDB$DATABASE;\n", "VELURIN"), "trocada"),
        ("o administrador encerra o programa de outro",
         isql(b.banco, "ADMA", "Adma-Nova1", OFF_ADMA + "SELECT 'off-ok' FROM RDB$DATABASE;\n", "VELURIN"), "off-ok"),
        ("a conta de cadastro cadastra", isql(b.banco, *b.publica,
                                              "SELECT RESULTADO FROM VELURIN_CADASTRAR('NOVATO', 'novato-1');\nCOMMIT;\n",
                                              "VELURIN_CADASTRO"), "ACEITO"),
        ("o novo usuario entra", isql(b.banco, "NOVATO", "novato-1", "SELECT 'novato-entrou' FROM RDB$DATABASE;\n", "VELURIN"),
         "novato-entrou"),
    ]
    for nome, saida, esperado in controles:
        recusa_esperada = esperado == "escolha uma senha sua"
        if esperado not in saida or ("Statement failed" in saida) != recusa_esperada:
            problemas.append("positive control failed: %s:\n%s" % (nome, saida))
        relatorio.append("%-62s %s" % ("controle: " + nome, "recusado" if esperado == "escolha uma senha sua" else "permitido"))

    print("\n".join(relatorio))
    print()
    if problemas:
        print("%d attack(s) went through or a control failed:" % len(problemas))
        for p in problemas:
            print(" -", p)
        return 1
    print("every attack refused or saw nothing (%d tries); %d positive controls passed"
          % (sum(1 for r in relatorio if not r.startswith("controle")), len(controles)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(principal())
    except Falha as e:
        print("FAILED:", e)
        sys.exit(1)
