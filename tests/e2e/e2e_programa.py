#!/usr/bin/env python3
"""The real Velurin program on a virtual X display with a window manager.

Each scenario starts the built `velurin` from a program folder of its own
(or, for the disk scenario, installed-style with XDG folders), on an Xvfb
display of its own with openbox as the window manager and, unless the
scenario says otherwise, trayer as the notification area. velurin-peer
processes are the other workstations; all meet in the test database. The
program is driven with real keyboard input through the X test extension
(xdotool); what it does is read from the window system (windows, their
titles, the active window, urgency), from the files it writes, from its exit
status and standard error, and from the tables.

    e2e_programa.py --velurin build/bin/velurin --peer build/bin/velurin-peer \\
        --bin build/bin [--banco ...] [--artefatos DIR] CENARIO

Scenarios:
  teclado       login with the keyboard; Enter and Space in the user list
                open a conversation; Esc closes it (history written)
  foco          three messages arrive while another application has the
                keyboard, then while the user types in another conversation:
                the keyboard stays, the windows appear, marked urgent
  sem_bandeja   without a notification area, closing the main window ends
                the program (exit 0); with one, it only hides
  sinais        SIGTERM, SIGINT and SIGHUP each end a logged-in program with
                an open conversation within 6 s, status 0, history written,
                presence "OFF"
  disco         a tmpfs fills up under the histories and the queue: the old
                history stays intact, the failure is shown, the window stays
                open, a message that cannot be kept stays typed; on exit each
                failed write is reported, status 1; files are user-only
  cadastro      registering a name that exists while logged in as another
                user is refused in the window (error alert, no success
                notice, the password unchanged); the own name changes its
                password
  acentos       registered "JOãO", logged in by typing "JOÃO": the session
                runs under the stored name (online, messages both ways)
  estacoes      the program and three velurin-peer workstations: three
                senders' rows pending in one poll all reach their windows and
                histories; a user registered during the session appears in
                the running list within a cycle or two; an "OFF" row with
                conversation windows open ends the program within 6 s with
                its histories written
  queda         a 20 s cut of the connection (a TCP proxy in between): one
                error alert, one notice when it is back, the list shows
                nobody online meanwhile
  duplo_clique  a double-click on a name: the conversation it opens is the
                active window, over the main window, and what is typed goes
                to its typing box
  dialogos      the login dialog and the about box belong to the main window
                (WM_TRANSIENT_FOR): centred over it, or in the middle of the
                screen when the about box is opened from the notification
                area with the main window hidden
  morte         a partner writes while the program is killed (SIGKILL) at
                random instants, several rounds: the history holds every
                acknowledged message, whole, none more than twice
  lugares       a conversation closed with Esc, then with Fechar, comes back
                where it was (a position hint for the window manager) with
                its two typed lines; an offline partner's window says so
  lugares_icewm the same under IceWM

Exit status 0 when every check held.
"""

import argparse
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_duas_estacoes as base  # noqa: E402
from e2e_duas_estacoes import (Falha, log, aguardar, aguardar_ok, verificar, Banco, ler_ini,  # noqa: E402
                               morrer_com_o_roteiro, ler_historico, CABECALHO, TITULO)

SENHA = "Senha#1"
LIMITE_SAIDA_S = 6.0
RODADAS_MORTE = 6


# ---- Display -----------------------------------------------------------------

class Tela(base.Tela):
    """Xvfb on a free display (chosen by Xvfb itself), openbox, and trayer as
    the notification area unless bandeja is false."""

    def __init__(self, pasta_log, bandeja=True):
        super().__init__(0, pasta_log)
        self.bandeja = bandeja
        self.openbox = None

    def iniciar(self):
        leitura, escrita = os.pipe()
        saida = open(os.path.join(self.pasta_log, "xvfb.log"), "ab")
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(escrita), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(escrita,), stdout=saida,
                                     stderr=subprocess.STDOUT, start_new_session=True,
                                     preexec_fn=morrer_com_o_roteiro)
        os.close(escrita)
        numero = b""
        while not numero.endswith(b"\n"):
            c = os.read(leitura, 1)
            if not c:
                break
            numero += c
        os.close(leitura)
        if not numero.strip():
            raise Falha("Xvfb não informou o display")
        self.numero = int(numero)
        self.display = ":%d" % self.numero
        self.env = dict(os.environ, DISPLAY=self.display)
        for k in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
            self.env.pop(k, None)
        aguardar(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], env=self.env,
                                        capture_output=True).returncode == 0, 20, "Xvfb em " + self.display, 0.1)
        log("display %s" % self.display)
        self.iniciar_gerenciador()
        if self.bandeja:
            self.ligar_bandeja()

    def ligar_bandeja(self):
        saida = open(os.path.join(self.pasta_log, "trayer.log"), "ab")
        self.trayer = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                        "--height", "24", "--transparent", "false", "--SetDockType", "true"],
                                       env=self.env, stdout=saida, stderr=subprocess.STDOUT,
                                       start_new_session=True, preexec_fn=morrer_com_o_roteiro)
        aguardar(lambda: "window id" in subprocess.run(["xprop", "-root", "-notype", "-f", "x", "0x", "x"],
                                                       env=self.env, capture_output=True, text=True).stdout
                 or self.dono_da_bandeja(), 20, "área de notificação em " + self.display, 0.1)

    def dono_da_bandeja(self):
        """Whether a notification area owns the tray selection of screen 0."""
        r = subprocess.run(["xdotool", "search", "--classname", "trayer"], env=self.env, capture_output=True)
        return r.returncode == 0 and r.stdout.strip() != b""

    def desligar_bandeja(self):
        if self.trayer and self.trayer.poll() is None:
            self.trayer.terminate()
            self.trayer.wait(5)
        self.trayer = None

    def encerrar(self):
        if self.openbox and self.openbox.poll() is None:
            self.openbox.terminate()
            self.openbox.wait(5)
        super().encerrar()

    def iniciar_gerenciador(self):
        saida = open(os.path.join(self.pasta_log, "xvfb.log"), "ab")
        self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=saida,
                                        stderr=subprocess.STDOUT, start_new_session=True,
                                        preexec_fn=morrer_com_o_roteiro)
        aguardar(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True,
            text=True).stdout, 20, "openbox em " + self.display, 0.1)

    def ativa(self):
        try:
            return int(self.xdo("getactivewindow", check=False).strip() or 0)
        except ValueError:
            return 0

    def mapeada(self, wid):
        r = subprocess.run(["xwininfo", "-id", str(wid)], env=self.env, capture_output=True, text=True)
        return "Map State: IsViewable" in r.stdout

    def janelas_de(self, papel):
        return [j for j in self.janelas() if j.papel == papel]

    def ativar(self, wid):
        self.xdo("windowactivate", "--sync", wid, check=False)
        aguardar(lambda: self.ativa() == wid, 5, "janela %s ativa" % wid, 0.05)


# ---- Workstations --------------------------------------------------------------

class Programa(base.Estacao):
    """One installation of Velurin run on a display. Portable: a program
    folder with Global.ini (histories there); otherwise installed-style: the
    configuration in $XDG_CONFIG_HOME/velurin, histories and the queue in
    $XDG_DATA_HOME/velurin."""

    def __init__(self, args, tela, raiz, rotulo="p1", portatil=True, host=None):
        super().__init__(rotulo, tela, raiz, args)
        self.portatil = portatil
        self.config = os.path.join(self.casa, ".config")
        self.dados = os.path.join(self.casa, ".local", "share")
        self.host = host or args.host

    def instalar(self):
        super().instalar()
        os.makedirs(self.dados)
        ini = "[Global]\nHostName=%s\nDatabase=%s\n" % (self.host, self.args.banco)
        destino = os.path.join(self.pasta, "Global.ini")
        if not self.portatil:
            os.remove(destino)
            os.makedirs(os.path.join(self.config, "velurin"))
            destino = os.path.join(self.config, "velurin", "Global.ini")
        with open(destino, "w", encoding="utf-8") as f:
            f.write(ini)
        return self

    def pasta_historicos(self):
        return self.pasta if self.portatil else os.path.join(self.dados, "velurin")

    def historico(self, parceiro):
        return os.path.join(self.pasta_historicos(), "Conversa-%s.vlq" % parceiro)

    def iniciar(self):
        env = dict(self.tela.env, HOME=self.casa, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.dados,
                   XDG_RUNTIME_DIR=os.path.join(self.casa, "run"), LANG="pt_BR.UTF-8")
        for k in ("LC_ALL", "LC_TIME", "SESSION_MANAGER"):
            env.pop(k, None)
        self.log = os.path.join(self.args.artefatos, "velurin-%s.log" % self.rotulo)
        self.saida = open(self.log, "ab")
        self.processo = subprocess.Popen([os.path.join(self.pasta, "velurin")], cwd=self.pasta, env=env,
                                         stdin=subprocess.DEVNULL, stdout=self.saida, stderr=subprocess.PIPE,
                                         start_new_session=True, preexec_fn=morrer_com_o_roteiro)
        self.erros = []
        threading.Thread(target=self._ler_erros, daemon=True).start()
        self.principal = aguardar(lambda: self.vivo() and self.tela.procurar(TITULO, "TFrmVelurin"), 30,
                                  "%s: janela principal" % self.rotulo).id
        return self

    def _ler_erros(self):
        for linha in self.processo.stderr:
            texto = linha.decode("utf-8", "replace").rstrip("\n")
            self.erros.append(texto)
            with open(self.log, "a", encoding="utf-8") as f:
                f.write("stderr: %s\n" % texto)

    def relatos(self):
        """What the program itself said on standard error (the sound
        system's complaints on a machine without audio left out)."""
        return [e for e in self.erros if e.startswith("Velurin:")]

    def icone(self):
        """The program's icon in the notification area, or None."""
        for w in self.tela.xdo("search", "--onlyvisible", "--class", "velurin", check=False).split():
            j = self.tela.janela(w)
            if j and j.w <= 32 and j.h <= 32 and j.papel is None:
                return j
        return None

    def conversa(self, parceiro):
        for j in self.tela.janelas_de("TFrmUsuario"):
            if j.nome == parceiro:
                return j
        return None

    def conectar(self, nome, senha):
        """The connect button's mnemonic, the login dialog filled with the
        keyboard, Enter."""
        log("%s: conecta como %s" % (self.rotulo, nome))
        self.botao(1)
        dlg = aguardar(lambda: self.vivo() and self.tela.procurar("Login"), 20, "%s: diálogo Login" % self.rotulo)
        aguardar(lambda: self.tela.ativa() == dlg.id, 5, "diálogo Login com o teclado", 0.05)
        self.tela.tecla("ctrl+a")
        self.tela.digitar(nome)
        self.tela.tecla("Tab")
        self.tela.digitar(senha)
        self.tela.tecla("Return")
        aguardar(lambda: self.vivo() and not self.tela.procurar("Login"), 20, "%s: diálogo Login fechado" % self.rotulo)

    def botao(self, tabs):
        """Presses a button of the main window with the keyboard: the list
        takes the keyboard ("&Usuários"), then Tab in the tab order (list,
        Conectar, Fechar, Cadastrar) and Space. ("&Conectar" and
        "&Cadastrar" share their mnemonic.)"""
        self.tela.ativar(self.principal)
        self.tela.tecla("alt+u")
        self.tela.tecla(*(["Tab"] * tabs))
        self.tela.tecla("space")

    def abrir_pela_lista(self, prefixo, tecla="Return"):
        """Types the first letters of a name in the user list (its keyboard
        search) and presses Enter (or Space)."""
        self.tela.ativar(self.principal)
        self.tela.tecla("alt+u")     # "&Usuários": the list gets the keyboard
        self.tela.digitar(prefixo)
        self.tela.tecla(tecla)

    def aguardar_fim(self, prazo):
        t0 = time.monotonic()
        try:
            codigo = self.processo.wait(prazo)
        except subprocess.TimeoutExpired:
            raise Falha("%s: o programa não terminou em %.0f s" % (self.rotulo, prazo))
        return codigo, time.monotonic() - t0


class Parceiro:
    """A velurin-peer workstation."""

    def __init__(self, args, usuario, senha=SENHA, opcoes=()):
        self.args, self.usuario = args, usuario
        env = dict(os.environ, VELURIN_SENHA=senha)
        self.processo = subprocess.Popen([args.peer_copia, "--usuario", usuario, "--ciclo", "500"]
                                         + list(opcoes), cwd=os.path.dirname(args.peer_copia), env=env,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, start_new_session=True,
                                         preexec_fn=morrer_com_o_roteiro)
        self.linhas = []
        self.consumidas = 0
        threading.Thread(target=self._ler, daemon=True).start()

    def _ler(self):
        for linha in self.processo.stdout:
            self.linhas.append(linha.decode("utf-8", "replace").rstrip("\n"))

    def pronto(self, prazo=30):
        aguardar(lambda: self.achar("PRONTO") or self.processo.poll() is not None, prazo,
                 "velurin-peer %s pronto" % self.usuario, 0.1)
        if not self.achar("PRONTO"):
            raise Falha("velurin-peer %s não entrou: %s" % (self.usuario, self.linhas[-5:]))
        return self

    def achar(self, prefixo):
        for linha in self.linhas[self.consumidas:]:
            if linha.startswith(prefixo):
                return linha
        return None

    def aguardar(self, prefixo, prazo=30):
        def ver():
            for i in range(self.consumidas, len(self.linhas)):
                if self.linhas[i].startswith(prefixo):
                    self.consumidas = i + 1
                    return self.linhas[i]
            return None
        return aguardar(ver, prazo, "%s: linha %r" % (self.usuario, prefixo), 0.1)

    def enviar(self, comando):
        self.processo.stdin.write((comando + "\n").encode("utf-8"))
        self.processo.stdin.flush()

    def encerrar(self):
        if self.processo.poll() is None:
            try:
                self.enviar("SAIR")
                self.processo.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.processo.kill()
                self.processo.wait()


class Proxy:
    """A TCP relay between the program and the server that can cut every
    connection and refuse new ones for a while, or freeze them (nothing
    forwarded, the sockets left open: a server that stopped answering)."""

    def __init__(self, destino=("127.0.0.1", 3050)):
        self.destino = destino
        self.servidor = socket.socket()
        self.servidor.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.servidor.bind(("127.0.0.1", 0))
        self.servidor.listen(16)
        self.porta = self.servidor.getsockname()[1]
        self.cortado = False
        self.congelado = False
        self.pares = []
        self.trava = threading.Lock()
        threading.Thread(target=self._aceitar, daemon=True).start()

    def _aceitar(self):
        while True:
            try:
                cliente, _ = self.servidor.accept()
            except OSError:
                return
            if self.cortado:
                cliente.close()
                continue
            try:
                alvo = socket.create_connection(self.destino, timeout=5)
                alvo.settimeout(None)
            except OSError:
                cliente.close()
                continue
            with self.trava:
                self.pares.append((cliente, alvo))
            for a, b in ((cliente, alvo), (alvo, cliente)):
                threading.Thread(target=self._copiar, args=(a, b), daemon=True).start()

    def _copiar(self, de, para):
        try:
            while True:
                dados = de.recv(65536)
                if not dados:
                    break
                # Frozen: nothing goes on, the sockets stay open.
                while self.congelado and not self.cortado:
                    time.sleep(0.05)
                para.sendall(dados)
        except OSError:
            pass
        for s in (de, para):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cortar(self):
        self.cortado = True
        with self.trava:
            pares, self.pares = self.pares, []
        for par in pares:
            for s in par:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                    s.close()
                except OSError:
                    pass

    def religar(self):
        self.cortado = False
        self.congelado = False

    def congelar(self):
        self.congelado = True

    def fechar(self):
        self.cortar()
        self.servidor.close()


def encher(caminho):
    """Fills the file system of `caminho` up with one file."""
    fd = os.open(caminho, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError:
        pass
    finally:
        os.close(fd)
    log("%s cheio: %d bytes livres" % (os.path.dirname(caminho), shutil.disk_usage(os.path.dirname(caminho)).free))


# ---- Scenarios -----------------------------------------------------------------

class Roteiro:
    def __init__(self, args):
        self.args = args
        self.raiz = tempfile.mkdtemp(prefix="velurin-programa-")
        self.telas, self.programas, self.parceiros, self.limpezas = [], [], [], []
        self.larguras = {}      # alert window id -> width of its message line, in pixels
        usuario = ler_ini(os.path.join(args.bin, "Defaults.ini"), "Global", "Username") or "malvok"
        senha = ler_ini(os.path.join(args.bin, "Defaults.ini"), "Global", "Password") or "kepwaz"
        self.banco = Banco(args.host, args.banco, usuario, senha)
        # velurin-peer reads Global.ini beside itself: a folder of its own.
        pasta_peer = os.path.join(self.raiz, "peer")
        os.makedirs(pasta_peer)
        args.peer_copia = os.path.join(pasta_peer, "velurin-peer")
        shutil.copy2(args.peer, args.peer_copia)
        shutil.copy2(os.path.join(args.bin, "Defaults.ini"), pasta_peer)
        with open(os.path.join(pasta_peer, "Global.ini"), "w") as f:
            f.write("[Global]\nHostName=%s\nDatabase=%s\n" % (args.host, args.banco))

    # -- set-up

    def tela(self, bandeja=True):
        t = Tela(self.args.artefatos, bandeja)
        self.telas.append(t)
        t.iniciar()
        return t

    def programa(self, tela, rotulo="p1", portatil=True, host=None):
        p = Programa(self.args, tela, self.raiz, rotulo, portatil, host).instalar()
        self.programas.append(p)
        return p

    def parceiro(self, usuario, senha=SENHA, opcoes=()):
        p = Parceiro(self.args, usuario, senha, opcoes)
        self.parceiros.append(p)
        return p.pronto()

    def cadastrar(self, *nomes, senha=SENHA):
        """Registers users straight in the tables (as an older installation
        kept them, on an open database)."""
        self.banco.cadastrar(nomes, senha)

    def finalizar(self):
        for p in self.parceiros:
            p.encerrar()
        for p in self.programas:
            p.encerrar_processo()
            pasta = p.pasta_historicos()
            if os.path.isdir(pasta):
                for n in os.listdir(pasta):
                    if n.endswith(".vlq"):
                        try:
                            shutil.copy(os.path.join(pasta, n), os.path.join(self.args.artefatos, "%s-%s" % (p.rotulo, n)))
                        except OSError:
                            pass
        for t in self.telas:
            t.encerrar()
        for limpeza in reversed(self.limpezas):
            try:
                limpeza()
            except Exception as e:      # noqa: BLE001 - cleanup goes on
                log("limpeza: %s" % e)
        shutil.rmtree(self.raiz, ignore_errors=True)

    def captura(self, tela, nome):
        try:
            tela.capturar(os.path.join(self.args.artefatos, nome + ".png"))
        except Exception:   # noqa: BLE001 - a picture is only a help
            pass

    def pendente(self, origem, destino, texto, comando="MSG"):
        """Writes a pending row as a sending workstation does."""
        self.banco.sql("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
                       "VALUES ('%s', '%s', '%s', '%s', CURRENT_DATE, CURRENT_TIME, 'NO');\nCOMMIT;\n"
                       % (origem, destino, comando, texto.replace("'", "''")))

    def tipos_de_alerta(self, tela, antes=()):
        """The alerts on the screen not in `antes`, each as "erro" (yellow to
        red) or "aviso", once painted."""
        tipos = {}
        for a in tela.alertas():
            if a.id in antes:
                continue
            caminho = os.path.join(self.args.artefatos, "alerta-%d.png" % a.id)
            tela.capturar(caminho)
            depois = tela.janela(a.id)
            if not depois or (depois.x, depois.y, depois.w, depois.h) != (a.x, a.y, a.w, a.h):
                continue    # moving (the alerts restack): next time
            img = base.Imagem.de_arquivo(caminho, (a.x, a.y, a.w, a.h))
            if not base.alerta_pintado(img):
                continue
            erro, largura = base.medir_alerta(img)
            tipos[a.id] = "erro" if erro else "aviso"
            self.larguras[a.id] = largura
        return tipos

    def observar_alertas(self, tela, antes, segundos):
        """Every alert that comes up (not in `antes`) within `segundos`."""
        vistos = {}
        fim = time.monotonic() + segundos
        while time.monotonic() < fim:
            vistos.update(self.tipos_de_alerta(tela, set(antes) | set(vistos)))
            time.sleep(0.1)
        return vistos

    def aguardar_alerta(self, tela, antes, tipo, prazo, descricao):
        achado = aguardar(lambda: [k for k, v in self.tipos_de_alerta(tela, antes).items() if v == tipo], prazo,
                          descricao, 0.2)
        log("ok: " + descricao)
        return achado

    def presenca(self, nome):
        return self.banco.online(nome)

    def blocos(self, caminho):
        return [(CABECALHO.match(c).group(1), t) for c, t in ler_historico(caminho)]

    def comecar(self, *nomes):
        self.banco.esvaziar()
        if nomes:
            self.cadastrar(*nomes)

    # -- teclado

    def cenario_teclado(self):
        self.comecar("ALFA", "BETO", "CARLA")
        t = self.tela()
        p = self.programa(t).iniciar()
        p.conectar("alfa", SENHA)
        aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "ALFA online depois do login pelo teclado")
        p.abrir_pela_lista("c")
        c = aguardar_ok(lambda: p.conversa("CARLA"), 10, "Enter na lista abre a conversa com CARLA")
        aguardar_ok(lambda: t.ativa() == c.id, 5, "a conversa aberta pelo usuário recebe o teclado")
        t.digitar("oi pelo teclado")
        t.tecla("Return")
        p.abrir_pela_lista("b", "space")
        b = aguardar_ok(lambda: p.conversa("BETO"), 10, "Espaço na lista abre a conversa com BETO")
        aguardar_ok(lambda: t.ativa() == b.id, 5, "a conversa com BETO recebe o teclado")
        self.captura(t, "teclado-conversas")
        t.ativar(c.id)
        t.tecla("Escape")
        aguardar_ok(lambda: not p.conversa("CARLA"), 10, "Esc fecha a conversa com CARLA")
        verificar([txt for _, txt in self.blocos(p.historico("CARLA"))] == ["oi pelo teclado"],
                  "a conversa fechada com Esc foi gravada")
        verificar(oct(os.stat(p.historico("CARLA")).st_mode & 0o777) == "0o600",
                  "o histórico só é legível pelo seu usuário (0600)")

    # -- foco

    def cenario_foco(self):
        self.comecar("ALFA", "BETO", "CARLA", "DANI")
        t = self.tela()
        p = self.programa(t).iniciar()
        beto, carla, dani = (self.parceiro(n) for n in ("BETO", "CARLA", "DANI"))
        p.conectar("ALFA", SENHA)
        aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "ALFA online")
        # Another application has the keyboard: xev prints what it gets.
        xev_log = os.path.join(self.args.artefatos, "xev.log")
        saida = open(xev_log, "wb")
        xev = subprocess.Popen(["xev", "-name", "outro-programa", "-geometry", "500x300+600+500", "-event", "keyboard"],
                               env=t.env, stdout=saida, stderr=subprocess.STDOUT, start_new_session=True,
                               preexec_fn=morrer_com_o_roteiro)
        self.limpezas.append(lambda: (xev.kill(), xev.wait()))
        outro = aguardar(lambda: t.procurar("outro-programa"), 10, "janela do outro programa")
        t.ativar(outro.id)
        self.captura(t, "foco-antes")
        for i, par in enumerate((beto, carla, dani)):
            par.enviar("MSG ALFA mensagem %d de %s" % (i + 1, par.usuario))
            # Typing goes on in the other program meanwhile.
            t.digitar("abc")
        for nome in ("BETO", "CARLA", "DANI"):
            aguardar_ok(lambda: p.conversa(nome), 20, "a conversa com %s aparece" % nome)
        time.sleep(1.5)
        t.digitar("xyz")
        t.tecla("Return")
        time.sleep(1)
        self.captura(t, "foco-depois")
        verificar(t.ativa() == outro.id, "o outro programa continua com o teclado (ativa %s)" % t.ativa())
        with open(xev_log, encoding="utf-8", errors="replace") as f:
            # Each KeyPress event of xev, with the keysym on its third line.
            teclas = re.findall(r"KeyPress event,[^\n]*\n[^\n]*\n[^\n]*keysym 0x[0-9a-f]+, (\w+)\)", f.read())
        digitadas = [k for k in teclas if len(k) == 1 or k == "Return"]
        verificar(digitadas.count("a") == 3 and digitadas.count("x") == 1 and "Return" in digitadas,
                  "o que foi digitado chegou ao outro programa (%s)" % "".join(k if len(k) == 1 else "⏎" for k in digitadas))
        for nome in ("BETO", "CARLA", "DANI"):
            c = p.conversa(nome)
            verificar(c and t.mapeada(c.id), "a conversa com %s está visível" % nome)
            verificar(t.urgente(c.id), "a conversa com %s está marcada para atenção" % nome)
        time.sleep(2)
        verificar(all(not par.achar("MSG ALFA") for par in (beto, carla, dani)),
                  "nada digitado foi enviado por engano a um parceiro")

        # The user types in BETO's conversation; CARLA writes: the keyboard stays.
        b = p.conversa("BETO")
        t.ativar(b.id)
        t.digitar("resposta para o beto")
        carla.enviar("MSG ALFA outra de CARLA")
        c = p.conversa("CARLA")
        aguardar_ok(lambda: t.urgente(c.id), 20, "a nova mensagem de CARLA marca a janela dela")
        t.digitar(" continua")
        t.tecla("Return")
        linha = beto.aguardar("MSG ALFA ", 20)
        verificar(linha == "MSG ALFA resposta para o beto continua",
                  "o texto digitado na conversa com BETO foi inteiro para BETO (%r)" % linha)
        verificar(t.ativa() == b.id, "a conversa com BETO continua com o teclado")
        time.sleep(1)
        verificar(not carla.achar("MSG ALFA"), "nada foi para CARLA")
        self.captura(t, "foco-conversas")

        # A minimised conversation is restored by what arrives, still
        # without the keyboard.
        d = p.conversa("DANI")
        t.xdo("windowminimize", "--sync", d.id)
        aguardar(lambda: not t.mapeada(d.id), 10, "conversa com DANI minimizada", 0.1)
        t.ativar(b.id)
        dani.enviar("MSG ALFA voltou?")
        # (The restored window may be a new X window.)
        d = aguardar_ok(lambda: p.conversa("DANI"), 20, "a mensagem de DANI restaura a conversa minimizada")
        time.sleep(0.5)
        verificar(t.ativa() == b.id, "a conversa com BETO continua com o teclado")
        aguardar_ok(lambda: t.urgente(p.conversa("DANI").id), 5, "a conversa restaurada está marcada para atenção")
        verificar(t.ativa() == b.id, "e a conversa com BETO continua com o teclado")

        # "Fechar" while the windows still ask for attention (their frames
        # flash): they go, and the window manager stays up (Openbox 3.6
        # crashes when a flashing window is unmapped at once); a message
        # brings its window back, marked again.
        carla.enviar("MSG ALFA mais uma")
        aguardar(lambda: t.urgente(p.conversa("CARLA").id), 20, "CARLA marcada", 0.1)
        p.botao(2)
        aguardar_ok(lambda: not [n for n in ("BETO", "CARLA", "DANI") if p.conversa(n)], 5,
                    "Fechar esconde as conversas")
        time.sleep(1)
        verificar(t.openbox.poll() is None, "o gerenciador de janelas continua de pé")
        carla.enviar("MSG ALFA de volta")
        aguardar_ok(lambda: p.conversa("CARLA") and t.urgente(p.conversa("CARLA").id), 20,
                    "a mensagem traz a conversa com CARLA de volta, marcada para atenção")

    # -- duplo_clique

    def cenario_duplo_clique(self):
        self.comecar("ALFA", "BETO")
        t = self.tela()
        beto = self.parceiro("BETO")
        p = self.programa(t).iniciar()
        p.conectar("ALFA", SENHA)
        aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "ALFA online")
        # BETO, the list's only item, double-clicked as a user does: the
        # first click opens the conversation (in the middle of the screen),
        # the second lands on the main window, moved to the top left corner
        # so the conversation does not cover the list.
        t.xdo("windowmove", "--sync", p.principal, 0, 0)
        t.ativar(p.principal)
        t.xdo("mousemove", "--window", p.principal, base.LISTA[0] + 2 + 36, base.LISTA[1] + 14)
        t.xdo("click", "--repeat", "2", "--delay", "120", "1")
        c = aguardar_ok(lambda: p.conversa("BETO"), 10, "o clique duplo abre a conversa com BETO")
        aguardar_ok(lambda: t.ativa() == c.id, 5, "a conversa aberta é a janela ativa")
        # The stacking order, bottom to top.
        pilha = [int(x, 16) for x in re.findall(r"0x[0-9a-f]+", subprocess.run(
            ["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], env=t.env, capture_output=True, text=True).stdout)]
        verificar(c.id in pilha and p.principal in pilha and pilha.index(c.id) > pilha.index(p.principal),
                  "a conversa está sobre a janela principal")
        self.captura(t, "duplo-clique")
        t.digitar("oi pelo clique duplo")
        t.tecla("Return")
        verificar(beto.aguardar("MSG ALFA ", 20) == "MSG ALFA oi pelo clique duplo",
                  "o que foi digitado foi para a caixa de digitação da conversa")
        verificar(t.ativa() == c.id, "a conversa continua com o teclado")

    # -- dialogos

    def quadro(self, t, j):
        """A window's frame (x, y, w, h) as the window manager drew it: its
        client area where xwininfo puts it on the screen, the decoration from
        _NET_FRAME_EXTENTS."""
        info = subprocess.run(["xwininfo", "-id", str(j.id)], env=t.env, capture_output=True, text=True).stdout
        x, y, w, h = (int(re.search(r"%s:\s+(-?\d+)" % k, info).group(1))
                      for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", t.propriedade(j.id, "_NET_FRAME_EXTENTS"))
        esq, dir_, topo, baixo = (int(v) for v in m.groups()) if m else (0, 0, 0, 0)
        return (x - esq, y - topo, w + esq + dir_, h + topo + baixo)

    def conferir_dialogo(self, t, dlg, dono, alvo, descricao):
        transiente = t.propriedade(dlg.id, "WM_TRANSIENT_FOR")
        verificar(re.search(r"window id # 0x0*%x\b" % dono, transiente) is not None,
                  "%s pertence à janela principal (WM_TRANSIENT_FOR: %s)" % (descricao, transiente.strip()))
        x, y, w, h = self.quadro(t, dlg)
        ax, ay, aw, ah = alvo
        desvio = abs((x + w / 2) - (ax + aw / 2)) + abs((y + h / 2) - (ay + ah / 2))
        verificar(desvio <= 8, "%s aparece centrado (desvio de %.0f px: quadro %s, sobre %s)"
                  % (descricao, desvio, (x, y, w, h), alvo))

    def cenario_dialogos(self):
        self.comecar("ALFA")
        t = self.tela()
        p = self.programa(t).iniciar()
        # The login dialog, over the main window.
        p.botao(1)
        dlg = aguardar(lambda: t.procurar("Login"), 20, "diálogo Login")
        self.conferir_dialogo(t, dlg, p.principal, self.quadro(t, t.janela(p.principal)), "o diálogo Login")
        t.tecla("Escape")
        aguardar(lambda: not t.procurar("Login"), 10, "diálogo Login fechado")
        # The main window waits in the notification area; "Sobre o Velurin"
        # from the icon's menu: the about box in the middle of the screen.
        t.ativar(p.principal)
        t.tecla("alt+F4")
        aguardar(lambda: not t.mapeada(p.principal), 10, "janela principal escondida")
        def icone_parado():
            # The notification area moves its icons while it makes room.
            antes = p.icone()
            time.sleep(0.3)
            agora = p.icone()
            return agora if antes and agora and vars(antes) == vars(agora) else None
        icone = aguardar(icone_parado, 10, "ícone parado na área de notificação")
        t.clicar(icone, (icone.w // 2, icone.h // 2), botao=3)

        def menu():
            # The program's visible windows without a title: the icon and the menu.
            for wid in t.xdo("search", "--onlyvisible", "--class", "velurin", check=False).split():
                j = t.janela(wid)
                if j and j.papel is None and j.w > 100 and j.w != 400 and j.h > 60:
                    return j
            return None
        aguardar(menu, 10, "o menu da área de notificação")
        # Its items: "Abrir o Velurin", "Procurar nas conversas", "Sobre o
        # Velurin", ...
        t.tecla("Down", "Down", "Down", "Return")
        sobre = aguardar(lambda: t.procurar("Sobre"), 20, "o diálogo Sobre")
        area = [int(v) for v in re.findall(r"\d+", subprocess.run(
            ["xprop", "-root", "_NET_WORKAREA"], env=t.env, capture_output=True, text=True).stdout)][:4]
        self.captura(t, "dialogos-sobre")
        self.conferir_dialogo(t, sobre, p.principal, tuple(area), "o diálogo Sobre, com a janela principal escondida")
        t.tecla("Return")
        aguardar(lambda: not t.procurar("Sobre"), 10, "diálogo Sobre fechado")
        verificar(p.vivo(), "o programa continua")

    # -- sem_bandeja

    def cenario_sem_bandeja(self):
        self.comecar("ALFA")
        t = self.tela(bandeja=False)
        p = self.programa(t).iniciar()
        p.conectar("ALFA", SENHA)
        aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "ALFA online")
        # Minimising keeps it reachable: it stays on the screen's task list.
        t.ativar(p.principal)
        t.xdo("windowminimize", "--sync", p.principal)
        time.sleep(1)
        verificar(p.processo.poll() is None, "minimizada sem área de notificação, o programa continua")
        t.xdo("windowactivate", "--sync", p.principal, check=False)
        aguardar(lambda: t.mapeada(p.principal), 10, "janela principal restaurada")
        t.ativar(p.principal)
        t.tecla("alt+F4")
        codigo, tempo = p.aguardar_fim(LIMITE_SAIDA_S + 4)
        verificar(codigo == 0, "sem área de notificação, fechar a janela principal encerra (código %d, %.1f s)"
                  % (codigo, tempo))
        aguardar_ok(lambda: self.presenca("ALFA") == "OFF", 10, "ALFA saiu (presença OFF)")

        # A notification area that comes later is followed: the close box hides.
        p2 = self.programa(t, "p2").iniciar()
        t.ligar_bandeja()
        aguardar_ok(lambda: p2.vivo() and p2.icone(), 10, "o ícone entra na área de notificação que apareceu")
        t.ativar(p2.principal)
        t.tecla("alt+F4")
        aguardar_ok(lambda: not t.mapeada(p2.principal), 10, "com área de notificação, fechar só esconde")
        time.sleep(1)
        verificar(p2.processo.poll() is None, "o programa continua na área de notificação")
        # The area goes away: the window comes back by itself.
        t.desligar_bandeja()
        aguardar_ok(lambda: t.mapeada(p2.principal), 10, "sem a área de notificação, a janela volta sozinha")
        t.ativar(p2.principal)
        t.tecla("alt+F4")
        codigo, tempo = p2.aguardar_fim(LIMITE_SAIDA_S + 4)
        verificar(codigo == 0, "e então fechar encerra (código %d)" % codigo)

    # -- sinais

    def cenario_sinais(self):
        self.comecar("ALFA", "BETO")
        t = self.tela()
        beto = self.parceiro("BETO")
        for i, sinal in enumerate((signal.SIGTERM, signal.SIGINT, signal.SIGHUP)):
            p = self.programa(t, "p%d" % (i + 1)).iniciar()
            p.conectar("ALFA", SENHA)
            aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "ALFA online")
            texto = "antes do sinal %s" % sinal.name
            beto.enviar("MSG ALFA " + texto)
            aguardar_ok(lambda: p.conversa("BETO"), 20, "a conversa com BETO abre")
            time.sleep(0.5)
            # The client library's own handlers would shut the connections
            # down and keep the program running: it must end our way.
            p.processo.send_signal(sinal)
            codigo, tempo = p.aguardar_fim(LIMITE_SAIDA_S + 4)
            verificar(codigo == 0 and tempo <= LIMITE_SAIDA_S,
                      "%s: terminou em %.1f s com código %d" % (sinal.name, tempo, codigo))
            verificar(self.blocos(p.historico("BETO"))[-1] == ("BETO", texto),
                      "%s: a conversa aberta foi gravada" % sinal.name)
            aguardar_ok(lambda: self.presenca("ALFA") == "OFF", 5, "%s: a presença de ALFA ficou OFF" % sinal.name)
            verificar(not p.relatos(), "%s: nada relatado na saída de erros (%s)" % (sinal.name, p.relatos()))

    # -- disco

    def cenario_disco(self):
        if os.geteuid() != 0:
            raise Falha("o cenário do disco cheio monta um tmpfs: precisa de root")
        self.comecar("ALFA", "BETO")
        t = self.tela()
        # Installed-style: histories and the queue in $XDG_DATA_HOME/velurin,
        # a small tmpfs of its own.
        p = self.programa(t, portatil=False)
        pasta = os.path.join(p.dados, "velurin")
        os.makedirs(pasta, mode=0o700)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "velurin-teste", pasta], check=True)
        self.limpezas.append(lambda: subprocess.run(["umount", "-l", pasta], check=False))
        antigo = "".join("\r\n01/12/2025 10:%02d:00 - BETO\r\nlinha antiga %02d do histórico de BETO\r\n" % (i % 60, i)
                         for i in range(60)).encode("cp1252")
        with open(p.historico("BETO"), "wb") as f:
            f.write(antigo)
        verificar(len(antigo) > 3000, "um histórico antigo de %d bytes" % len(antigo))
        beto = self.parceiro("BETO")
        p.iniciar()
        p.conectar("ALFA", SENHA)
        aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "ALFA online")
        beto.enviar("MSG ALFA olá antes do disco encher")
        c = aguardar_ok(lambda: p.conversa("BETO"), 20, "a conversa com BETO abre com o histórico")

        def historico_com(texto):
            """The history's bytes once its last message is `texto`."""
            with open(p.historico("BETO"), "rb") as f:
                dados = f.read()
            return dados if dados.endswith(texto.encode("cp1252") + b"\r\n") else None
        # A message is in the history as soon as it is shown: the history
        # the failures below must leave intact ends with it.
        antigo = aguardar_ok(lambda: historico_com("olá antes do disco encher"), 10, "a mensagem recebida está no histórico")
        # The disk fills up.
        enchimento = os.path.join(pasta, "enchimento")
        encher(enchimento)

        # A message that cannot be kept on disk (the queue's file needs a
        # new page for it) is not shown as sent and stays typed; with room
        # again, Enter sends it.
        longa = "guardada com o disco cheio " + "x" * 4000
        t.ativar(c.id)
        t.xdo("type", "--delay", "1", "--", longa)
        antes = {a.id for a in t.alertas()}
        t.tecla("Return")
        self.aguardar_alerta(t, antes, "erro", 40, "a mensagem que não coube no disco dá um alerta de erro")
        self.captura(t, "disco-cheio-mensagem")
        verificar(not beto.achar("MSG ALFA guardada"), "com o disco cheio a mensagem não sai como enviada")

        # Closing the window: the write fails, the old file is intact and
        # the window stays open.
        antes = {a.id for a in t.alertas()}
        t.tecla("Escape")
        self.aguardar_alerta(t, antes, "erro", 20, "o histórico que não pôde ser gravado dá um alerta de erro")
        self.captura(t, "disco-cheio-fechar")
        verificar(p.conversa("BETO") is not None, "a conversa continua aberta quando o histórico não pôde ser gravado")
        with open(p.historico("BETO"), "rb") as f:
            verificar(f.read() == antigo, "o histórico antigo continua intacto (%d bytes)" % len(antigo))

        os.remove(enchimento)
        t.ativar(c.id)
        t.tecla("Return")
        verificar(beto.aguardar("MSG ALFA ", 20) == "MSG ALFA " + longa,
                  "com espaço de novo, o texto que ficou na caixa é enviado")
        antigo = aguardar_ok(lambda: historico_com(longa), 10, "a mensagem enviada está no histórico")
        # Full again, then "Encerrar" (SIGTERM takes the same path): the
        # failure is reported, status 1, the old file intact.
        time.sleep(1)
        encher(enchimento)
        antes = {a.id for a in t.alertas()}
        t0 = time.monotonic()
        p.processo.send_signal(signal.SIGTERM)
        alertas = {}
        while p.processo.poll() is None and time.monotonic() - t0 < LIMITE_SAIDA_S + 4:
            alertas.update(self.tipos_de_alerta(t, antes))
            time.sleep(0.1)
        codigo, _ = p.aguardar_fim(LIMITE_SAIDA_S + 4)
        tempo = time.monotonic() - t0
        verificar(codigo == 1 and tempo <= LIMITE_SAIDA_S + 0.5,
                  "o programa terminou sem esperar ninguém, código 1, em %.1f s (código %d)" % (tempo, codigo))
        time.sleep(0.3)
        verificar(any("BETO" in e and "não foi gravado" in e for e in p.relatos()),
                  "a falha foi dita na saída de erros: %s" % p.relatos())
        verificar(list(alertas.values()) == ["erro"], "e num alerta de erro na tela (%s)" % alertas)
        with open(p.historico("BETO"), "rb") as f:
            verificar(f.read() == antigo, "o histórico antigo continua intacto depois da saída")
        verificar(not [n for n in os.listdir(pasta) if n.startswith("Conversa-BETO.vlq.")],
                  "nenhum arquivo temporário ficou para trás")

    # -- cadastro

    def cenario_cadastro(self):
        self.comecar("ALFA", "BETO")
        hash_beto = self.banco.usuarios()["BETO"]["senha"]
        t = self.tela()
        p = self.programa(t).iniciar()
        p.conectar("ALFA", SENHA)
        aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "ALFA online")
        # The messaging thread's start notice measures the alert font (its
        # message line, in a monospaced font, tells the number of characters).
        inicio = self.aguardar_alerta(t, (), "aviso", 15, "o aviso de início da sessão")[0]
        p.calibragem = (len('Cliente "Velurin" Inicializado!'), self.larguras[inicio])
        sucesso = len('Usuário "BETO" cadastrado com sucesso!')

        # The registration dialog through its button (the fourth in the tab order).
        def abrir_cadastro():
            p.botao(3)
            return aguardar(lambda: t.procurar("Cadastro"), 10, "diálogo Cadastro")

        def preencher(nome, senha):
            antes = {j.id for j in t.alertas()}
            dlg = abrir_cadastro()
            aguardar(lambda: t.ativa() == dlg.id, 5, "Cadastro com o teclado", 0.05)
            t.tecla("ctrl+a")
            t.digitar(nome)
            t.tecla("Tab")
            t.digitar(senha)
            t.tecla("Tab")
            t.digitar(senha)
            t.tecla("Return")
            aguardar(lambda: not t.procurar("Cadastro"), 15, "Cadastro fechado")
            return antes

        antes = preencher("BETO", "roubada1")
        erro = self.aguardar_alerta(t, antes, "erro", 15, "a recusa do cadastro aparece num alerta de erro")
        novos = self.observar_alertas(t, set(antes) | set(erro), 2.0)
        novos.update({k: "erro" for k in erro})
        # The session starts again after a registration: its start notice
        # may come; a success notice must not.
        avisos = [round(p.caracteres(self.larguras[k]), 1) for k, v in novos.items() if v == "aviso"]
        verificar(list(novos.values()).count("erro") == 1 and not [n for n in avisos if abs(n - sucesso) <= 2],
                  "nenhum aviso de sucesso depois da recusa (avisos de ~%s caracteres)" % avisos)
        verificar(self.banco.entra("BETO", SENHA) if self.banco.privado
                  else self.banco.usuarios()["BETO"]["senha"] == hash_beto, "a senha de BETO não mudou")
        aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "a sessão de ALFA continua")

        # The own name: a new password.
        hash_alfa = self.banco.usuarios()["ALFA"]["senha"]
        time.sleep(4)       # the error alert goes
        antes = preencher("ALFA", "NovaSenha2")
        vistos = {}

        def aviso_de_sucesso():
            vistos.update(self.tipos_de_alerta(t, set(antes) | set(vistos)))
            return [k for k, v in vistos.items() if v == "aviso" and abs(p.caracteres(self.larguras[k]) - sucesso) <= 2]
        aguardar_ok(aviso_de_sucesso, 15, "o aviso de sucesso ao mudar a própria senha (a medida reconhece o texto)")
        verificar(self.banco.entra("ALFA", "NovaSenha2") if self.banco.privado
                  else self.banco.usuarios()["ALFA"]["senha"] != hash_alfa, "ALFA mudou a própria senha")
        p.botao(1)              # "&Desconectar"
        aguardar_ok(lambda: self.presenca("ALFA") == "OFF", 20, "desconectar escreve OFF")
        p.conectar("ALFA", "NovaSenha2")
        aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "ALFA entra com a nova senha")

    # -- acentos

    def cenario_acentos(self):
        self.comecar("BETO")
        # Registered with a lower-case accented letter, as older versions
        # stored names (only a to z in upper case); the server's UPPER
        # matches it with the name typed now.
        self.cadastrar("JOãO")
        t = self.tela()
        beto = self.parceiro("BETO")
        p = self.programa(t).iniciar()
        p.conectar("JOÃO", SENHA)
        aguardar_ok(lambda: self.presenca("JOãO") == "OK", 20, "a sessão pôs online a linha JOãO (o nome gravado)")
        verificar("JOÃO" not in self.banco.usuarios(), "nenhum usuário JOÃO foi criado")
        beto.enviar("MSG JOãO oi João")
        c = aguardar_ok(lambda: p.conversa("BETO"), 20, "a mensagem para JOãO chega à janela")
        t.ativar(c.id)
        t.digitar("oi Beto")
        t.tecla("Return")
        verificar(beto.aguardar("MSG ", 20) == "MSG JOãO oi Beto", "a resposta sai com a origem JOãO")
        p.processo.send_signal(signal.SIGTERM)
        codigo, _ = p.aguardar_fim(LIMITE_SAIDA_S + 4)
        verificar(codigo == 0, "terminou com código 0")
        verificar(self.blocos(p.historico("BETO")) == [("BETO", "oi João"), ("JOãO", "oi Beto")],
                  "o histórico mostra o nome gravado JOãO")
        verificar(self.presenca("JOãO") == "OFF", "a saída escreveu OFF na linha JOãO")

    # -- estacoes

    def cenario_estacoes(self):
        self.comecar("ALFA", "BETO", "CARLA", "DANI")
        t = self.tela()
        beto, carla, dani = (self.parceiro(n) for n in ("BETO", "CARLA", "DANI"))
        p = self.programa(t).iniciar()
        p.conectar("ALFA", SENHA)
        aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "ALFA online")
        time.sleep(3)
        # Three senders' rows, pending together, committed at once: one poll
        # finds all three.
        textos = {n: "pendente de %s para ALFA" % n for n in ("BETO", "CARLA", "DANI")}
        self.banco.sql("".join("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
                               "VALUES ('%s', 'ALFA', 'MSG', '%s', CURRENT_DATE, CURRENT_TIME, 'NO');\n" % (n, x)
                               for n, x in textos.items()) + "COMMIT;\n")
        for n in textos:
            aguardar_ok(lambda: p.conversa(n), 20, "a mensagem de %s abriu a conversa com %s" % (n, n))
        aguardar_ok(lambda: all(m["flag"] == "OK" for m in self.banco.mensagens() if m["destino"] == "ALFA"), 20,
                    "as três linhas foram confirmadas")
        self.captura(t, "estacoes-tres-conversas")

        # A user registered during the session appears in the running list.
        t0 = time.monotonic()
        self.parceiro("EDU", opcoes=("--cadastrar",))

        def edu_na_lista():
            p.abrir_pela_lista("e")
            time.sleep(0.4)
            return p.conversa("EDU")
        aguardar(edu_na_lista, 15, "EDU aparece na lista", 0.5)
        log("ok: EDU apareceu na lista em %.1f s depois de se cadastrar" % (time.monotonic() - t0))
        verificar(time.monotonic() - t0 <= 2 * 2.0 + 6, "dentro de um ou dois ciclos")
        aguardar_ok(lambda: self.presenca("EDU") == "OK", 10, "EDU online")

        # "OFF" with the conversation windows open: the program ends through
        # its exit, within 6 s, with its histories written.
        self.pendente("ADMIN", "ALFA", "", "OFF")
        t0 = time.monotonic()
        codigo, _ = p.aguardar_fim(LIMITE_SAIDA_S + 10)
        tempo = time.monotonic() - t0
        verificar(codigo == 0, "o OFF terminou o programa com código 0")
        log("OFF: fim em %.1f s depois da linha gravada (inclui a espera pela leitura)" % tempo)
        verificar(tempo <= LIMITE_SAIDA_S + 2.5, "o programa terminou %.1f s depois da linha OFF" % tempo)
        for n, x in textos.items():
            verificar(self.blocos(p.historico(n)) == [(n, x)], "histórico de %s gravado" % n)
        verificar(self.presenca("ALFA") == "OFF", "a saída escreveu OFF")
        verificar(any(m["comando"] == "OFF" and m["flag"] == "OK" for m in self.banco.mensagens()),
                  "a linha OFF foi confirmada")

    # -- queda

    def cenario_queda(self):
        self.comecar("ALFA", "BETO")
        proxy = Proxy()
        self.limpezas.append(proxy.fechar)
        t = self.tela()
        beto = self.parceiro("BETO")
        p = self.programa(t, host="127.0.0.1/%d" % proxy.porta).iniciar()
        p.conectar("ALFA", SENHA)
        aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "ALFA online através do proxy")
        inicio = self.aguardar_alerta(t, (), "aviso", 15, "o aviso de início da sessão")[0]
        p.calibragem = (len('Cliente "Velurin" Inicializado!'), self.larguras[inicio])
        de_volta = len("Conexão com o servidor restabelecida.")
        vistos = self.observar_alertas(t, (), 6)    # the first alerts go
        log("cortando a conexão por 20 s")
        proxy.cortar()
        vistos_antes = dict(vistos)
        durante = self.observar_alertas(t, vistos_antes, 20)
        self.captura(t, "queda-durante")
        verificar(p.processo.poll() is None, "o programa continua durante a queda")
        proxy.religar()
        depois = self.observar_alertas(t, set(vistos_antes) | set(durante), 25)
        erros = [k for k, v in {**durante, **depois}.items() if v == "erro"]
        avisos = {k: round(p.caracteres(self.larguras[k]), 1) for k, v in {**durante, **depois}.items() if v == "aviso"}
        log("avisos durante e depois (caracteres estimados): %s" % avisos)
        verificar(len(erros) == 1 and erros[0] in durante,
                  "uma queda de 20 s: um só alerta de erro, quando a conexão caiu (%d)" % len(erros))
        verificar(not [k for k in avisos if k in durante], "nenhum aviso durante a queda")
        verificar(len([n for n in avisos.values() if abs(n - de_volta) <= 2]) == 1,
                  "um aviso de que o servidor voltou")
        verificar(p.processo.poll() is None, "o programa continua")
        beto.enviar("MSG ALFA depois da queda")
        c = aguardar_ok(lambda: p.conversa("BETO"), 30, "as mensagens voltam a chegar")

        # The server stops answering (frozen, not cut): a message typed now
        # cannot go; "Encerrar" (a signal takes the same path) still ends the
        # program within 6 s, says that one message waits, status 1; the
        # next login sends it.
        proxy.congelar()
        time.sleep(1)
        t.ativar(c.id)
        t.digitar("escrita com o servidor parado")
        t.tecla("Return")
        time.sleep(1)
        t0 = time.monotonic()
        p.processo.send_signal(signal.SIGTERM)
        codigo, _ = p.aguardar_fim(LIMITE_SAIDA_S + 6)
        tempo = time.monotonic() - t0
        verificar(codigo == 1 and tempo <= LIMITE_SAIDA_S,
                  "com o servidor parado, o fim veio em %.1f s com código %d" % (tempo, codigo))
        time.sleep(0.3)
        verificar(any("1 mensagem não enviada aguarda" in e for e in p.relatos()),
                  "a saída disse quantas mensagens aguardam: %s" % p.relatos())
        proxy.religar()
        p2 = self.programa(t, "p2", host="127.0.0.1/%d" % proxy.porta)
        shutil.rmtree(p2.casa)
        p2.casa, p2.config, p2.dados = p.casa, p.config, p.dados     # the same user's folders
        p2.iniciar()
        p2.conectar("ALFA", SENHA)
        verificar(beto.aguardar("MSG ALFA ", 30) == "MSG ALFA escrita com o servidor parado",
                  "a mensagem que aguardava saiu no login seguinte")

    # -- morte

    def cenario_morte(self):
        """BETO writes while the program is killed with SIGKILL at random
        instants, round after round. After each kill the history holds every
        message whose row was seen acknowledged, each one whole; a message
        shown but killed before its acknowledgement may come once more after
        the restart (its row is still pending), never a third time.

        Under IceWM: openbox 3.6 itself crashes now and then when the window
        of a killed client goes while it asks for attention (which a killed
        program cannot take back), and the next round then finds no window
        manager to give its window the keyboard."""
        self.comecar("ALFA", "BETO")
        semente = int(os.environ.get("VELURIN_SEMENTE") or time.time_ns() % 1000000)
        sorte = random.Random(semente)
        log("semente dos instantes: %d (VELURIN_SEMENTE repete a sequência)" % semente)
        t = TelaIcewm(self.args.artefatos)
        self.telas.append(t)
        t.iniciar()
        beto = self.parceiro("BETO")
        p = self.programa(t)
        enviadas, confirmadas = [], set()

        def observar():
            """The texts of BETO's rows that are acknowledged now."""
            for l in self.banco.linhas("SELECT FLAG || '|' || COALESCE(MENSAGEM, '') FROM VELURIN_MSG "
                                       "WHERE ORIGEM = 'BETO' AND DESTINO = 'ALFA'"):
                flag, texto = l.split("|", 1)
                if flag.strip() == "OK" and texto in enviadas:
                    confirmadas.add(texto)

        def conferir(rotulo, todas=False):
            """The history holds whole blocks only, each one a text BETO sent,
            none more than twice; every acknowledged one (every one sent, once
            all are delivered) is there."""
            if not os.path.exists(p.historico("BETO")):
                verificar(not confirmadas, "%s: sem histórico, nada foi confirmado" % rotulo)
                return
            blocos = self.blocos(p.historico("BETO"))
            textos = [x for autor, x in blocos]
            verificar(all(a == "BETO" and x in enviadas for a, x in blocos),
                      "%s: cada bloco do histórico é inteiro e é uma mensagem de BETO" % rotulo)
            repetidas = {x: textos.count(x) for x in set(textos) if textos.count(x) > 1}
            verificar(all(n == 2 for n in repetidas.values()),
                      "%s: nenhuma mensagem mais de duas vezes (repetidas: %s)" % (rotulo, sorted(repetidas)))
            faltam = [x for x in (enviadas if todas else confirmadas) if x not in textos]
            verificar(not faltam, "%s: %d blocos; nenhuma mensagem %s falta (faltam %s)"
                      % (rotulo, len(blocos), "enviada" if todas else "confirmada", faltam))

        for rodada in range(1, RODADAS_MORTE + 1):
            p.iniciar()
            p.conectar("ALFA", SENHA)
            aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "rodada %d: ALFA online" % rodada)
            # BETO writes in bursts of one to eight messages while the rows
            # are watched; the program is killed at a random instant, on a
            # clock of its own.
            morto = threading.Event()
            assassino = threading.Timer(sorte.uniform(0.5, 4.0), lambda: (p.processo.kill(), morto.set()))

            def vigiar():
                while not morto.is_set():
                    observar()
            vigia = threading.Thread(target=vigiar)
            assassino.start()
            vigia.start()
            while not morto.is_set():
                for _ in range(sorte.randint(1, 8)):
                    texto = "rodada %d mensagem %d" % (rodada, len(enviadas) + 1)
                    enviadas.append(texto)
                    beto.enviar("MSG ALFA " + texto)
                morto.wait(sorte.uniform(0, 0.1))
            vigia.join()
            p.processo.wait()
            # The X server frees a killed client's windows only once it has
            # seen its connection close: until then the old main window is
            # still listed, and the next start would take it for its own.
            antiga = p.principal
            aguardar(lambda: subprocess.run(["xwininfo", "-id", str(antiga)], env=t.env,
                                            capture_output=True).returncode != 0,
                     10, "rodada %d: a janela do programa morto sumiu" % rodada, 0.05)
            observar()      # nothing is acknowledged after the kill
            log("rodada %d: morto; %d enviadas, %d vistas confirmadas" % (rodada, len(enviadas), len(confirmadas)))
            conferir("rodada %d" % rodada)

        # Once more, to the end: every message is delivered, and each is in
        # the history.
        p.iniciar()
        p.conectar("ALFA", SENHA)
        aguardar_ok(lambda: enviadas[-1] in [l.split("|", 1)[1] for l in self.banco.linhas(
            "SELECT FLAG || '|' || COALESCE(MENSAGEM, '') FROM VELURIN_MSG WHERE ORIGEM = 'BETO'")], 30,
                    "BETO gravou todas as mensagens")
        aguardar_ok(lambda: not self.banco.linhas("SELECT ID FROM VELURIN_MSG WHERE DESTINO = 'ALFA' AND FLAG = 'NO'"),
                    30, "todas as mensagens foram entregues e confirmadas")
        observar()
        conferir("fim", todas=True)
        p.processo.send_signal(signal.SIGTERM)
        codigo, _ = p.aguardar_fim(LIMITE_SAIDA_S + 4)
        verificar(codigo == 0, "o programa terminou com código 0")
        conferir("depois da saída", todas=True)

    # -- lugares

    def cenario_lugares(self):
        self.lugares_e_rascunhos(Tela)

    def cenario_lugares_icewm(self):
        self.lugares_e_rascunhos(TelaIcewm)

    def lugares_e_rascunhos(self, classe):
        """A conversation window comes back where it was, with what was typed
        in it (two lines, Shift+Enter between them), after Esc and after
        Fechar; it carries a position hint for the window manager. The line
        above the typing box says when the partner is offline."""
        self.comecar("ALFA", "BETO", "CARLA")
        t = classe(self.args.artefatos)
        self.telas.append(t)
        t.iniciar()
        gerenciador = getattr(t, "gerenciador", "openbox")
        beto = self.parceiro("BETO")
        p = self.programa(t).iniciar()
        p.conectar("ALFA", SENHA)
        aguardar_ok(lambda: self.presenca("ALFA") == "OK", 20, "ALFA online")

        def lugar(wid):
            """The window's place and size as the X server has it (xwininfo)."""
            saida = subprocess.run(["xwininfo", "-id", str(wid)], env=t.env, capture_output=True, text=True).stdout
            campos = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s*(-?\d+)",
                                     saida, re.M))
            return tuple(int(campos[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

        def abrir():
            p.abrir_pela_lista("b")
            c = aguardar_ok(lambda: p.conversa("BETO"), 10, "a conversa com BETO abre pela lista")
            aguardar(lambda: t.ativa() == c.id, 5, "a conversa com BETO tem o teclado", 0.05)
            dicas = t.propriedade(c.id, "WM_NORMAL_HINTS")
            verificar("user specified location" in dicas or "program specified location" in dicas,
                      "a janela pede ao gerenciador o seu lugar (WM_NORMAL_HINTS: %s)"
                      % " ".join(dicas.split()))
            return c

        c = abrir()
        for rodada, (destino, texto, fechar) in enumerate((((411, 287), ("rascunho 1", "rascunho 2"), "Escape"),
                                                           ((153, 342), ("outro rascunho",), "Fechar"))):
            # (--sync: back once the window manager has moved it, and sent
            # the program the notice that comes before any key typed next.)
            t.xdo("windowmove", "--sync", c.id, *destino)
            antes = lugar(c.id)
            log("%s: conversa em %s" % (gerenciador, antes))
            t.ativar(c.id)
            for i, linha in enumerate(texto):
                if i:
                    t.tecla("shift+Return")
                t.digitar(linha)
            if fechar == "Escape":
                t.tecla("Escape")
            else:
                # "Fechar": the top of the column at the window's right.
                t.clicar(c, (antes[2] - 8 - 133 // 2, 8 + 49 // 2))
            aguardar_ok(lambda: not p.conversa("BETO"), 10, "%s fecha a conversa" % fechar)
            c = abrir()
            depois = lugar(c.id)
            verificar(depois == antes, "%s, %s: a conversa volta onde estava (%s, antes %s)"
                      % (gerenciador, fechar, depois, antes))
            self.captura(t, "lugares-%s-%d" % (gerenciador, rodada + 1))
            t.tecla("Return")
            verificar(beto.aguardar("MSG ALFA ", 20) == "MSG ALFA " + "\\r\\n".join(texto),
                      "o que estava digitado voltou e foi enviado inteiro, com as suas linhas")

        # The line above the typing box: nothing while BETO is online; CARLA
        # has no workstation running, and her window says so (in red).
        def vermelhos(janela):
            caminho = os.path.join(self.args.artefatos, "situacao-%d.png" % janela.id)
            t.capturar(caminho)
            x, y, w, h = lugar(janela.id)
            img = base.Imagem.de_arquivo(caminho, (x, y + 60, w - 150, h - 60))
            return sum(1 for _, _, px in img.pixels() if base.vermelho(px))
        verificar(vermelhos(c) == 0, "a conversa com BETO (online) não tem linha de aviso")
        p.abrir_pela_lista("c")
        carla = aguardar_ok(lambda: p.conversa("CARLA"), 10, "a conversa com CARLA abre")
        aguardar_ok(lambda: vermelhos(carla) > 50, 15, "a conversa com CARLA (offline) diz que ela está offline")
        self.captura(t, "situacao-offline-%s" % gerenciador)


class TelaIcewm(Tela):
    """The same display with IceWM in place of openbox, a second window
    manager whose placement and frames are its own."""

    gerenciador = "icewm"

    def iniciar(self):
        if not shutil.which("icewm"):
            raise Falha("falta icewm (scripts/install-packages.sh --test)")
        super().iniciar()
        saida = open(os.path.join(self.pasta_log, "icewm.log"), "ab")
        icewm = subprocess.Popen(["icewm", "--replace"], env=self.env, stdout=saida, stderr=subprocess.STDOUT,
                                 start_new_session=True, preexec_fn=morrer_com_o_roteiro)
        openbox, self.openbox = self.openbox, icewm       # the window manager the last check looks at
        openbox.wait(10)

        def nome_do_gerenciador():
            r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True,
                               text=True).stdout
            m = re.search(r"window id # (0x[0-9a-f]+)", r)
            if not m:
                return ""
            return subprocess.run(["xprop", "-id", m.group(1), "_NET_WM_NAME"], env=self.env, capture_output=True,
                                  text=True).stdout
        aguardar(lambda: "icewm" in nome_do_gerenciador().lower(), 20, "IceWM em " + self.display, 0.1)
        log("IceWM no lugar do openbox em %s" % self.display)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("cenario", choices=[n[len("cenario_"):] for n in dir(Roteiro) if n.startswith("cenario_")])
    ap.add_argument("--velurin", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--bin", required=True, help="folder with Defaults.ini and the sound cues")
    ap.add_argument("--banco", default=os.environ.get("VELURIN_TEST_DATABASE",
                                                      "/var/lib/firebird/3.0/data/velurin-test.fdb"))
    ap.add_argument("--host", default="localhost")
    ap.add_argument("--artefatos", default=os.path.join(os.getcwd(), "artifacts", "programa"))
    args = ap.parse_args()
    for nome in ("velurin", "peer", "bin"):
        setattr(args, nome, os.path.abspath(getattr(args, nome)))
    args.artefatos = os.path.abspath(os.path.join(args.artefatos, args.cenario))
    shutil.rmtree(args.artefatos, ignore_errors=True)
    os.makedirs(args.artefatos)
    for ferramenta in ("Xvfb", "openbox", "trayer", "xdotool", "xprop", "xwininfo", "xev", "import", "convert",
                       "isql-fb"):
        if not shutil.which(ferramenta):
            print("falta %s (scripts/install-packages.sh --test)" % ferramenta, file=sys.stderr)
            return 1
    r = Roteiro(args)

    def na_falha():
        for t in r.telas:
            r.captura(t, "99-falha")
    def corpo():
        getattr(r, "cenario_" + args.cenario)()
        # What the program did never brought the window manager down.
        for t in r.telas:
            verificar(t.openbox.poll() is None, "o gerenciador de janelas (openbox) seguiu rodando")
    return base.executar(corpo, na_falha, r.finalizar, args.artefatos)


if __name__ == "__main__":
    sys.exit(main())
