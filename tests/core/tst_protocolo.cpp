// The messaging thread and the message table protocol on the real server.
// The thread under test runs in this process for user A; other workstations
// are played by plain SQL, and in one test by velurin-peer in another process.
#include "BancoTeste.h"
#include "JanelaAplicacao.h"
#include "Mensagens.h"
#include "UConst.h"
#include "VelurinMensagens.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

using namespace velurin;
using namespace velurin::teste;

namespace {

struct Evento
{
    quint32 msg;
    QString usuario;    // 1124: sender; 1126/1127: UserStatus.Usuario
    QString texto;      // 1124: text; 1127: status; 1130: alert or error
    int index = -1;
    bool erro = false;
};

// Records every notification, in order, on the UI thread.
class Observador
{
public:
    Observador()
    {
        JanelaAplicacao::instancia()->HookMainWindow(this, [this](TMessage &m) {
            Evento e{m.Msg, {}, {}};
            switch (m.Msg) {
            case WM_MSG_RECEBIDA:
                e.usuario = MsgRecebida.Origem;
                e.texto = MsgRecebida.Msg;
                break;
            case WM_MSG_PENDENTE:
                e.usuario = UserStatus.Usuario;
                e.index = UserStatus.Index;
                break;
            case WM_USER_STATUS:
                e.usuario = UserStatus.Usuario;
                e.texto = UserStatus.Status;
                e.index = UserStatus.Index;
                break;
            case WM_MSG_THREAD:
                e.erro = !MsgThread.MsgError.isEmpty();
                e.texto = e.erro ? MsgThread.MsgError : MsgThread.MsgAlert;
                break;
            }
            eventos << e;
            if (aoReceber)
                aoReceber(eventos.last());
            return false;
        });
        DefinirObservadorSom([this](const QString &caminho) {
            QMutexLocker lock(&somLock);
            sons << QFileInfo(caminho).fileName();
        });
    }
    ~Observador()
    {
        JanelaAplicacao::instancia()->UnhookMainWindow(this);
        DefinirObservadorSom({});
    }

    QList<Evento> de(quint32 msg) const
    {
        QList<Evento> r;
        for (const Evento &e : eventos)
            if (e.msg == msg)
                r << e;
        return r;
    }
    QStringList textos(quint32 msg, bool erro = false) const
    {
        QStringList r;
        for (const Evento &e : de(msg))
            if (e.erro == erro)
                r << e.texto;
        return r;
    }
    QStringList status(const QString &usuario) const
    {
        QStringList r;
        for (const Evento &e : de(WM_USER_STATUS))
            if (e.usuario == usuario)
                r << e.texto;
        return r;
    }
    QStringList tocados()
    {
        QMutexLocker lock(&somLock);
        return sons;
    }

    QList<Evento> eventos;
    std::function<void(const Evento &)> aoReceber;

private:
    QMutex somLock;
    QStringList sons;
};

void usuario(const QString &nome, const QVariant &online = {})
{
    executarSql(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA, ONLINE) VALUES (:U, 'X', :O)"),
                {nome, online});
}

void pendente(const QString &origem, const QString &destino, const QString &cmd, const QString &texto)
{
    executarSql(QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
                               "VALUES (:O, :D, :C, :M, :DATA, :HORAS, 'NO')"),
                {origem, destino, cmd, texto, QDate(2025, 12, 10), QTime(14, 3, 5)});
}

void enfileirar(const QString &destino, const QString &texto, const QString &cmd = QStringLiteral("MSG"))
{
    EnfileirarMsg(QStringLiteral("A"), destino, cmd, texto);
}

QString valor(const QString &sql, const QVariantList &p = {})
{
    const auto linhas = consultar(sql, p);
    return linhas.isEmpty() ? QStringLiteral("<nenhuma>") : linhas.first().first().toString();
}

int linhas(const QString &sql, const QVariantList &p = {})
{
    return int(consultar(sql, p).size());
}

} // namespace

class TstProtocolo : public QObject
{
    Q_OBJECT

    std::unique_ptr<TVelurinMensagens> worker;
    int ciclos = 0;

    void iniciar(int pausaCiclo = 0)
    {
        ciclos = 0;
        worker = std::make_unique<TVelurinMensagens>(QString());
        connect(worker.get(), &TVelurinMensagens::cicloConcluido, this, [this] { ++ciclos; }, Qt::QueuedConnection);
        worker->SetLocalUser(QStringLiteral("A"));
        worker->SetPausas(pausaCiclo, 0);
        worker->Executar();
    }
    // Waits for `n` more completed cycles.
    bool aguardarCiclos(int n)
    {
        const int alvo = ciclos + n;
        QDeadlineTimer prazo(20000);
        while (ciclos < alvo && !prazo.hasExpired())
            QTest::qWait(10);
        return ciclos >= alvo;
    }

private slots:
    void initTestCase() { usarBancoTeste(); }

    void init()
    {
        limparTabelas();
        LimparDataList();
        usuario(QStringLiteral("A"));
        ContadorCiclos = 0;
    }

    void cleanup()
    {
        worker.reset();     // stops the thread, dispatching while it ends
        LimparDataList();
    }

    void reusaLinhasEntregues()
    {
        usuario(QStringLiteral("B"));
        usuario(QStringLiteral("C"));
        iniciar(50);
        enfileirar(QStringLiteral("B"), QStringLiteral("um"));
        QTRY_COMPARE_WITH_TIMEOUT(TamanhoDataList(), 0, 20000);
        enfileirar(QStringLiteral("B"), QStringLiteral("dois"));
        QTRY_COMPARE_WITH_TIMEOUT(TamanhoDataList(), 0, 20000);
        // While the first is pending the second needs a row of its own.
        QCOMPARE(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE FLAG = 'NO' AND DESTINO = 'B'")), 2);

        // B reads them; A's next messages, to anyone, reuse those rows.
        executarSql(QStringLiteral("UPDATE VELURIN_MSG SET FLAG = 'OK'"));
        enfileirar(QStringLiteral("C"), QStringLiteral("tres"));
        enfileirar(QStringLiteral("C"), QStringLiteral("quatro"));
        QTRY_COMPARE_WITH_TIMEOUT(TamanhoDataList(), 0, 20000);
        const auto todas = consultar(QStringLiteral("SELECT DESTINO, MENSAGEM, FLAG, COMANDO FROM VELURIN_MSG ORDER BY MENSAGEM"));
        QCOMPARE(todas.size(), 2);
        QCOMPARE(todas[0], (QVariantList{"C", "quatro", "NO", "MSG"}));
        QCOMPARE(todas[1], (QVariantList{"C", "tres", "NO", "MSG"}));
    }

    void entregaPendentesDeDoisRemetentes()
    {
        usuario(QStringLiteral("B"));
        usuario(QStringLiteral("C"));
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("m1"));
        pendente(QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("MSG  "), QStringLiteral("m2"));   // padded
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("AVS"), QStringLiteral("Aviso..."));
        pendente(QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("XYZ"), QStringLiteral("ignorado"));
        pendente(QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("MSG"), QStringLiteral("de outro"));
        Observador obs;
        iniciar();
        QTRY_COMPARE_WITH_TIMEOUT(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE DESTINO = 'A' AND FLAG = 'NO'")), 0, 20000);
        worker.reset();

        const QList<Evento> entregas = [&] {
            QList<Evento> r;
            for (const Evento &e : obs.eventos)
                if (e.msg == WM_MSG_PENDENTE || e.msg == WM_MSG_RECEBIDA)
                    r << e;
            return r;
        }();
        QCOMPARE(entregas.size(), 3);
        QCOMPARE(entregas[0].msg, WM_MSG_PENDENTE);
        QVERIFY(entregas[0].usuario == u"B" || entregas[0].usuario == u"C");
        QStringList recebidas{entregas[1].texto, entregas[2].texto};
        recebidas.sort();
        QCOMPARE(recebidas, (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
        QCOMPARE(obs.tocados(), QStringList{QStringLiteral("Aviso.wav")});
        QCOMPARE(valor(QStringLiteral("SELECT FLAG FROM VELURIN_MSG WHERE DESTINO = 'B'")), QStringLiteral("NO"));
        QCOMPARE(MsgRecebida.Data, QDate(2025, 12, 10));
        QCOMPARE(MsgRecebida.Horas, QTime(14, 3, 5));
    }

    void comandoOffEncerraAplicacao()
    {
        usuario(QStringLiteral("B"));
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("OFF"), QString());
        iniciar();
        bool esgotado = false;
        QTimer::singleShot(20000, this, [&] { esgotado = true; QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!esgotado);
        worker.reset();
        QCOMPARE(valor(QStringLiteral("SELECT FLAG FROM VELURIN_MSG")), QStringLiteral("OK"));
    }

    void presencaComEspacosEVarredura()
    {
        usuario(QStringLiteral("B"), QStringLiteral("OK   "));
        usuario(QStringLiteral("C"), QStringLiteral("NO"));
        usuario(QStringLiteral("D"));
        usuario(QStringLiteral("E"), QStringLiteral("ok"));
        Observador obs;
        iniciar();
        QTRY_VERIFY_WITH_TIMEOUT(obs.status(QStringLiteral("B")).size() >= 8, 20000);
        worker.reset();

        // Six counted cycles read B online; the sixth sweeps it to "NO",
        // which the seventh reads.
        const QStringList b = obs.status(QStringLiteral("B")).mid(0, 8);
        QCOMPARE(b, (QStringList{"OK", "OK", "OK", "OK", "OK", "OK", "OFF", "OFF"}));
        for (const char *outro : {"C", "D", "E"})
            QVERIFY(!obs.status(QString::fromLatin1(outro)).contains(QStringLiteral("OK")));
        const auto presencas = consultar(QStringLiteral("SELECT USUARIO, ONLINE FROM VELURIN_USER ORDER BY USUARIO"));
        QCOMPARE(presencas, (QList<QVariantList>{{"A", "OK"}, {"B", "NO"}, {"C", "NO"}, {"D", QVariant()}, {"E", "ok"}}));
    }

    void chegadaAnunciadaDeNovoAposVolta()
    {
        usuario(QStringLiteral("B"), QStringLiteral("OK"));
        Observador obs;
        int ciclosB = 0;
        obs.aoReceber = [&](const Evento &e) {
            // Cycle 13 of B: no sweep runs now, so B's row is free to change.
            if (e.msg == WM_USER_STATUS && e.usuario == u"B" && ++ciclosB == 13)
                executarSql(QStringLiteral("UPDATE VELURIN_USER SET ONLINE = 'OK' WHERE USUARIO = 'B'"));
        };
        iniciar();
        QTRY_VERIFY_WITH_TIMEOUT(ciclosB >= 16, 30000);
        worker.reset();
        const QStringList avisos = obs.textos(WM_MSG_THREAD).filter(QStringLiteral("conectado"));
        QCOMPARE(avisos, (QStringList{QStringLiteral("Usuário B conectado..."), QStringLiteral("Usuário B conectado...")}));
        QCOMPARE(obs.textos(WM_MSG_THREAD).first(), QStringLiteral("Cliente \"Velurin\" Inicializado!"));
    }

    void terminarDuranteUsuarios()
    {
        usuario(QStringLiteral("B"));
        usuario(QStringLiteral("C"));
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("fica"));
        enfileirar(QStringLiteral("B"), QStringLiteral("vai"));
        Observador obs;
        obs.aoReceber = [&](const Evento &e) {
            if (e.msg == WM_USER_STATUS)
                worker->Terminar();
        };
        iniciar();
        QVERIFY(AguardarThread(worker.get(), 20000));
        QCOMPARE(obs.de(WM_USER_STATUS).size(), 1);              // the other user got none
        QCOMPARE(obs.de(WM_MSG_PENDENTE).size(), 1);             // still looked up...
        QCOMPARE(obs.de(WM_MSG_RECEBIDA).size(), 0);             // ...but not handed over
        QCOMPARE(valor(QStringLiteral("SELECT FLAG FROM VELURIN_MSG WHERE MENSAGEM = 'fica'")), QStringLiteral("NO"));
        QCOMPARE(valor(QStringLiteral("SELECT FLAG FROM VELURIN_MSG WHERE MENSAGEM = 'vai'")), QStringLiteral("NO"));
        QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'A'")), QStringLiteral("OK"));
        QCOMPARE(TamanhoDataList(), 0);
    }

    void textoRecusadoNaoTravaAFila_data()
    {
        QTest::addColumn<QString>("recusado");
        QTest::newRow("fora do WIN1252") << QStringLiteral("sorriso \U0001F600");
        QTest::newRow("longo demais") << QString(9000, u'x');
    }

    void textoRecusadoNaoTravaAFila()
    {
        QFETCH(QString, recusado);
        usuario(QStringLiteral("B"));
        enfileirar(QStringLiteral("B"), recusado);
        enfileirar(QStringLiteral("B"), QStringLiteral("depois"));
        Observador obs;
        // Appended while the cycle is writing its copy of the queue: it
        // belongs to the next cycle, exactly once.
        obs.aoReceber = [&](const Evento &e) {
            if (e.erro)
                enfileirar(QStringLiteral("B"), QStringLiteral("durante"));
        };
        iniciar(50);
        QTRY_COMPARE_WITH_TIMEOUT(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG")), 2, 20000);
        QVERIFY(aguardarCiclos(2));
        worker.reset();
        const auto textos = consultar(QStringLiteral("SELECT MENSAGEM FROM VELURIN_MSG ORDER BY MENSAGEM"));
        QCOMPARE(textos, (QList<QVariantList>{{"depois"}, {"durante"}}));
        const QStringList erros = obs.textos(WM_MSG_THREAD, true);
        QCOMPARE(erros.size(), 1);
        QVERIFY2(erros.first().contains(QStringLiteral("para B")), qPrintable(erros.first()));
        QCOMPARE(TamanhoDataList(), 0);
    }

    void falhaNoMeioDesfazOCiclo()
    {
        usuario(QStringLiteral("B"));
        enfileirar(QStringLiteral("B"), QStringLiteral("antes"));
        enfileirar(QStringLiteral("B"), QStringLiteral("#FALHA provocada"));
        Observador obs;
        obs.aoReceber = [&](const Evento &e) {
            if (e.erro)
                worker->Terminar();
        };
        iniciar();
        QVERIFY(AguardarThread(worker.get(), 20000));
        // Nothing of the failed cycle stays: no row, the queue intact, the
        // cycle not counted.
        QCOMPARE(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG")), 0);
        QCOMPARE(TamanhoDataList(), 2);
        QCOMPARE(ContadorCiclos.load(), 0);
        QCOMPARE(valor(QStringLiteral("SELECT COALESCE(ONLINE, '') FROM VELURIN_USER WHERE USUARIO = 'A'")), QString());
        const QStringList erros = obs.textos(WM_MSG_THREAD, true);
        QCOMPARE(erros.size(), 1);
        QVERIFY2(erros.first().contains(QStringLiteral("falha provocada pelo teste")), qPrintable(erros.first()));
    }

    void conflitoDePresencaNaoEhMostrado()
    {
        usuario(QStringLiteral("B"), QStringLiteral("OK"));
        // Another workstation's sweep holds A's row when A publishes "OK".
        db::Database banco;
        db::Transaction transacao;
        transacao.params = {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("wait")};
        banco.params = {QStringLiteral("USER_NAME=malvok"), QStringLiteral("PASSWORD=kepwaz"), QStringLiteral("LC_CTYPE=WIN1252")};
        banco.databaseName = QStringLiteral("localhost:") + bancoTeste();
        banco.setDefaultTransaction(&transacao);
        transacao.setDatabase(&banco);
        db::Query varredura(&banco);
        varredura.setSql({QStringLiteral("UPDATE VELURIN_USER SET ONLINE = 'NO' WHERE USUARIO = 'A'")});
        varredura.execSql();

        Observador obs;
        iniciar();
        // A's first cycle reports B, then waits on A's row; let it wait a
        // moment before the sweep commits under it.
        QTRY_VERIFY_WITH_TIMEOUT(!obs.status(QStringLiteral("B")).isEmpty(), 20000);
        QTest::qWait(300);
        banco.close();
        QVERIFY(aguardarCiclos(2));
        worker.reset();
        QCOMPARE(obs.textos(WM_MSG_THREAD, true), QStringList());
        QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'A'")), QStringLiteral("OK"));
    }

    void conversaComOutroProcesso()
    {
        // B is velurin-peer in another process, answering what it receives.
        const QString peer = CaminhoExe() + QStringLiteral("velurin-peer");
        QFile::remove(peer);
        QVERIFY(QFile::copy(qEnvironmentVariable("VELURIN_BIN_DIR") + QStringLiteral("/velurin-peer"), peer));
        QProcess b;
        b.setProgram(peer);
        b.setArguments({QStringLiteral("--usuario"), QStringLiteral("B"), QStringLiteral("--senha"), QStringLiteral("b"),
                        QStringLiteral("--cadastrar"), QStringLiteral("--eco"), QStringLiteral("--ciclo"), QStringLiteral("200")});
        b.start();
        QVERIFY(b.waitForStarted());
        QByteArray saida;
        QTRY_VERIFY2_WITH_TIMEOUT((saida += b.readAllStandardOutput()).contains("PRONTO"),
                                  saida + b.readAllStandardError(), 20000);

        Observador obs;
        iniciar(200);
        enfileirar(QStringLiteral("B"), QStringLiteral("olá, B — tudo bem?"));
        QTRY_VERIFY_WITH_TIMEOUT(!obs.de(WM_MSG_RECEBIDA).isEmpty(), 20000);
        const Evento eco = obs.de(WM_MSG_RECEBIDA).first();
        QCOMPARE(eco.usuario, QStringLiteral("B"));
        QCOMPARE(eco.texto, QStringLiteral("eco: olá, B — tudo bem?"));
        QCOMPARE(obs.de(WM_MSG_PENDENTE).first().usuario, QStringLiteral("B"));

        b.write("SAIR\n");
        b.closeWriteChannel();
        QVERIFY(b.waitForFinished(20000));
        QCOMPARE(b.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TstProtocolo)
#include "tst_protocolo.moc"
