#!/usr/bin/env python3
"""scripts/firebird-server.sh stops and kills the Firebird server it manages
and no other process: not another Firebird serving other databases, not a
program that happens to be called firebird.

Every scenario points the script (through FIREBIRD and
VELURIN_FIREBIRD_PIDFILE) at Firebird servers of its own: the installed
/usr/sbin/firebird run from a folder of its own whose firebird.conf listens
on a free port of 127.0.0.1, with a lock folder and a (never created)
security database of its own. Beside them run the bystanders, which must
come through every scenario untouched:
  - two decoys that "pkill -x firebird" would end: a copy of sleep named
    firebird, and a link named firebird to sleep;
  - another real Firebird server, on a port of its own;
  - every process called firebird that ran before the scenario (the
    machine's shared server among them), with the same start time.
A systemctl of the test's own comes first in PATH: it writes down each
call and answers from files, so the machine's real service is never asked.

    servidor_firebird.py CENARIO --script scripts/firebird-server.sh
    servidor_firebird.py --listar

Exit status: 0 passed, 1 failed, 77 skipped (not root: the script runs
itself through sudo, which drops the environment; or no Firebird server
installed).
"""

import argparse
import ctypes
import fcntl
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

PULAR = 77
FIREBIRD = "/usr/sbin/firebird"
GUARDIAO = "/usr/sbin/fbguard"
PREFIXO = "velurin-servidor-firebird-"
INICIO = time.monotonic()


class Falha(Exception):
    pass


class Pular(Exception):
    pass


def log(texto):
    print("[%6.2f] %s" % (time.monotonic() - INICIO, texto), flush=True)


def verificar(condicao, texto):
    if not condicao:
        raise Falha(texto)
    log("ok: " + texto)


def aguardar(condicao, prazo, intervalo=0.05):
    """Polls condicao() until it is true or `prazo` seconds have passed;
    returns its last value."""
    limite = time.monotonic() + prazo
    while True:
        v = condicao()
        if v or time.monotonic() >= limite:
            return v
        time.sleep(intervalo)


def libc():
    return ctypes.CDLL(None, use_errno=True)


def morrer_com_o_teste():
    """For processes started here: SIGKILL when the test ends in any way."""
    libc().prctl(1, signal.SIGKILL)    # PR_SET_PDEATHSIG


# ---- processes, from /proc ------------------------------------------------------

def campos_stat(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def vivo(pid):
    """Running; a process that ended but is not reaped yet is not."""
    c = campos_stat(pid)
    return c is not None and c[0] not in ("Z", "X", "x")


def partida(pid):
    """The start time (clock ticks after boot): tells a process from a
    later one with the same pid."""
    c = campos_stat(pid)
    return c[19] if c else None


def executavel(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid).removesuffix(" (deleted)")
    except OSError:
        return None


def nome(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def matar(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass                              # ended meanwhile


def pids():
    return [int(n) for n in os.listdir("/proc") if n.isdigit()]


def inodes_ouvindo(porta):
    fim = ":%04X" % porta
    inodes = set()
    for tabela in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(tabela) as f:
                next(f)
                for linha in f:
                    c = linha.split()
                    if c[3] == "0A" and c[1].endswith(fim):
                        inodes.add(c[9])
        except OSError:
            pass
    return inodes


def ouvindo(porta):
    return bool(inodes_ouvindo(porta))


def ouvintes(porta):
    """The processes that hold a socket listening on the TCP port."""
    alvos = {"socket:[%s]" % i for i in inodes_ouvindo(porta)}
    achados = set()
    if not alvos:
        return achados
    for pid in pids():
        try:
            for fd in os.listdir("/proc/%d/fd" % pid):
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) in alvos:
                    achados.add(pid)
                    break
        except OSError:
            pass
    return achados


def porta_livre(reservas):
    """A port nobody listens on, below the range the kernel hands out to
    outgoing connections (so it stays free unless somebody binds it), and
    reserved for this run: another run of these tests at the same time (from
    another build folder) takes another one. The reservation is a lock on a
    file, held until this process ends; `reservas` keeps it open."""
    pasta = os.path.join(tempfile.gettempdir(), "velurin-portas-de-teste")
    os.makedirs(pasta, exist_ok=True)
    for porta in range(3150, 3300):
        if ouvindo(porta):
            continue
        trava = open(os.path.join(pasta, "%d.lock" % porta), "w")
        try:
            fcntl.flock(trava, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            trava.close()
            continue
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", porta))
            reservas.append(trava)
            return porta
        except OSError:
            trava.close()
        finally:
            s.close()
    raise Falha("no free port between 3150 and 3299")


def status_final(pid, prazo=5):
    """How a child of this process (started by it, or left to it as the
    subreaper) ended: its exit status, or minus the signal that ended it."""
    limite = time.monotonic() + prazo
    while True:
        try:
            p, status = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            return None
        if p == pid:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() >= limite:
            return None
        time.sleep(0.05)


def verificar_fim(acao, status, erro, duracao, quem):
    """kill: SIGKILL. stop: SIGTERM, and SIGKILL only for a server that
    still runs 10 s later. That happens to real servers: Firebird 3 starts
    the thread that answers SIGTERM before it hands it the semaphore to
    wait on, and when the thread runs first it ends at once; that server
    (about one start in four on a 2-core machine) ignores SIGTERM for
    good. So a stop ends with status 0 or with SIGKILL after the message."""
    if acao == "kill":
        verificar(status == -signal.SIGKILL, "kill ended %s with SIGKILL (status %s)" % (quem, status))
    elif status == -signal.SIGKILL:
        verificar("still runs 10 s after SIGTERM: sending SIGKILL" in erro and duracao >= 10,
                  "stop ended %s with SIGKILL only after it ignored SIGTERM for 10 s, and said so" % quem)
    else:
        verificar(status in (0, -signal.SIGTERM), "stop ended %s on SIGTERM (status %s)" % (quem, status))


def pgrep_x_firebird():
    r = subprocess.run(["pgrep", "-x", "firebird"], capture_output=True, text=True)
    return {int(p) for p in r.stdout.split()}


# ---- what a run leaves behind when it is killed -----------------------------------

def pasta_de_execucao(pid):
    """The folder of the run of this test that started `pid` (a server,
    its guardian or a decoy), or None."""
    raiz = os.path.join(tempfile.gettempdir(), PREFIXO)
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            candidatos = [f.read().split(b"\0")[0]]
        with open("/proc/%d/environ" % pid, "rb") as f:
            candidatos += [v[len(b"FIREBIRD="):] for v in f.read().split(b"\0") if v.startswith(b"FIREBIRD=")]
    except OSError:
        return None
    for c in candidatos:
        c = c.decode(errors="replace")
        if c.startswith(raiz):
            return raiz + c[len(raiz):].split("/")[0]
    return None


def varrer_restos():
    """What an earlier run left running when it was killed (a timeout)
    before it could end it: its folder names the run's process, now gone."""
    for pasta in glob.glob(os.path.join(tempfile.gettempdir(), PREFIXO + "*")):
        try:
            with open(os.path.join(pasta, "dono")) as f:
                pid, inicio = f.read().split()
            if partida(int(pid)) == inicio:
                continue                  # a run still going on
        except (OSError, ValueError):
            pass
        restos = [pid for pid in pids() if vivo(pid) and pasta_de_execucao(pid) == pasta]
        for pid in restos:
            log("ending pid %d (%s), left running by an earlier run in %s" % (pid, nome(pid), pasta))
            matar(pid)
        # Gone before this run looks at what already runs.
        aguardar(lambda: not any(vivo(pid) for pid in restos), 10)
        shutil.rmtree(pasta, ignore_errors=True)


# ---- the scenario's world -----------------------------------------------------------

def raiz_instalada():
    msgs = sorted(glob.glob("/usr/lib/*/firebird/3.0/firebird.msg") + glob.glob("/usr/lib/firebird/3.0/firebird.msg")
                  + glob.glob("/opt/firebird/firebird.msg"))
    if not msgs:
        raise Pular("Firebird's files (firebird.msg) not found")
    return os.path.dirname(msgs[0])


class Instancia:
    """A Firebird folder of its own (for FIREBIRD): the installed files, a
    firebird.conf that listens on `porta` of 127.0.0.1 only, a security
    database and a lock folder (FIREBIRD_LOCK) of its own: it shares
    nothing with the machine's server."""

    def __init__(self, pasta, porta):
        self.porta = porta
        self.raiz = os.path.join(pasta, "raiz")
        self.trava = os.path.join(pasta, "trava")
        os.makedirs(self.raiz)
        os.makedirs(self.trava)
        shutil.chown(self.trava, "firebird", "firebird")
        instalada = raiz_instalada()
        for n in os.listdir(instalada):
            if n not in ("firebird.conf", "databases.conf"):
                os.symlink(os.path.join(instalada, n), os.path.join(self.raiz, n))
        seguranca = os.path.join(pasta, "security3.fdb")
        with open(os.path.join(self.raiz, "firebird.conf"), "w") as f:
            f.write("RemoteServicePort = %d\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = %s\n"
                    % (porta, seguranca))
        with open(os.path.join(self.raiz, "databases.conf"), "w") as f:
            f.write("security.db = %s\n{\n\tRemoteAccess = false\n}\n" % seguranca)
        self.env = {"FIREBIRD": self.raiz, "FIREBIRD_LOCK": self.trava}


class Mundo:
    def __init__(self, script):
        self.script = script
        self.filhos = []
        self.reservas = []
        self.pasta = tempfile.mkdtemp(prefix=PREFIXO)
        os.chmod(self.pasta, 0o755)       # the servers run as user firebird
        with open(os.path.join(self.pasta, "dono"), "w") as f:
            f.write("%d %s\n" % (os.getpid(), partida(os.getpid())))
        # Servers that the script starts (start-stop-daemon leaves them to
        # PID 1) become this process's children: ended and reaped at the end.
        libc().prctl(36, 1)               # PR_SET_CHILD_SUBREAPER

    def preparar(self):
        self.porta = porta_livre(self.reservas)
        self.gerenciada = Instancia(os.path.join(self.pasta, "gerenciada"), self.porta)
        self.pidfile = os.path.join(self.pasta, "run", "firebird.pid")
        self.systemctl_dir = os.path.join(self.pasta, "systemctl")
        self.bin = os.path.join(self.pasta, "bin")
        os.makedirs(self.systemctl_dir)
        os.makedirs(self.bin)
        self.systemctl(estado="inactive", carga="not-found")
        self.escrever_systemctl()
        self.env = dict(os.environ, VELURIN_FIREBIRD_PIDFILE=self.pidfile,
                        PATH=self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), **self.gerenciada.env)
        self.env.pop("VELURIN_FIREBIRD_SERVICE", None)
        self.testemunhas()

    # -- systemctl of the test's own --

    def escrever_systemctl(self):
        d = self.systemctl_dir
        ouvinte = ("import socket, time\n"
                   "s = socket.socket()\n"
                   "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                   "s.bind(('127.0.0.1', %d))\n"
                   "s.listen()\n"
                   "time.sleep(600)\n" % self.porta)
        with open(os.path.join(d, "ouvinte.py"), "w") as f:
            f.write(ouvinte)
        caminho = os.path.join(self.bin, "systemctl")
        with open(caminho, "w") as f:
            f.write("""#!/bin/bash
# systemctl of the test: writes each call down and answers from files.
d=%s
echo "$*" >> "$d/chamadas"
case $1 in
  is-active) [ "$(cat "$d/estado")" = active ] ;;
  show) cat "$d/carga" ;;
  stop|kill) echo inactive > "$d/estado" ;;
  start) echo active > "$d/estado"
         %s "$d/ouvinte.py" </dev/null >/dev/null 2>&1 & ;;
  *) exit 1 ;;
esac
""" % (d, sys.executable))
        os.chmod(caminho, 0o755)

    def systemctl(self, estado=None, carga=None):
        for arquivo, valor in (("estado", estado), ("carga", carga)):
            if valor is not None:
                with open(os.path.join(self.systemctl_dir, arquivo), "w") as f:
                    f.write(valor + "\n")
        with open(os.path.join(self.systemctl_dir, "chamadas"), "w"):
            pass

    def chamadas_systemctl(self):
        with open(os.path.join(self.systemctl_dir, "chamadas")) as f:
            return f.read().splitlines()

    # -- processes of the test's own --

    def iniciar(self, argv, env=None, usuario=None, bloquear_sigterm=False):
        extras = {}
        if usuario:
            extras = dict(user=usuario, group=usuario, extra_groups=[])

        def antes():
            morrer_com_o_teste()
            if bloquear_sigterm:
                signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
        p = subprocess.Popen(argv, env=dict(os.environ, **(env or {})), cwd="/", stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=antes, **extras)
        self.filhos.append(p)
        return p

    def firebird(self, instancia, programa=FIREBIRD, bloquear_sigterm=False):
        """`programa` (the server or its guardian) run by the test, not by
        the script, serving `instancia`; returns it and the server's pid
        once it listens."""
        p = self.iniciar([programa] + (["-forever"] if programa == GUARDIAO else []), instancia.env, "firebird",
                         bloquear_sigterm)
        servidor = aguardar(lambda: ouvintes(instancia.porta), 20)
        if not servidor:
            raise Falha("%s did not listen on port %d" % (programa, instancia.porta))
        return p, servidor.pop()

    def testemunhas(self):
        """The bystanders: what runs under the name firebird now, two decoys
        and another Firebird server."""
        self.anteriores = {pid: partida(pid) for pid in pids()
                           if vivo(pid) and (nome(pid) == "firebird" or
                                             os.path.basename(executavel(pid) or "") in ("firebird", "fbguard"))
                           and not pasta_de_execucao(pid)}     # another run of this test ends its own
        sleep = shutil.which("sleep")
        copia = os.path.join(self.pasta, "isca-copia", "firebird")
        link = os.path.join(self.pasta, "isca-link", "firebird")
        os.makedirs(os.path.dirname(copia))
        os.makedirs(os.path.dirname(link))
        shutil.copy(sleep, copia)
        os.symlink(sleep, link)
        self.iscas = [self.iniciar([copia, "600"]).pid, self.iniciar([link, "600"]).pid]
        self.outra = Instancia(os.path.join(self.pasta, "outra"), porta_livre(self.reservas))
        _, self.outra_pid = self.firebird(self.outra)
        vistos = aguardar(lambda: {*self.iscas, self.outra_pid} <= pgrep_x_firebird(), 5)
        verificar(vistos, "pkill -x firebird would end both decoys (pids %s) and the other server (pid %d, port %d)"
                  % (self.iscas, self.outra_pid, self.outra.porta))
        log("managed server's port %d; ran before: %s" % (self.porta, sorted(self.anteriores)))

    def intactas(self):
        for pid in self.iscas:
            verificar(vivo(pid), "decoy %d still runs" % pid)
        verificar(vivo(self.outra_pid) and self.outra_pid in ouvintes(self.outra.porta),
                  "the other server (pid %d) still listens on port %d" % (self.outra_pid, self.outra.porta))
        for pid, inicio in self.anteriores.items():
            verificar(vivo(pid) and partida(pid) == inicio, "pid %d (%s, ran before) still runs" % (pid, nome(pid)))

    # -- the script --

    def rodar(self, acao, env=None, systemd=False):
        """Runs `firebird-server.sh acao`; with systemd, in a PID namespace
        of its own whose PID 1 is called systemd (a copy of bash), as on a
        machine systemd runs. Returns (exit status, standard error, seconds)."""
        argv = [self.script, acao]
        if systemd:
            argv = ["unshare", "--pid", "--fork", "--mount-proc", self.bash_systemd(), "-c",
                    '"$0" "$1"; s=$?; exit $s'] + argv
        t0 = time.monotonic()
        r = subprocess.run(argv, env=env or self.env, capture_output=True, text=True, timeout=90)
        duracao = time.monotonic() - t0
        log("firebird-server.sh %s%s: status %d in %.1f s%s" % (acao, " (systemd)" if systemd else "", r.returncode,
            duracao, "; stderr: " + r.stderr.strip() if r.stderr.strip() else ""))
        return r.returncode, r.stderr, duracao

    def bash_systemd(self):
        caminho = os.path.join(self.pasta, "init", "systemd")
        if not os.path.exists(caminho):
            os.makedirs(os.path.dirname(caminho))
            shutil.copy(shutil.which("bash"), caminho)
        return caminho

    def pid_gerenciado(self):
        with open(self.pidfile) as f:
            return int(f.read().strip())

    def encerrar(self):
        for p in self.filhos:
            if p.poll() is None:
                p.kill()
            p.wait()
        # What else is left is this process's child too (servers the script
        # started, a server whose guardian ended): ended and reaped.
        limite = time.monotonic() + 20
        while time.monotonic() < limite:
            for pid in pids():
                c = campos_stat(pid)
                if c and c[1] == str(os.getpid()) and vivo(pid):
                    matar(pid)
            try:
                if os.waitpid(-1, os.WNOHANG) == (0, 0):
                    time.sleep(0.05)
            except ChildProcessError:
                break
        shutil.rmtree(self.pasta, ignore_errors=True)
        for trava in self.reservas:
            trava.close()


# ---- the scenarios -------------------------------------------------------------------

CENARIOS = {}


def cenario(nome_, descricao):
    def registrar(f):
        CENARIOS[nome_] = (f, descricao)
        return f
    return registrar


def nada_encontrado(m, rc, erro, acao):
    verificar(rc == 0, "%s with no managed server: status 0" % acao)
    verificar("no Firebird server found to %s" % acao in erro and "port %d" % m.porta in erro,
              "%s says on stderr that it found no server (on port %d)" % (acao, m.porta))


@cenario("nenhum", "no managed server: stop and kill say so and end nothing")
def nenhum(m):
    for acao in ("stop", "kill"):
        rc, erro, _ = m.rodar(acao)
        nada_encontrado(m, rc, erro, acao)
        m.intactas()
    if nome(1) != "systemd":
        verificar(m.chamadas_systemctl() == [], "systemctl not asked: systemd does not run this machine")

    # A pid file that names another process called firebird (left from a
    # server that crashed, its pid taken since): not the server.
    os.makedirs(os.path.dirname(m.pidfile), exist_ok=True)
    with open(m.pidfile, "w") as f:
        f.write("%d\n" % m.iscas[0])
    rc, erro, _ = m.rodar("stop")
    nada_encontrado(m, rc, erro, "stop")
    verificar(not os.path.exists(m.pidfile), "the stale pid file is gone")
    m.intactas()

    # Something else on the server's port: not a Firebird server.
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", m.porta))
    s.listen()
    try:
        for acao in ("stop", "kill"):
            rc, erro, _ = m.rodar(acao)
            nada_encontrado(m, rc, erro, acao)
            verificar("held by %s (pid %d), not by a Firebird server" % (executavel(os.getpid()), os.getpid()) in erro,
                      "%s names the program on the port and leaves it" % acao)
    finally:
        s.close()
    m.intactas()


@cenario("arquivo_pid", "the server start ran (pid file): stop and kill end it and nothing else")
def arquivo_pid(m):
    for acao in ("stop", "kill"):
        rc, _, _ = m.rodar("start")
        verificar(rc == 0 and ouvindo(m.porta), "start: the managed server listens on port %d" % m.porta)
        pid = m.pid_gerenciado()
        verificar(executavel(pid) == FIREBIRD and pid in ouvintes(m.porta),
                  "the pid file names %s (pid %d), which listens on port %d" % (FIREBIRD, pid, m.porta))
        verificar(m.rodar("status")[0] == 0, "status: running")
        verificar(m.rodar("start")[0] == 0 and m.pid_gerenciado() == pid, "start again: the same server")

        rc, erro, duracao = m.rodar(acao)
        verificar(rc == 0 and "found" not in erro, "%s: status 0, the server found" % acao)
        verificar(not vivo(pid), "%s ended the managed server (pid %d)" % (acao, pid))
        verificar_fim(acao, status_final(pid), erro, duracao, "the managed server")
        verificar(not ouvindo(m.porta), "nothing listens on port %d" % m.porta)
        verificar(not os.path.exists(m.pidfile), "the pid file is gone")
        verificar(m.rodar("status")[0] == 3, "status: stopped")
        m.intactas()


@cenario("porta", "a server the script did not start, found by its port: stop and kill end it and nothing else")
def porta(m):
    for acao in ("stop", "kill"):
        for pid_falso in (False, True):
            if pid_falso:
                # The pid file names a decoy: the server is still found,
                # by its port, and the decoy left alone.
                os.makedirs(os.path.dirname(m.pidfile), exist_ok=True)
                with open(m.pidfile, "w") as f:
                    f.write("%d\n" % m.iscas[1])
            p, pid = m.firebird(m.gerenciada)
            verificar(pid == p.pid, "server pid %d listens on port %d%s"
                      % (pid, m.porta, ", the pid file names decoy %d" % m.iscas[1] if pid_falso else ""))
            rc, erro, duracao = m.rodar(acao)
            verificar(rc == 0 and "found" not in erro, "%s: status 0, the server found" % acao)
            verificar_fim(acao, status_final(pid), erro, duracao, "the server")
            verificar(not ouvindo(m.porta), "nothing listens on port %d" % m.porta)
            m.intactas()


@cenario("teimoso", "a server that ignores SIGTERM: stop sends SIGKILL after 10 s and says so")
def teimoso(m):
    # SIGTERM blocked from the start: it stays pending, as a server whose
    # thread for it ended would leave it unanswered.
    p, _ = m.firebird(m.gerenciada, bloquear_sigterm=True)
    rc, erro, duracao = m.rodar("stop")
    verificar(rc == 0, "stop: status 0")
    verificar(p.wait(5) == -signal.SIGKILL and duracao >= 10 and "still runs 10 s after SIGTERM: sending SIGKILL" in erro,
              "stop ended the server with SIGKILL after 10 s and said so")
    verificar(not ouvindo(m.porta), "nothing listens on port %d" % m.porta)
    m.intactas()


@cenario("guardiao", "a server under its guardian (fbguard), found by its port: both end, none starts again")
def guardiao(m):
    if not os.path.exists(GUARDIAO):
        raise Pular("%s not installed" % GUARDIAO)
    for acao in ("stop", "kill"):
        guarda, pid = m.firebird(m.gerenciada, GUARDIAO)
        verificar(campos_stat(pid)[1] == str(guarda.pid),
                  "server pid %d, started by its guardian (pid %d), listens on port %d" % (pid, guarda.pid, m.porta))
        rc, erro, duracao = m.rodar(acao)
        verificar(rc == 0 and "found" not in erro, "%s: status 0, the server found" % acao)
        verificar(not vivo(guarda.pid) and not vivo(pid), "%s ended the guardian and the server" % acao)
        # On SIGTERM the guardian ends its server itself and then itself.
        verificar_fim(acao, status_final(guarda.pid), erro, duracao, "the guardian")
        status = status_final(pid)
        if status is not None:          # else its guardian reaped it
            verificar_fim(acao, status, erro, duracao, "the server")
        verificar(not ouvindo(m.porta), "nothing listens on port %d" % m.porta)
        m.intactas()


@cenario("systemd", "where systemd runs the machine, an active service firebird3.0 is stopped and killed by systemctl")
def systemd(m):
    if subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"], capture_output=True).returncode != 0:
        raise Pular("no PID namespace here (unshare --pid failed)")
    r = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", m.bash_systemd(), "-c", "cat /proc/1/comm; :"],
                       capture_output=True, text=True)
    verificar(r.stdout.strip() == "systemd", "in the namespace, PID 1 is called systemd")

    m.systemctl(estado="active", carga="loaded")
    rc, erro, _ = m.rodar("stop", systemd=True)
    verificar(rc == 0 and m.chamadas_systemctl() == ["is-active --quiet firebird3.0", "stop firebird3.0"],
              "stop: systemctl stop firebird3.0, nothing else (calls: %s)" % m.chamadas_systemctl())

    m.systemctl(estado="active")
    rc, erro, _ = m.rodar("kill", systemd=True)
    chamadas = m.chamadas_systemctl()
    verificar(rc == 0 and chamadas[:2] == ["is-active --quiet firebird3.0", "kill --signal=SIGKILL firebird3.0"]
              and set(chamadas[2:]) == {"is-active --quiet firebird3.0"},
              "kill: systemctl kill --signal=SIGKILL firebird3.0, then waits for the unit (calls: %s)" % chamadas)

    # An inactive unit: not this script's to end; the pid file and the port
    # are asked instead.
    m.systemctl(estado="inactive")
    rc, erro, _ = m.rodar("stop", systemd=True)
    nada_encontrado(m, rc, erro, "stop")
    verificar("service firebird3.0 not active" in erro, "stop says the service is not active")
    verificar(m.chamadas_systemctl() == ["is-active --quiet firebird3.0"], "systemctl only asked whether it is active")

    m.systemctl(estado="inactive", carga="loaded")
    rc, erro, _ = m.rodar("start", systemd=True)
    verificar(rc == 0 and "start firebird3.0" in m.chamadas_systemctl(),
              "start: systemctl start firebird3.0 (calls: %s)" % m.chamadas_systemctl())
    verificar(not os.path.exists(m.pidfile), "start ran no server of its own")

    # No unit named: systemctl is not asked at all.
    m.systemctl(estado="active", carga="loaded")
    rc, erro, _ = m.rodar("stop", env=dict(m.env, VELURIN_FIREBIRD_SERVICE=""), systemd=True)
    nada_encontrado(m, rc, erro, "stop")
    verificar(m.chamadas_systemctl() == [], "VELURIN_FIREBIRD_SERVICE empty: systemctl not asked")
    m.intactas()


# ---- main -----------------------------------------------------------------------------

def principal():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("cenario", nargs="?")
    ap.add_argument("--script", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     "..", "..", "scripts", "firebird-server.sh"))
    ap.add_argument("--listar", action="store_true")
    args = ap.parse_args()
    if args.listar:
        for n, (_, descricao) in CENARIOS.items():
            print("%-12s %s" % (n, descricao))
        return 0
    if args.cenario not in CENARIOS:
        ap.error("CENARIO: one of " + ", ".join(CENARIOS))
    if os.geteuid() != 0:
        print("needs root: the script runs itself through sudo, which drops the variables that point it "
              "at the test's own servers; skipped")
        return PULAR
    if not os.access(FIREBIRD, os.X_OK):
        print("%s not installed; skipped" % FIREBIRD)
        return PULAR

    funcao, descricao = CENARIOS[args.cenario]
    log("%s: %s" % (args.cenario, descricao))
    varrer_restos()
    m = None
    try:
        m = Mundo(os.path.abspath(args.script))
        m.preparar()
        funcao(m)
    except Pular as e:
        print("%s; skipped" % e)
        return PULAR
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        if m:
            m.encerrar()
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(principal())
