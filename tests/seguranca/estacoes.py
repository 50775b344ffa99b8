#!/usr/bin/env python3
"""Two real workstations (velurin-peer) on a private Velurin database: each
registers itself through the server (--cadastrar), logs in with its own
account, and they talk both ways, woken by database events; a wrong
password, a taken name and an unknown name are refused with the login
dialog's texts. Each workstation runs from a folder of its own (a portable
copy: the program, Defaults.ini and a Global.ini naming the database) with
its own XDG folders.

    estacoes.py --peer PATH --bin DIR --banco PATH

Exit status: 0 all held, 1 not, 77 skipped (not root).
"""

import argparse
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from privado import limpar, senha_sysdba  # noqa: E402

PULAR = 77


class Falha(Exception):
    pass


class Estacao:
    def __init__(self, raiz, nome, peer, bin_dir, banco):
        self.pasta = os.path.join(raiz, nome)
        os.makedirs(self.pasta)
        for arquivo in os.listdir(bin_dir):
            if arquivo == "Defaults.ini" or arquivo.endswith(".wav"):
                shutil.copy(os.path.join(bin_dir, arquivo), self.pasta)
        shutil.copy(peer, self.pasta)
        with open(os.path.join(self.pasta, "Global.ini"), "w") as f:
            f.write("[Global]\nHostName=localhost\nDatabase=%s\n" % banco)
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.pasta, "dados"),
                        XDG_CONFIG_HOME=os.path.join(self.pasta, "config"), QT_QPA_PLATFORM="offscreen")
        self.programa = os.path.join(self.pasta, os.path.basename(peer))
        self.proc = None
        self.linhas = queue.Queue()
        self.todas = []

    def rodar(self, usuario, senha, *extra, entrada="SAIR\n"):
        """A run that ends by itself: its exit status and output lines."""
        r = subprocess.run([self.programa, "--usuario", usuario, *extra], input=entrada, capture_output=True,
                           text=True, env=dict(self.env, VELURIN_SENHA=senha), timeout=60)
        return r.returncode, r.stdout.splitlines()

    def iniciar(self, usuario, senha, *extra):
        # Polling every 5 s: a message that comes sooner was woken by its
        # event.
        self.proc = subprocess.Popen([self.programa, "--usuario", usuario, "--ciclo", "5000", *extra],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env=dict(self.env, VELURIN_SENHA=senha))
        threading.Thread(target=self._ler, daemon=True).start()

    def _ler(self):
        for linha in self.proc.stdout:
            self.linhas.put((time.monotonic(), linha.rstrip("\n")))

    def esperar(self, prefixo, prazo=20):
        fim = time.monotonic() + prazo
        while time.monotonic() < fim:
            try:
                quando, linha = self.linhas.get(timeout=max(0.01, fim - time.monotonic()))
            except queue.Empty:
                break
            self.todas.append(linha)
            if linha.startswith(prefixo):
                return quando, linha
        raise Falha("%s: no line %r within %ss; got: %s" % (self.pasta, prefixo, prazo, self.todas[-15:]))

    def enviar(self, comando):
        self.proc.stdin.write(comando + "\n")
        self.proc.stdin.flush()

    def encerrar(self):
        self.enviar("SAIR")
        try:
            return self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Falha("%s did not end" % self.pasta)


def principal():
    ap = argparse.ArgumentParser()
    ap.add_argument("--peer", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--banco", required=True)
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("not root: the SYSDBA password is readable by root only; skipped")
        return PULAR
    limpar(args.banco, senha_sysdba())
    raiz = tempfile.mkdtemp(prefix="velurin-privado-")
    estacoes = []
    try:
        a = Estacao(raiz, "a", args.peer, args.bin, args.banco)
        b = Estacao(raiz, "b", args.peer, args.bin, args.banco)
        estacoes = [a, b]
        # Each registers itself through the server and logs in.
        a.iniciar("alfa", "Alfa senha-1", "--cadastrar")
        a.esperar("PRONTO ALFA")
        b.iniciar("joão", "João senha-2", "--cadastrar")
        b.esperar("PRONTO JOÃO")
        for e in estacoes:
            e.esperar("CONEXAO OK EVENTOS")
        a.esperar("STATUS 0 JOÃO OK")

        atrasos = []
        for i in range(5):
            a.enviar("MSG JOÃO olá %d" % i)
            t0 = time.monotonic()
            quando, _ = b.esperar("MSG ALFA olá %d" % i)
            atrasos.append(quando - t0)
        b.enviar("MSG ALFA resposta de João")
        a.esperar("MSG JOÃO resposta de João")
        a.enviar("AVS JOÃO")
        b.esperar("ATENCAO ALFA")
        print("delivery (queue to the addressee's line), ms:", " ".join("%.0f" % (x * 1000) for x in atrasos))
        # JOÃO's event (a name beyond ASCII) wakes it: no message waits for
        # the poll.
        if sorted(atrasos)[len(atrasos) // 2] > 1.0 or max(atrasos) > 4.0:
            raise Falha("messages waited for the poll, not the event: %s" % atrasos)

        # Refusals, with the texts of the login dialog.
        c = Estacao(raiz, "c", args.peer, args.bin, args.banco)
        for rotulo, usuario, senha, extra, esperado in [
                ("senha noutra caixa", "ALFA", "alfa senha-1", (), "ERRO Senha não confere!"),
                ("desconhecido", "NINGUEM", "x", (), "ERRO Usuário não Cadastrado!"),
                ("nome tomado", "JOÃO", "outra", ("--cadastrar",), "ERRO Usuário já cadastrado!")]:
            rc, linhas = c.rodar(usuario, senha, *extra)
            if rc != 1 or esperado not in linhas:
                raise Falha("%s: exit %s, %s" % (rotulo, rc, linhas))
            print("%-20s %s" % (rotulo, esperado))

        for e in estacoes:
            if e.encerrar() != 0:
                raise Falha("%s ended with status %s: %s" % (e.pasta, e.proc.returncode, e.todas[-10:]))
        estacoes = []
        print("two workstations talked on the private database")
        return 0
    finally:
        for e in estacoes:
            if e.proc and e.proc.poll() is None:
                e.proc.kill()
        shutil.rmtree(raiz, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(principal())
    except Falha as e:
        print("FAILED:", e)
        sys.exit(1)
