#!/usr/bin/env python3
"""Fault tests through the real binaries: headless workstations
(velurin-peer), each in a folder of its own with its own XDG folders, talk
through the real Firebird server while faults are injected: the server's
answers to commits are dropped (proxy_firebird.py), connections are cut or
frozen, processes are killed, rows pile up, a row lock is held.

Each scenario sends messages with unique texts and counts, at the end:
  enviadas      messages handed to a sender
  perdidas      sent but never shown by the addressee
  dup_mostradas extra MSG lines of the addressee for one message
  dup_escritas  extra committed writes of one message as a pending row of
                VELURIN_MSG (from the proxy's books: every workstation of a
                scenario goes through a proxy, faulty or not)
and asserts what Velurin promises (docs/RELIABILITY.md). Its figures go to
standard output and to <artefatos>/<cenario>.json.

    falhas.py --cenario NOME --peer build/bin/velurin-peer --bin build/bin \\
        --banco /var/lib/firebird/3.0/data/velurin-test.fdb [--artefatos DIR]
    falhas.py --preparar / --desfazer --banco ...   (the databases.conf entry)
    falhas.py --listar

Unencrypted test connections: Firebird 3 requires wire encryption unless the
client turns it off and the server allows that. The server side is a
databases.conf entry for the test database alone (added by --preparar, taken
away by --desfazer; both idempotent, marked "velurin-falhas"):
    <alias> = <test database>
    {
        WireCrypt = Enabled
    }
The server reads databases.conf again when it changes; the entry holds for
the database whether a client names it by alias or by path. Clients that
ask for encryption still get it. The client side is a folder named by the
environment variable FIREBIRD for the proxied workstations only: a copy of
the system's firebird.conf with "WireCrypt = Disabled" and links to the rest
of the installed client files. Nothing else changes for anybody.

Exit status: 0 all held, 1 a promise broken (the figures say which), 77
skipped (no right to write databases.conf).
"""

import argparse
import ctypes
import fcntl
import glob
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import traceback

AQUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, AQUI)
import proxy_firebird  # noqa: E402

CONF_FIREBIRD = os.environ.get("VELURIN_FIREBIRD_CONF", "/etc/firebird/3.0")
MARCA = "velurin-falhas"
PULAR = 77
INICIO = time.monotonic()


class Falha(Exception):
    pass


def log(texto):
    print("[%7.2f] %s" % (time.monotonic() - INICIO, texto), flush=True)


def aguardar(condicao, prazo, intervalo=0.05):
    """Polls condicao() until it is true or `prazo` seconds have passed;
    returns its last value."""
    limite = time.monotonic() + prazo
    while True:
        v = condicao()
        if v or time.monotonic() >= limite:
            return v
        time.sleep(intervalo)


def morrer_com_o_roteiro():
    """Processes started here get SIGKILL when this script dies in any way."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)    # PR_SET_PDEATHSIG
    except Exception:
        pass


# ---- the databases.conf entry -------------------------------------------------

def _bloco(banco):
    alias = "velurin-falhas-" + re.sub(r"[^A-Za-z0-9]+", "-", os.path.basename(banco)).strip("-")
    return ("# %s: the fault tests (tests/falhas) read the wire protocol of their\n"
            "# own test database through a proxy; its clients may turn wire\n"
            "# encryption off. Added and removed by tests/falhas/falhas.py.\n"
            "%s = %s\n{\n\tWireCrypt = Enabled\n}\n# %s end\n" % (MARCA, alias, banco, MARCA))


def _padrao_bloco(banco):
    return re.compile(r"# %s: [^\n]*\n(?:#[^\n]*\n)*[^\n]*= %s\n\{[^}]*\}\n# %s end\n"
                      % (MARCA, re.escape(banco), MARCA))


def preparar_conf(banco):
    caminho = os.path.join(CONF_FIREBIRD, "databases.conf")
    texto = open(caminho).read()
    if _padrao_bloco(banco).search(texto):
        return True
    if not os.access(caminho, os.W_OK):
        return False
    with open(caminho, "a") as f:
        f.write(("\n" if not texto.endswith("\n") else "") + _bloco(banco))
    return True


def desfazer_conf(banco):
    caminho = os.path.join(CONF_FIREBIRD, "databases.conf")
    texto = open(caminho).read()
    novo = _padrao_bloco(banco).sub("", texto)
    if novo != texto and os.access(caminho, os.W_OK):
        with open(caminho, "w") as f:
            f.write(novo)


def pasta_cliente(destino):
    """A client configuration folder (for FIREBIRD) that turns wire
    encryption off and is otherwise the installed one."""
    msgs = sorted(glob.glob("/usr/lib/*/firebird/3.0/firebird.msg") + glob.glob("/usr/lib/firebird/3.0/firebird.msg")
                  + glob.glob("/opt/firebird/firebird.msg"))
    if not msgs:
        raise Falha("Firebird's client files (firebird.msg) not found")
    raiz = os.path.dirname(msgs[0])
    os.makedirs(destino, exist_ok=True)
    for nome in os.listdir(raiz):
        if nome != "firebird.conf":
            os.symlink(os.path.join(raiz, nome), os.path.join(destino, nome))
    original = os.path.join(raiz, "firebird.conf")
    linhas = []
    if os.path.exists(original):
        linhas = [l for l in open(original).read().splitlines() if not re.match(r"\s*WireCrypt\s*=", l)]
    linhas.append("# fault tests: this client's connections are not encrypted")
    linhas.append("WireCrypt = Disabled")
    with open(os.path.join(destino, "firebird.conf"), "w") as f:
        f.write("\n".join(linhas) + "\n")
    return destino


# ---- the database, through isql ----------------------------------------------

class Banco:
    def __init__(self, caminho, usuario, senha):
        self.destino = "localhost:" + caminho
        self.env = dict(os.environ, ISC_USER=usuario, ISC_PASSWORD=senha)
        self.env.pop("FIREBIRD", None)

    def sql(self, texto, prazo=120):
        r = subprocess.run(["isql-fb", "-q", "-ch", "UTF8", self.destino], input=texto.encode("utf-8"),
                           capture_output=True, timeout=prazo, env=self.env)
        erro = r.stderr.decode("utf-8", "replace")
        if r.returncode != 0 or "Statement failed" in erro or "SQLSTATE" in erro:
            raise Falha("isql: %s: %s" % (texto.strip()[:80], erro.strip()))
        return r.stdout.decode("utf-8", "replace")

    def linhas(self, consulta):
        saida = self.sql("SET HEADING OFF;\n" + consulta + ";\n")
        return [l.rstrip() for l in saida.splitlines() if l.strip()]

    def valor(self, consulta):
        return int(self.linhas(consulta)[0].strip())

    def esvaziar(self):
        self.sql("DELETE FROM VELURIN_MSG;\nDELETE FROM VELURIN_USER;\nDELETE FROM VELURIN_ARQUIVO;\nCOMMIT;\n")

    def pendentes(self, destino=None):
        filtro = " AND DESTINO = '%s'" % destino if destino else ""
        return self.valor("SELECT COUNT(*) FROM VELURIN_MSG WHERE FLAG = 'NO'" + filtro)

    def textos_pendentes(self):
        return [l.strip() for l in self.linhas("SELECT 'T|' || MENSAGEM FROM VELURIN_MSG WHERE FLAG = 'NO'")
                if l.startswith("T|")]


class Trava:
    """Another transaction holding a row: an isql session left open with
    its UPDATE uncommitted, as a workstation stopped between its update and
    its commit would."""

    def __init__(self, banco, update):
        self.banco = banco
        self.proc = subprocess.Popen(["isql-fb", "-q", banco.destino], stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=banco.env,
                                     preexec_fn=morrer_com_o_roteiro)
        self.proc.stdin.write(("SET TRANSACTION WAIT;\n%s;\n" % update).encode())
        self.proc.stdin.flush()

    def soltar(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"ROLLBACK;\nQUIT;\n")
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def linha_travada(banco, usuario):
    """True when another transaction holds the user's presence row."""
    r = subprocess.run(["isql-fb", "-q", banco.destino], capture_output=True, timeout=30, env=banco.env,
                       input=("SET TRANSACTION NO WAIT;\nUPDATE VELURIN_USER SET ONLINE = ONLINE WHERE USUARIO = '%s';\n"
                              "ROLLBACK;\n" % usuario).encode())
    return b"lock conflict" in r.stderr or b"deadlock" in r.stderr or b"update conflicts" in r.stderr


# ---- a workstation -------------------------------------------------------------

class Estacao:
    """One velurin-peer in a program folder of its own (its Global.ini
    points at its own proxy), with its own XDG data, config and home
    folders, kept across restarts."""

    def __init__(self, amb, usuario, senha=None, proxy=True, ciclo=300, extra=()):
        self.amb, self.usuario, self.senha = amb, usuario, senha or usuario.lower()
        self.ciclo, self.extra = ciclo, list(extra)
        self.pasta = os.path.join(amb.raiz, "estacao-" + usuario)
        for sub in ("dados", "config", "home"):
            os.makedirs(os.path.join(self.pasta, sub), exist_ok=True)
        self.exe = os.path.join(self.pasta, "velurin-peer")
        shutil.copy2(amb.peer, self.exe)
        shutil.copy2(os.path.join(amb.bin, "Defaults.ini"), self.pasta)
        self.proxy = None
        if proxy:
            self.proxy = proxy_firebird.Proxy(rastro=os.path.join(self.pasta, "proxy.txt") if amb.rastro else None)
            self.proxy.iniciar()
            amb.proxies.append(self.proxy)
        host = "localhost/%d" % self.proxy.porta if self.proxy else "localhost"
        with open(os.path.join(self.pasta, "Global.ini"), "w") as f:
            f.write("[Global]\nHostName=%s\nDatabase=%s\n" % (host, amb.caminho_banco))
        self.proc = None
        self.saida = []          # (instant, line) of every run
        self.execucoes = 0
        self.trava = threading.Lock()
        amb.estacoes.append(self)

    def iniciar(self):
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.pasta, "dados"),
                   XDG_CONFIG_HOME=os.path.join(self.pasta, "config"), HOME=os.path.join(self.pasta, "home"),
                   LC_ALL="C.UTF-8")
        env.pop("FIREBIRD", None)
        if self.proxy:
            env["FIREBIRD"] = self.amb.cliente
        args = [self.exe, "--usuario", self.usuario, "--cadastrar",
                "--ciclo", str(self.ciclo)] + self.extra
        if self.amb.senha_no_ambiente:
            env["VELURIN_SENHA"] = self.senha       # not in the process list
        else:
            args[3:3] = ["--senha", self.senha]
        self.execucoes += 1
        self.inicio = time.monotonic()
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=env, cwd=self.pasta, preexec_fn=morrer_com_o_roteiro)
        proc, execucao = self.proc, self.execucoes

        def ler():
            for bruto in proc.stdout:
                with self.trava:
                    self.saida.append((time.monotonic(), execucao, bruto.decode("utf-8", "replace").rstrip("\n")))
        threading.Thread(target=ler, daemon=True).start()
        if not aguardar(lambda: self.linhas("PRONTO", execucao) or proc.poll() is not None, 60):
            raise Falha("%s: no PRONTO in 60 s" % self.usuario)
        if proc.poll() is not None:
            raise Falha("%s ended at start (status %s): %s" % (self.usuario, proc.returncode,
                                                                 " | ".join(l for _, _, l in self.saida[-5:])))
        return self

    def linhas(self, prefixo="", execucao=None):
        with self.trava:
            return [l for _, e, l in self.saida if l.startswith(prefixo) and (execucao is None or e == execucao)]

    def linhas_desde(self, instante, prefixo=""):
        with self.trava:
            return [(t, l) for t, _, l in self.saida if t >= instante and l.startswith(prefixo)]

    def mostradas(self):
        """Texts of the messages shown, one entry per MSG line: (origin, text)."""
        r = []
        for l in self.linhas("MSG "):
            partes = l.split(" ", 2)
            r.append((partes[1], partes[2] if len(partes) > 2 else ""))
        return r

    def enviar(self, destino, texto):
        self.proc.stdin.write(("MSG %s %s\n" % (destino, texto)).encode("utf-8"))
        self.proc.stdin.flush()

    def entrada_consumida(self, prazo=5):
        """Waits until the program has read everything written to its
        standard input, then a moment for its event loop to queue it."""
        buf = bytearray(4)

        def vazia():
            try:
                fcntl.ioctl(self.proc.stdin.fileno(), termios.FIONREAD, buf)
            except OSError:
                return True
            return int.from_bytes(buf, sys.byteorder) == 0
        ok = aguardar(vazia, prazo, 0.01)
        time.sleep(0.2)
        return ok

    def sair(self, prazo=20):
        """SAIR; returns the seconds it took to end (None: killed at `prazo`)."""
        t0 = time.monotonic()
        try:
            self.proc.stdin.write(b"SAIR\n")
            self.proc.stdin.close()
        except OSError:
            pass
        return self._fim(t0, prazo)

    def sinal(self, sinal, prazo=20):
        t0 = time.monotonic()
        self.proc.send_signal(sinal)
        return self._fim(t0, prazo)

    def _fim(self, t0, prazo):
        try:
            self.proc.wait(prazo)
            return time.monotonic() - t0
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def matar(self):
        self.proc.kill()
        self.proc.wait()

    def viva(self):
        return self.proc is not None and self.proc.poll() is None

    def maior_silencio(self):
        """The longest time (s) between two lines of one run: a worker that
        hangs stops printing its presence lines."""
        with self.trava:
            linhas = list(self.saida)
        maior = 0.0
        for (t0, e0, _), (t1, e1, _) in zip(linhas, linhas[1:]):
            if e0 == e1:
                maior = max(maior, t1 - t0)
        return round(maior, 1)

    def guardar(self, pasta):
        with open(os.path.join(pasta, "%s.log" % self.usuario), "w") as f:
            with self.trava:
                for t, e, l in self.saida:
                    f.write("%8.3f #%d %s\n" % (t - INICIO, e, l))


class Ambiente:
    def __init__(self, args, cenario):
        self.args, self.cenario = args, cenario
        self.peer, self.bin, self.caminho_banco = args.peer, args.bin, args.banco
        self.rastro = args.rastro
        self.raiz = tempfile.mkdtemp(prefix="velurin-falhas-%s-" % cenario)
        self.cliente = pasta_cliente(os.path.join(self.raiz, "cliente-firebird"))
        conta = ler_conta(os.path.join(self.bin, "Defaults.ini"))
        self.banco = Banco(self.caminho_banco, *conta)
        self.proxies, self.estacoes, self.travas = [], [], []
        self.problemas = []
        self.resultado = {"cenario": cenario}
        self.token = "%04x" % random.randrange(1 << 16)
        ajuda = subprocess.run([self.peer, "--help"], capture_output=True, timeout=30).stdout
        self.senha_no_ambiente = b"VELURIN_SENHA" in ajuda
        # Workstations that only poll (as older ones do), where the program
        # offers it: a scenario then covers both ways of receiving.
        self.so_polling = ["--sem-eventos"] if b"--sem-eventos" in ajuda else []

    def texto(self, i, prefixo="m"):
        return "%s%04d-%s-%s" % (prefixo, i, self.cenario, self.token)

    def verificar(self, condicao, descricao):
        if condicao:
            log("ok: " + descricao)
        else:
            log("FALHOU: " + descricao)
            self.problemas.append(descricao)

    def escritas(self):
        r = []
        for p in self.proxies:
            r.extend(p.escritas())
        return r

    def estado_proxies(self):
        total = {}
        for p in self.proxies:
            for k, v in p.estado().items():
                if isinstance(v, (int, float)) and not isinstance(v, bool):
                    total[k] = total.get(k, 0) + v
        return total

    def contar(self, remetente, destinatario, textos, chave=None):
        """Lost and duplicated of `textos` sent from remetente to destinatario."""
        mostradas = [t for o, t in destinatario.mostradas() if o == remetente.usuario]
        vezes = {t: 0 for t in textos}
        for t in mostradas:
            if t in vezes:
                vezes[t] += 1
        # Order: pairs shown the other way round from how they were sent
        # (first showings only); reported, not asserted.
        posicao = {t: i for i, t in enumerate(textos)}
        ordem, vistos = [], set()
        for t in mostradas:
            if t in posicao and t not in vistos:
                vistos.add(t)
                ordem.append(posicao[t])
        fora = sum(1 for i in range(1, len(ordem)) if ordem[i] < ordem[i - 1])
        escritas = {t: 0 for t in textos}
        for e in self.escritas():
            if e.get("MENSAGEM") in escritas and e.get("ORIGEM") == remetente.usuario:
                escritas[e["MENSAGEM"]] += 1
        c = {
            "enviadas": len(textos),
            "mostradas": sum(vezes.values()),
            "perdidas": sum(1 for v in vezes.values() if v == 0),
            "dup_mostradas": sum(v - 1 for v in vezes.values() if v > 1),
            "mostradas_mais_de_uma_vez": sum(1 for v in vezes.values() if v > 1),
            "dup_escritas": sum(v - 1 for v in escritas.values() if v > 1),
            "escritas_confirmadas": sum(escritas.values()),
            "estranhas": len([t for t in mostradas if t not in vezes and self.token in t]),
            "quebras_de_ordem": fora,
        }
        if self.proxies and remetente.proxy is None:
            c["dup_escritas"] = None        # not audited
        self.resultado[chave or "%s->%s" % (remetente.usuario, destinatario.usuario)] = c
        log("%s -> %s: %s" % (remetente.usuario, destinatario.usuario, json.dumps(c)))
        return c

    def exigir_zero(self, c, rotulo=""):
        self.verificar(c["perdidas"] == 0, "%snothing lost (%d of %d)" % (rotulo, c["perdidas"], c["enviadas"]))
        self.verificar(c["dup_mostradas"] == 0, "%snothing shown twice (%d extra)" % (rotulo, c["dup_mostradas"]))
        if c["dup_escritas"] is not None:
            self.verificar(c["dup_escritas"] == 0, "%snothing written twice (%d extra)" % (rotulo, c["dup_escritas"]))

    def esperar_chegada(self, destinatario, remetente, textos, prazo):
        """Seconds until every text has been shown at least once (None: not in `prazo`)."""
        t0 = time.monotonic()
        alvo = set(textos)

        def todas():
            vistos = {t for o, t in destinatario.mostradas() if o == remetente.usuario}
            return alvo <= vistos
        if aguardar(todas, prazo, 0.1):
            return time.monotonic() - t0
        return None

    def encerrar(self):
        for e in self.estacoes:
            if e.viva():
                e.sair(10)
        for t in self.travas:
            t.soltar()
        for p in self.proxies:
            p.parar()
        pasta = self.args.artefatos
        if pasta:
            os.makedirs(pasta, exist_ok=True)
            sub = os.path.join(pasta, self.cenario)
            os.makedirs(sub, exist_ok=True)
            for e in self.estacoes:
                e.guardar(sub)
                if self.rastro and os.path.exists(os.path.join(e.pasta, "proxy.txt")):
                    shutil.copy2(os.path.join(e.pasta, "proxy.txt"), os.path.join(sub, "proxy-%s.txt" % e.usuario))
        self.resultado["maior_silencio_s"] = {e.usuario: e.maior_silencio() for e in self.estacoes}
        self.resultado["proxy"] = self.estado_proxies()
        self.resultado["problemas"] = self.problemas
        self.resultado["duracao_s"] = round(time.monotonic() - INICIO, 1)
        if pasta:
            with open(os.path.join(pasta, self.cenario + ".json"), "w") as f:
                json.dump(self.resultado, f, indent=1, default=str)
        shutil.rmtree(self.raiz, ignore_errors=True)


def ler_conta(defaults):
    usuario = senha = None
    secao = None
    for linha in open(defaults, encoding="utf-8", errors="replace"):
        linha = linha.strip()
        if linha.startswith("["):
            secao = linha.strip("[]").lower()
        elif secao == "global" and "=" in linha and not linha.startswith(";"):
            k, v = [x.strip() for x in linha.split("=", 1)]
            if k.lower() == "username":
                usuario = v
            elif k.lower() == "password":
                senha = v
    return usuario, senha


def sem_cifra(amb, estacao):
    """Every proxied connection could be read (none encrypted, none lost)."""
    est = estacao.proxy.estado()
    amb.verificar(est.get("cifradas", 0) == 0 and est.get("conexoes_ilegiveis", 0) == 0,
                  "%s's connections read by the proxy (encrypted %d, unreadable %d)"
                  % (estacao.usuario, est.get("cifradas", 0), est.get("conexoes_ilegiveis", 0)))
    amb.verificar(est.get("escritas_nao_lidas", 0) == 0,
                  "every write of VELURIN_MSG understood by the proxy (%d not)" % est.get("escritas_nao_lidas", 0))


# ---- scenarios -------------------------------------------------------------------

CENARIOS = {}


def cenario(nome, descricao):
    def registrar(f):
        CENARIOS[nome] = (f, descricao)
        return f
    return registrar


def balanco(amb, a, b, textos, prazo, rotulo=""):
    """Waits (at most `prazo` s) until b has shown every text a sent, and 3 s
    more for a late duplicate; then nothing may be lost or duplicated.
    Returns the seconds the waiting took (None: not all arrived)."""
    chegada = amb.esperar_chegada(b, a, textos, prazo)
    time.sleep(3)
    amb.exigir_zero(amb.contar(a, b, textos, rotulo.rstrip(": ") or None), rotulo)
    if a.proxy:
        sem_cifra(amb, a)
    return chegada


def enviar_ritmado(estacao, destino, textos, intervalo):
    for t in textos:
        estacao.enviar(destino, t)
        time.sleep(intervalo)


@cenario("commit_perdido_seguidos", "the sender's commit answers dropped two in a row, again and again")
def commit_perdido_seguidos(amb):
    b = Estacao(amb, "FB").iniciar()
    a = Estacao(amb, "FA").iniciar()
    # Two lost answers in a row, then one through; only commits that wrote
    # a message count, so every message meets the pattern.
    a.proxy.perder(padrao="XX.", so_escritas=True)
    textos = [amb.texto(i) for i in range(24)]
    for lote in range(3):
        enviar_ritmado(a, "FB", textos[lote * 8:(lote + 1) * 8], 0.15)
        time.sleep(1.0)
    amb.resultado["chegada_s"] = balanco(amb, a, b, textos, 60)
    amb.resultado["respostas_perdidas"] = a.proxy.estado().get("respostas_perdidas", 0)
    amb.verificar(amb.resultado["respostas_perdidas"] >= 4,
                  "commit answers were dropped (%d)" % amb.resultado["respostas_perdidas"])


@cenario("commit_perdido_aleatorio", "15 % of the sender's commit answers dropped at random (the addressee only polls)")
def commit_perdido_aleatorio(amb):
    b = Estacao(amb, "RB", extra=amb.so_polling).iniciar()
    a = Estacao(amb, "RA").iniciar()
    a.proxy.perder(prob=0.15, semente=int(amb.args.semente))
    textos = [amb.texto(i) for i in range(300)]
    enviar_ritmado(a, "RB", textos, 0.05)
    amb.resultado["chegada_s"] = balanco(amb, a, b, textos, 90)
    est = a.proxy.estado()
    amb.resultado["commits"] = est.get("commits", 0)
    amb.resultado["respostas_perdidas"] = est.get("respostas_perdidas", 0)
    amb.verificar(est.get("respostas_perdidas", 0) >= 5, "commit answers were dropped (%d of %d commits)"
                  % (est.get("respostas_perdidas", 0), est.get("commits", 0)))


@cenario("cortes", "connections cut at each step after a write, then every 0.4-1.2 s at a random packet while both talk (one only polls)")
def cortes(amb):
    a = Estacao(amb, "CA").iniciar()
    b = Estacao(amb, "CB", extra=amb.so_polling).iniciar()
    # First, one point after another: eight messages, one at a time, the
    # k-th (k = 1..8) with CA's connection cut before the k-th packet that
    # follows the server's answer to its write, so that each step of the
    # rest of that transaction (more statements, the commit) meets a cut.
    passo = [amb.texto(i, "k") for i in range(8)]
    for k, texto in enumerate(passo, 1):
        a.proxy.cortar_apos_escrita(k)
        a.enviar("CB", texto)
        amb.esperar_chegada(b, a, [texto], 3)
    amb.resultado["cortes_apos_escrita"] = a.proxy.estado().get("cortes", 0)
    # Then at random, both ways at once.
    ida = [amb.texto(i, "a") for i in range(60)]
    volta = [amb.texto(i, "b") for i in range(60)]
    fim = threading.Event()
    sorte = random.Random(int(amb.args.semente))

    def cortar():
        # Each cut falls on a random packet of the next ones (before the
        # server gets it or right after), so it hits every step of a cycle:
        # connecting, reading, writing, acknowledging, committing. One in
        # two falls within the 8 packets after a message was written, in the
        # rest of its transaction: the server then rolls the write back.
        while not fim.wait(sorte.uniform(0.4, 1.2)):
            alvo = (a if sorte.random() < 0.5 else b).proxy
            if sorte.random() < 0.5:
                alvo.cortar_apos_escrita(sorte.randint(1, 8))
            else:
                alvo.cortar_em_breve(sorte.randint(1, 40), sorte.random() < 0.5)
    cortador = threading.Thread(target=cortar, daemon=True)
    cortador.start()
    ta = threading.Thread(target=enviar_ritmado, args=(a, "CB", ida, 0.2))
    ta.start()
    enviar_ritmado(b, "CA", volta, 0.2)
    ta.join()
    time.sleep(2)
    fim.set()
    cortador.join()
    amb.resultado["cortes"] = a.proxy.estado().get("cortes", 0) + b.proxy.estado().get("cortes", 0)
    amb.resultado["chegada_ida_s"] = balanco(amb, a, b, passo + ida, 30, "CA->CB: ")
    amb.resultado["chegada_volta_s"] = balanco(amb, b, a, volta, 15, "CB->CA: ")


@cenario("arquivo_cortado", "a file of 48 MiB whose connections are cut again and again while it goes up and comes down")
def arquivo_cortado(amb):
    pasta = os.path.join(amb.raiz, "recebidos")
    os.makedirs(pasta, exist_ok=True)
    origem = os.path.join(amb.raiz, "relatorio.bin")
    with open(origem, "wb") as f:
        f.write(random.Random(int(amb.args.semente)).randbytes(48 * 1048576))
    with open(origem, "rb") as f:
        sha = hashlib.sha256(f.read()).hexdigest()
    b = Estacao(amb, "FB", extra=["--pasta", pasta]).iniciar()
    a = Estacao(amb, "FA").iniciar()
    sorte = random.Random(int(amb.args.semente))
    t0 = time.monotonic()
    a.proc.stdin.write(("ARQ FB %s\n" % origem).encode("utf-8"))
    a.proc.stdin.flush()
    # Both connections cut at random points of the protocol until the file
    # is saved: while chunks go up, while they come down, at the commits.
    cortes_na_subida = None
    while not b.linhas("ARQ FA") and time.monotonic() - t0 < 150:
        time.sleep(sorte.uniform(0.1, 0.3))
        if cortes_na_subida is None and a.linhas("ARQ-OFERECIDO"):
            cortes_na_subida = a.proxy.estado().get("cortes", 0) + b.proxy.estado().get("cortes", 0)
        (a if sorte.random() < 0.5 else b).proxy.cortar_em_breve(sorte.randint(1, 30), sorte.random() < 0.5)
    cortes = a.proxy.estado().get("cortes", 0) + b.proxy.estado().get("cortes", 0)
    amb.resultado["cortes"] = cortes
    amb.resultado["cortes_na_subida"] = cortes_na_subida
    amb.verificar(cortes_na_subida is not None and cortes_na_subida >= 2 and cortes - cortes_na_subida >= 2,
                  "connections were cut while the file went up and while it came down (%s, %d)"
                  % (cortes_na_subida, cortes))
    amb.resultado["salvo_apos_s"] = round(time.monotonic() - t0, 1)
    salvo = os.path.join(pasta, "relatorio.bin")
    amb.verificar(bool(b.linhas("ARQ FA relatorio.bin")), "the file was saved (%s)" % " | ".join(b.linhas("ERRO")[-3:]))
    if os.path.exists(salvo):
        with open(salvo, "rb") as f:
            amb.verificar(hashlib.sha256(f.read()).hexdigest() == sha, "the saved file is the one sent (SHA-256)")
    amb.verificar(sorted(os.listdir(pasta)) == ["relatorio.bin"],
                  "nothing but the file in the folder (%s)" % sorted(os.listdir(pasta)))
    amb.verificar(aguardar(lambda: a.linhas("ARQ-SALVO FB relatorio.bin"), 30), "the sender heard it was saved")
    amb.verificar(aguardar(lambda: amb.banco.valor("SELECT COUNT(*) FROM VELURIN_ARQUIVO") == 0
                           and amb.banco.valor("SELECT COUNT(*) FROM VELURIN_ARQUIVO_PARTE") == 0, 30),
                  "nothing of it left on the server")
    avisos = [l for l in b.linhas("MSG") + a.linhas("ERRO Envio") + b.linhas("ERRO O arquivo")]
    amb.verificar(not avisos, "no notice shown as a message, no transfer given up (%s)" % avisos[:3])


@cenario("congelamento", "the sender's connection frozen for 35 s while it has messages to send")
def congelamento(amb):
    b = Estacao(amb, "GB").iniciar()
    a = Estacao(amb, "GA").iniciar()
    textos = [amb.texto(i) for i in range(20)]
    enviar_ritmado(a, "GB", textos[:10], 0.1)
    amb.esperar_chegada(b, a, textos[:10], 30)
    # Frozen inside a call: right after one of the next client packets,
    # the worker then waits for an answer that does not come.
    a.proxy.congelar(em_pacotes=5)
    amb.verificar(aguardar(a.proxy.congelado, 10, 0.01), "the connection froze inside a call")
    t0 = time.monotonic()
    enviar_ritmado(a, "GB", textos[10:], 0.1)
    # The report: an error notice (ERRO) and/or the connection state
    # (CONEXAO PERDIDA), each at most once for the whole outage.
    erros = lambda: a.linhas_desde(t0, "ERRO")
    perdas = lambda: a.linhas_desde(t0, "CONEXAO PERDIDA")
    aguardar(lambda: erros() or perdas(), 30)
    avisos = sorted(t for t, _ in erros() + perdas())
    primeiro = avisos[0] - t0 if avisos else None
    amb.resultado["aviso_apos_s"] = primeiro
    aguardar(lambda: time.monotonic() - t0 >= 35, 40, 0.2)
    amb.resultado["erros_no_congelamento"] = [l for _, l in erros()]
    amb.resultado["conexao_perdida_no_congelamento"] = len(perdas())
    a.proxy.retomar()
    amb.verificar(primeiro is not None and primeiro <= 30,
                  "the dead connection was reported within 30 s (%s)" % ("%.1f s" % primeiro if primeiro else "never"))
    amb.verificar(len(erros()) <= 1 and len(perdas()) <= 1,
                  "reported once, not every cycle (%d error notices, %d CONEXAO PERDIDA in 35 s)"
                  % (len(erros()), len(perdas())))
    amb.resultado["chegada_apos_retomar_s"] = balanco(amb, a, b, textos, 60)


@cenario("congelamento_saida", "ending velurin-peer (SAIR, SIGTERM) while its connection is frozen")
def congelamento_saida(amb):
    prazo = 6.0
    r = {}
    for como in ("SAIR", "SIGTERM"):
        a = Estacao(amb, "S" + como[:3]).iniciar()
        a.enviar("NINGUEM", amb.texto(0))
        a.proxy.congelar(em_pacotes=5)
        aguardar(a.proxy.congelado, 10, 0.01)
        time.sleep(2)               # the worker waits inside a call for the server
        if como == "SAIR":
            d = a.sair(prazo=20)
        else:
            d = a.sinal(signal.SIGTERM, prazo=20)
        a.proxy.retomar()
        r[como] = d
        amb.verificar(d is not None and d <= prazo, "%s ended the program within %.0f s (%s)"
                      % (como, prazo, "%.1f s" % d if d is not None else "still running at 20 s, killed"))
    amb.resultado["saida_s"] = r


@cenario("texto_recusado", "a text the database refuses, queued while the last commit is uncertain")
def texto_recusado(amb):
    b = Estacao(amb, "TB").iniciar()
    casos = [("longo", "x" * 9000), ("fora_win1252", "\u65e5\u672c\u8a9e \u2713 \U0001F600")]
    for n, (nome, recusado) in enumerate(casos):
        a = Estacao(amb, "T%d" % n).iniciar()
        textos = [amb.texto(i, "%s" % nome[0]) for i in range(6)]
        # The commit that carries the first message and the refused text
        # lands, its answer does not: the sender is unsure whether it
        # landed when the next messages come.
        a.proxy.perder(vezes=1, so_escritas=True)
        t0 = time.monotonic()
        a.enviar("TB", textos[0])
        a.enviar("TB", recusado)
        amb.verificar(aguardar(lambda: a.proxy.estado().get("respostas_perdidas", 0) >= 1, 15),
                      "%s: the answer to the commit was dropped" % nome)
        for t in textos[1:]:
            a.enviar("TB", t)
        chegada = amb.esperar_chegada(b, a, textos, 20)
        time.sleep(2)
        erros = a.linhas_desde(t0, "ERRO")
        amb.resultado["caso_" + nome] = {"chegada_s": chegada, "erros": len(erros),
                                          "primeiros_erros": [l[:160] for _, l in erros[:3]]}
        amb.verificar(chegada is not None, "%s: the messages behind the refused text arrived (%s)"
                      % (nome, "%.1f s" % chegada if chegada else "not in 20 s"))
        amb.verificar(len(erros) <= 3, "%s: a few error notices, not one per cycle (%d)" % (nome, len(erros)))
        amb.verificar(recusado not in [t for _, t in b.mostradas()], "%s: the refused text was not shown" % nome)
        amb.exigir_zero(amb.contar(a, b, textos, "caso_%s_contagem" % nome), nome + ": ")
        sem_cifra(amb, a)
        a.sair(10)


@cenario("kill_remetente", "the sender killed (SIGKILL) three times, at three moments of sending, and started again")
def kill_remetente(amb):
    b = Estacao(amb, "KB").iniciar()
    a = Estacao(amb, "KA").iniciar()
    textos = [amb.texto(i) for i in range(40)]
    mortes = {}
    # Three moments: (1) ten messages taken while the connection is frozen,
    # none sent; (2) the commit that carries messages reached the server
    # and was applied, its answer not yet received; (3) anywhere in a
    # stream (right after the program took the tenth message).
    for lote, momento in enumerate(("fila_sem_envio", "commit_sem_resposta", "no_fluxo", None)):
        if momento == "fila_sem_envio":
            a.proxy.congelar()
        elif momento == "commit_sem_resposta":
            a.proxy.congelar_em_commit()
        enviar_ritmado(a, "KB", textos[lote * 10:(lote + 1) * 10], 0.06)
        if momento is None:
            break
        a.entrada_consumida()
        if momento == "commit_sem_resposta":
            amb.verificar(aguardar(a.proxy.congelado, 15, 0.01), "a commit with messages was forwarded")
            time.sleep(0.3)         # the server applies it; the answer waits in the proxy
        fila = sum(1 for t in textos[:(lote + 1) * 10] if t not in {x for _, x in b.mostradas()})
        a.matar()
        a.proxy.retomar()
        mortes[momento] = fila
        log("SIGKILL (%s) with %d messages not yet shown by the addressee" % (momento, fila))
        a.iniciar()
        # Each moment on its own: what was taken so far arrives first.
        amb.esperar_chegada(b, a, textos[:(lote + 1) * 10], 10)
    amb.resultado["nao_mostradas_ao_matar"] = mortes
    amb.resultado["chegada_s"] = balanco(amb, a, b, textos, 40)


@cenario("kill_destinatario", "the addressee killed (SIGKILL) after showing 5 of 10 pending messages")
def kill_destinatario(amb):
    a = Estacao(amb, "DA").iniciar()
    b = Estacao(amb, "DB")
    textos = [amb.texto(i) for i in range(10)]
    # DB is registered but not running: its messages wait as pending rows.
    b.iniciar()
    b.sair(15)
    for t in textos:
        a.enviar("DB", t)
    amb.verificar(aguardar(lambda: amb.banco.pendentes("DB") >= 10, 30, 0.3), "10 rows pending for DB")
    b.iniciar()
    execucao = b.execucoes
    aguardar(lambda: len(b.linhas("MSG ", execucao)) >= 5, 30, 0.005)
    b.matar()
    primeira = [l.split(" ", 2)[2] for l in b.linhas("MSG ", execucao)]
    log("DB killed after showing %d" % len(primeira))
    b.iniciar()
    amb.resultado["chegada_s"] = amb.esperar_chegada(b, a, textos, 30)
    time.sleep(3)
    c = amb.contar(a, b, textos)
    # Shown again after the crash: not counted as a duplicate of the
    # sender, the server or the network; reported on its own.
    amb.resultado["mostradas_antes_de_matar"] = len(primeira)
    amb.resultado["mostradas_de_novo"] = c["dup_mostradas"]
    amb.verificar(c["perdidas"] == 0, "nothing lost (%d of %d)" % (c["perdidas"], c["enviadas"]))
    amb.verificar(c["dup_escritas"] == 0, "nothing written twice (%s)" % c["dup_escritas"])
    log("shown again after the crash: %d of %d shown before it" % (c["dup_mostradas"], len(primeira)))
    # The least the protocol allows: a message is shown, then its
    # acknowledgement committed; a crash in between repeats that one.
    amb.verificar(c["dup_mostradas"] <= 1, "at most the one message being acknowledged shown again (%d)"
                  % c["dup_mostradas"])
    amb.verificar(amb.banco.pendentes("DB") == 0, "no row left pending")


@cenario("backlog", "5,000 pending rows for one user: a reply typed during the backlog, every row shown once")
def backlog(amb):
    n = 5000
    a = Estacao(amb, "BA").iniciar()
    b = Estacao(amb, "BB")
    b.iniciar()
    b.sair(15)
    amb.banco.sql("""SET TERM ^;
EXECUTE BLOCK AS
DECLARE I INTEGER = 0;
BEGIN
  WHILE (I < %d) DO
  BEGIN
    INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG)
    VALUES ('BC', 'BB', 'MSG', 'p' || LPAD(:I, 5, '0') || '-%s', CURRENT_DATE, CURRENT_TIME, 'NO');
    I = I + 1;
  END
END^
SET TERM ;^
COMMIT;
""" % (n, amb.token))
    textos = ["p%05d-%s" % (i, amb.token) for i in range(n)]
    t0 = time.monotonic()
    b.iniciar()
    mostradas = lambda: len(b.linhas("MSG BC ", b.execucoes))
    # The reply is typed 20 s into the backlog, or earlier when a fifth of
    # it is already shown (it must be typed while rows are still waiting).
    aguardar(lambda: mostradas() >= n // 5, 20, 0.1)
    amb.resultado["resposta_digitada_apos_s"] = round(time.monotonic() - t0, 1)
    amb.resultado["mostradas_ao_digitar"] = mostradas()
    resposta = amb.texto(0, "r")
    tr = time.monotonic()
    b.enviar("BA", resposta)
    chegou = aguardar(lambda: resposta in [t for o, t in a.mostradas() if o == "BB"], 60, 0.05)
    amb.resultado["resposta_chegou_s"] = round(time.monotonic() - tr, 1) if chegou else None
    amb.verificar(chegou and time.monotonic() - tr <= 10, "the reply reached its partner within 10 s (%s)"
                  % ("%.1f s" % (time.monotonic() - tr) if chegou else "not in 60 s"))
    fim = aguardar(lambda: mostradas() >= n, max(10, 150 - (time.monotonic() - t0)), 0.2)
    amb.resultado["backlog_mostrado_s"] = round(time.monotonic() - t0, 1) if fim else None
    amb.resultado["backlog_mostradas"] = mostradas()
    time.sleep(2)
    vezes = {}
    for l in b.linhas("MSG BC "):
        t = l.split(" ", 2)[2]
        vezes[t] = vezes.get(t, 0) + 1
    c = {"enviadas": n, "perdidas": sum(1 for t in textos if t not in vezes),
         "dup_mostradas": sum(v - 1 for v in vezes.values() if v > 1)}
    amb.resultado["BC->BB"] = c
    log("backlog: %s" % json.dumps(c))
    amb.verificar(c["perdidas"] == 0, "every row shown (%d of %d missing)" % (c["perdidas"], n))
    amb.verificar(c["dup_mostradas"] == 0, "every row shown once (%d extra)" % c["dup_mostradas"])
    sem_cifra(amb, b)


@cenario("varredura_travada", "another transaction holds a user's presence row: that user still sends and receives")
def varredura_travada(amb):
    a = Estacao(amb, "VA").iniciar()
    b = Estacao(amb, "VB").iniciar()
    trava = Trava(amb.banco, "UPDATE VELURIN_USER SET ONLINE = 'NO' WHERE USUARIO = 'VA'")
    amb.travas.append(trava)
    amb.verificar(aguardar(lambda: linha_travada(amb.banco, "VA"), 15, 0.3), "VA's presence row is held")
    ida = [amb.texto(i, "a") for i in range(5)]
    volta = [amb.texto(i, "b") for i in range(5)]
    time.sleep(1)
    t0 = time.monotonic()
    enviar_ritmado(a, "VB", ida, 0.1)
    enviar_ritmado(b, "VA", volta, 0.1)
    amb.resultado["ida_s"] = amb.esperar_chegada(b, a, ida, 15)
    amb.resultado["volta_s"] = amb.esperar_chegada(a, b, volta, max(1, 15 - (time.monotonic() - t0)))
    amb.verificar(amb.resultado["ida_s"] is not None, "VA sent while its row was held (%s)" % amb.resultado["ida_s"])
    amb.verificar(amb.resultado["volta_s"] is not None,
                  "VA received while its row was held (%s)" % amb.resultado["volta_s"])
    amb.resultado["trava_ainda_presa"] = linha_travada(amb.banco, "VA")
    trava.soltar()
    balanco(amb, a, b, ida, 20, "VA->VB: ")
    balanco(amb, b, a, volta, 20, "VB->VA: ")


# ---- main -----------------------------------------------------------------------------

def principal():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cenario")
    ap.add_argument("--peer")
    ap.add_argument("--bin")
    ap.add_argument("--banco", default="/var/lib/firebird/3.0/data/velurin-test.fdb")
    ap.add_argument("--artefatos")
    ap.add_argument("--semente", default="1")
    ap.add_argument("--rastro", action="store_true", help="keep the proxies' packet traces")
    ap.add_argument("--preparar", action="store_true")
    ap.add_argument("--desfazer", action="store_true")
    ap.add_argument("--listar", action="store_true")
    args = ap.parse_args()

    if args.listar:
        for nome, (_, descricao) in CENARIOS.items():
            print("%-26s %s" % (nome, descricao))
        return 0
    if args.preparar:
        if not preparar_conf(args.banco):
            print("cannot write %s/databases.conf: fault tests skipped" % CONF_FIREBIRD)
            return PULAR
        return 0
    if args.desfazer:
        desfazer_conf(args.banco)
        return 0
    if args.cenario not in CENARIOS:
        ap.error("--cenario: one of " + ", ".join(CENARIOS))
    if not preparar_conf(args.banco):
        print("cannot write %s/databases.conf: fault tests skipped" % CONF_FIREBIRD)
        return PULAR

    funcao, descricao = CENARIOS[args.cenario]
    log("%s: %s" % (args.cenario, descricao))
    amb = Ambiente(args, args.cenario)
    erro = None
    try:
        amb.banco.esvaziar()
        funcao(amb)
    except Exception as e:
        erro = e
        amb.problemas.append("%s: %s" % (type(e).__name__, e))
        traceback.print_exc()
    finally:
        amb.encerrar()
    print("RESULTADO " + json.dumps(amb.resultado, default=str), flush=True)
    if amb.problemas:
        log("%d promise(s) broken: %s" % (len(amb.problemas), "; ".join(amb.problemas)))
        return 1
    log("all held")
    return 0


if __name__ == "__main__":
    sys.exit(principal())
