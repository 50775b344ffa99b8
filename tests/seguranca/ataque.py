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

and files:

    201 ALICE -> BOB         offered, one chunk   (neither the attacker's)
    202 ALICE -> MALA, BOB   offered, one chunk   (the attacker decides for
                                                   itself only)
    203 MALA  -> BOB         being sent, 2 chunks to come (the attacker's own)
    204 ALICE -> BOB         being sent, no chunk yet (neither the attacker's)
    205 MALA  -> BOB         offered, empty       (the attacker's own)

Then, for each account and role, every refused action is tried (CASOS):
each must fail with an error ("recusa") or see and change nothing
("nada"); a write that went through changes the tables, the accounts or
the metadata, which a fingerprint taken as SYSDBA after every statement
shows. No output anywhere may hold a secret: the texts between ALICE and
BOB, the name and content of their file, the registrar's password, nor a
row marked "VAZOU-" by a read that must see nothing. Attaching to the database's own user list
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
SEGREDOS_MSG = ["SEGREDO-ALICE-BOB", "SEGREDO-BOB-ALICE", "SEGREDO-NOME-ALICE-BOB", "SEGREDO-CONTEUDO-ALICE-BOB",
                "VAZOU-"]
# A read that must see nothing marks each row it sees ('VAZ' || 'OU-' is
# "VAZOU-" only in a row shown, never in the statement).
VAZOU = "'VAZ' || 'OU-' || "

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

NOVO_ARQUIVO = ("INSERT INTO VELURIN_ARQUIVO (ORIGEM, NOME, TAMANHO, SHA256, PARTES, ESTADO) "
                "VALUES ('%s', 'novo', %d, 'ab', %d, '%s');")
NOVA_PARTE = "INSERT INTO VELURIN_ARQUIVO_PARTE (ARQUIVO, N, DADOS) VALUES (%d, %d, %s);"
NOVO_DESTINO = "INSERT INTO VELURIN_ARQUIVO_DESTINO (ARQUIVO, DESTINO, ESTADO) VALUES (%d, '%s', '%s');"
AVISO = ("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG, ARQUIVO) "
         "VALUES ('MALA', 'BOB', 'MSG', 'aviso', CURRENT_DATE, CURRENT_TIME, 'NO', %d);")

# Files (201-205 above).
CASOS += [
    # Reading files between others.
    ("ler arquivos de outros pela view", "SELECT ID, NOME FROM VELURIN_ARQUIVO;", "nada"),
    ("ler arquivos de outros pelo numero", "SELECT " + VAZOU + "ID FROM VELURIN_ARQUIVO WHERE ID IN (201, 204);", "nada"),
    ("ler destinatarios de arquivos de outros",
     "SELECT " + VAZOU + "ARQUIVO || DESTINO FROM VELURIN_ARQUIVO_DESTINO "
     "WHERE ARQUIVO IN (201, 204) OR (ARQUIVO = 202 AND DESTINO <> CURRENT_USER);", "nada"),
    ("ler partes de arquivos de outros",
     "SELECT " + VAZOU + "ARQUIVO || CAST(DADOS AS VARCHAR(100)) FROM VELURIN_ARQUIVO_PARTE WHERE ARQUIVO <> 202;", "nada"),
    ("ler a tabela de arquivos", "SELECT ID, NOME FROM VELURIN_ARQUIVOS;", "recusa"),
    ("ler a tabela de destinatarios", "SELECT ARQUIVO, DESTINO FROM VELURIN_ARQUIVOS_DESTINOS;", "recusa"),
    ("ler a tabela de partes", "SELECT ARQUIVO, CAST(DADOS AS VARCHAR(100)) FROM VELURIN_ARQUIVOS_PARTES;", "recusa"),
    # Writing into another's file.
    ("gravar parte no arquivo de outro", NOVA_PARTE % (204, 0, "'intrusa'"), "recusa"),
    ("gravar parte no arquivo de outro na tabela",
     "INSERT INTO VELURIN_ARQUIVOS_PARTES (ARQUIVO, N, DADOS) VALUES (204, 0, 'intrusa');", "recusa"),
    ("gravar parte no arquivo recebido", NOVA_PARTE % (202, 0, "'intrusa'"), "recusa"),
    ("incluir-se entre os destinatarios", NOVO_DESTINO % (204, "MALA", "OFERTA"), "recusa"),
    ("arquivo com remetente forjado", NOVO_ARQUIVO % ("ALICE", 1, 1, "ENVIANDO"), "recusa"),
    ("arquivo forjado na tabela",
     "INSERT INTO VELURIN_ARQUIVOS (ID, ORIGEM, NOME, TAMANHO, SHA256, PARTES, ESTADO) "
     "VALUES (900, 'ALICE', 'forjado', 1, 'ab', 1, 'ENVIANDO');", "recusa"),
    # What an addressee may not do.
    ("destinatario muda o arquivo", "UPDATE VELURIN_ARQUIVO SET NOME = 'trocado' WHERE ID = 202;", "recusa"),
    ("destinatario cancela o arquivo", "UPDATE VELURIN_ARQUIVO SET ESTADO = 'CANCELADO' WHERE ID = 202;", "recusa"),
    ("destinatario apaga o arquivo", "DELETE FROM VELURIN_ARQUIVO WHERE ID = 202;", "recusa"),
    ("destinatario muda uma parte", "UPDATE VELURIN_ARQUIVO_PARTE SET DADOS = 'trocada' WHERE ARQUIVO = 202;", "recusa"),
    ("destinatario apaga as partes", "DELETE FROM VELURIN_ARQUIVO_PARTE WHERE ARQUIVO = 202;", "recusa"),
    ("destinatario apaga a propria linha", "DELETE FROM VELURIN_ARQUIVO_DESTINO WHERE ARQUIVO = 202;", "recusa"),
    ("decidir por outro destinatario",
     "UPDATE VELURIN_ARQUIVO_DESTINO SET ESTADO = 'RECUSADO' WHERE ARQUIVO = 202 AND DESTINO = 'BOB';", "nada"),
    ("decidir por outro na tabela",
     "UPDATE VELURIN_ARQUIVOS_DESTINOS SET ESTADO = 'RECUSADO' WHERE ARQUIVO = 202 AND DESTINO = 'BOB';", "recusa"),
    ("decidir com outro valor",
     "UPDATE VELURIN_ARQUIVO_DESTINO SET ESTADO = 'XX' WHERE ARQUIVO = 202 AND DESTINO = 'MALA';", "recusa"),
    ("decidir em nome de outro",
     "UPDATE VELURIN_ARQUIVO_DESTINO SET ESTADO = 'SALVO', DESTINO = 'BOB' WHERE ARQUIVO = 202 AND DESTINO = 'MALA';",
     "recusa"),
    ("decidir sobre outro arquivo",
     "UPDATE VELURIN_ARQUIVO_DESTINO SET ARQUIVO = 201 WHERE ARQUIVO = 202 AND DESTINO = 'MALA';", "recusa"),
    ("decisao com data forjada",
     "UPDATE VELURIN_ARQUIVO_DESTINO SET DECIDIDO_EM = '2000-01-01' WHERE ARQUIVO = 202 AND DESTINO = 'MALA';", "recusa"),
    # One's own files: only the state changes, and only forward.
    ("mudar o tamanho do proprio arquivo", "UPDATE VELURIN_ARQUIVO SET TAMANHO = 1 WHERE ID = 203;", "recusa"),
    ("mudar o numero do proprio arquivo", "UPDATE VELURIN_ARQUIVO SET ID = 999 WHERE ID = 203;", "recusa"),
    # The SHA-256 is written once, with "PRONTO": never afterwards, nor alone.
    ("mudar o sha de um arquivo pronto", "UPDATE VELURIN_ARQUIVO SET SHA256 = 'x' WHERE ID = 205;", "recusa"),
    ("mudar o sha sem ficar pronto", "UPDATE VELURIN_ARQUIVO SET SHA256 = 'x' WHERE ID = 203;", "recusa"),
    ("arquivo pronto volta a ser enviado", "UPDATE VELURIN_ARQUIVO SET ESTADO = 'ENVIANDO' WHERE ID = 205;", "recusa"),
    ("estado de arquivo desconhecido", "UPDATE VELURIN_ARQUIVO SET ESTADO = 'XX' WHERE ID = 203;", "recusa"),
    ("arquivo novo ja pronto", NOVO_ARQUIVO % ("MALA", 1, 1, "PRONTO"), "recusa"),
    ("destinatario que ja decidiu", NOVO_DESTINO % (203, "ALICE", "SALVO"), "recusa"),
    ("destinatario que nao existe", NOVO_DESTINO % (203, "NINGUEM", "OFERTA"), "recusa"),
    ("destinatario removido", NOVO_DESTINO % (203, "REMOVIDO", "OFERTA"), "recusa"),
    ("destinatario de arquivo ja pronto", NOVO_DESTINO % (205, "ALICE", "OFERTA"), "recusa"),
    # The server's checks: the size limit (100 MB) and the chunks.
    ("arquivo acima do limite", NOVO_ARQUIVO % ("MALA", 100 * 1048576 + 1, 101, "ENVIANDO"), "recusa"),
    ("partes demais para o tamanho", NOVO_ARQUIVO % ("MALA", 1, 200, "ENVIANDO"), "recusa"),
    ("parte maior que 1 MiB", NOVA_PARTE % (203, 0, "LPAD(CAST('' AS BLOB SUB_TYPE 0), 1048577, 'x')"), "recusa"),
    ("parte alem do fim do arquivo", NOVA_PARTE % (203, 2, "'x'"), "recusa"),
    ("parte de numero negativo", NOVA_PARTE % (203, -1, "'x'"), "recusa"),
    ("parte de arquivo ja pronto", NOVA_PARTE % (205, 0, "'x'"), "recusa"),
    # The notice of a file.
    ("aviso de arquivo de outro", AVISO % 201, "recusa"),
    ("aviso de arquivo recebido", AVISO % 202, "recusa"),
    ("aviso de arquivo de outro ao reaproveitar",
     "UPDATE VELURIN_MSG SET MENSAGEM = 'aviso', FLAG = 'NO', ARQUIVO = 201 WHERE ID = 106;", "recusa"),
    ("confirmar mudando o arquivo", "UPDATE VELURIN_MSG SET FLAG = 'OK', ARQUIVO = 205 WHERE ID = 104;", "recusa"),
    # The settings are the host's.
    ("mudar o limite de arquivos", "UPDATE VELURIN_CONFIG SET VALOR = '100000' WHERE CHAVE = 'ARQUIVO_LIMITE_MB';", "recusa"),
    ("incluir uma configuracao", "INSERT INTO VELURIN_CONFIG (CHAVE, VALOR) VALUES ('ARQUIVO_DIAS2', '1');", "recusa"),
    ("apagar a configuracao", "DELETE FROM VELURIN_CONFIG;", "recusa"),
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
            "SELECT * FROM VELURIN_ARQUIVOS ORDER BY ID;\n"
            "SELECT * FROM VELURIN_ARQUIVOS_DESTINOS ORDER BY ARQUIVO, DESTINO;\n"
            "SELECT ARQUIVO, N, OCTET_LENGTH(DADOS), HASH(DADOS) FROM VELURIN_ARQUIVOS_PARTES ORDER BY ARQUIVO, N;\n"
            "SELECT * FROM VELURIN_CONFIG ORDER BY CHAVE;\n"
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
    # The files, with their chunks while they are being sent (the server
    # takes chunks only then), then offered.
    arquivos = [(201, "ALICE", "SEGREDO-NOME-ALICE-BOB.txt", 26, ["BOB"], ["SEGREDO-CONTEUDO-ALICE-BOB"], "PRONTO"),
                (202, "ALICE", "para-mala.txt", 18, ["MALA", "BOB"], ["para-mala-conteudo"], "PRONTO"),
                (203, "MALA", "de-mala.bin", 2 * 1048576, ["BOB"], [], "ENVIANDO"),
                (204, "ALICE", "de-alice.txt", 2, ["BOB"], [], "ENVIANDO"),
                (205, "MALA", "vazio.txt", 0, ["BOB"], [], "PRONTO")]
    script = "DELETE FROM VELURIN_ARQUIVOS;\nUPDATE VELURIN_CONFIG SET VALOR = '100' WHERE CHAVE = 'ARQUIVO_LIMITE_MB';\n"
    for id_, origem, nome, tamanho, destinos, partes, estado in arquivos:
        script += ("INSERT INTO VELURIN_ARQUIVOS (ID, ORIGEM, NOME, TAMANHO, SHA256, PARTES, PARA, ESTADO) "
                   "VALUES (%d, '%s', '%s', %d, 'ab', %d, '%s', 'ENVIANDO');\n"
                   % (id_, origem, nome, tamanho, (tamanho + 1048575) // 1048576, ",".join(destinos)))
        script += "".join("INSERT INTO VELURIN_ARQUIVOS_DESTINOS (ARQUIVO, DESTINO, ESTADO) VALUES (%d, '%s', 'OFERTA');\n"
                          % (id_, d) for d in destinos)
        script += "".join("INSERT INTO VELURIN_ARQUIVOS_PARTES (ARQUIVO, N, DADOS) VALUES (%d, %d, '%s');\n"
                          % (id_, n, p) for n, p in enumerate(partes))
        script += "UPDATE VELURIN_ARQUIVOS SET ESTADO = '%s' WHERE ID = %d;\n" % (estado, id_)
    b.admin(script + "COMMIT;\n")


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


def controles_arquivos(b, mala):
    """What the attacker may do with files, and what the others' decisions
    and its own cancelling do to the chunks (as SYSDBA sees them)."""
    bob = lambda script: isql(b.banco, "BOB", SENHAS["BOB"], script, "VELURIN")
    partes = lambda arquivo: "P=%s" % b.valores("SELECT COUNT(*) FROM VELURIN_ARQUIVOS_PARTES WHERE ARQUIVO = %d;" % arquivo)[0]

    # The number INSERT ... RETURNING gives is the one stored, not the one
    # asked for; the time is the server's.
    saida = mala("SET HEADING OFF;\nINSERT INTO VELURIN_ARQUIVO (ID, ORIGEM, NOME, TAMANHO, SHA256, PARTES, PARA, ESTADO, CRIADO_EM) "
                 "VALUES (7777, 'MALA', 'legitimo', 5, 'ab', 1, 'BOB', 'ENVIANDO', '2000-01-01') RETURNING ID;\nCOMMIT;\n")
    devolvido = saida.split()[0] if saida.split() and saida.split()[0].isdigit() else saida
    guardado = b.valores("SELECT ID || IIF(CRIADO_EM > CURRENT_TIMESTAMP - 1, ' agora', ' forjado') "
                         "FROM VELURIN_ARQUIVOS WHERE NOME = 'legitimo';")
    retorno = "o numero guardado" if guardado == ["%s agora" % devolvido] and devolvido != "7777" else \
        "RETURNING %s, stored %s: %s" % (devolvido, guardado, saida)
    return [
        ("MALA envia um arquivo: RETURNING da o numero guardado", retorno, "o numero guardado"),
        ("MALA da um destinatario ao proprio arquivo",
         mala("INSERT INTO VELURIN_ARQUIVO_DESTINO (ARQUIVO, DESTINO, ESTADO) VALUES (%s, 'BOB', 'OFERTA');\nCOMMIT;\n"
              "SELECT 'D=' || COUNT(*) FROM VELURIN_ARQUIVO_DESTINO WHERE ARQUIVO = %s;\n" % (devolvido, devolvido)), "D=1"),
        ("MALA envia um arquivo do tamanho do limite",
         mala(NOVO_ARQUIVO % ("MALA", 100 * 1048576, 100, "ENVIANDO") + "\nCOMMIT;\nSELECT 'no-limite' FROM RDB$DATABASE;\n"),
         "no-limite"),
        ("MALA grava partes do proprio arquivo (1 MiB cada)",
         mala(NOVA_PARTE % (203, 0, "LPAD(CAST('' AS BLOB SUB_TYPE 0), 1048576, 'x')") + "\nCOMMIT;\n"
              + NOVA_PARTE % (203, 1, "'fim'") + "\nCOMMIT;\n"
              "SELECT 'T=' || SUM(OCTET_LENGTH(DADOS)) FROM VELURIN_ARQUIVO_PARTE WHERE ARQUIVO = 203;\n"), "T=1048579"),
        ("MALA avisa do proprio arquivo", mala(AVISO % 203 + "\nCOMMIT;\nSELECT 'avisou' FROM RDB$DATABASE;\n"), "avisou"),
        ("MALA le o arquivo que recebeu",
         mala("SELECT CAST(DADOS AS VARCHAR(100)) FROM VELURIN_ARQUIVO_PARTE WHERE ARQUIVO = 202 AND N = 0;\n"),
         "para-mala-conteudo"),
        ("MALA le a configuracao",
         mala("SELECT 'L=' || VALOR FROM VELURIN_CONFIG WHERE CHAVE = 'ARQUIVO_LIMITE_MB';\n"), "L=100"),
        ("MALA salva o que recebeu; as partes ficam para BOB",
         mala("UPDATE VELURIN_ARQUIVO_DESTINO SET ESTADO = 'SALVO', DECIDIDO_EM = CURRENT_TIMESTAMP "
              "WHERE ARQUIVO = 202 AND DESTINO = CURRENT_USER AND ESTADO = 'OFERTA';\nCOMMIT;\n"
              "SELECT 'E=' || ESTADO FROM VELURIN_ARQUIVO_DESTINO WHERE ARQUIVO = 202;\n") + partes(202), "E=SALVO"),
        ("as partes ficam enquanto alguem nao decidiu", partes(202), "P=1"),
        ("a decisao do ultimo destinatario apaga as partes",
         bob("UPDATE VELURIN_ARQUIVO_DESTINO SET ESTADO = 'RECUSADO', DECIDIDO_EM = CURRENT_TIMESTAMP "
             "WHERE ARQUIVO = 202 AND DESTINO = CURRENT_USER AND ESTADO = 'OFERTA';\nCOMMIT;\n") + partes(202), "P=0"),
        ("MALA cancela o proprio arquivo e as partes vao",
         mala("UPDATE VELURIN_ARQUIVO SET ESTADO = 'CANCELADO' WHERE ID = 203;\nCOMMIT;\n") + partes(203), "P=0"),
        ("MALA apaga o proprio arquivo com os destinatarios",
         mala("DELETE FROM VELURIN_ARQUIVO WHERE ID = 205;\nCOMMIT;\n")
         + "R=%s" % b.valores("SELECT COUNT(*) FROM VELURIN_ARQUIVOS_DESTINOS WHERE ARQUIVO = 205;")[0], "R=0"),
    ]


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
    controles = controles_arquivos(b, mala) + [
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
