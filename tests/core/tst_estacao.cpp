// The workstation without windows, velurin-peer, through its binary: how it
// ends (signals, an "OFF" row), how it logs in (names as the login dialog
// takes them, registration that never takes over an account, the password
// kept out of the process list) and what it prints.
#include "BancoTeste.h"
#include "EstacaoTeste.h"
#include "Senha.h"
#include "UConst.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace velurin;
using namespace velurin::teste;

class TstEstacao : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { usarBancoTeste(); }
    void init() { limparTabelas(); }

    void sinalEncerraComoSair_data()
    {
        QTest::addColumn<int>("sinal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    // The signal ends the program the way SAIR does: the message queued a
    // moment before is written, the presence becomes "OFF", status 0. The
    // client library's own handler (which shuts every connection down and
    // leaves the program running) never gets to run.
    void sinalEncerraComoSair()
    {
        QFETCH(int, sinal);
        EstacaoTeste b, a;
        b.iniciar(QStringLiteral("B"), {QStringLiteral("--cadastrar")});
        QVERIFY(b.aguardar("PRONTO"));
        QVERIFY(b.encerrar());
        a.iniciar(QStringLiteral("A"), {QStringLiteral("--cadastrar"), QStringLiteral("--ciclo"), QStringLiteral("60000")});
        QVERIFY(a.aguardar("CONEXAO OK"));
        QTRY_COMPARE_WITH_TIMEOUT(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'A'")),
                                  QStringLiteral("OK"), 10000);
        a.comando(QStringLiteral("MSG B antes do sinal"));
        QTest::qWait(100);
        QElapsedTimer relogio;
        relogio.start();
        ::kill(pid_t(a.processo().processId()), sinal);
        QVERIFY(a.aguardarFim(6000));
        QVERIFY2(relogio.elapsed() < 6000, qPrintable(QString::number(relogio.elapsed())));
        QCOMPARE(a.processo().exitStatus(), QProcess::NormalExit);
        QCOMPARE(a.processo().exitCode(), 0);
        a.aguardar("FIM", 100);
        QVERIFY2(a.linhas("FIM").value(0) == u"FIM 0", a.saida());
        QVERIFY2(!a.saida().contains("shutdown"), a.saida());
        QCOMPARE(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE MENSAGEM = 'antes do sinal'")), 1);
        QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'A'")), QStringLiteral("OFF"));
    }

    // On an older database whose ONLINE holds two characters the departure
    // is written as "OF", read at once as offline by the others; when the
    // departure cannot be written at all, the program says so and ends with
    // status 1.
    void saidaEmColunaEstreita()
    {
        if (!podeAdministrar())
            QSKIP("the SYSDBA password is not readable here");
        if (bancoPrivado())
            QSKIP("a private database is always made with the wide column (tst_estacao_coluna_estreita: the open one)");
        struct Restaurar
        {
            ~Restaurar()
            {
                executarSqlAdmin(QStringLiteral("DROP TRIGGER VELURIN_TESTE_SAIDA"));
            }
        };
        executarSqlAdmin(QStringLiteral("ALTER TABLE VELURIN_USER DROP ONLINE"));
        executarSqlAdmin(QStringLiteral("ALTER TABLE VELURIN_USER ADD ONLINE CHAR(2)"));
        auto voltar = qScopeGuard([] {
            executarSqlAdmin(QStringLiteral("ALTER TABLE VELURIN_USER DROP ONLINE"));
            executarSqlAdmin(QStringLiteral("ALTER TABLE VELURIN_USER ADD ONLINE VARCHAR(10)"));
        });
        EstacaoTeste b, a;
        b.iniciar(QStringLiteral("B"), {QStringLiteral("--cadastrar"), QStringLiteral("--ciclo"), QStringLiteral("200")});
        QVERIFY(b.aguardar("CONEXAO OK"));
        a.iniciar(QStringLiteral("A"), {QStringLiteral("--cadastrar"), QStringLiteral("--ciclo"), QStringLiteral("200")});
        QVERIFY(a.aguardar("CONEXAO OK"));
        QVERIFY(b.aguardar("STATUS 0 A OK"));
        QVERIFY(a.encerrar());
        QCOMPARE(a.processo().exitCode(), 0);
        QVERIFY2(a.linhas("FIM").value(0) == u"FIM 0", a.saida());
        QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'A'")), QStringLiteral("OF"));
        // Seen offline at the next cycle, not after a sweep's grace period.
        QVERIFY2(b.aguardar("STATUS 0 A OFF", 3000), b.saida());

        // A departure the server refuses.
        executarSqlAdmin(QStringLiteral(
            "CREATE EXCEPTION VELURIN_TESTE_SAIDA 'saida recusada'"));
        auto semExcecao = qScopeGuard([] { executarSqlAdmin(QStringLiteral("DROP EXCEPTION VELURIN_TESTE_SAIDA")); });
        executarSqlAdmin(QStringLiteral(
            "CREATE TRIGGER VELURIN_TESTE_SAIDA FOR VELURIN_USER BEFORE UPDATE AS BEGIN "
            "IF (NEW.ONLINE <> 'OK' AND NEW.ONLINE <> 'NO') THEN EXCEPTION VELURIN_TESTE_SAIDA; END"));
        {
            Restaurar semGatilho;
            EstacaoTeste c;
            c.iniciar(QStringLiteral("A"), {QStringLiteral("--ciclo"), QStringLiteral("200")});
            QVERIFY(c.aguardar("CONEXAO OK"));
            QVERIFY(c.encerrar());
            QCOMPARE(c.processo().exitCode(), 1);
            QVERIFY2(c.saida().contains(QStringLiteral("ERRO A saída de A não pôde ser registrada").toUtf8()), c.saida());
            QVERIFY2(c.linhas("FIM").value(0) == u"FIM 0", c.saida());
        }
        QVERIFY(b.encerrar());
    }

    // An "OFF" row for this user ends the program, through the same path.
    void linhaOffEncerra()
    {
        EstacaoTeste a;
        a.iniciar(QStringLiteral("A"), {QStringLiteral("--cadastrar")});
        QVERIFY(a.aguardar("CONEXAO OK"));
        executarSql(QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, FLAG) "
                                   "VALUES ('ADMIN', 'A', 'OFF', '', 'NO')"));
        QVERIFY(a.aguardar("ENCERRAR", 10000));
        QVERIFY2(a.aguardarFim(6000), a.saida());
        QCOMPARE(a.processo().exitCode(), 0);
        QCOMPARE(valor(QStringLiteral("SELECT FLAG FROM VELURIN_MSG WHERE COMANDO = 'OFF'")), QStringLiteral("OK"));
        QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'A'")), QStringLiteral("OFF"));
    }

    // Registering a taken name never changes its password: with the right
    // one it logs in, with another it is refused.
    void cadastroNaoTomaAConta()
    {
        EstacaoTeste dono;
        dono.iniciar(QStringLiteral("ROBO"), {QStringLiteral("--cadastrar")}, QStringLiteral("certa"));
        QVERIFY(dono.aguardar("PRONTO"));
        QVERIFY(dono.encerrar());
        // (A private database keeps no password column: the login below
        // with the first password shows it unchanged.)
        const QString hash = bancoPrivado() ? QString() : valor(QStringLiteral("SELECT SENHA FROM VELURIN_USER WHERE USUARIO = 'ROBO'"));

        EstacaoTeste intruso;
        intruso.iniciar(QStringLiteral("robo"), {QStringLiteral("--cadastrar")}, QStringLiteral("outra"));
        QVERIFY(intruso.aguardarFim(20000));
        QCOMPARE(intruso.processo().exitCode(), 1);
        intruso.aguardar("ERRO", 100);
        QVERIFY2(intruso.linhas("ERRO").contains(QStringLiteral("ERRO Usuário já cadastrado!")), intruso.saida());
        if (!bancoPrivado())
            QCOMPARE(valor(QStringLiteral("SELECT SENHA FROM VELURIN_USER WHERE USUARIO = 'ROBO'")), hash);

        // The README's demo line can be run again.
        EstacaoTeste denovo;
        denovo.iniciar(QStringLiteral("ROBO"), {QStringLiteral("--cadastrar")}, QStringLiteral("certa"));
        QVERIFY2(denovo.aguardar("PRONTO ROBO"), denovo.saida() + denovo.processo().readAllStandardError());
        QVERIFY(denovo.encerrar());
        QCOMPARE(linhas(QStringLiteral("SELECT USUARIO FROM VELURIN_USER")), 1);
    }

    void nomesComoODialogo_data()
    {
        QTest::addColumn<QString>("cadastrado");
        QTest::addColumn<bool>("antigo");       // stored by an older installation (plain SQL)
        QTest::addColumn<QString>("digitado");
        QTest::addColumn<QString>("guardado");
        QTest::newRow("minusculas") << QStringLiteral("bob") << false << QStringLiteral("bob") << QStringLiteral("BOB");
        QTest::newRow("acentos em maiuscula") << QStringLiteral("joão") << false << QStringLiteral("joão")
                                              << QStringLiteral("JOÃO");
        QTest::newRow("acento noutra caixa") << QStringLiteral("JOãO") << true << QStringLiteral("joão")
                                             << QStringLiteral("JOãO");
    }

    // The session goes on under the name as stored: it goes online under it
    // and receives what is addressed to it.
    void nomesComoODialogo()
    {
        QFETCH(QString, cadastrado);
        QFETCH(bool, antigo);
        QFETCH(QString, digitado);
        QFETCH(QString, guardado);
        if (antigo) {
            cadastrarNoBanco(cadastrado, QStringLiteral("x"));
        } else {
            EstacaoTeste cadastro;
            cadastro.iniciar(cadastrado, {QStringLiteral("--cadastrar")});
            QVERIFY(cadastro.aguardar("PRONTO"));
            QVERIFY(cadastro.encerrar());
        }

        EstacaoTeste sessao, remetente;
        sessao.iniciar(digitado);
        QVERIFY2(sessao.aguardar(("PRONTO " + guardado).toUtf8()), sessao.saida());
        QTRY_COMPARE_WITH_TIMEOUT(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = :U"), {guardado}),
                                  QStringLiteral("OK"), 10000);
        remetente.iniciar(QStringLiteral("ANA"), {QStringLiteral("--cadastrar")});
        QVERIFY(remetente.aguardar("PRONTO"));
        remetente.comando(QStringLiteral("MSG %1 oi").arg(guardado));
        QVERIFY2(sessao.aguardar("MSG ANA oi", 10000), sessao.saida());
        QVERIFY(remetente.encerrar());
        QVERIFY(sessao.encerrar());
        QCOMPARE(linhas(QStringLiteral("SELECT USUARIO FROM VELURIN_USER WHERE USUARIO = :U"), {guardado}), 1);
    }

    // A user table that cannot be read is an error to report, not a crash.
    void tabelaIlegivelNoCadastro()
    {
        if (!podeAdministrar())
            QSKIP("needs the administrator's password to make an account without rights");
        executarSqlAdmin(QStringLiteral("CREATE OR ALTER USER SEMDIREITOS PASSWORD 'semdireitos' USING PLUGIN Srp"));
        QTemporaryDir pasta;
        QVERIFY(QFile::copy(EstacaoTeste::programa(), pasta.filePath(QStringLiteral("velurin-peer"))));
        QVERIFY(QFile::copy(CaminhoExe() + QStringLiteral("Defaults.ini"), pasta.filePath(QStringLiteral("Defaults.ini"))));
        QFile ini(pasta.filePath(QStringLiteral("Global.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Global]\nHostName=localhost\nDatabase=%1\nUsername=SEMDIREITOS\nPassword=semdireitos\n")
                      .arg(bancoTeste()).toUtf8());
        ini.close();
        QProcess p;
        p.setProgram(pasta.filePath(QStringLiteral("velurin-peer")));
        p.setArguments({QStringLiteral("--usuario"), QStringLiteral("X"), QStringLiteral("--senha"), QStringLiteral("x"),
                        QStringLiteral("--cadastrar")});
        p.start();
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        const QByteArray saida = p.readAllStandardOutput();
        QVERIFY2(saida.contains("ERRO Erro ao abrir a consulta") && saida.contains("permission"), saida);
    }

    // Without any Global.ini a login says once, in Portuguese, which files
    // were read and which key is missing; --onde lists them with the server
    // and database in effect and whether they answer.
    void semConfiguracaoDizOndeProcurou_data()
    {
        QTest::addColumn<bool>("comGlobal");
        QTest::newRow("sem Global.ini") << false;
        QTest::newRow("com o banco de teste") << true;
    }
    void semConfiguracaoDizOndeProcurou()
    {
        QFETCH(bool, comGlobal);
        QTemporaryDir pasta;
        QVERIFY(QFile::copy(EstacaoTeste::programa(), pasta.filePath(QStringLiteral("velurin-peer"))));
        QVERIFY(QFile::copy(CaminhoExe() + QStringLiteral("Defaults.ini"), pasta.filePath(QStringLiteral("Defaults.ini"))));
        if (comGlobal)
            QVERIFY(QFile::copy(CaminhoExe() + QStringLiteral("Global.ini"), pasta.filePath(QStringLiteral("Global.ini"))));
        auto executar = [&](const QStringList &argumentos) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Nothing from this machine's /etc or the test's home.
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), pasta.filePath(QStringLiteral("config")));
            env.insert(QStringLiteral("XDG_CONFIG_DIRS"), pasta.filePath(QStringLiteral("etc")));
            p.setProcessEnvironment(env);
            p.start(pasta.filePath(QStringLiteral("velurin-peer")), argumentos);
            p.waitForFinished(20000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        const QString onde = executar({QStringLiteral("--onde")});
        // Beside the program when it is there; else the installed places,
        // the user's own among them.
        const QString lida = comGlobal ? pasta.filePath(QStringLiteral("Global.ini"))
                                       : pasta.filePath(QStringLiteral("config/velurin/Global.ini"));
        QVERIFY2(onde.contains(lida), qPrintable(onde));
        if (comGlobal) {
            QVERIFY2(onde.contains(QStringLiteral("Servidor: localhost (responde)")), qPrintable(onde));
            QVERIFY2(onde.contains(QStringLiteral("(aberta)")), qPrintable(onde));
            return;
        }
        QVERIFY2(onde.contains(QStringLiteral("Base de dados inválida!")), qPrintable(onde));
        const QString login = executar({QStringLiteral("--usuario"), QStringLiteral("X"), QStringLiteral("--senha"),
                                        QStringLiteral("x")});
        QCOMPARE(login.count(QStringLiteral("Base de dados inválida!")), 1);
        QVERIFY2(login.startsWith(QStringLiteral("ERRO Erro ao conectar: Base de dados inválida!")), qPrintable(login));
        QVERIFY2(login.contains(lida), qPrintable(login));
    }

    // The password need not be on the command line.
    void senhaForaDaLinhaDeComando()
    {
        EstacaoTeste cadastro;
        cadastro.iniciar(QStringLiteral("C"), {QStringLiteral("--cadastrar")}, QStringLiteral("segredo"));
        QVERIFY(cadastro.aguardar("PRONTO"));
        QVERIFY(cadastro.encerrar());

        QTemporaryDir pasta;
        QFile arquivo(pasta.filePath(QStringLiteral("senha")));
        QVERIFY(arquivo.open(QIODevice::WriteOnly));
        arquivo.write("segredo\n");
        arquivo.close();
        EstacaoTeste porArquivo;
        porArquivo.iniciar(QStringLiteral("C"), {QStringLiteral("--senha-arquivo"), arquivo.fileName()}, QString());
        QVERIFY2(porArquivo.aguardar("PRONTO"), porArquivo.saida());
        QVERIFY(!porArquivo.processo().arguments().join(u' ').contains(QStringLiteral("segredo")));
        QVERIFY(porArquivo.encerrar());

        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        ambiente.insert(QStringLiteral("VELURIN_SENHA"), QStringLiteral("segredo"));
        EstacaoTeste porAmbiente;
        porAmbiente.iniciar(QStringLiteral("C"), {}, QString(), ambiente);
        QVERIFY2(porAmbiente.aguardar("PRONTO"), porAmbiente.saida());
        QVERIFY(porAmbiente.encerrar());

        ambiente.insert(QStringLiteral("VELURIN_SENHA"), QStringLiteral("errada"));
        EstacaoTeste errada;
        errada.iniciar(QStringLiteral("C"), {}, QString(), ambiente);
        QVERIFY(errada.aguardar("ERRO Senha não confere!"));
    }

    // What others write never reaches the terminal raw.
    void textosEscapados()
    {
        executarSql(QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, FLAG) "
                                   "VALUES (:O, 'D', 'MSG', :M, 'NO')"),
                    {QStringLiteral("X\x1b[2J"), QStringLiteral("linha 1\nlinha 2\x07\\fim")});
        EstacaoTeste d;
        d.iniciar(QStringLiteral("D"), {QStringLiteral("--cadastrar")});
        QVERIFY(d.aguardar("MSG "));
        QVERIFY(d.encerrar());
        QCOMPARE(d.linhas("MSG "), QStringList{QStringLiteral("MSG X\\x1b[2J linha 1\\nlinha 2\\x07\\\\fim")});
        for (const char c : d.saida())
            QVERIFY2(uchar(c) >= 0x20 || c == '\n', d.saida());
    }
};

QTEST_GUILESS_MAIN(TstEstacao)
#include "tst_estacao.moc"
