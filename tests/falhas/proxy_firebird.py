#!/usr/bin/env python3
"""A TCP proxy between Firebird 3 clients and the server that reads the wire
protocol and injects faults: it drops the server's answer to a commit (the
commit reaches the server and is applied, the answer never reaches the
client, whose connection is then cut), cuts connections, and freezes them
(nothing forwarded either way, sockets kept open) until told to resume.

It also keeps the books the fault tests need: for every pending message row
written to VELURIN_MSG (an INSERT, or an UPDATE that sets FLAG to "NO") it
decodes the statement's parameters and records the write once the server has
acknowledged the commit of its transaction, also when the proxy dropped that
acknowledgement or the client was gone by then. "Written twice" is read off
these books.

Reading the protocol
--------------------
Packets are XDR: big-endian 32-bit words, strings and opaque data as a
length word and the bytes padded to a multiple of four. Every packet starts
with its operation code (src/remote/protocol.h: op_commit 30, op_response 9,
...) and its layout follows from the code; messages of parameters and rows
follow the format described by the BLR in the same packet (or the last one
given for that statement), and from protocol 13 on they begin with a bitmap
of NULL flags and leave NULL fields out. The client defers some packets
(ptype_lazy_send: the statement allocation, closing and freeing statements)
and sends them in one write with the next packet that needs an answer; the
server answers every packet, in order. So the proxy keeps, per connection, a
queue of what each client packet expects (one op_response; op_fetch: rows
until an op_fetch_response without one; op_execute2: an op_sql_response and
then an op_response) and matches every server packet to the head of it. The
answer to a commit is thus found exactly, even inside a batch.

The connection must not be encrypted (Firebird 3 servers require wire
encryption by default). The fault tests give their own test database a
databases.conf entry "WireCrypt = Enabled" and their clients a firebird.conf
with "WireCrypt = Disabled" (environment variable FIREBIRD); see falhas.py.
A connection that turns encryption on anyway is counted (cifradas) and only
passed through.

Use from Python (falhas.py) or as a program:

    proxy_firebird.py [--porta N] [--servidor HOST:PORTA] [--rastro ARQUIVO]

prints "PORTA <n>" and reads commands from standard input, one a line:
    PERDER <padrao> [escritas]   drop commit answers by pattern: X drop,
                                 . pass, cycled ("XX." twice in three);
                                 "escritas": only commits that wrote a
                                 pending message count
    PERDER_VEZES <n> [escritas]  drop the next n commit answers
    PERDER_PROB <p> [semente] [escritas]   drop each with probability p
    PERDER_FIM                   stop dropping
    CORTAR                       cut every connection now
    CORTAR_EM <n> antes|depois   cut the connection that sends the n-th
                                 client packet from now, before or after
                                 forwarding it
    CORTAR_APOS_ESCRITA [k]      cut the next connection that writes a
                                 pending message before its k-th packet
                                 after the write (default 1)
    CONGELAR_NO_COMMIT           freeze right after forwarding the next commit
                                 that carries a message write
    CONGELAR [n] / RETOMAR       freeze every connection (now, or right
                                 after the n-th client packet from now) /
                                 resume
    ESTADO                       one JSON line of counters
    ESCRITAS                     one JSON line: the committed writes
    SAIR
"""

import argparse
import asyncio
import collections
import datetime
import json
import random
import re
import struct
import sys
import threading
import time

# --- operation codes (src/remote/protocol.h, Firebird 3) --------------------
OP = dict(
    op_void=0, op_connect=1, op_exit=2, op_accept=3, op_reject=4, op_disconnect=6, op_response=9,
    op_attach=19, op_create=20, op_detach=21, op_compile=22, op_start=23, op_start_and_send=24,
    op_send=25, op_receive=26, op_unwind=27, op_release=28, op_transaction=29, op_commit=30,
    op_rollback=31, op_prepare=32, op_reconnect=33, op_create_blob=34, op_open_blob=35,
    op_get_segment=36, op_put_segment=37, op_cancel_blob=38, op_close_blob=39,
    op_info_database=40, op_info_request=41, op_info_transaction=42, op_info_blob=43,
    op_batch_segments=44, op_que_events=48, op_cancel_events=49, op_commit_retaining=50,
    op_prepare2=51, op_event=52, op_connect_request=53, op_aux_connect=54, op_ddl=55,
    op_open_blob2=56, op_create_blob2=57, op_seek_blob=61, op_allocate_statement=62,
    op_execute=63, op_exec_immediate=64, op_fetch=65, op_fetch_response=66,
    op_free_statement=67, op_prepare_statement=68, op_set_cursor=69, op_info_sql=70,
    op_dummy=71, op_response_piggyback=72, op_exec_immediate2=75, op_execute2=76,
    op_sql_response=78, op_drop_database=81, op_service_attach=82, op_service_detach=83,
    op_service_info=84, op_service_start=85, op_rollback_retaining=86, op_cancel=91,
    op_cont_auth=92, op_ping=93, op_accept_data=94, op_abort_aux_connection=95, op_crypt=96,
    op_crypt_key_callback=97, op_cond_accept=98,
)
NOME_OP = {v: k for k, v in OP.items()}
globals().update(OP)

FIM_OP = {op_commit: "commit", op_commit_retaining: "commit_retaining", op_rollback: "rollback",
          op_rollback_retaining: "rollback_retaining"}
SEM_RESPOSTA = (op_disconnect, op_dummy, op_cancel, op_exit, op_abort_aux_connection)
RELEASE = (op_commit, op_prepare, op_rollback, op_unwind, op_release, op_close_blob, op_cancel_blob,
           op_detach, op_drop_database, op_service_detach, op_commit_retaining, op_rollback_retaining,
           op_allocate_statement)
INFO = (op_info_blob, op_info_database, op_info_request, op_info_transaction, op_service_info, op_info_sql)
INVALID_OBJECT = 0xFFFF
PROTOCOL_VERSION13 = 13

# BLR data types of message formats (src/jrd/blr.h).
blr_text, blr_text2, blr_short, blr_long, blr_quad, blr_float = 14, 15, 7, 8, 9, 10
blr_double, blr_d_float, blr_timestamp, blr_varying, blr_varying2 = 27, 11, 35, 37, 38
blr_cstring, blr_cstring2, blr_sql_date, blr_sql_time, blr_int64 = 40, 41, 12, 13, 16
blr_blob2, blr_bool = 17, 23
CS_PYTHON = {0: "latin-1", 1: "latin-1", 2: "ascii", 3: "utf-8", 4: "utf-8", 21: "latin-1", 53: "cp1252"}


class Incompleto(Exception):
    """The buffer ends inside the packet: wait for more bytes."""


class Desconhecido(Exception):
    """A packet the proxy cannot read: it loses track of this connection."""


class Leitor:
    def __init__(self, buf, pos=0):
        self.b, self.p = buf, pos

    def int32(self):
        if self.p + 4 > len(self.b):
            raise Incompleto
        v = struct.unpack_from(">i", self.b, self.p)[0]
        self.p += 4
        return v

    def u16(self):
        return self.int32() & 0xFFFF

    def opaco(self, n):
        if n < 0 or n > (1 << 26):
            raise Desconhecido("length %d" % n)
        fim = self.p + ((n + 3) & ~3)
        if fim > len(self.b):
            raise Incompleto
        dados = bytes(self.b[self.p:self.p + n])
        self.p = fim
        return dados

    def cstring(self):
        return self.opaco(self.int32())


def ler_formato(blr):
    """A message format from its BLR: a list of (type, length, charset)."""
    if not blr:
        return None
    if len(blr) < 6 or blr[0] not in (4, 5) or blr[1] != 2 or blr[2] != 4:
        raise Desconhecido("message BLR")
    count = blr[4] | (blr[5] << 8)
    p, campos = 6, []
    u16 = lambda i: blr[i] | (blr[i + 1] << 8)
    for _ in range(count):
        t = blr[p]
        p += 1
        if t in (blr_text, blr_varying, blr_cstring):
            campos.append((t, u16(p), 0))
            p += 2
        elif t in (blr_text2, blr_varying2, blr_cstring2):
            campos.append((t, u16(p + 2), u16(p) & 0xFF))
            p += 4
        elif t in (blr_short, blr_long, blr_int64, blr_quad):
            campos.append((t, 0, 0))
            p += 1
        elif t == blr_blob2:
            campos.append((t, 0, 0))
            p += 4
        elif t in (blr_float, blr_double, blr_d_float, blr_timestamp, blr_sql_date, blr_sql_time, blr_bool):
            campos.append((t, 0, 0))
        else:
            raise Desconhecido("BLR type %d" % t)
    return campos


def ler_dado(r, campo):
    t, n, cs = campo
    if t in (blr_text, blr_text2):
        return r.opaco(n).decode(CS_PYTHON.get(cs, "latin-1"), "replace")
    if t in (blr_varying, blr_varying2):
        tam = r.int32() & 0xFFFF
        return r.opaco(min(n, tam)).decode(CS_PYTHON.get(cs, "latin-1"), "replace")
    if t in (blr_cstring, blr_cstring2):
        return r.opaco(r.int32() & 0xFFFF).decode(CS_PYTHON.get(cs, "latin-1"), "replace")
    if t in (blr_short, blr_long):
        return r.int32()
    if t == blr_sql_date:
        return datetime.date(1858, 11, 17) + datetime.timedelta(days=r.int32())
    if t == blr_sql_time:
        v = r.int32() & 0xFFFFFFFF
        return "%02d:%02d:%02d.%04d" % (v // 36000000, v // 600000 % 60, v // 10000 % 60, v % 10000)
    if t == blr_float:
        return struct.unpack(">f", r.opaco(4))[0]
    if t in (blr_double, blr_d_float):
        return struct.unpack(">d", r.opaco(8))[0]
    if t in (blr_int64, blr_timestamp, blr_quad, blr_blob2):
        return r.opaco(8)
    if t == blr_bool:
        return r.opaco(1) != b"\0"
    raise Desconhecido("datum type %d" % t)


def ler_mensagem(r, formato, protocolo):
    """The values of one message (a data field and its NULL flag per value)."""
    if formato is None:
        raise Desconhecido("message without a format")
    valores = []
    if protocolo >= PROTOCOL_VERSION13:
        pares = len(formato) // 2
        nulos = r.opaco((pares + 7) // 8)
        for i in range(pares):
            if nulos[i >> 3] & (1 << (i & 7)):
                valores.append(None)
            else:
                valores.append(ler_dado(r, formato[2 * i]))
    else:
        for i, campo in enumerate(formato):
            v = ler_dado(r, campo)
            if i % 2 == 0:
                valores.append(v)
            elif v:
                valores[-1] = None
    return valores


def ler_status(r):
    """Reads a status vector; True when it holds no error."""
    ok, primeiro, textos = True, True, []
    while True:
        t = r.int32()
        if t == 0:
            return ok, textos
        if t in (2, 5, 19):           # isc_arg_string, _interpreted, _sql_state
            textos.append(r.cstring().decode("latin-1"))
        else:
            v = r.int32()
            if t == 1 and primeiro:   # isc_arg_gds: the first code decides
                ok = v == 0
                primeiro = False


# --- statements that write messages ------------------------------------------

def _dividir(texto):
    """Splits at top-level commas (outside parentheses and quotes)."""
    partes, nivel, atual, aspas = [], 0, [], False
    for c in texto:
        if c == "'":
            aspas = not aspas
        elif not aspas and c == "(":
            nivel += 1
        elif not aspas and c == ")":
            nivel -= 1
        if c == "," and nivel == 0 and not aspas:
            partes.append("".join(atual).strip())
            atual = []
        else:
            atual.append(c)
    partes.append("".join(atual).strip())
    return partes


def _valor(expr, params, contador):
    """Value of one expression: a parameter marker or a literal."""
    expr = expr.strip()
    if expr == "?":
        i = contador[0]
        contador[0] += 1
        return ("param", i)
    m = re.fullmatch(r"'((?:[^']|'')*)'", expr)
    if m:
        return ("literal", m.group(1).replace("''", "'"))
    contador[0] += expr.count("?")
    return ("expr", expr)


def classificar_sql(sql):
    """For a statement that writes VELURIN_MSG: {column: (kind, value)};
    "outro" for other statements on that table that write; None else."""
    s = " ".join(sql.split())
    su = s.upper()
    if "VELURIN_MSG" not in su:
        return None
    m = re.match(r"INSERT\s+INTO\s+VELURIN_MSG\s*\((.*?)\)\s*VALUES\s*\((.*)\)\s*(RETURNING\b.*)?$", s, re.I)
    if m:
        cols = [c.strip().upper() for c in _dividir(m.group(1))]
        vals = _dividir(m.group(2))
        if len(cols) != len(vals):
            return "outro"
        cont = [0]
        return {c: _valor(v, None, cont) for c, v in zip(cols, vals)}
    m = re.match(r"UPDATE\s+VELURIN_MSG\s+SET\s+(.*?)\s+WHERE\s+(.*)$", s, re.I)
    if m:
        cont, mapa = [0], {}
        for atrib in _dividir(m.group(1)):
            col, _, expr = atrib.partition("=")
            mapa[col.strip().upper()] = _valor(expr, None, cont)
        return mapa
    if re.match(r"\s*(INSERT|UPDATE|MERGE|EXECUTE\s+BLOCK)\b", s, re.I):
        return "outro"
    return None


def classificar_fim(sql):
    """COMMIT [WORK] [RETAIN] and ROLLBACK as statements end transactions too."""
    m = re.fullmatch(r"\s*(COMMIT|ROLLBACK)(\s+WORK)?(\s+RETAIN(\s+SNAPSHOT)?)?\s*;?\s*", sql, re.I)
    if not m:
        return None
    return m.group(1).lower() + ("_retaining" if m.group(3) else "")


def resolver(valor, params):
    kind, v = valor
    if kind == "param":
        return params[v] if v < len(params) else None
    if kind == "literal":
        return v
    return None


# --- one proxied connection --------------------------------------------------

class Esperado:
    """What one client packet expects from the server."""
    __slots__ = ("op", "tipo", "objeto", "formato", "perder", "escrita", "stmt", "sql", "fim")

    def __init__(self, op, tipo="resposta", objeto=None, formato=None, stmt=None):
        self.op, self.tipo, self.objeto, self.formato, self.stmt = op, tipo, objeto, formato, stmt
        self.perder = False
        self.escrita = None
        self.sql = None
        self.fim = None          # "commit", "commit_retaining", "rollback", "rollback_retaining"


class Instrucao:
    def __init__(self):
        self.sql = None
        self.escrita = None      # how its parameters map to VELURIN_MSG's columns
        self.fim = None          # a COMMIT or ROLLBACK statement
        self.entrada = None      # bind format
        self.saida = None        # select format


class Conexao:
    def __init__(self, proxy, numero, cr, cw):
        self.proxy, self.numero = proxy, numero
        self.cr, self.cw = cr, cw
        self.sr = self.sw = None
        self.cbuf, self.sbuf = bytearray(), bytearray()
        self.esperados = collections.deque()
        self.instrucoes = collections.defaultdict(Instrucao)
        self.pendente_prepare = None
        self.ultima_alocada = None
        self.formato_porta = None          # output format of op_execute2 / op_exec_immediate2
        self.escritas = collections.defaultdict(list)   # transaction -> writes not yet committed
        self.protocolo = 0
        self.legivel = True
        self.cortada = False
        self.cortar_proximo = 0
        self.congelar_depois = False
        self.fim = asyncio.Event()

    # ---- client to server
    def ler_cliente(self):
        """Returns the bytes to forward, whole packets only, and whether the
        connection is to be cut after them (a cut armed by cortar_em_breve
        falls before or after one packet)."""
        saida = bytearray()
        while self.legivel and self.cbuf:
            r = Leitor(self.cbuf)
            antes = len(self.esperados)
            try:
                op = r.int32()
                self.pacote_cliente(op, r)
            except Incompleto:
                while len(self.esperados) > antes:
                    self.esperados.pop()
                break
            except Desconhecido as e:
                self.perder_rastro("client", e)
                break
            pacote = bytes(self.cbuf[:r.p])
            del self.cbuf[:r.p]
            corte = self.proxy.corte_armado()
            if self.congelar_depois:
                self.congelar_depois, corte = False, "congelar"
            if self.cortar_proximo:
                self.cortar_proximo -= 1
                if not self.cortar_proximo:
                    corte = "antes"
            if corte == "antes":
                # Never forwarded: the server expects nothing of it.
                while len(self.esperados) > antes:
                    self.esperados.pop()
                return saida, True
            saida += pacote
            if corte == "depois":
                return saida, True
            if corte == "congelar":
                # Frozen right after this packet: the server answers, the
                # answer waits in the proxy with everything else.
                self.proxy.liberado.clear()
                self.proxy.contar("congelamentos")
                return saida, False
        if not self.legivel:
            saida += self.cbuf
            self.cbuf.clear()
        return saida, False

    def pacote_cliente(self, op, r):
        esp = None
        if op in SEM_RESPOSTA:
            if op == op_cancel:
                r.int32()
        elif op == op_connect:
            r.int32(); r.int32(); r.int32(); r.cstring()
            n = r.int32()
            r.cstring()
            for _ in range(n * 5):
                r.int32()
            esp = Esperado(op, "conexao")
        elif op in (op_attach, op_create, op_service_attach):
            r.int32(); r.cstring(); r.cstring()
            esp = Esperado(op)
        elif op == op_cont_auth:
            for _ in range(4):
                r.cstring()
            esp = Esperado(op)
        elif op == op_crypt:
            r.cstring(); r.cstring()
            esp = Esperado(op, "cifra")
        elif op == op_crypt_key_callback:
            r.cstring()
            if self.protocolo >= 14 or self.protocolo == 0:
                r.int32()
            esp = Esperado(op)
        elif op in (op_transaction, op_reconnect):
            r.int32(); r.cstring()
            esp = Esperado(op, "transacao")
        elif op in INFO:
            r.int32(); r.int32(); r.cstring()
            if op == op_service_info:
                r.cstring()
            r.int32()
            esp = Esperado(op)
        elif op == op_service_start:
            r.int32(); r.int32(); r.cstring()
            esp = Esperado(op)
        elif op in RELEASE:
            obj = r.u16()
            tipo = "alocacao" if op == op_allocate_statement else "resposta"
            esp = Esperado(op, tipo, obj)
            esp.fim = FIM_OP.get(op)
        elif op == op_prepare2:
            r.int32(); r.cstring()
            esp = Esperado(op)
        elif op == op_que_events:
            r.int32(); r.cstring(); r.int32(); r.int32(); r.int32()
            esp = Esperado(op)
        elif op == op_cancel_events:
            r.int32(); r.int32()
            esp = Esperado(op)
        elif op == op_ddl:
            r.int32(); r.int32(); r.cstring()
            esp = Esperado(op)
        elif op in (op_execute, op_execute2):
            stmt, tr = r.u16(), r.u16()
            ins = self.instrucoes[stmt]
            blr = r.cstring()
            if blr:
                ins.entrada = ler_formato(blr)
            r.int32()
            msgs = r.int32()
            params = ler_mensagem(r, ins.entrada, self.protocolo) if msgs else []
            esp = Esperado(op, "execucao2" if op == op_execute2 else "resposta", tr, stmt=stmt)
            if op == op_execute2:
                out = r.cstring()
                if out:
                    self.formato_porta = ler_formato(out)
                r.int32()
                esp.formato = self.formato_porta
            if ins.escrita:
                esp.escrita = self.registro_escrita(ins, params)
            esp.fim = ins.fim
        elif op == op_exec_immediate2:
            blr = r.cstring()
            entrada = ler_formato(blr)
            r.int32()
            if r.int32():
                ler_mensagem(r, entrada, self.protocolo)
            out = r.cstring()
            self.formato_porta = ler_formato(out)
            r.int32()
            tr = r.u16(); r.int32(); r.int32()
            sql = r.cstring()
            r.cstring(); r.int32()
            self.verificar_imediato(sql)
            esp = Esperado(op, "execucao2", tr, formato=self.formato_porta)
        elif op in (op_exec_immediate, op_prepare_statement):
            tr, stmt = r.u16(), r.u16()
            r.int32()
            sql = r.cstring()
            r.cstring(); r.int32()
            if op == op_prepare_statement:
                esp = Esperado(op, "preparo", stmt)
                esp.sql = sql.decode("cp1252", "replace")
            else:
                self.verificar_imediato(sql)
                esp = Esperado(op)
        elif op == op_fetch:
            stmt = r.u16()
            ins = self.instrucoes[stmt]
            blr = r.cstring()
            if blr:
                ins.saida = ler_formato(blr)
            r.int32(); r.int32()
            esp = Esperado(op, "busca", stmt, formato=ins.saida)
        elif op == op_free_statement:
            stmt = r.u16()
            r.int32()
            esp = Esperado(op)
        elif op == op_set_cursor:
            r.int32(); r.cstring(); r.int32()
            esp = Esperado(op)
        elif op == op_connect_request:
            r.int32(); r.int32(); r.int32()
            esp = Esperado(op)
        elif op in (op_open_blob2, op_create_blob2):
            r.cstring(); r.int32(); r.opaco(8)
            esp = Esperado(op)
        elif op in (op_open_blob, op_create_blob):
            r.int32(); r.opaco(8)
            esp = Esperado(op)
        elif op in (op_get_segment, op_put_segment, op_batch_segments):
            r.int32(); r.int32(); r.cstring()
            esp = Esperado(op)
        elif op == op_seek_blob:
            r.int32(); r.int32(); r.int32()
            esp = Esperado(op)
        elif op == op_ping:
            esp = Esperado(op)
        else:
            raise Desconhecido("client op %s" % NOME_OP.get(op, op))
        if esp is not None and esp.fim in ("commit", "commit_retaining"):
            self.proxy.contar("commits")
            com_escrita = bool(self.escritas.get(esp.objeto))
            esp.perder = self.proxy.decidir_perda(com_escrita)
            if com_escrita and self.proxy.congelar_no_commit:
                self.proxy.congelar_no_commit = False
                self.congelar_depois = True
        self.proxy.rastrear(self, "C", op, esp)
        if esp is not None:
            self.esperados.append(esp)

    def verificar_imediato(self, sql):
        if classificar_sql(sql.decode("cp1252", "replace")) is not None:
            self.proxy.contar("escritas_nao_lidas")

    def registro_escrita(self, ins, params):
        mapa = ins.escrita
        flag = resolver(mapa["FLAG"], params) if "FLAG" in mapa else None
        if flag is None or str(flag).strip() != "NO":
            return None
        campos = {c: resolver(v, params) for c, v in mapa.items()}
        return {k: (v.isoformat() if isinstance(v, datetime.date) else v) for k, v in campos.items()
                if k in ("ORIGEM", "DESTINO", "COMANDO", "MENSAGEM", "DATA", "HORAS", "ID")}

    # ---- server to client: returns the bytes to forward
    def ler_servidor(self):
        saida = bytearray()
        while self.legivel and self.sbuf:
            r = Leitor(self.sbuf)
            try:
                op = r.int32()
                acao = self.pacote_servidor(op, r)
            except Incompleto:
                break
            except Desconhecido as e:
                self.perder_rastro("server", e)
                break
            pacote = bytes(self.sbuf[:r.p])
            del self.sbuf[:r.p]
            if acao == "perder":
                return saida, True
            saida += pacote
        if not self.legivel:
            saida += self.sbuf
            self.sbuf.clear()
        return saida, False

    def pacote_servidor(self, op, r):
        if op in (op_accept, op_accept_data, op_cond_accept):
            self.protocolo = r.int32() & 0x7FFF
            r.int32(); r.int32()
            if op != op_accept:
                r.cstring(); r.cstring(); r.int32(); r.cstring()
            return self.concluir(op, True)
        if op in (op_reject, op_dummy, op_disconnect, op_ping):
            return self.concluir(op, False) if op == op_reject else None
        if op in (op_response, op_response_piggyback):
            objeto = r.int32() & 0xFFFF
            r.opaco(8); r.cstring()
            ok, textos = ler_status(r)
            return self.concluir(op, ok, objeto, textos)
        if op == op_cont_auth:
            for _ in range(4):
                r.cstring()
            return self.concluir(op, True)
        if op == op_crypt_key_callback:
            r.cstring()
            if self.protocolo >= 14 or self.protocolo == 0:
                r.int32()
            return self.concluir(op, True)
        if op == op_fetch_response:
            r.int32()
            msgs = r.int32()
            esp = self.esperados[0] if self.esperados else None
            if esp is None or esp.tipo != "busca":
                raise Desconhecido("op_fetch_response without a fetch")
            if msgs:
                ler_mensagem(r, esp.formato, self.protocolo)
                return None
            return self.concluir(op, True)
        if op == op_sql_response:
            msgs = r.int32()
            esp = self.esperados[0] if self.esperados else None
            if esp is None or esp.tipo != "execucao2":
                raise Desconhecido("op_sql_response without an execute")
            if msgs:
                ler_mensagem(r, esp.formato, self.protocolo)
            return None
        raise Desconhecido("server op %s" % NOME_OP.get(op, op))

    def concluir(self, op, ok, objeto=None, textos=()):
        """A server packet that answers the head of the queue."""
        if not self.esperados:
            raise Desconhecido("answer %s without a request" % NOME_OP.get(op, op))
        esp = self.esperados.popleft()
        self.proxy.rastrear(self, "S", op, esp, ok)
        if esp.tipo == "alocacao" and ok:
            self.ultima_alocada = objeto
        elif esp.tipo == "preparo":
            stmt = esp.objeto
            if stmt == INVALID_OBJECT:
                stmt = self.ultima_alocada
            if ok and stmt is not None:
                ins = self.instrucoes[stmt]
                ins.sql = esp.sql
                ins.fim = classificar_fim(ins.sql)
                ins.escrita = classificar_sql(ins.sql)
                if ins.escrita == "outro":
                    self.proxy.contar("escritas_nao_lidas")
                    ins.escrita = None
                elif ins.escrita is not None and "FLAG" not in ins.escrita:
                    ins.escrita = None
        elif esp.tipo == "cifra" and ok:
            self.proxy.contar("cifradas")
            self.legivel = False
        elif esp.escrita is not None and ok:
            self.escritas[esp.objeto].append(esp.escrita)
            if self.proxy.cortes_apos_escrita and not self.cortar_proximo:
                # The program hears that its row was written; its k-th
                # packet from now (more work of the same transaction, or
                # its commit) never reaches the server.
                self.cortar_proximo = self.proxy.cortes_apos_escrita.pop(0)
        elif esp.fim and ok:
            tr = esp.objeto
            feitas = self.escritas.pop(tr, [])
            if esp.fim.startswith("commit"):
                self.proxy.confirmar(self, feitas, esp.perder)
        if esp.perder:
            self.proxy.contar("respostas_perdidas")
            return "perder"
        return None

    def perder_rastro(self, lado, erro):
        self.proxy.contar("conexoes_ilegiveis")
        self.proxy.anotar("connection %d: %s stream not readable (%s); passing it through"
                          % (self.numero, lado, erro))
        self.legivel = False

    def commits_em_voo(self):
        return any(e.fim for e in self.esperados)


class Proxy:
    def __init__(self, servidor=("127.0.0.1", 3050), porta=0, rastro=None):
        self.servidor = servidor
        self.porta_pedida = porta
        self.porta = None
        self.rastro = open(rastro, "a") if rastro else None
        self.loop = None
        self.thread = None
        self.conexoes = set()
        self.numero = 0
        self.trava = threading.Lock()
        self.contadores = collections.Counter()
        self.confirmadas = []
        self.notas = []
        self.padrao = None
        self.posicao = 0
        self.prob = 0.0
        self.aleatorio = random.Random(1)
        self.so_escritas = False
        self.liberado = None
        self.corte = None
        self.cortes_apos_escrita = []
        self.congelar_no_commit = False

    # ---- lifecycle
    def iniciar(self):
        """Runs the proxy on a thread of its own; returns the port."""
        pronto = threading.Event()

        def correr():
            self.loop = asyncio.new_event_loop()
            asyncio.set_event_loop(self.loop)
            self.liberado = asyncio.Event()
            self.liberado.set()
            self.servidor_tcp = self.loop.run_until_complete(
                asyncio.start_server(self.atender, "127.0.0.1", self.porta_pedida))
            self.porta = self.servidor_tcp.sockets[0].getsockname()[1]
            pronto.set()
            self.loop.run_forever()

        self.thread = threading.Thread(target=correr, daemon=True, name="proxy-firebird")
        self.thread.start()
        pronto.wait(10)
        return self.porta

    def parar(self):
        if not self.loop:
            return
        async def fechar():
            self.servidor_tcp.close()
            self.liberado.set()
            for c in list(self.conexoes):
                self.fechar(c, abortar=True)
        asyncio.run_coroutine_threadsafe(fechar(), self.loop).result(5)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)
        self.loop = None

    def _no_loop(self, funcao, *args):
        fut = asyncio.run_coroutine_threadsafe(self._chamar(funcao, *args), self.loop)
        return fut.result(10)

    async def _chamar(self, funcao, *args):
        return funcao(*args)

    # ---- faults (any thread)
    def perder(self, padrao=None, vezes=None, prob=None, semente=1, so_escritas=False):
        """Drop commit answers: by pattern ("XX." cycled), the next `vezes`,
        or each with probability `prob`; nothing of these: stop dropping."""
        def definir():
            if vezes is not None:
                self.padrao, self.ciclico = "X" * vezes, False
            else:
                self.padrao, self.ciclico = padrao, True
            self.posicao = 0
            self.prob = prob or 0.0
            self.aleatorio = random.Random(semente)
            self.so_escritas = so_escritas
        self._no_loop(definir)

    def cortar(self):
        """Cuts every connection now (the client gets a reset). Commits
        already on their way are still followed to learn their outcome."""
        return self._no_loop(self._cortar)

    def cortar_em_breve(self, pacotes, antes):
        """Cuts the connection that sends the `pacotes`-th client packet from
        now, before that packet reaches the server (antes) or right after:
        a cut at a point of the protocol rather than at a point of time."""
        def armar():
            self.corte = [max(1, pacotes), "antes" if antes else "depois"]
        self._no_loop(armar)

    def cortar_apos_escrita(self, depois=1):
        """Cuts the next connection that writes a pending message, once the
        server has answered that write: its `depois`-th packet from then on
        never reaches the server (1: the very next one)."""
        def armar():
            self.cortes_apos_escrita.append(max(1, depois))
        self._no_loop(armar)

    def congelar(self, em_pacotes=None):
        """Stops forwarding either way (sockets stay open, nothing is read):
        now, or right after the `em_pacotes`-th client packet from now, so
        that the client is inside a call waiting for the server."""
        def armar():
            if em_pacotes:
                self.corte = [em_pacotes, "congelar"]
            else:
                self.liberado.clear()
                self.contar("congelamentos")
        self._no_loop(armar)

    def congelar_em_commit(self):
        """Freezes right after the next commit of a transaction that wrote a
        message has been forwarded: the server applies it, its answer waits
        in the proxy, and the program waits for it."""
        def armar():
            self.congelar_no_commit = True
        self._no_loop(armar)

    def congelado(self):
        return not self.liberado.is_set()

    def retomar(self):
        self._no_loop(self.liberado.set)

    def estado(self):
        with self.trava:
            d = dict(self.contadores)
        d["abertas"] = len(self.conexoes)
        d["congelado"] = not self.liberado.is_set() if self.liberado else False
        return d

    def escritas(self):
        with self.trava:
            return list(self.confirmadas)

    # ---- bookkeeping (loop thread)
    def contar(self, chave, n=1):
        with self.trava:
            self.contadores[chave] += n

    def anotar(self, texto):
        with self.trava:
            self.notas.append(texto)
        if self.rastro:
            self.rastro.write("# %s\n" % texto)
            self.rastro.flush()

    def rastrear(self, conexao, lado, op, esp, ok=None):
        if self.rastro:
            extra = ""
            if esp is not None and esp.perder:
                extra = " PERDER"
            if ok is not None:
                extra += " ok" if ok else " ERRO"
            if esp is not None and esp.objeto is not None:
                extra += " #%d" % esp.objeto
            if esp is not None and esp.escrita:
                extra += " escrita"
            if esp is not None and esp.sql and lado == "C":
                extra += " " + " ".join(esp.sql.split())[:70]
            self.rastro.write("%.3f c%d %s %s%s\n" % (time.monotonic(), conexao.numero, lado,
                                                      NOME_OP.get(op if lado == "C" else esp.op, op), extra))
            self.rastro.flush()

    def decidir_perda(self, com_escrita):
        if self.so_escritas and not com_escrita:
            return False
        if self.padrao:
            if self.posicao >= len(self.padrao):
                if not self.ciclico:
                    return False
                self.posicao = 0
            c = self.padrao[self.posicao]
            self.posicao += 1
            return c == "X"
        if self.prob:
            return self.aleatorio.random() < self.prob
        return False

    def confirmar(self, conexao, escritas, resposta_perdida):
        agora = time.time()
        with self.trava:
            for e in escritas:
                d = dict(e)
                d["conexao"] = conexao.numero
                d["instante"] = agora
                d["resposta_perdida"] = resposta_perdida or conexao.cortada
                self.confirmadas.append(d)

    # ---- connections
    async def atender(self, cr, cw):
        self.numero += 1
        c = Conexao(self, self.numero, cr, cw)
        self.conexoes.add(c)
        self.contar("conexoes")
        try:
            await self.liberado.wait()
            try:
                c.sr, c.sw = await asyncio.open_connection(*self.servidor)
            except OSError as e:
                self.anotar("connection %d: server unreachable (%s)" % (c.numero, e))
                self.fechar(c, abortar=True)
                return
            await asyncio.gather(self.cliente_para_servidor(c), self.servidor_para_cliente(c))
        finally:
            self.fechar(c)
            self.conexoes.discard(c)

    async def cliente_para_servidor(self, c):
        try:
            while not c.cortada:
                dados = await c.cr.read(65536)
                await self.liberado.wait()
                if c.cortada:
                    break
                if not dados:
                    if c.sw.can_write_eof():
                        c.sw.write_eof()
                    break
                c.cbuf += dados
                saida, cortar = c.ler_cliente()
                if saida:
                    c.sw.write(saida)
                if cortar:
                    self.cortar_conexao(c)
                    break
                await c.sw.drain()
        except (ConnectionError, OSError):
            if not c.cortada:
                try:
                    c.sw.write_eof()
                except (OSError, RuntimeError):
                    pass

    async def servidor_para_cliente(self, c):
        try:
            while True:
                dados = await c.sr.read(65536)
                await self.liberado.wait()
                if not dados:
                    break
                c.sbuf += dados
                saida, perder = c.ler_servidor()
                if c.cortada:
                    # Cut: the client is gone; only the outcome of the
                    # commits still on their way is wanted.
                    if not c.commits_em_voo():
                        break
                    continue
                if saida:
                    c.cw.write(saida)
                if perder:
                    # The answer to this commit never reaches the client:
                    # its connection is cut right after.
                    c.cortada = True
                    c.cw.transport.abort()
                    break
                await c.cw.drain()
        except (ConnectionError, OSError):
            pass

    def _cortar(self):
        n = 0
        for c in list(self.conexoes):
            if not c.cortada and c.sw is not None:
                self.cortar_conexao(c)
                n += 1
        return n

    def cortar_conexao(self, c):
        """The client gets a reset at once; the server side stays only as
        long as a commit already forwarded has not been answered, so that
        its outcome is known."""
        c.cortada = True
        self.contar("cortes")
        c.cw.transport.abort()
        if not c.commits_em_voo():
            c.sw.transport.abort()
        else:
            self.contar("cortes_com_commit_em_voo")
            self.loop.call_later(15, c.sw.transport.abort)

    def corte_armado(self):
        """Counts client packets down to an armed cut: "antes" (the packet
        is not forwarded), "depois" (it is) or None."""
        if self.corte is None:
            return None
        self.corte[0] -= 1
        if self.corte[0] > 0:
            return None
        quando = self.corte[1]
        self.corte = None
        return quando

    def fechar(self, c, abortar=False):
        for w in (c.cw, c.sw):
            if w is None:
                continue
            try:
                if abortar:
                    w.transport.abort()
                else:
                    w.close()
            except (OSError, RuntimeError):
                pass


def principal():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--porta", type=int, default=0)
    ap.add_argument("--servidor", default="127.0.0.1:3050")
    ap.add_argument("--rastro")
    a = ap.parse_args()
    host, _, porta = a.servidor.rpartition(":")
    proxy = Proxy((host, int(porta)), a.porta, a.rastro)
    print("PORTA %d" % proxy.iniciar(), flush=True)
    for linha in sys.stdin:
        p = linha.split()
        if not p:
            continue
        cmd, esc = p[0].upper(), "escritas" in p[1:]
        try:
            if cmd == "PERDER":
                proxy.perder(padrao=p[1], so_escritas=esc)
            elif cmd == "PERDER_VEZES":
                proxy.perder(vezes=int(p[1]), so_escritas=esc)
            elif cmd == "PERDER_PROB":
                semente = int(p[2]) if len(p) > 2 and p[2] != "escritas" else 1
                proxy.perder(prob=float(p[1]), semente=semente, so_escritas=esc)
            elif cmd == "PERDER_FIM":
                proxy.perder()
            elif cmd == "CORTAR":
                print("CORTADAS %d" % proxy.cortar(), flush=True)
            elif cmd == "CORTAR_EM":
                proxy.cortar_em_breve(int(p[1]), len(p) > 2 and p[2].lower() == "antes")
            elif cmd == "CORTAR_APOS_ESCRITA":
                proxy.cortar_apos_escrita(int(p[1]) if len(p) > 1 else 1)
            elif cmd == "CONGELAR_NO_COMMIT":
                proxy.congelar_em_commit()
            elif cmd == "CONGELAR":
                proxy.congelar(int(p[1]) if len(p) > 1 else None)
            elif cmd == "RETOMAR":
                proxy.retomar()
            elif cmd == "ESTADO":
                print(json.dumps(proxy.estado()), flush=True)
            elif cmd == "ESCRITAS":
                print(json.dumps(proxy.escritas(), default=str), flush=True)
            elif cmd == "SAIR":
                break
            else:
                print("ERRO comando desconhecido: " + cmd, flush=True)
                continue
            print("OK", flush=True)
        except (IndexError, ValueError) as e:
            print("ERRO %s" % e, flush=True)
    proxy.parar()


if __name__ == "__main__":
    principal()
