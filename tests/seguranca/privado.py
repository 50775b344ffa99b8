"""What the tests of a private Velurin database share: the SYSDBA password,
raw statements through isql-fb, and emptying the database of its users."""

import os
import subprocess


def senha_sysdba():
    with open("/etc/firebird/3.0/SYSDBA.password") as f:
        for linha in f:
            if linha.startswith("ISC_PASSWORD="):
                return linha.split("=", 1)[1].strip().strip('"')
    raise RuntimeError("no SYSDBA password")


def isql(banco, usuario, senha, script, papel=None):
    """Runs a script as `usuario` (the password in the environment, not on
    the command line), errors merged into the output in order."""
    args = ["isql-fb", "-q", "-m", "-ch", "UTF8"]
    if papel:
        args += ["-role", papel]
    args.append("localhost:" + banco)
    env = dict(os.environ, ISC_USER=usuario, ISC_PASSWORD=senha)
    r = subprocess.run(args, input=script, capture_output=True, text=True, env=env, timeout=60)
    return r.stdout + r.stderr


def limpar(banco, sysdba):
    """Every Velurin user goes, with its account, its messages and its
    files; the reserved names (SYSDBA, the public account, the registrar)
    stay."""
    saida = isql(banco, "SYSDBA", sysdba,
                 "SET HEADING OFF;\nSELECT '@' || TRIM(SEC$USER_NAME) FROM SEC$USERS "
                 "WHERE SEC$USER_NAME NOT IN ('SYSDBA', 'VELURIN_REGISTRO', 'MALVOK');\n")
    contas = [l.strip()[1:] for l in saida.splitlines() if l.strip().startswith("@")]
    script = "".join('DROP USER "%s";\n' % c for c in contas)
    script += ("DELETE FROM VELURIN_MENSAGENS;\nDELETE FROM VELURIN_ARQUIVOS;\n"
               "DELETE FROM VELURIN_USUARIOS WHERE SITUACAO IN ('ATIVO', 'REMOVIDO');\nCOMMIT;\n")
    saida = isql(banco, "SYSDBA", sysdba, script)
    if "Statement failed" in saida:
        raise RuntimeError("cleaning the private database: " + saida)
