#!/usr/bin/env python3
"""Two Velurin workstations, end to end, through their windows only.

One Firebird server, two real Velurin programs, each run from a program
folder of its own (its own Global.ini, sound cues and conversation
histories, its own home folder for the remembered login name) and on a
virtual X display of its own (Xvfb, with trayer as the notification area).
Everything is done the way a user does it: mouse clicks at the controls'
places and typing on the keyboard (xdotool, which goes through the X
server's test extension: real input events). What the windows show is read
back from the window system (which windows exist, their titles and places,
which one has the keyboard focus), from screenshots (the presence icons of
the user list, the desktop alerts), from the conversation history files the
program writes when a conversation window closes, and from the two tables.

    e2e_duas_estacoes.py --velurin build/bin/velurin --bin build/bin \
        [--banco /var/lib/firebird/3.0/data/velurin-test.fdb] \
        [--artefatos build/artifacts/e2e] [--medir] [--mensagens 50]

Without --medir it runs the walk-through (register, log in, presence,
conversation, attention call, history, log out and sweep, a message to an
offline user) and exits 0 when every check held. With --medir it measures
instead: the idle program's CPU and memory over 60 s while logged in, and
the delivery latency between the two programs.

Screenshots of every step go to the artefacts folder as NN-step.png (both
displays side by side when a step concerns both), with the logs, the history
files and, for --medir, medicao.json.

Needs: Xvfb, trayer, xdotool, xprop, ImageMagick (import, convert), isql-fb,
a running Firebird server and a database made by scripts/setup-firebird.sh
--test. Empties VELURIN_MSG and VELURIN_USER of that database first.
"""

import argparse
import ctypes
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import traceback

# The server administrator's password, as the security tests read it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "seguranca"))
from privado import senha_sysdba  # noqa: E402

TITULO = "Velurin - 2.07"
# Qt adds " — <application title>" to a window's title at window-system level
# when the two differ; accepted here (and reported once) so that the checks
# look at the name the program set.

# Places of the controls, in pixels from the top left corner of the window's
# client area (the virtual displays run no window manager: no frames).
# Main window, client area 434 x 424.
BTN_CONECTAR = (293 + 133 // 2, 8 + 49 // 2)
BTN_CADASTRAR = (293 + 133 // 2, 63 + 49 // 2)
# A blank part of the main window, between BtnCadastrar and BtnFechar.
PRINCIPAL_VAZIO = (293 + 133 // 2, 230)
# The user list: Panel1 at (8, 8), the list inside it from (8, 24).
LISTA = (8 + 8, 8 + 24)
# Login / registration dialog: Panel1 at (8, 8), the boxes inside it.
EDIT_USUARIO = (8 + 16 + 121 // 2, 8 + 33 + 21 // 2)
EDIT_SENHA = (8 + 16 + 121 // 2, 8 + 79 + 21 // 2)
EDIT_CONF_SENHA = (8 + 16 + 121 // 2, 8 + 125 + 21 // 2)
# BtnContinuar (135, 175) 121 x 40 at the design height 223; the buttons move
# with the bottom edge.
BTN_CONTINUAR_X = 135 + 121 // 2
BTN_CONTINUAR_DO_FUNDO = 223 - (175 + 40 // 2)
# Conversation window, client area 708 x 424.
BTN_FECHAR_CONVERSA = (567 + 133 // 2, 8 + 49 // 2)
BTN_AVISO = (8 + 392 + 145 // 2, 8 + 14 + 33 // 2)
EDIT_MENSSAGEM = (8 + 8 + 529 // 2, 8 + 232 + 140 // 2)
# Its conversation box (EditRecebido at (8, 66) in Panel1, 529 x 140).
MEMO_RECEBIDO = (8 + 8, 8 + 66, 529, 140)

# Where the harness puts the windows (as a window manager would place them):
# the main window in the top left corner, the conversation windows beside it.
X_CONVERSA = 450

CICLO_S = 2.0          # the messaging thread's pause between cycles
AVISO_CONECTADO = "Usuário {} conectado..."
AVISO_CADASTRO = "Usuário \"{}\" cadastrado com sucesso!"


def morrer_com_o_roteiro():
    """For the processes this script starts: they get SIGTERM when the script
    ends in any way, a timeout's SIGKILL included, so that no display or
    program outlives a killed run."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)    # PR_SET_PDEATHSIG
    except Exception:
        pass


class Falha(Exception):
    """A check that did not hold."""


def log(texto):
    print("[%7.2f] %s" % (time.monotonic() - INICIO, texto), flush=True)


INICIO = time.monotonic()


def aguardar(condicao, prazo, descricao, intervalo=0.25):
    """Polls condicao() until it returns something true; returns that value.
    Raises Falha after `prazo` seconds."""
    limite = time.monotonic() + prazo
    while True:
        valor = condicao()
        if valor:
            return valor
        if time.monotonic() >= limite:
            raise Falha("esperado em %.0f s: %s" % (prazo, descricao))
        time.sleep(intervalo)


def aguardar_ok(condicao, prazo, descricao, intervalo=0.25):
    valor = aguardar(condicao, prazo, descricao, intervalo)
    log("ok: " + descricao)
    return valor


def verificar(condicao, descricao):
    if not condicao:
        raise Falha(descricao)
    log("ok: " + descricao)


# ---- Pictures ---------------------------------------------------------------

class Imagem:
    """An RGB picture read through ImageMagick as a binary PPM."""

    def __init__(self, largura, altura, dados):
        self.largura, self.altura, self.dados = largura, altura, dados

    @staticmethod
    def de_arquivo(caminho, recorte=None):
        args = ["convert", caminho]
        if recorte:
            x, y, w, h = recorte
            args += ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
        args += ["-depth", "8", "ppm:-"]
        bruto = subprocess.run(args, check=True, capture_output=True).stdout
        # P6 <w> <h> <max> then the pixels.
        campos, pos = [], 0
        while len(campos) < 4:
            while bruto[pos:pos + 1].isspace():
                pos += 1
            if bruto[pos:pos + 1] == b"#":
                pos = bruto.index(b"\n", pos) + 1
                continue
            fim = pos
            while not bruto[fim:fim + 1].isspace():
                fim += 1
            campos.append(bruto[pos:fim])
            pos = fim
        pos += 1
        largura, altura = int(campos[1]), int(campos[2])
        return Imagem(largura, altura, bruto[pos:pos + largura * altura * 3])

    def pixel(self, x, y):
        i = (y * self.largura + x) * 3
        return self.dados[i], self.dados[i + 1], self.dados[i + 2]

    def pixels(self, y0=0, y1=None):
        for y in range(y0, self.altura if y1 is None else y1):
            for x in range(self.largura):
                yield x, y, self.pixel(x, y)


def vermelho(p):
    r, g, b = p
    return r > 150 and r - g > 60 and r - b > 60


def azul(p):
    r, g, b = p
    return b > 150 and b - r > 70 and b - g > 25


def cinza(p):
    r, g, b = p
    return max(r, g, b) - min(r, g, b) < 40 and 90 < (r + g + b) / 3 < 225


def realce(p):
    """The list's selection colour (#308CC6) or a blend of it with white: the
    background and anti-aliased text of the selected caption."""
    r, g, b = p
    if r < 40:
        return False
    t = (r - 48) / 207.0
    return abs(g - (140 + 115 * t)) < 14 and abs(b - (198 + 57 * t)) < 14


def classificar_icone(img):
    """Which picture the first item of the user list shows: 'online' (person
    with the blue check mark), 'offline' (red cross), 'desconhecido' (the
    plain grey person entered by the list load) or 'vazio' (no item)."""
    escuros = [(x, y) for x, y, p in img.pixels() if sum(p) < 3 * 235 and not realce(p)]
    if not escuros:
        return "vazio", {}
    # The icon is the topmost thing in the list; its caption lies below it.
    topo = min(y for _, y in escuros)
    y0, y1 = max(0, topo - 2), min(img.altura, topo + 23)
    cont = {"vermelho": 0, "azul": 0, "cinza": 0}
    for _, _, p in img.pixels(y0, y1):
        if realce(p):
            continue
        if vermelho(p):
            cont["vermelho"] += 1
        elif azul(p):
            cont["azul"] += 1
        elif cinza(p):
            cont["cinza"] += 1
    if cont["vermelho"] >= 12:
        return "offline", cont
    if cont["azul"] >= 60 and cont["cinza"] < 40:
        return "online", cont
    if cont["cinza"] >= 40 and cont["azul"] < 30:
        return "desconhecido", cont
    return "?", cont


def alerta_pintado(img):
    """Whether an alert's picture is painted yet: the blue strip along its top
    and a light title line below it."""
    r, g, b = img.pixel(img.largura // 2, 2)
    claro = img.pixel(img.largura // 2, 10)
    return b > r + 60 and b > 150 and max(claro) > 180


def medir_alerta(img):
    """Reads a desktop alert from its picture: whether it is an error (yellow
    to red gradient) and the width of its message line in pixels (the alert
    font is monospaced, so the width tells the number of characters)."""
    quentes = 0
    for _, _, (r, g, b) in img.pixels(img.altura // 2):
        if r > 200 and b < 90 and (g > 180 or g < 90):
            quentes += 1
    erro = quentes > img.largura * 2
    # The message lies below the header (a 4-pixel strip and the 19-pixel
    # title line with the application title).
    xs = [x for x, y, p in img.pixels(25, img.altura - 3) if 2 <= x < img.largura - 2 and max(p) < 110]
    largura = (max(xs) - min(xs) + 1) if xs else 0
    return erro, largura


# ---- Database ---------------------------------------------------------------

def banco_privado(caminho):
    """Whether scripts/setup-firebird.sh made the database private (its
    entry in the server's databases.conf)."""
    try:
        with open("/etc/firebird/3.0/databases.conf", encoding="utf-8", errors="replace") as f:
            return ("# velurin-privado: %s" % caminho) in (l.strip() for l in f)
    except OSError:
        return False


class Banco:
    """The test database through isql. On a private database the account of
    Defaults.ini may only register users: the statements run as SYSDBA,
    which reads and changes every row through the views."""

    def __init__(self, host, caminho, usuario, senha):
        self.destino = "%s:%s" % (host, caminho)
        self.privado = banco_privado(caminho)
        if self.privado:
            usuario, senha = "SYSDBA", senha_sysdba()
        self.usuario, self.senha = usuario, senha

    def sql(self, texto, usuario=None, senha=None, papel=None):
        # The password goes in the environment, not on the command line.
        env = dict(os.environ, ISC_USER=usuario or self.usuario, ISC_PASSWORD=senha or self.senha)
        env.pop("FIREBIRD", None)
        args = ["isql-fb", "-q", "-ch", "UTF8"] + (["-role", papel] if papel else []) + [self.destino]
        r = subprocess.run(args, input=texto.encode("utf-8"), capture_output=True, timeout=60, env=env)
        saida = r.stdout.decode("utf-8", "replace")
        erro = r.stderr.decode("utf-8", "replace")
        if r.returncode != 0 or "Statement failed" in erro or "SQLSTATE" in erro:
            raise Falha("isql falhou (%s): %s" % (texto.strip()[:80], erro.strip()))
        return saida

    def entra(self, nome, senha):
        """Whether a user of a private database logs in with this password."""
        try:
            self.sql("SELECT 1 FROM RDB$DATABASE;\n", nome, senha, "VELURIN")
            return True
        except Falha:
            return False

    def cadastrar(self, nomes, senha):
        """Registers users straight in the tables: on an open database as an
        older installation kept them (the password in upper case, in the
        clear: the first login stores its hash), on a private one as an
        account with the password as typed."""
        if not self.privado:
            self.sql("".join("INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES ('%s', '%s');\n"
                             % (n, senha.upper()) for n in nomes) + "COMMIT;\n")
            return
        self.sql("".join("INSERT INTO VELURIN_USUARIOS (USUARIO) VALUES ('%s');\nCOMMIT;\n"
                         "CREATE USER \"%s\" PASSWORD '%s' USING PLUGIN Srp;\nCOMMIT;\n"
                         % (n, n, senha.replace("'", "''")) for n in nomes))

    def linhas(self, consulta):
        """Rows of a SELECT of one text column made of fields joined by '|'."""
        saida = self.sql("SET HEADING OFF;\n" + consulta + ";\n")
        return [l.rstrip() for l in saida.splitlines() if l.strip()]

    def usuarios(self):
        """Name -> online and password hash (empty on a private database,
        where the server keeps the passwords)."""
        r = {}
        senha = "''" if self.privado else "COALESCE(SENHA, '')"
        for l in self.linhas("SELECT USUARIO || '|' || COALESCE(ONLINE, '<null>') || '|' || %s "
                             "FROM VELURIN_USER" % senha):
            nome, online, senha = l.split("|", 2)
            r[nome] = {"online": online.strip(), "senha": senha}
        return r

    def mensagens(self):
        r = []
        for l in self.linhas("SELECT ID || '|' || ORIGEM || '|' || DESTINO || '|' || COMANDO || '|' || FLAG || '|' "
                             "|| COALESCE(CAST(DATA AS VARCHAR(12)), '') || '|' || COALESCE(CAST(HORAS AS VARCHAR(16)), '') || '|' "
                             "|| COALESCE(MENSAGEM, '') "
                             "FROM VELURIN_MSG ORDER BY ID"):
            id_, origem, destino, comando, flag, data, horas, msg = l.split("|", 7)
            r.append({"id": int(id_), "origem": origem, "destino": destino, "comando": comando, "flag": flag,
                      "data": data, "horas": horas, "msg": msg})
        return r

    def online(self, nome):
        return self.usuarios().get(nome, {}).get("online")

    def esvaziar(self):
        if not self.privado:
            self.sql("DELETE FROM VELURIN_MSG;\nDELETE FROM VELURIN_USER;\nCOMMIT;\n")
            return
        # The users' accounts go too, so that their names can be registered
        # again; the set-up's own accounts stay.
        contas = [l.strip()[1:] for l in self.linhas(
            "SELECT '@' || TRIM(SEC$USER_NAME) FROM SEC$USERS WHERE SEC$USER_NAME IN "
            "(SELECT USUARIO FROM VELURIN_USUARIOS WHERE SITUACAO IN ('ATIVO', 'REMOVIDO'))") if l.strip().startswith("@")]
        self.sql("".join('DROP USER "%s";\n' % c.replace('"', '""') for c in contas)
                 + "DELETE FROM VELURIN_MENSAGENS;\n"
                   "DELETE FROM VELURIN_USUARIOS WHERE SITUACAO IN ('ATIVO', 'REMOVIDO');\nCOMMIT;\n")


def ler_ini(caminho, secao, chave):
    atual = None
    try:
        with open(caminho, encoding="utf-8", errors="replace") as f:
            for linha in f:
                linha = linha.strip()
                if linha.startswith("[") and linha.endswith("]"):
                    atual = linha[1:-1].strip().lower()
                elif atual == secao.lower() and "=" in linha and not linha.startswith(";"):
                    k, v = linha.split("=", 1)
                    if k.strip().lower() == chave.lower():
                        return v.strip()
    except OSError:
        pass
    return None


# ---- Displays ---------------------------------------------------------------

class Janela:
    def __init__(self, wid, nome, x, y, w, h, papel):
        self.id, self.nome, self.x, self.y, self.w, self.h, self.papel = wid, nome, x, y, w, h, papel

    def __repr__(self):
        return "<%s %r %dx%d+%d+%d %s>" % (self.id, self.nome, self.w, self.h, self.x, self.y, self.papel)


class Tela:
    """One virtual X display with a notification area."""

    def __init__(self, numero, pasta_log):
        self.numero = numero
        self.display = ":%d" % numero
        self.env = dict(os.environ, DISPLAY=self.display)
        self.pasta_log = pasta_log
        self.xvfb = self.trayer = None

    @staticmethod
    def livres(quantos, primeiro=91):
        achados = []
        n = primeiro
        while len(achados) < quantos and n < primeiro + 100:
            if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
                achados.append(n)
            n += 1
        return achados

    def iniciar(self):
        saida = open(os.path.join(self.pasta_log, "xvfb-%d.log" % self.numero), "wb")
        self.xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                      "-noreset"], stdout=saida, stderr=subprocess.STDOUT,
                                     start_new_session=True, preexec_fn=morrer_com_o_roteiro)

        def pronta():
            if self.xvfb.poll() is not None:
                raise Falha("Xvfb %s terminou ao iniciar" % self.display)
            return subprocess.run(["xdotool", "getdisplaygeometry"], env=self.env,
                                  capture_output=True).returncode == 0
        aguardar(pronta, 20, "Xvfb em " + self.display, 0.1)
        saida = open(os.path.join(self.pasta_log, "trayer-%d.log" % self.numero), "wb")
        self.trayer = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                        "--height", "24", "--transparent", "false"], env=self.env,
                                       stdout=saida, stderr=subprocess.STDOUT, start_new_session=True,
                                       preexec_fn=morrer_com_o_roteiro)
        aguardar(lambda: self.xdo("search", "--onlyvisible", "--class", "trayer", check=False).strip(), 20,
                 "área de notificação (trayer) em " + self.display, 0.1)

    def encerrar(self):
        for p in (self.trayer, self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def xdo(self, *args, check=True):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, capture_output=True, timeout=30)
        if check and r.returncode != 0:
            raise Falha("xdotool %s: %s" % (" ".join(map(str, args)), r.stderr.decode(errors="replace").strip()))
        return r.stdout.decode("utf-8", "replace")

    def janela(self, wid):
        nome = self.xdo("getwindowname", wid, check=False).rstrip("\n")
        geo = {}
        for l in self.xdo("getwindowgeometry", "--shell", wid, check=False).splitlines():
            if "=" in l:
                k, v = l.split("=", 1)
                geo[k] = int(v)
        if "WIDTH" not in geo:
            return None
        r = subprocess.run(["xprop", "-id", str(wid), "WM_WINDOW_ROLE"], env=self.env, capture_output=True)
        m = re.search(r'= "(.*)"', r.stdout.decode(errors="replace"))
        return Janela(int(wid), nome, geo["X"], geo["Y"], geo["WIDTH"], geo["HEIGHT"], m.group(1) if m else None)

    def janelas(self):
        """The visible windows of the display (the notification area's own left
        out)."""
        # A window that goes away while xdotool walks the tree (an alert that
        # ends) makes it stop with an X error and a partial list: ask again.
        for _ in range(10):
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=self.env,
                               capture_output=True, timeout=30)
            if r.returncode == 0:
                break
            time.sleep(0.05)
        ids = r.stdout.decode().split()
        r = []
        for wid in ids:
            j = self.janela(wid)
            if j and j.nome not in ("panel", "trayer"):
                r.append(j)
        return r

    def titulo_e(self, janela, titulo):
        if janela.nome == titulo:
            return True
        return False

    def procurar(self, titulo=None, papel=None, janelas=None):
        for j in (self.janelas() if janelas is None else janelas):
            if (papel is None or j.papel == papel) and (titulo is None or self.titulo_e(j, titulo)):
                return j
        return None

    def alertas(self, janelas=None):
        """The desktop alerts on the screen: borderless windows 400 pixels wide
        whose title is the application title."""
        return [j for j in (self.janelas() if janelas is None else janelas)
                if j.nome == TITULO and j.papel is None and j.w == 400 and j.h >= 76]

    def foco(self):
        try:
            return int(self.xdo("getwindowfocus", check=False).strip() or 0)
        except ValueError:
            return 0

    def pixels(self, janela, area):
        """The raw pixels of a part (x, y, w, h) of a window's client area."""
        x, y, w, h = area
        return subprocess.run(["import", "-display", self.display, "-window", str(janela.id), "-crop",
                               "%dx%d+%d+%d" % (w, h, x, y), "rgb:-"], capture_output=True, timeout=30).stdout

    def propriedade(self, wid, nome):
        return subprocess.run(["xprop", "-id", str(wid), nome], env=self.env, capture_output=True,
                              text=True).stdout

    def urgente(self, wid):
        """Whether a window is marked for attention: the urgency of its
        WM_HINTS, or _NET_WM_STATE_DEMANDS_ATTENTION under a window manager."""
        return ("DEMANDS_ATTENTION" in self.propriedade(wid, "_NET_WM_STATE")
                or "urgency" in self.propriedade(wid, "WM_HINTS").lower())

    def clicar(self, janela, ponto, botao=1):
        """Moves the pointer to a point of a window's client area and clicks."""
        self.xdo("mousemove", "--window", janela.id, ponto[0], ponto[1])
        self.xdo("click", botao)

    def clicar_para_digitar(self, janela, ponto):
        """Clicks into a box and makes sure its window has the keyboard; with
        no window manager on the display, the harness hands the focus over as a
        click-to-focus manager would when the program did not take it."""
        self.clicar(janela, ponto)
        try:
            aguardar(lambda: self.foco() == janela.id, 2, "foco em %r" % janela.nome, 0.05)
        except Falha:
            log("nota: o clique não deu o foco a %r; o foco é entregue como um gerenciador de janelas faria"
                % janela.nome)
            self.xdo("windowfocus", "--sync", janela.id)
            self.clicar(janela, ponto)

    def digitar(self, texto):
        self.xdo("type", "--delay", "50", "--", texto)

    def tecla(self, *teclas):
        self.xdo("key", "--delay", "50", *teclas)

    def capturar(self, caminho):
        subprocess.run(["import", "-display", self.display, "-window", "root", caminho], check=True,
                       capture_output=True, timeout=60)


# ---- Workstations -----------------------------------------------------------

class Estacao:
    """One installation of Velurin: a program folder with the executable, its
    defaults, the sound cues and a Global.ini of its own, run on one display."""

    def __init__(self, rotulo, tela, raiz, args):
        self.rotulo = rotulo
        self.tela = tela
        self.pasta = os.path.join(raiz, rotulo, "Velurin")
        self.casa = os.path.join(raiz, rotulo, "casa")
        self.args = args
        self.processo = None
        self.principal = None
        self.calibragem = None      # width of the registration notice's line
        self.alertas_vistos = {}    # window id -> (erro, largura, caminho)

    def instalar(self):
        os.makedirs(self.pasta)
        os.makedirs(os.path.join(self.casa, ".config"))
        os.makedirs(os.path.join(self.casa, "run"), mode=0o700)
        shutil.copy2(self.args.velurin, os.path.join(self.pasta, "velurin"))
        for nome in ["Defaults.ini", "Error.wav", "OK.wav", "Aviso.wav", "Type.wav", "Whistle.wav",
                     "ErrorCupom.wav"]:
            shutil.copy2(os.path.join(self.args.bin, nome), os.path.join(self.pasta, nome))
        with open(os.path.join(self.pasta, "Global.ini"), "w", encoding="utf-8") as f:
            f.write("[Global]\nHostName=%s\nDatabase=%s\n" % (self.args.host, self.args.banco))

    def iniciar(self):
        env = dict(self.tela.env, HOME=self.casa, XDG_CONFIG_HOME=os.path.join(self.casa, ".config"),
                   XDG_RUNTIME_DIR=os.path.join(self.casa, "run"), LANG="pt_BR.UTF-8")
        for k in ("LC_ALL", "LC_TIME", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "SESSION_MANAGER"):
            env.pop(k, None)
        self.saida = open(os.path.join(self.args.artefatos, "velurin-%s.log" % self.rotulo), "wb")
        self.processo = subprocess.Popen([os.path.join(self.pasta, "velurin")], cwd=self.pasta, env=env,
                                         stdin=subprocess.DEVNULL, stdout=self.saida, stderr=subprocess.STDOUT,
                                         start_new_session=True, preexec_fn=morrer_com_o_roteiro)
        self.principal = aguardar(lambda: self.vivo() and self.tela.procurar(TITULO, "TFrmVelurin"), 30,
                                  "janela principal 'Velurin - 2.07' em " + self.tela.display)
        if (self.principal.x, self.principal.y) != (0, 0):
            # In the top left corner, with room for a conversation beside it.
            self.tela.xdo("windowmove", "--sync", self.principal.id, 0, 0)
            self.principal = aguardar(lambda: [j for j in [self.tela.janela(self.principal.id)]
                                               if j and (j.x, j.y) == (0, 0)], 5, "janela principal no canto", 0.1)[0]
        log("%s: janela principal %r" % (self.rotulo, self.principal))

    def vivo(self):
        if self.processo.poll() is not None:
            raise Falha("%s: o programa terminou (código %s)" % (self.rotulo, self.processo.returncode))
        return True

    def encerrar_processo(self):
        if self.processo and self.processo.poll() is None:
            self.processo.terminate()
            try:
                self.processo.wait(5)
            except subprocess.TimeoutExpired:
                self.processo.kill()
                self.processo.wait()

    # -- what the windows show

    def janela_principal(self):
        """The main window as it stands now (it lives as long as the program)."""
        return aguardar(lambda: self.vivo() and self.tela.janela(self.principal.id), 5,
                        "%s: janela principal" % self.rotulo, 0.1)

    def icone_parceiro(self, captura):
        p = self.janela_principal()
        # Inside the list's frame: the first item's cell (72 x 52).
        x, y = p.x + LISTA[0] + 4, p.y + LISTA[1] + 2
        return classificar_icone(Imagem.de_arquivo(captura, (x, y, 72, 56)))

    def aguardar_icone(self, estado, prazo, arquivo):
        tmp = arquivo + ".tmp.png"

        def ver():
            self.vivo()
            self.tela.capturar(tmp)
            visto, cont = self.icone_parceiro(tmp)
            ver.ultimo = (visto, cont)
            return visto == estado
        ver.ultimo = None
        try:
            aguardar(ver, prazo, "%s: ícone do parceiro '%s'" % (self.rotulo, estado), 0.5)
        finally:
            if os.path.exists(tmp):
                os.replace(tmp, arquivo)
        log("ok: %s mostra o parceiro '%s' %s" % (self.rotulo, estado, ver.ultimo[1]))

    def novos_alertas(self, pasta_tmp):
        """Looks at the alerts on the screen and measures those not seen
        before; returns the new ones as (erro, largura, captura)."""
        janelas = self.tela.janelas()
        alertas = [a for a in self.tela.alertas(janelas) if a.id not in self.alertas_vistos]
        novos = []
        for a in alertas:
            captura = os.path.join(pasta_tmp, "alerta-%s-%d.png" % (self.rotulo, a.id))
            self.tela.capturar(captura)
            depois = self.tela.janela(a.id)
            if not depois or (depois.x, depois.y, depois.w, depois.h) != (a.x, a.y, a.w, a.h):
                continue    # it moved meanwhile (the alerts restack); next time
            img = Imagem.de_arquivo(captura, (a.x, a.y, a.w, a.h))
            if not alerta_pintado(img):
                continue    # not painted yet; next time
            erro, largura = medir_alerta(img)
            self.alertas_vistos[a.id] = (erro, largura, captura)
            novos.append((erro, largura, captura))
        return novos

    def caracteres(self, largura):
        """The estimated number of characters of an alert's message line."""
        n_cal, l_cal = self.calibragem
        return largura * n_cal / float(l_cal)

    def alerta_com_texto(self, texto, pasta_tmp):
        """Looks once for a new notice alert whose message line is as long as
        `texto`; returns its screenshot or None."""
        self.vivo()
        for erro, largura, captura in self.novos_alertas(pasta_tmp):
            est = self.caracteres(largura) if self.calibragem else None
            log("%s: alerta %s, linha de %d px (~%s caracteres)"
                % (self.rotulo, "de erro" if erro else "de aviso", largura,
                   "%.1f" % est if est is not None else "?"))
            if not erro and (est is None or abs(est - len(texto)) <= 1.5):
                return captura
        return None

    def focar_principal(self):
        """Clicks on a blank part of the main window, which takes the keyboard,
        so that a conversation window taking it back later shows."""
        self.tela.clicar_para_digitar(self.janela_principal(), PRINCIPAL_VAZIO)

    def conversa(self, parceiro):
        return self.tela.procurar(parceiro, "TFrmUsuario")

    def aguardar_conversa(self, parceiro, prazo, descricao):
        """Waits for the conversation window of a partner. The display has no
        window manager to place it, and the program puts it over the main
        window; it is moved beside the main window, where the user list stays
        in sight."""
        j = aguardar_ok(lambda: self.vivo() and self.conversa(parceiro), prazo, "%s: %s" % (self.rotulo, descricao))
        if (j.x, j.y) != (X_CONVERSA, 0):
            self.tela.xdo("windowmove", "--sync", j.id, X_CONVERSA, 0)
            j = aguardar(lambda: [c for c in [self.conversa(parceiro)] if c and (c.x, c.y) == (X_CONVERSA, 0)], 5,
                         "%s: janela %r posta ao lado da principal" % (self.rotulo, parceiro), 0.1)[0]
        return j

    def historico(self, parceiro):
        return os.path.join(self.pasta, "Conversa-%s.vlq" % parceiro)

    # -- what the user does

    def preencher_dialogo(self, titulo, nome, senha, confirmar, pasta, prefixo, passo):
        dlg = aguardar(lambda: self.vivo() and self.tela.procurar(titulo), 20,
                       "%s: diálogo %r aberto" % (self.rotulo, titulo))
        verificar(dlg.w == 265 and dlg.h == (250 if confirmar else 210),
                  "%s: diálogo %r com %dx%d (265x%d)" % (self.rotulo, titulo, dlg.w, dlg.h,
                                                        250 if confirmar else 210))
        self.tela.capturar(os.path.join(pasta, "%s-%s-aberto.png" % (prefixo, passo)))
        self.tela.clicar_para_digitar(dlg, EDIT_USUARIO)
        self.tela.tecla("ctrl+a")
        self.tela.digitar(nome.lower())     # the box turns a to z into capitals
        self.tela.clicar(dlg, EDIT_SENHA)
        self.tela.digitar(senha)
        if confirmar:
            self.tela.clicar(dlg, EDIT_CONF_SENHA)
            self.tela.digitar(senha)
        return dlg

    def cadastrar(self, nome, senha, pasta, numero, pasta_tmp):
        log("%s: cadastra %s" % (self.rotulo, nome))
        self.tela.clicar(self.principal, BTN_CADASTRAR)
        dlg = self.preencher_dialogo("Cadastro", nome, senha, True, pasta, "%02d-%s" % (numero, self.rotulo),
                                     "cadastro")
        self.tela.capturar(os.path.join(pasta, "%02d-%s-cadastro-preenchido.png" % (numero + 1, self.rotulo)))
        self.tela.clicar(dlg, (BTN_CONTINUAR_X, dlg.h - BTN_CONTINUAR_DO_FUNDO))
        aguardar(lambda: self.vivo() and not self.tela.procurar("Cadastro"), 20,
                 "%s: diálogo Cadastro fechado" % self.rotulo)
        # The success notice; its message line measures the alert font.
        texto = AVISO_CADASTRO.format(nome)
        achado = []

        def ver():
            self.vivo()
            for erro, largura, captura in self.novos_alertas(pasta_tmp):
                if not erro and largura > 0:
                    achado.append((largura, captura))
                    return True
            return False
        aguardar(ver, 20, "%s: alerta de cadastro" % self.rotulo, 0.2)
        largura, captura = achado[0]
        self.calibragem = (len(texto), largura)
        shutil.copy(captura, os.path.join(pasta, "%02d-%s-cadastro-ok.png" % (numero + 2, self.rotulo)))
        log("ok: %s mostrou um alerta de aviso após o cadastro (linha de %d px para %d caracteres)"
            % (self.rotulo, largura, len(texto)))

    def conectar(self, nome, senha, pasta, numero):
        log("%s: conecta como %s" % (self.rotulo, nome))
        self.tela.clicar(self.principal, BTN_CONECTAR)
        self.preencher_dialogo("Login", nome, senha, False, pasta, "%02d-%s" % (numero, self.rotulo), "login")
        self.tela.capturar(os.path.join(pasta, "%02d-%s-login-preenchido.png" % (numero + 1, self.rotulo)))
        self.tela.tecla("Return")     # Continuar is the dialog's default button
        aguardar(lambda: self.vivo() and not self.tela.procurar("Login"), 20,
                 "%s: diálogo Login fechado" % self.rotulo)

    def desconectar(self):
        log("%s: desconecta (cadeado)" % self.rotulo)
        self.tela.clicar(self.principal, BTN_CONECTAR)

    def abrir_conversa(self, parceiro):
        """Clicks the partner in the user list (its only item)."""
        self.tela.clicar(self.janela_principal(), (LISTA[0] + 2 + 36, LISTA[1] + 14))
        return self.aguardar_conversa(parceiro, 15, "janela de conversa %r" % parceiro)

    def enviar(self, conversa, texto):
        self.tela.clicar_para_digitar(conversa, EDIT_MENSSAGEM)
        self.tela.digitar(texto)
        self.tela.tecla("Return")

    def fechar_conversa(self, parceiro):
        c = self.conversa(parceiro)
        self.tela.clicar(c, BTN_FECHAR_CONVERSA)
        aguardar(lambda: self.vivo() and not self.conversa(parceiro), 15,
                 "%s: janela de conversa %r fechada" % (self.rotulo, parceiro))

    def encerrar_pelo_menu(self, pasta, arquivo):
        """Right click on the notification-area icon, "Encerrar o Velurin"."""
        icone = aguardar(lambda: [j for j in (self.tela.janela(w) for w in self.tela.xdo(
            "search", "--onlyvisible", "--class", "velurin", check=False).split()) if j and j.w <= 32 and j.h <= 32
            and j.papel is None], 10, "%s: ícone na área de notificação" % self.rotulo)[0]
        antes = {j.id for j in self.tela.janelas()}
        self.tela.clicar(icone, (icone.w // 2, icone.h // 2), botao=3)

        def menu():
            for w in self.tela.xdo("search", "--onlyvisible", "--class", "velurin", check=False).split():
                j = self.tela.janela(w)
                if j and j.id not in antes and j.w > 100 and 60 < j.h < 600 and j.papel is None and j.w != 400:
                    return j
            return None
        m = aguardar(menu, 10, "%s: menu da área de notificação" % self.rotulo)
        self.tela.capturar(arquivo)
        # "Encerrar o Velurin" is the last item.
        self.tela.clicar(m, (m.w * 2 // 3, m.h - 14))
        try:
            self.processo.wait(20)
        except subprocess.TimeoutExpired:
            raise Falha("%s: o programa não terminou pelo menu 'Encerrar o Velurin'" % self.rotulo)
        verificar(self.processo.returncode == 0, "%s: terminou pelo menu da área de notificação, código %d"
                  % (self.rotulo, self.processo.returncode))


# ---- History files ----------------------------------------------------------

def ler_historico(caminho):
    """The blocks of a conversation history: (header, text) pairs. Checks the
    file's form: WIN1252, CR LF line ends, each block an empty line, a header
    and the text."""
    with open(caminho, "rb") as f:
        dados = f.read()
    verificar(not dados.startswith(b"\xef\xbb\xbf") and not dados.startswith(b"\xff\xfe"),
              "%s sem marca de ordem de bytes" % os.path.basename(caminho))
    verificar(re.search(rb"(?<!\r)\n", dados) is None and re.search(rb"\r(?!\n)", dados) is None,
              "%s só com quebras CR LF" % os.path.basename(caminho))
    texto = dados.decode("cp1252")
    verificar(texto.startswith("\r\n") and texto.endswith("\r\n"),
              "%s começa e termina com CR LF" % os.path.basename(caminho))
    linhas = texto[:-2].split("\r\n")
    blocos = []
    i = 0
    while i < len(linhas):
        if linhas[i] != "" or i + 2 >= len(linhas):
            raise Falha("%s: bloco malformado na linha %d: %r" % (caminho, i + 1, linhas[i:i + 3]))
        blocos.append((linhas[i + 1], linhas[i + 2]))
        i += 3
    return blocos


CABECALHO = re.compile(r"^\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2} - (.+)$")


def conferir_historico(caminho, esperado):
    """esperado: list of (author, text)."""
    blocos = ler_historico(caminho)
    vistos = []
    for cab, txt in blocos:
        m = CABECALHO.match(cab)
        if not m:
            raise Falha("%s: cabeçalho fora do formato dd/mm/aaaa hh:mm:ss - NOME: %r" % (caminho, cab))
        vistos.append((m.group(1), txt))
    verificar(vistos == esperado, "%s tem exatamente os blocos %s (tem %s)"
              % (os.path.basename(caminho), esperado, vistos))


# ---- The walk-through -------------------------------------------------------

M1 = "Olá, Bruno! Ação às 9h — tudo bem?"
M2 = "Tudo ótimo, Ana. Até já!"
M3 = "Voltei à conversa; o histórico está aqui."
M4 = "Mensagem deixada enquanto você estava fora."


class Roteiro:
    def __init__(self, args):
        self.args = args
        self.telas = []
        self.estacoes = []
        self.raiz = tempfile.mkdtemp(prefix="velurin-e2e-")
        self.tmp = os.path.join(self.raiz, "tmp")
        os.makedirs(self.tmp)
        usuario = ler_ini(os.path.join(args.bin, "Defaults.ini"), "Global", "Username") or "malvok"
        senha = ler_ini(os.path.join(args.bin, "Defaults.ini"), "Global", "Password") or "kepwaz"
        self.banco = Banco(args.host, args.banco, usuario, senha)

    def captura(self, nome, *estacoes):
        """A screenshot of one display, or of two side by side."""
        caminho = os.path.join(self.args.artefatos, nome + ".png")
        if len(estacoes) == 1:
            estacoes[0].tela.capturar(caminho)
        else:
            partes = []
            for e in estacoes:
                p = os.path.join(self.tmp, "%s-%s.png" % (nome, e.rotulo))
                e.tela.capturar(p)
                partes.append(p)
            subprocess.run(["convert"] + partes + ["-bordercolor", "black", "-border", "4", "+append", caminho],
                           check=True, capture_output=True)
        return caminho

    def preparar(self):
        os.makedirs(self.args.artefatos, exist_ok=True)
        for n in os.listdir(self.args.artefatos):
            if n.endswith((".png", ".log", ".vlq", ".json")):
                os.remove(os.path.join(self.args.artefatos, n))
        log("banco %s: esvazia VELURIN_MSG e VELURIN_USER" % self.banco.destino)
        self.banco.esvaziar()
        verificar(self.banco.usuarios() == {} and self.banco.mensagens() == [], "tabelas vazias no início")
        proximo = 91
        for i in range(2):
            t = None
            for numero in Tela.livres(10, proximo):
                proximo = numero + 1
                t = Tela(numero, self.args.artefatos)
                try:
                    t.iniciar()
                    break
                except Falha as f:     # taken meanwhile by someone else
                    log("display :%d: %s" % (numero, f))
                    t.encerrar()
                    t = None
            if t is None:
                raise Falha("nenhum display livre para o Xvfb a partir de :91")
            self.telas.append(t)
            e = Estacao("e%d" % (i + 1), t, self.raiz, self.args)
            e.instalar()
            self.estacoes.append(e)
            log("%s: pasta %s, display %s" % (e.rotulo, e.pasta, t.display))
        for e in self.estacoes:
            e.iniciar()

    def finalizar(self):
        for e in self.estacoes:
            e.encerrar_processo()
            for n in os.listdir(e.pasta) if os.path.isdir(e.pasta) else []:
                if n.endswith(".vlq"):
                    shutil.copy(os.path.join(e.pasta, n), os.path.join(self.args.artefatos, "%s-%s" % (e.rotulo, n)))
        for t in self.telas:
            t.encerrar()
        if not self.args.manter:
            shutil.rmtree(self.raiz, ignore_errors=True)

    def aguardar_alertas(self, esperados, prazo):
        """esperados: (estacao, texto, arquivo) triples; polls all displays at
        once, since a notice stays only five seconds."""
        faltam = list(esperados)

        def ver():
            for item in list(faltam):
                e, texto, arquivo = item
                captura = e.alerta_com_texto(texto, self.tmp)
                if captura:
                    shutil.copy(captura, arquivo)
                    log("ok: %s mostrou o alerta %r" % (e.rotulo, texto))
                    faltam.remove(item)
            return not faltam
        aguardar(ver, prazo, "alertas %s" % [(e.rotulo, t) for e, t, _ in faltam], 0.1)

    def mensagem_entregue(self, origem, destino, comando, texto, prazo=30):
        def ver():
            for m in self.banco.mensagens():
                if (m["origem"], m["destino"], m["comando"], m["msg"]) == (origem, destino, comando, texto) \
                        and m["flag"] == "OK":
                    return m
            return None
        m = aguardar(ver, prazo, "linha %s %s->%s %r com FLAG OK" % (comando, origem, destino, texto), 0.5)
        log("ok: VELURIN_MSG linha %d: %s %s->%s %r, FLAG OK" % (m["id"], comando, origem, destino, texto))
        return m

    def roteiro(self):
        e1, e2 = self.estacoes
        a = self.args.artefatos
        p = lambda nome: os.path.join(a, nome)
        self.captura("01-inicio", e1, e2)

        # Registration, one user on each workstation.
        e1.cadastrar("ANA", "s3nh@Ana", a, 2, self.tmp)
        e2.cadastrar("BRUNO", "Bruno#42", a, 5, self.tmp)
        u = self.banco.usuarios()
        verificar(sorted(u) == ["ANA", "BRUNO"], "VELURIN_USER tem ANA e BRUNO, em maiúsculas (tem %s)" % sorted(u))
        verificar(all(v["online"] == "<null>" for v in u.values()), "ONLINE vazio antes do primeiro login")
        verificar(u["ANA"]["senha"] not in ("s3nh@Ana", "S3NH@ANA") and u["ANA"]["senha"].startswith("$argon2id$"),
                  "a senha não está gravada em claro (hash argon2id)")

        # ANA logs in; BRUNO has never been online: red cross.
        e1.conectar("ANA", "s3nh@Ana", a, 8)
        aguardar(lambda: self.banco.online("ANA") == "OK", 15, "ONLINE de ANA = OK")
        log("ok: ONLINE de ANA = OK")
        e1.aguardar_icone("offline", 20, p("10-e1-conectada-bruno-offline.png"))

        # BRUNO logs in: each sees the other come online.
        e2.conectar("BRUNO", "Bruno#42", a, 11)
        self.aguardar_alertas([(e2, AVISO_CONECTADO.format("ANA"), p("13-e2-alerta-ana-conectada.png")),
                               (e1, AVISO_CONECTADO.format("BRUNO"), p("14-e1-alerta-bruno-conectado.png"))], 30)
        e2.aguardar_icone("online", 20, p("15-e2-ana-online.png"))
        e1.aguardar_icone("online", 20, p("16-e1-bruno-online.png"))
        # Right after one's sweep the other may read "NO" until its own next
        # cycle writes "OK" again.
        aguardar_ok(lambda: [v["online"] for k, v in sorted(self.banco.usuarios().items())] == ["OK", "OK"],
                    4 * CICLO_S + 10, "ONLINE de ANA e BRUNO = OK", 0.5)

        # ANA opens the conversation by clicking BRUNO, types and sends with Enter.
        c1 = e1.abrir_conversa("BRUNO")
        verificar(c1.w == 708 and c1.h == 424, "%s: janela de conversa BRUNO com 708x424" % e1.rotulo)
        self.captura("17-e1-conversa-aberta", e1)
        e1.enviar(c1, M1)
        self.captura("18-e1-enviada", e1)
        c2 = e2.aguardar_conversa("ANA", 30, "a mensagem abre a janela de conversa 'ANA'")
        self.mensagem_entregue("ANA", "BRUNO", "MSG", M1)
        # The window comes up without taking the keyboard.
        verificar(e2.tela.foco() != c2.id, "e2: a mensagem não tomou o teclado")
        self.captura("19-e2-recebida", e2)

        # BRUNO answers in the window that opened.
        e1.focar_principal()
        e2.enviar(c2, M2)
        self.mensagem_entregue("BRUNO", "ANA", "MSG", M2)
        verificar(e1.tela.foco() != c1.id, "e1: a resposta não tomou o teclado")
        self.captura("20-resposta", e1, e2)

        # BRUNO closes the conversation: its history holds both messages.
        e2.fechar_conversa("ANA")
        conferir_historico(e2.historico("ANA"), [("ANA", M1), ("BRUNO", M2)])

        # Attention call: the closed conversation comes back on BRUNO's screen.
        log("e1: Chamar a Atenção")
        e1.tela.clicar(c1, BTN_AVISO)
        self.captura("21-e1-chamar-atencao", e1)
        self.mensagem_entregue("ANA", "BRUNO", "AVS", "Aviso...")
        c2 = e2.aguardar_conversa("ANA", 15, "a chamada de atenção traz de volta a conversa 'ANA'")
        self.captura("22-e2-atencao-recebida", e2)

        # ANA closes the conversation and opens it again: the history is there.
        e1.fechar_conversa("BRUNO")
        self.captura("23-e1-conversa-fechada", e1)
        conferir_historico(e1.historico("BRUNO"), [("ANA", M1), ("BRUNO", M2)])
        c1 = e1.abrir_conversa("BRUNO")
        self.captura("24-e1-conversa-reaberta-com-historico", e1)
        e2.focar_principal()
        e1.enviar(c1, M3)
        self.mensagem_entregue("ANA", "BRUNO", "MSG", M3)
        verificar(e2.tela.foco() != c2.id, "e2: a terceira mensagem não tomou o teclado")
        self.captura("25-terceira-mensagem", e1, e2)
        e2.fechar_conversa("ANA")
        # The attention call added no block on either side.
        conferir_historico(e2.historico("ANA"), [("ANA", M1), ("BRUNO", M2), ("ANA", M3)])

        # BRUNO logs out: his program writes "OFF" for him as it stops, and
        # ANA's list shows the red cross at its next read.
        e2.desconectar()
        t_saida = time.monotonic()
        aguardar(lambda: e2.vivo() and e2.icone_parceiro(self.captura("26-e2-desconectado", e2))[0] == "vazio",
                 15, "e2: a lista fica vazia ao desconectar")
        log("ok: e2: lista vazia depois de desconectar")
        aguardar(lambda: self.banco.online("BRUNO") == "OFF", 10, "ao desconectar, ONLINE de BRUNO = OFF", 0.2)
        log("ok: ONLINE de BRUNO = OFF %.1f s depois de desconectar" % (time.monotonic() - t_saida))
        e1.aguardar_icone("offline", 2 * CICLO_S + 5, p("27-e1-bruno-offline.png"))
        log("ok: e1 mostra BRUNO offline %.1f s depois de ele desconectar" % (time.monotonic() - t_saida))
        verificar(self.banco.online("BRUNO") == "OFF", "ONLINE de BRUNO continua OFF (as varreduras não o tocam)")

        # A message to BRUNO while he is away waits in the table...
        c1 = e1.conversa("BRUNO")
        e1.enviar(c1, M4)
        enviada_m4 = time.localtime()
        self.captura("28-e1-enviada-offline", e1)

        def pendente():
            return [m for m in self.banco.mensagens()
                    if (m["origem"], m["destino"], m["msg"], m["flag"]) == ("ANA", "BRUNO", M4, "NO")]
        aguardar(pendente, 20, "a mensagem para BRUNO offline gravada com FLAG NO", 0.5)
        time.sleep(3 * CICLO_S)     # three more cycles of ANA: nobody takes it
        verificar(pendente(), "a mensagem para BRUNO continua pendente (FLAG NO) enquanto ele está fora")
        verificar(not e2.conversa("ANA"), "e2: nenhuma janela de conversa enquanto BRUNO está fora")

        # ...and is delivered when he logs in again.
        e2.conectar("BRUNO", "Bruno#42", a, 29)
        # A new messaging thread: ANA is announced again on BRUNO's screen.
        self.aguardar_alertas([(e2, AVISO_CONECTADO.format("ANA"), p("31-e2-alerta-ana-conectada-de-novo.png"))], 30)
        c2 = e2.aguardar_conversa("ANA", 30, "ao conectar, a mensagem pendente abre a conversa 'ANA'")
        self.mensagem_entregue("ANA", "BRUNO", "MSG", M4)
        verificar(e2.tela.foco() != c2.id, "e2: a mensagem pendente não tomou o teclado")
        self.captura("32-e2-pendente-entregue", e2)
        e2.aguardar_icone("online", 20, p("33-e2-ana-online-de-novo.png"))
        e2.fechar_conversa("ANA")
        conferir_historico(e2.historico("ANA"), [("ANA", M1), ("BRUNO", M2), ("ANA", M3), ("ANA", M4)])
        e1.fechar_conversa("BRUNO")
        conferir_historico(e1.historico("BRUNO"), [("ANA", M1), ("BRUNO", M2), ("ANA", M3), ("ANA", M4)])

        # The tables at the end.
        u = self.banco.usuarios()
        verificar(sorted(u) == ["ANA", "BRUNO"], "VELURIN_USER: só ANA e BRUNO (tem %s)" % sorted(u))
        aguardar(lambda: self.banco.online("BRUNO") == "OK", 15, "ONLINE de BRUNO = OK de novo")
        msgs = self.banco.mensagens()
        for m in msgs:
            log("VELURIN_MSG: %s" % m)
        verificar(all(m["flag"] == "OK" for m in msgs), "VELURIN_MSG: todas as linhas entregues (FLAG OK)")
        de_ana = [m for m in msgs if m["origem"] == "ANA"]
        de_bruno = [m for m in msgs if m["origem"] == "BRUNO"]
        verificar(len(de_ana) == 1 and len(de_bruno) == 1 and len(msgs) == 2,
                  "VELURIN_MSG: uma linha por remetente, reaproveitada a cada mensagem (%d linhas)" % len(msgs))
        verificar((de_ana[0]["destino"], de_ana[0]["comando"], de_ana[0]["msg"]) == ("BRUNO", "MSG", M4),
                  "a linha de ANA guarda a última mensagem dela")
        h, mi, se = (int(float(x)) for x in de_ana[0]["horas"].split(":"))
        diferenca = abs((h * 3600 + mi * 60 + se)
                        - (enviada_m4.tm_hour * 3600 + enviada_m4.tm_min * 60 + enviada_m4.tm_sec))
        verificar(de_ana[0]["data"] == time.strftime("%Y-%m-%d", enviada_m4) and diferenca <= 5,
                  "DATA e HORAS da linha: o dia e a hora em que ANA enviou (%s %s)"
                  % (de_ana[0]["data"], de_ana[0]["horas"]))

        # Both programs end through their notification-area menus.
        e1.encerrar_pelo_menu(a, p("34-e1-menu-bandeja.png"))
        e2.encerrar_pelo_menu(a, p("35-e2-menu-bandeja.png"))

    # ---- Measurement ----------------------------------------------------------

    def medir(self):
        e1, e2 = self.estacoes
        a = self.args.artefatos
        p = lambda nome: os.path.join(a, nome)
        e1.cadastrar("ANA", "s3nh@Ana", a, 2, self.tmp)
        e2.cadastrar("BRUNO", "Bruno#42", a, 5, self.tmp)
        e1.conectar("ANA", "s3nh@Ana", a, 8)
        e2.conectar("BRUNO", "Bruno#42", a, 11)
        e1.aguardar_icone("online", 30, p("14-e1-bruno-online.png"))
        e2.aguardar_icone("online", 30, p("15-e2-ana-online.png"))
        time.sleep(8)   # the alerts go away
        resultado = {"ocioso": self.medir_ocioso(60), "latencia": self.medir_latencia(self.args.mensagens)}
        with open(p("medicao.json"), "w") as f:
            json.dump(resultado, f, indent=2)
        print(json.dumps(resultado, indent=2))
        e1.encerrar_pelo_menu(a, p("90-e1-menu-bandeja.png"))
        e2.encerrar_pelo_menu(a, p("91-e2-menu-bandeja.png"))

    def medir_ocioso(self, segundos):
        log("ocioso: %d s, os dois conectados, sem janelas de conversa" % segundos)
        hz = os.sysconf("SC_CLK_TCK")

        def cpu(pid):
            with open("/proc/%d/stat" % pid) as f:
                campos = f.read().rsplit(")", 1)[1].split()
            return int(campos[11]) + int(campos[12])    # utime + stime

        def status(pid):
            r = {}
            with open("/proc/%d/status" % pid) as f:
                for l in f:
                    k, v = l.split(":", 1)
                    if k in ("VmRSS", "VmHWM", "VmSize", "Threads", "RssAnon", "RssFile"):
                        r[k] = int(v.split()[0])
            return r
        alvos = {e.rotulo: e.processo.pid for e in self.estacoes}
        alvos.update({"xvfb-" + t.display: t.xvfb.pid for t in self.telas})
        # The database server, shared by both (and by anything else that runs).
        servidor = subprocess.run(["pgrep", "-x", "firebird"], capture_output=True, text=True).stdout.split()
        if servidor:
            alvos["firebird"] = int(servidor[0])
        inicio = {k: cpu(v) for k, v in alvos.items()}
        amostras = {k: [] for k in alvos}
        t0 = time.monotonic()
        while time.monotonic() - t0 < segundos:
            for k, v in alvos.items():
                amostras[k].append(status(v))
            time.sleep(1)
        dur = time.monotonic() - t0
        r = {}
        for k, v in alvos.items():
            ticks = cpu(v) - inicio[k]
            rss = [s["VmRSS"] for s in amostras[k]]
            r[k] = {"cpu_percent_de_um_nucleo": round(100.0 * ticks / hz / dur, 2),
                    "cpu_s": round(ticks / hz, 2), "segundos": round(dur, 1),
                    "rss_kib_media": round(statistics.mean(rss)), "rss_kib_max": max(rss),
                    "rss_anon_kib": amostras[k][-1].get("RssAnon"), "vmhwm_kib": amostras[k][-1]["VmHWM"],
                    "vmsize_kib": amostras[k][-1]["VmSize"], "threads": amostras[k][-1]["Threads"]}
            log("ocioso %s: %s" % (k, r[k]))
        return r

    def medir_latencia(self, quantas):
        """ANA (e1) types and presses Enter; the time until BRUNO's program (e2)
        puts the message into its conversation window, seen as the pixels of
        that window's conversation box changing (the window no longer takes
        the keyboard when a message arrives). Before each message the harness
        gives the keyboard to BRUNO's main window with a click on it."""
        e1, e2 = self.estacoes
        c1 = e1.abrir_conversa("BRUNO")
        e1.enviar(c1, "aquecimento")
        c2 = e2.aguardar_conversa("ANA", 30, "conversa ANA")
        self.mensagem_entregue("ANA", "BRUNO", "MSG", "aquecimento")
        atrasos = []
        random.seed(2025)
        for i in range(quantas):
            e2.focar_principal()
            antes = e2.tela.pixels(c2, MEMO_RECEBIDO)
            time.sleep(random.uniform(0, CICLO_S))     # any phase of the two polling cycles
            e1.tela.clicar_para_digitar(c1, EDIT_MENSSAGEM)
            e1.tela.digitar("latencia %d" % i)
            t0 = time.monotonic()
            e1.tela.tecla("Return")
            limite = t0 + 30
            while e2.tela.pixels(c2, MEMO_RECEBIDO) == antes:
                if time.monotonic() > limite:
                    raise Falha("mensagem %d não chegou em 30 s" % i)
                time.sleep(0.02)
            atrasos.append(time.monotonic() - t0)
            log("latência %d: %.3f s" % (i, atrasos[-1]))
            self.mensagem_entregue("ANA", "BRUNO", "MSG", "latencia %d" % i)
        ordenados = sorted(atrasos)

        def pct(q):
            k = (len(ordenados) - 1) * q
            f = int(k)
            c = min(f + 1, len(ordenados) - 1)
            return ordenados[f] + (ordenados[c] - ordenados[f]) * (k - f)
        r = {"mensagens": len(atrasos), "p50_s": round(pct(0.5), 3), "p90_s": round(pct(0.9), 3),
             "p99_s": round(pct(0.99), 3), "min_s": round(ordenados[0], 3), "max_s": round(ordenados[-1], 3),
             "media_s": round(statistics.mean(atrasos), 3), "amostras_s": [round(x, 3) for x in atrasos]}
        log("latência: p50 %.3f s, p99 %.3f s, min %.3f, max %.3f" % (r["p50_s"], r["p99_s"], r["min_s"],
                                                                     r["max_s"]))
        e1.fechar_conversa("BRUNO")
        e2.fechar_conversa("ANA")
        return r


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--velurin", required=True, help="the built program")
    ap.add_argument("--bin", required=True, help="folder with Defaults.ini and the sound cues")
    ap.add_argument("--banco", default=os.environ.get("VELURIN_TEST_DATABASE",
                                                      "/var/lib/firebird/3.0/data/velurin-test.fdb"))
    ap.add_argument("--host", default="localhost")
    ap.add_argument("--artefatos", default=os.path.join(os.getcwd(), "artifacts", "e2e"))
    ap.add_argument("--medir", action="store_true", help="measure idle cost and latency instead")
    ap.add_argument("--mensagens", type=int, default=50, help="messages for the latency measurement")
    ap.add_argument("--manter", action="store_true", help="keep the temporary program folders")
    args = ap.parse_args()
    args.velurin = os.path.abspath(args.velurin)
    args.bin = os.path.abspath(args.bin)
    args.artefatos = os.path.abspath(args.artefatos)

    for ferramenta in ("Xvfb", "trayer", "xdotool", "xprop", "import", "convert", "isql-fb"):
        if not shutil.which(ferramenta):
            print("falta %s (scripts/install-packages.sh --test)" % ferramenta, file=sys.stderr)
            return 1

    r = Roteiro(args)

    def corpo():
        r.preparar()
        if args.medir:
            r.medir()
        else:
            r.roteiro()

    def na_falha():
        if len(r.estacoes) == 2:
            r.captura("99-falha", *r.estacoes)
    return executar(corpo, na_falha, r.finalizar, args.artefatos)


def executar(corpo, na_falha, finalizar, artefatos):
    """Runs a walk-through: 0 when it passed, 1 when a check failed (after
    na_falha, for a last screenshot) or the script broke; finalizar always
    runs, also on SIGTERM."""
    def interromper(sinal, _):
        raise KeyboardInterrupt("sinal %d" % sinal)
    signal.signal(signal.SIGTERM, interromper)
    codigo = 1
    t0 = time.monotonic()
    try:
        corpo()
        codigo = 0
        log("PASSOU (%.0f s)" % (time.monotonic() - t0))
    except Falha as f:
        log("FALHOU: %s" % f)
        try:
            na_falha()
        except Exception:
            pass
    except BaseException:
        traceback.print_exc()
        log("FALHOU (erro do roteiro)")
    finally:
        finalizar()
    log("artefatos em %s" % artefatos)
    return codigo


if __name__ == "__main__":
    sys.exit(main())
