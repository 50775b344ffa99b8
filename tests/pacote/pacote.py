#!/usr/bin/env python3
"""Velurin's Debian package, checked three ways.

    pacote.py construir --build BUILD --saida DIR [--cpack CPACK]
        Makes the package from this build with CPack, runs lintian on it (no
        error allowed) and checks what it holds, what it depends on, the
        launcher, the AppStream data, the icons and the manual pages.
    pacote.py debian-minimo --saida DIR
        Installs it with apt (no recommended packages) into a fresh minimal
        Debian 12 root made by mmdebstrap, so that a dependency left out
        fails; there runs velurin-peer --help and velurin under Xvfb. The
        Debian packages it downloads are kept in /var/cache/velurin (apt
        checks each against the signed archive index before using it).
    pacote.py instalado --saida DIR --banco PATH --artefatos DIR
        Installs it on this machine (dpkg -i), starts the installed program
        under Xvfb with its Global.ini in a temporary home's
        ~/.config/velurin, logs in through the login dialog, sends a message
        to a velurin-peer that answers it, finds the history in that home's
        ~/.local/share/velurin, then purges the package and checks that
        nothing of it is left in /usr.

Each exits 77 (skipped) where dpkg is absent, 1 when a check fails.
"""

import argparse
import glob
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

AQUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(AQUI, "..", "e2e"))
import e2e_duas_estacoes as e2e    # noqa: E402  the window driver of the end-to-end test

Falha = e2e.Falha
log = e2e.log
verificar = e2e.verificar
aguardar = e2e.aguardar
aguardar_ok = e2e.aguardar_ok

PULAR = 77
SONS = ["Error.wav", "OK.wav", "Aviso.wav", "Type.wav", "Whistle.wav", "ErrorCupom.wav"]
ICONES = [16, 22, 24, 32, 48, 64, 128, 256]
# What Qt loads at run time and no library check can find.
DEPENDENCIAS_A_MAO = ["qt6-translations-l10n", "fonts-dejavu-core"]
# What dpkg-shlibdeps must have found (libqt6gui6 holds the X11 platform
# plugin, libqt6multimedia6 the media backends).
DEPENDENCIAS_DE_BIBLIOTECA = ["libqt6gui6", "libqt6widgets6", "libqt6multimedia6", "libfbclient2", "libsodium23"]


def rodar(cmd, **kw):
    """Runs a command; its output goes to the log. Raises Falha when it fails."""
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.STDOUT)
    r = subprocess.run(cmd, **kw)
    saida = r.stdout.decode("utf-8", "replace") if isinstance(r.stdout, bytes) else (r.stdout or "")
    if r.returncode != 0:
        raise Falha("%s terminou com %d:\n%s" % (" ".join(cmd), r.returncode, saida[-6000:]))
    return saida


def exigir_dpkg():
    if not shutil.which("dpkg") or not shutil.which("dpkg-deb"):
        print("SKIP: dpkg is not available here; the Debian package cannot be built or installed", flush=True)
        sys.exit(PULAR)


def o_pacote(saida):
    debs = glob.glob(os.path.join(saida, "velurin_*.deb"))
    if len(debs) != 1:
        raise Falha("esperado um velurin_*.deb em %s (há %s)" % (saida, debs))
    return debs[0]


def como_root(cmd):
    return cmd if os.geteuid() == 0 else ["sudo", "-n"] + cmd


# ---- construir ----------------------------------------------------------------

def lintian(deb):
    """lintian on a copy that an unprivileged user can read (lintian warns
    against running as root); all tags are printed, errors fail."""
    pasta = tempfile.mkdtemp(prefix="velurin-lintian-")
    try:
        os.chmod(pasta, 0o755)
        copia = os.path.join(pasta, os.path.basename(deb))
        shutil.copy(deb, copia)
        os.chmod(copia, 0o644)
        cmd = ["lintian", "--fail-on", "error", "--display-info", copia]
        if os.geteuid() == 0 and shutil.which("runuser"):
            cmd = ["runuser", "-u", "nobody", "--"] + cmd
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=pasta)
        saida = r.stdout.decode("utf-8", "replace").strip()
        log("lintian:\n%s" % (saida or "(nenhuma observação)"))
        verificar(r.returncode == 0, "lintian sem erros")
        return saida
    finally:
        shutil.rmtree(pasta, ignore_errors=True)


def tamanho_png(dados):
    verificar(dados[:8] == b"\x89PNG\r\n\x1a\n", "arquivo PNG")
    return struct.unpack(">II", dados[16:24])


def construir(args):
    exigir_dpkg()
    t0 = time.monotonic()
    shutil.rmtree(args.saida, ignore_errors=True)
    os.makedirs(args.saida)
    trabalho = os.path.join(args.saida, "cpack")
    rodar([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", trabalho])
    feitos = glob.glob(os.path.join(trabalho, "velurin_*.deb"))
    verificar(len(feitos) == 1, "CPack fez um pacote: %s" % [os.path.basename(f) for f in feitos])
    deb = os.path.join(args.saida, os.path.basename(feitos[0]))
    shutil.move(feitos[0], deb)
    shutil.rmtree(trabalho, ignore_errors=True)
    log("pacote %s (%d bytes) em %.1f s" % (deb, os.path.getsize(deb), time.monotonic() - t0))

    t1 = time.monotonic()
    lintian(deb)
    log("lintian em %.1f s" % (time.monotonic() - t1))

    campo = lambda nome: rodar(["dpkg-deb", "-f", deb, nome]).strip()
    depends = campo("Depends")
    log("Depends: %s" % depends)
    nomes = {alt.strip().split(" ")[0] for rel in depends.split(",") for alt in rel.split("|")}
    for p in DEPENDENCIAS_A_MAO + DEPENDENCIAS_DE_BIBLIOTECA:
        verificar(p in nomes, "depende de %s" % p)
    versao = campo("Version")

    conteudo = rodar(["dpkg-deb", "-c", deb])
    caminhos, pastas_erradas = set(), []
    for linha in conteudo.splitlines():
        partes = linha.split(None, 5)
        caminho = partes[5].split(" -> ")[0]
        caminhos.add(caminho[1:].rstrip("/") if caminho.startswith("./") else caminho)
        if partes[0].startswith("d") and partes[0] != "drwxr-xr-x":
            pastas_erradas.append(linha)
    verificar(not pastas_erradas, "pastas com 0755 (%s)" % pastas_erradas)
    esperados = ["/usr/bin/velurin", "/usr/bin/velurin-peer", "/usr/share/velurin/Defaults.ini",
                 "/usr/share/applications/velurin.desktop", "/usr/share/metainfo/velurin.metainfo.xml",
                 "/usr/share/man/man1/velurin.1.gz", "/usr/share/man/man1/velurin-peer.1.gz",
                 "/usr/share/doc/velurin/copyright", "/usr/share/doc/velurin/changelog.gz"]
    esperados += ["/usr/share/velurin/" + s for s in SONS]
    esperados += ["/usr/share/icons/hicolor/%dx%d/apps/velurin.png" % (n, n) for n in ICONES]
    faltam = [c for c in esperados if c not in caminhos]
    verificar(not faltam, "o pacote tem os programas, os sons, os padrões, o lançador, os ícones, os metadados "
                          "e as páginas de manual (faltam: %s)" % faltam)
    fora = sorted(c for c in caminhos if c and not c.startswith("/usr"))
    verificar(not fora, "nada fora de /usr (há %s)" % fora)

    # The files themselves, unpacked.
    aberto = os.path.join(args.saida, "conteudo")
    rodar(["dpkg-deb", "-x", deb, aberto])
    desktop = os.path.join(aberto, "usr/share/applications/velurin.desktop")
    verificar(rodar(["desktop-file-validate", desktop]).strip() == "", "desktop-file-validate aceita o lançador")
    entrada = dict(l.split("=", 1) for l in open(desktop, encoding="utf-8").read().splitlines() if "=" in l)
    verificar(entrada.get("Name") == "Velurin" and entrada.get("Exec") == "velurin"
              and entrada.get("Icon") == "velurin"
              and entrada.get("Categories") == "Network;InstantMessaging;Chat;",
              "lançador: Name Velurin, Exec velurin, Icon velurin, Categories Network;InstantMessaging;Chat;")
    verificar(entrada.get("Comment") == "Mensageiro instantâneo da rede local", "lançador com comentário em português")

    metainfo = os.path.join(aberto, "usr/share/metainfo/velurin.metainfo.xml")
    r = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    relato = r.stdout.decode("utf-8", "replace")
    log("appstreamcli validate:\n%s" % relato.strip())
    erros = [l for l in relato.splitlines() if l.startswith("E:")]
    verificar(not erros, "AppStream sem erros")
    texto = open(metainfo, encoding="utf-8").read()
    verificar('<release version="%s"' % versao in texto, "AppStream anuncia a versão %s" % versao)
    primeira = rodar(["sh", "-c", 'gzip -dc "$1" | head -1', "sh",
                      os.path.join(aberto, "usr/share/doc/velurin/changelog.gz")])
    verificar(primeira.startswith("velurin (%s) " % versao), "changelog começa pela versão %s" % versao)

    for n in ICONES:
        with open(os.path.join(aberto, "usr/share/icons/hicolor/%dx%d/apps/velurin.png" % (n, n)), "rb") as f:
            verificar(tamanho_png(f.read(32)) == (n, n), "ícone %dx%d" % (n, n))

    for pagina in ("velurin", "velurin-peer"):
        caminho = os.path.join(aberto, "usr/share/man/man1/%s.1.gz" % pagina)
        r = subprocess.run(["sh", "-c", 'gzip -dc "$1" | groff -man -ww -z', "sh", caminho],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        verificar(r.returncode == 0 and not r.stdout.strip(),
                  "página de manual %s sem avisos do groff %s" % (pagina, r.stdout.decode(errors="replace")))
    peer = rodar(["sh", "-c", 'gzip -dc "$1"', "sh", os.path.join(aberto, "usr/share/man/man1/velurin-peer.1.gz")])
    verificar("\\-\\-usuario" in peer and "FILES" in peer, "a página de velurin-peer tem as opções e os arquivos")
    shutil.rmtree(aberto, ignore_errors=True)
    log("construir: %.1f s" % (time.monotonic() - t0))


# ---- debian-minimo --------------------------------------------------------------

VERIFICAR_RAIZ = r"""#!/bin/sh
# Runs inside the fresh root. Phase 1: only the package and what it
# depends on are installed. Phase 2: Xvfb and xdotool added.
set -eu
export HOME=/root LANG=C.UTF-8
case "$1" in
1)
  velurin-peer --help > /tmp/ajuda.txt
  cat /tmp/ajuda.txt
  grep -q -- --usuario /tmp/ajuda.txt
  if velurin-peer --help | grep -q -- --onde; then
    velurin-peer --onde | tee /tmp/onde.txt
    grep -q /usr/share/velurin/Defaults.ini /tmp/onde.txt
    grep -q /etc/velurin/Global.ini /tmp/onde.txt
  fi
  plugin=$(ls /usr/lib/*/qt6/plugins/platforms/libqxcb.so)
  if ldd /usr/bin/velurin /usr/bin/velurin-peer "$plugin" | grep 'not found'; then
    echo "FALHA: biblioteca ausente"; exit 1
  fi
  ls /usr/share/qt6/translations/qtbase_pt_BR.qm
  test -n "$(fc-list)" || { echo "FALHA: nenhuma fonte"; exit 1; }
  echo "fase 1 ok"
  ;;
2)
  xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    velurin > /tmp/velurin.log 2>&1 & p=$!
    i=0
    until xdotool search --onlyvisible --name "^Velurin - " > /tmp/janelas.txt 2>/dev/null; do
      kill -0 $p 2>/dev/null || { echo "FALHA: velurin terminou"; exit 1; }
      i=$((i + 1)); [ $i -lt 150 ] || { echo "FALHA: nenhuma janela em 30 s"; exit 1; }
      sleep 0.2
    done
    for w in $(cat /tmp/janelas.txt); do echo "janela: $(xdotool getwindowname $w)"; done
    sleep 1
    kill -0 $p || { echo "FALHA: velurin terminou"; exit 1; }
    kill $p; wait $p || true' || { cat /tmp/velurin.log; exit 1; }
  echo "--- o que o velurin escreveu:"; cat /tmp/velurin.log
  # Qt says so when a plugin, a library or the fonts are missing.
  if grep -E "qt.qpa.plugin|Could not|Cannot find font|QFontDatabase|cannot open shared" /tmp/velurin.log; then
    echo "FALHA: Qt se queixou"; exit 1
  fi
  echo "fase 2 ok"
  ;;
esac
"""


def fontes_apt():
    for f in ("/etc/apt/sources.list.d/debian.sources", "/etc/apt/sources.list"):
        if os.path.isfile(f) and any(l.strip() and not l.lstrip().startswith("#") for l in open(f)):
            return f
    raise Falha("nenhuma fonte de pacotes Debian em /etc/apt")


def debian_minimo(args):
    exigir_dpkg()
    t0 = time.monotonic()
    deb = o_pacote(args.saida)
    if not shutil.which("mmdebstrap"):
        raise Falha("falta mmdebstrap (scripts/install-packages.sh --test)")
    trabalho = os.path.join(args.saida, "debian-minimo")
    shutil.rmtree(trabalho, ignore_errors=True)
    os.makedirs(trabalho)
    # Downloads kept between runs, one folder a month; older months go.
    mes = time.strftime("%Y-%m")
    os.makedirs(os.path.join(args.cache, "debs-" + mes), exist_ok=True)
    for velho in glob.glob(os.path.join(args.cache, "debs-*")):
        if not velho.endswith(mes):
            shutil.rmtree(velho, ignore_errors=True)
    cache = os.path.join(args.cache, "debs-" + mes)
    # apt's own network settings (proxy, index dates) carry over.
    opcoes = os.path.join(trabalho, "apt.conf")
    with open(opcoes, "w") as f:
        for linha in rodar(["apt-config", "dump"]).splitlines():
            if linha.split(" ")[0] in ("Acquire::http::Proxy", "Acquire::https::Proxy",
                                       "Acquire::Check-Valid-Until", "Acquire::Check-Date"):
                f.write(linha + "\n")
    script = os.path.join(trabalho, "verificar.sh")
    with open(script, "w") as f:
        f.write(VERIFICAR_RAIZ)
    shutil.copy(deb, os.path.join(trabalho, "velurin.deb"))
    apt = 'chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends '
    cmd = ["mmdebstrap", "--mode=unshare", "--variant=apt", "--skip=essential/unlink",
           "--aptopt=" + opcoes,
           '--setup-hook=mkdir -p "$1"/var/cache/apt/archives',
           "--setup-hook=sync-in %s /var/cache/apt/archives/" % cache,
           "--customize-hook=copy-in %s %s /tmp" % (os.path.join(trabalho, "velurin.deb"), script),
           "--customize-hook=" + apt + "/tmp/velurin.deb",
           '--customize-hook=chroot "$1" sh /tmp/verificar.sh 1',
           "--customize-hook=" + apt + "xvfb xauth xdotool",
           '--customize-hook=chroot "$1" sh /tmp/verificar.sh 2',
           "--customize-hook=sync-out /var/cache/apt/archives %s" % cache,
           "bookworm", "/dev/null", fontes_apt()]
    log("mmdebstrap: raiz mínima do Debian 12, com o pacote e só as suas dependências")
    # mmdebstrap's temporary root lands in our own folder; its mounts live in
    # a namespace of their own and end with it.
    env = dict(os.environ, TMPDIR=trabalho)
    r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    saida = r.stdout.decode("utf-8", "replace")
    with open(os.path.join(trabalho, "mmdebstrap.log"), "w") as f:
        f.write(saida)
    ruido = ("Get:", "Selecting ", "Preparing ", "Unpacking ", "Setting up ", "Processing ", "(Reading ")
    print("\n".join(l for l in saida.splitlines() if not l.startswith(ruido)), flush=True)
    verificar(r.returncode == 0, "mmdebstrap: o pacote instala com apt numa raiz mínima e roda lá")
    verificar("fase 1 ok" in saida and "fase 2 ok" in saida,
              "velurin-peer --help e velurin sob Xvfb na raiz mínima")
    shutil.rmtree(trabalho, ignore_errors=True)
    log("debian-minimo: %.1f s" % (time.monotonic() - t0))


# ---- instalado --------------------------------------------------------------------

MARCA = "/var/tmp/velurin-teste-pacote.instalado"
# Caches that other packages' triggers keep in /usr; not ours.
CACHES = ("icon-theme.cache", "mimeinfo.cache", "gschemas.compiled")


def estado_do_pacote():
    r = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", "velurin"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    return r.stdout.decode().strip() if r.returncode == 0 else "not-installed"


def listar_usr():
    r = set()
    for raiz, pastas, arquivos in os.walk("/usr"):
        for n in pastas + arquivos:
            r.add(os.path.join(raiz, n))
    return r


class Peer:
    """velurin-peer as installed, with a home of its own; its lines collected."""

    def __init__(self, usuario, senha, casa, banco, eco=False):
        os.makedirs(os.path.join(casa, ".config", "velurin"), exist_ok=True)
        with open(os.path.join(casa, ".config", "velurin", "Global.ini"), "w") as f:
            f.write("[Global]\nHostName=localhost\nDatabase=%s\n" % banco)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DISPLAY", "QT_"))}
        env.update(HOME=casa, LANG="C.UTF-8", QT_QPA_PLATFORM="offscreen")
        cmd = ["/usr/bin/velurin-peer", "--usuario", usuario, "--senha", senha, "--cadastrar"]
        if eco:
            cmd.append("--eco")
        self.linhas = []
        self.processo = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, start_new_session=True,
                                         preexec_fn=e2e.morrer_com_o_roteiro)
        threading.Thread(target=self._ler, daemon=True).start()

    def _ler(self):
        for linha in self.processo.stdout:
            texto = linha.decode("utf-8", "replace").rstrip("\n")
            self.linhas.append(texto)
            log("peer: %s" % texto)

    def pronto(self, prazo=60):
        pronto = lambda: any(l.startswith("PRONTO") for l in self.linhas)
        aguardar_ok(lambda: pronto() or self.processo.poll() is not None, prazo, "velurin-peer conectado")
        verificar(pronto(), "velurin-peer PRONTO")

    def encerrar(self):
        if self.processo.poll() is None:
            try:
                self.processo.stdin.write(b"SAIR\n")
                self.processo.stdin.flush()
                self.processo.wait(20)
            except (OSError, subprocess.TimeoutExpired):
                self.processo.kill()
                self.processo.wait()


class EstacaoInstalada(e2e.Estacao):
    """The installed program, started from /usr/bin with a home of its own."""

    def __init__(self, tela, raiz, args):
        super().__init__("instalado", tela, raiz, args)
        self.pasta = "/usr/bin"


def instalado(args):
    exigir_dpkg()
    t0 = time.monotonic()
    deb = o_pacote(args.saida)
    for ferramenta in ("Xvfb", "trayer", "xdotool", "xprop", "import", "convert", "isql-fb"):
        if not shutil.which(ferramenta):
            raise Falha("falta %s (scripts/install-packages.sh --test)" % ferramenta)
    estado = estado_do_pacote()
    if estado != "not-installed":
        if not os.path.exists(MARCA):
            raise Falha("o pacote velurin já está instalado nesta máquina (%s); este teste instala e remove "
                        "o seu próprio: remova-o antes (apt purge velurin)" % estado)
        log("um teste anterior interrompido deixou o pacote instalado: removido")
        rodar(como_root(["dpkg", "--purge", "velurin"]))
    shutil.rmtree(args.artefatos, ignore_errors=True)
    os.makedirs(args.artefatos)
    # The user's folders are the defaults under the temporary home.
    for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
        os.environ.pop(k, None)

    antes = listar_usr()
    open(MARCA, "w").close()
    t1 = time.monotonic()
    rodar(como_root(["dpkg", "-i", deb]))
    log("dpkg -i em %.1f s" % (time.monotonic() - t1))
    arquivos_do_pacote = [l for l in rodar(["dpkg", "-L", "velurin"]).splitlines() if l.startswith("/usr/")]

    raiz = tempfile.mkdtemp(prefix="velurin-pacote-")
    tela = estacao = robo = None
    try:
        usuario_bd = e2e.ler_ini("/usr/share/velurin/Defaults.ini", "Global", "Username")
        senha_bd = e2e.ler_ini("/usr/share/velurin/Defaults.ini", "Global", "Password")
        banco = e2e.Banco("localhost", args.banco, usuario_bd, senha_bd)
        banco.esvaziar()
        # ANA is registered by a velurin-peer that ends at once; ROBO stays
        # and answers every message with "eco: " and its text.
        ana = Peer("ANA", "ANA2026", os.path.join(raiz, "peer-ana"), args.banco)
        ana.pronto()
        ana.encerrar()
        robo = Peer("ROBO", "ROBO", os.path.join(raiz, "peer-robo"), args.banco, eco=True)
        robo.pronto()

        for numero in e2e.Tela.livres(10):
            tela = e2e.Tela(numero, args.artefatos)
            try:
                tela.iniciar()
                break
            except Falha as f:
                log("display :%d: %s" % (numero, f))
                tela.encerrar()
                tela = None
        if tela is None:
            raise Falha("nenhum display livre para o Xvfb")

        estacao = EstacaoInstalada(tela, raiz, args)
        config = os.path.join(estacao.casa, ".config", "velurin")
        os.makedirs(config)
        os.makedirs(os.path.join(estacao.casa, "run"), mode=0o700)
        with open(os.path.join(config, "Global.ini"), "w") as f:
            f.write("[Global]\nHostName=localhost\nDatabase=%s\n" % args.banco)
        estacao.iniciar()
        estacao.conectar("ANA", "ANA2026", args.artefatos, 1)
        conversa = estacao.abrir_conversa("ROBO")
        texto = "Olá, ROBO! Instalado pelo pacote às %s." % time.strftime("%H:%M")
        estacao.enviar(conversa, texto)
        aguardar_ok(lambda: "MSG ANA " + texto in robo.linhas, 30, "ROBO recebeu a mensagem de ANA")

        def eco_entregue():
            return [m for m in banco.mensagens()
                    if (m["origem"], m["destino"], m["msg"], m["flag"]) == ("ROBO", "ANA", "eco: " + texto, "OK")]
        aguardar_ok(eco_entregue, 30, "a resposta de ROBO entregue à janela de ANA")
        estacao.tela.capturar(os.path.join(args.artefatos, "03-conversa.png"))
        estacao.fechar_conversa("ROBO")

        dados = os.path.join(estacao.casa, ".local", "share", "velurin")
        historico = os.path.join(dados, "Conversa-ROBO.vlq")
        verificar(os.path.isfile(historico), "histórico em ~/.local/share/velurin/Conversa-ROBO.vlq")
        e2e.conferir_historico(historico, [("ANA", texto), ("ROBO", "eco: " + texto)])
        modo = stat.S_IMODE(os.stat(dados).st_mode)
        verificar(modo == 0o700, "~/.local/share/velurin só do usuário (%o)" % modo)
        shutil.copy(historico, args.artefatos)
        verificar(not glob.glob("/usr/bin/Conversa-*") and not glob.glob("/usr/share/velurin/Conversa-*"),
                  "nenhum histórico na pasta do programa")
        estacao.encerrar_pelo_menu(args.artefatos, os.path.join(args.artefatos, "04-menu-bandeja.png"))
    finally:
        if estacao:
            estacao.encerrar_processo()
        if robo:
            robo.encerrar()
        if tela:
            tela.encerrar()
        shutil.rmtree(raiz, ignore_errors=True)
        t2 = time.monotonic()
        rodar(como_root(["dpkg", "--purge", "velurin"]))
        log("dpkg --purge em %.1f s" % (time.monotonic() - t2))
        os.remove(MARCA)
        depois = listar_usr()
        # Histories the program wrote beside itself are this test's own:
        # they go (and the check below fails).
        for c in depois - antes:
            if os.path.basename(c).startswith("Conversa-") and os.path.isfile(c):
                log("removido: %s" % c)
                os.remove(c)

    verificar(estado_do_pacote() == "not-installed", "pacote removido")
    restos = [c for c in arquivos_do_pacote if os.path.lexists(c) and not os.path.isdir(c)]
    verificar(not restos, "nenhum arquivo do pacote ficou (restam %s)" % restos)
    novos = sorted(c for c in depois - antes if os.path.basename(c) not in CACHES)
    verificar(not novos, "nada novo em /usr depois da remoção (há %s)" % novos[:20])
    log("instalado: %.1f s" % (time.monotonic() - t0))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="acao", required=True)
    c = sub.add_parser("construir")
    c.add_argument("--build", required=True)
    c.add_argument("--saida", required=True)
    c.add_argument("--cpack", default="cpack")
    d = sub.add_parser("debian-minimo")
    d.add_argument("--saida", required=True)
    d.add_argument("--cache", default="/var/cache/velurin")
    i = sub.add_parser("instalado")
    i.add_argument("--saida", required=True)
    i.add_argument("--banco", required=True)
    i.add_argument("--artefatos", required=True)
    i.add_argument("--host", default="localhost")
    i.add_argument("--manter", action="store_true")
    args = ap.parse_args()
    for nome in ("saida", "build", "artefatos"):
        if getattr(args, nome, None):
            setattr(args, nome, os.path.abspath(getattr(args, nome)))
    try:
        {"construir": construir, "debian-minimo": debian_minimo, "instalado": instalado}[args.acao](args)
    except Falha as f:
        log("FALHOU: %s" % f)
        return 1
    except SystemExit:
        raise
    except BaseException:
        traceback.print_exc()
        log("FALHOU (erro do roteiro)")
        return 1
    log("PASSOU")
    return 0


if __name__ == "__main__":
    sys.exit(main())
