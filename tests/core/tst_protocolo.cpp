// The messaging thread and the message table protocol on the real server.
// The thread under test runs in this process for user A; other workstations
// are played by plain SQL, and in one test by velurin-peer in another process.
#include "BancoTeste.h"
#include "EstacaoTeste.h"
#include "FilaSaida.h"
#include "Locais.h"
#include "Mensagens.h"
#include "Sessao.h"
#include "UConst.h"
#include "VelurinMensagens.h"

#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velurin;
using namespace velurin::teste;

namespace {

// What the thread tells.
enum Tipo : quint32 { evRecebida, evAviso, evPendente, evPresenca, evNotificacao, evEstado, evFimPedido };

struct Evento
{
    quint32 msg;
    QString usuario;    // Recebida, AvisoRecebido: sender; Pendente, Presenca: the user
    QString texto;      // Recebida: text; Presenca: status; Notificacao: notice or error
    int index = -1;
    bool erro = false;
    qint64 quandoMs = 0;
    QDate data{};       // Recebida, AvisoRecebido: the row's date and time
    QTime hora{};
};

Evento recebida(quint32 tipo, const TMsgRecebida &m)
{
    Evento e{tipo, m.Origem, m.Msg};
    e.data = m.Data;
    e.hora = m.Horas;
    return e;
}

// The thread's receiver: records everything it is told, in order, on this
// (the test's) thread.
class Observador : public QObject, public TReceptorMensagens
{
public:
    Observador()
    {
        relogio.start();
        DefinirObservadorSom([this](const QString &caminho) {
            QMutexLocker lock(&somLock);
            sons << QFileInfo(caminho).fileName();
        });
    }
    ~Observador() override { DefinirObservadorSom({}); }

    void MensagemRecebida(const TMsgRecebida &m) override { anotar(recebida(evRecebida, m)); }
    void AvisoRecebido(const TMsgRecebida &m) override { anotar(recebida(evAviso, m)); }
    void MensagensPendentes(const QString &origem) override { anotar({evPendente, origem, {}}); }
    void PresencaMudou(const TUserStatus &u) override
    {
        Evento e{evPresenca, u.Usuario, u.Status};
        e.index = u.Index;
        anotar(e);
    }
    void Iniciada() override { Notificacao(TextoInicio(), false); }
    void UsuarioChegou(const QString &usuario) override { Notificacao(TextoChegada(usuario), false); }
    void Notificacao(const QString &texto, bool erro) override
    {
        Evento e{evNotificacao, {}, texto};
        e.erro = erro;
        anotar(e);
    }
    void EstadoConexaoMudou(const TEstadoConexao &c) override
    {
        anotar({evEstado, {}, QStringLiteral("%1 %2").arg(c.Conectado).arg(c.Eventos)});
        estado = c;
    }
    void EncerramentoPedido() override { anotar({evFimPedido, {}, {}}); }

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
        for (const Evento &e : de(evPresenca))
            if (e.usuario == usuario)
                r << e.texto;
        return r;
    }
    QStringList tocados()
    {
        QMutexLocker lock(&somLock);
        return sons;
    }
    // Everything seen, for a failure's message.
    QString resumo() const
    {
        QStringList r;
        for (const Evento &e : eventos)
            r << QStringLiteral("%1@%2ms %3 %4").arg(e.msg).arg(e.quandoMs).arg(e.usuario, e.texto);
        return r.join(u'\n');
    }

    QList<Evento> eventos;
    std::function<void(const Evento &)> aoReceber;
    QElapsedTimer relogio;
    TEstadoConexao estado;

private:
    void anotar(Evento e)
    {
        // Always on the test's thread, while the messaging thread waits.
        QVERIFY(QThread::currentThread() == thread());
        e.quandoMs = relogio.elapsed();
        eventos << e;
        if (aoReceber)
            aoReceber(eventos.last());
    }

    QMutex somLock;
    QStringList sons;
};

void usuario(const QString &nome, const QVariant &online = {})
{
    cadastrarNoBanco(nome, {}, online.toString());
}

void presenca(const QString &nome, const QString &valor)
{
    executarSql(QStringLiteral("UPDATE VELURIN_USER SET ONLINE = :O WHERE USUARIO = :U"), {valor, nome});
}

void pendente(const QString &origem, const QString &destino, const QString &cmd, const QString &texto,
              const QTime &hora = QTime(14, 3, 5))
{
    executarSql(QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
                               "VALUES (:O, :D, :C, :M, :DATA, :HORAS, 'NO')"),
                {origem, destino, cmd, texto, QDate(2025, 12, 10), hora});
}

void enfileirar(const QString &destino, const QString &texto, const QString &cmd = QStringLiteral("MSG"))
{
    QVERIFY(EnfileirarMsg(QStringLiteral("A"), destino, cmd, texto));
}

} // namespace

class TstProtocolo : public QObject
{
    Q_OBJECT

    std::unique_ptr<Observador> FObs;
    std::unique_ptr<TVelurinMensagens> worker;
    std::atomic<int> ciclos{0};

    // Presence at a tenth of the real rhythm: a polling workstation's
    // interval is 200 ms + 10 ms per user, the grace 300 ms more.
    void iniciar(int pausaCiclo = 0, bool eventos = true)
    {
        ciclos = 0;
        worker = std::make_unique<TVelurinMensagens>(QStringLiteral("A"), FObs.get(), FObs.get());
        connect(worker.get(), &TVelurinMensagens::cicloConcluido, this, [this] { ++ciclos; }, Qt::QueuedConnection);
        worker->SetPausaCiclo(pausaCiclo);
        worker->SetRitmoPresenca(200, 10, 300);
        worker->SetEventos(eventos);
        worker->Executar();
    }
    // Ends the thread as a session does: it writes the queue and the
    // departure while this thread goes on dispatching what it tells. True
    // when it ended within the time.
    bool parar(int limiteMs = 4000)
    {
        if (!worker)
            return true;
        worker->PedirFim(limiteMs);
        const bool terminou = QTest::qWaitFor([this] { return worker->isFinished(); }, limiteMs + 2000);
        worker.reset();
        return terminou;
    }
    // Waits for `n` more completed full cycles.
    bool aguardarCiclos(int n, int limiteMs = 20000)
    {
        const int alvo = ciclos + n;
        QDeadlineTimer prazo(limiteMs);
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
        FObs = std::make_unique<Observador>();
    }

    void cleanup()
    {
        parar();
        FObs.reset();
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

    // Oldest first whatever the rows' order in the table; a pending notice
    // for the oldest row's sender first; attention calls reach the windows
    // too; other commands are only acknowledged; other addressees' rows
    // are left alone.
    void entregaPendentesEmOrdem()
    {
        usuario(QStringLiteral("B"));
        usuario(QStringLiteral("C"));
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("m2"), QTime(10, 0, 2));
        pendente(QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("MSG  "), QStringLiteral("m3"), QTime(10, 0, 3));
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("AVS"), QStringLiteral("Aviso..."), QTime(10, 0, 4));
        pendente(QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("XYZ"), QStringLiteral("ignorado"), QTime(10, 0, 5));
        pendente(QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("MSG"), QStringLiteral("de outro"));
        pendente(QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("m1"), QTime(10, 0, 1));
        Observador &obs = *FObs;
        iniciar();
        QTRY_COMPARE_WITH_TIMEOUT(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE DESTINO = 'A' AND FLAG = 'NO'")), 0, 20000);
        QVERIFY(parar());

        QStringList entregas;
        const char *const nomes[] = {"MSG", "AVS", "PENDENTE"};
        for (const Evento &e : obs.eventos)
            if (e.msg == evPendente || e.msg == evRecebida || e.msg == evAviso)
                entregas << QStringLiteral("%1 %2 %3").arg(QLatin1String(nomes[e.msg])).arg(e.usuario, e.texto);
        QCOMPARE(entregas, (QStringList{QStringLiteral("PENDENTE C "), QStringLiteral("MSG C m1"), QStringLiteral("MSG B m2"),
                                        QStringLiteral("MSG C m3"), QStringLiteral("AVS B Aviso...")}));
        // The thread plays no sound: the cue is the receiver's.
        QCOMPARE(obs.tocados(), QStringList());
        QCOMPARE(valor(QStringLiteral("SELECT FLAG FROM VELURIN_MSG WHERE DESTINO = 'B'")), QStringLiteral("NO"));
        QCOMPARE(obs.de(evRecebida).last().data, QDate(2025, 12, 10));
        QCOMPARE(obs.de(evRecebida).last().hora, QTime(10, 0, 3));
    }

    // "OFF" asks the program to end (the windows decide how) and is
    // acknowledged like any row; the thread goes on until it is stopped.
    void comandoOffPedeOFim()
    {
        usuario(QStringLiteral("B"));
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("OFF"), QString());
        Observador &obs = *FObs;
        iniciar(50);
        QTRY_COMPARE_WITH_TIMEOUT(obs.de(evFimPedido).size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(valor(QStringLiteral("SELECT FLAG FROM VELURIN_MSG")), QStringLiteral("OK"), 20000);
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("depois"));
        QTRY_COMPARE_WITH_TIMEOUT(obs.textos(evRecebida), QStringList{QStringLiteral("depois")}, 20000);
        QCOMPARE(obs.de(evFimPedido).size(), 1);
    }

    void presencaLida_data()
    {
        QTest::addColumn<QVariant>("online");
        QTest::addColumn<QString>("mostrado");
        QTest::newRow("OK com espacos") << QVariant(QStringLiteral("OK   ")) << QStringLiteral("OK");
        QTest::newRow("ok minusculo") << QVariant(QStringLiteral("ok")) << QStringLiteral("OFF");
        QTest::newRow("nunca entrou") << QVariant() << QStringLiteral("OFF");
        QTest::newRow("saiu") << QVariant(QStringLiteral("OFF")) << QStringLiteral("OFF");
    }

    // Anything but "OK" is offline at once; only "NO" waits (next test).
    void presencaLida()
    {
        QFETCH(QVariant, online);
        QFETCH(QString, mostrado);
        usuario(QStringLiteral("B"), online);
        Observador &obs = *FObs;
        iniciar(20);
        QVERIFY(aguardarCiclos(2));
        QCOMPARE(obs.status(QStringLiteral("B")).first(), mostrado);
        const QStringList todos = obs.status(QStringLiteral("B"));
        QCOMPARE(QSet<QString>(todos.begin(), todos.end()).size(), 1);
    }

    // B keeps writing "OK" while others sweep it to "NO" more often than it
    // writes: it is never shown offline. C stopped writing: it is shown
    // offline once it has been "NO", unwritten, for longer than the grace.
    // D never wrote and reads "NO": not shown until that is known.
    void varreduraNaoDerrubaQuemContinuaOnline()
    {
        usuario(QStringLiteral("B"), QStringLiteral("OK"));
        usuario(QStringLiteral("C"), QStringLiteral("OK"));
        usuario(QStringLiteral("D"), QStringLiteral("NO"));
        Observador &obs = *FObs;
        iniciar(100);
        QTRY_VERIFY_WITH_TIMEOUT(!obs.status(QStringLiteral("C")).isEmpty(), 10000);
        const qint64 inicio = obs.de(evPresenca).first().quandoMs;
        std::atomic<bool> fim{false};
        // B's workstation writes "OK" every 220 ms; others sweep B and C
        // every 75 ms (NO only over OK, as sweeps do). Each on a connection
        // of its own kept open, as workstations do; a write of B that meets
        // a sweep is written once the sweep has committed (B keeps writing),
        // a sweep that meets B's write is skipped (as sweeps do).
        std::thread b([&] {
            EstacaoSql estacao;
            while (!fim) {
                while (!fim && !estacao.tentar(QStringLiteral("UPDATE VELURIN_USER SET ONLINE = 'OK' WHERE USUARIO = 'B'")))
                    std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(220));
            }
        });
        std::thread varredores([&] {
            EstacaoSql estacao;
            while (!fim) {
                estacao.tentar(QStringLiteral("UPDATE VELURIN_USER SET ONLINE = 'NO' WHERE USUARIO IN ('B', 'C') AND ONLINE = 'OK'"));
                std::this_thread::sleep_for(std::chrono::milliseconds(75));
            }
        });
        QTest::qWait(4000);
        fim = true;
        b.join();
        varredores.join();
        QVERIFY(parar());
        const QStringList sb = obs.status(QStringLiteral("B"));
        QVERIFY2(sb.size() >= 10 && !sb.contains(QStringLiteral("OFF")), qPrintable(sb.join(u' ')));
        const QStringList sc = obs.status(QStringLiteral("C"));
        QVERIFY2(sc.startsWith(QStringLiteral("OK")) && sc.endsWith(QStringLiteral("OFF")), qPrintable(sc.join(u' ')));
        const QStringList sd = obs.status(QStringLiteral("D"));
        QVERIFY2(!sd.isEmpty() && !sd.contains(QStringLiteral("OK")), qPrintable(sd.join(u' ')));
        // D was shown only once the grace was over: 200 + 10 x 4 + 300 ms.
        qint64 primeiroD = -1;
        for (const Evento &e : obs.de(evPresenca))
            if (e.usuario == u"D" && primeiroD < 0)
                primeiroD = e.quandoMs;
        QVERIFY2(primeiroD - inicio >= 400, qPrintable(QString::number(primeiroD - inicio)));
    }

    // A program that ends writes "OFF": the others show it at their next
    // read, and announce its return again.
    void saidaEVoltaAnunciadas()
    {
        usuario(QStringLiteral("B"), QStringLiteral("OK"));
        Observador &obs = *FObs;
        iniciar(50);
        QTRY_COMPARE_WITH_TIMEOUT(obs.status(QStringLiteral("B")).value(0), QStringLiteral("OK"), 20000);
        presenca(QStringLiteral("B"), QStringLiteral("OFF"));
        QVERIFY(aguardarCiclos(1));
        QTRY_COMPARE_WITH_TIMEOUT(obs.status(QStringLiteral("B")).last(), QStringLiteral("OFF"), 1000);
        presenca(QStringLiteral("B"), QStringLiteral("OK"));
        QTRY_COMPARE_WITH_TIMEOUT(obs.status(QStringLiteral("B")).last(), QStringLiteral("OK"), 20000);
        QVERIFY(parar());
        const QStringList avisos = obs.textos(evNotificacao).filter(QStringLiteral("conectado"));
        QCOMPARE(avisos, (QStringList{QStringLiteral("Usuário B conectado..."), QStringLiteral("Usuário B conectado...")}));
        QCOMPARE(obs.textos(evNotificacao).first(), QStringLiteral("Cliente \"Velurin\" Inicializado!"));
    }

    // Someone registered after the session began shows up and is announced.
    void novoUsuarioAparece()
    {
        Observador &obs = *FObs;
        iniciar(50);
        QVERIFY(aguardarCiclos(1));
        usuario(QStringLiteral("NOVO"), QStringLiteral("OK"));
        QTRY_COMPARE_WITH_TIMEOUT(obs.status(QStringLiteral("NOVO")).value(0), QStringLiteral("OK"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(obs.textos(evNotificacao).contains(QStringLiteral("Usuário NOVO conectado...")), 1000);
    }

    // The session hands a message over before its row is acknowledged: the
    // row still reads "NO" while the receiver handles it, on this thread.
    // Its end never blocks this thread: Encerrar returns at once, a timer
    // keeps firing meanwhile, and the outcome comes as a signal.
    void sessaoEntregaAntesDeConfirmar()
    {
        usuario(QStringLiteral("B"));
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("primeira"));
        const QString flag = QStringLiteral("SELECT FLAG FROM VELURIN_MSG WHERE MENSAGEM = 'primeira'");
        TSessao sessao;
        sessao.DefinirPausaCiclo(100);
        QStringList durante;
        connect(&sessao, &TSessao::mensagemRecebida, this, [&](const TMsgRecebida &m) {
            QVERIFY(QThread::currentThread() == thread());
            durante << m.Msg + u' ' + valor(flag);
        });
        QStringList outros;
        QString erro;
        QVERIFY2(sessao.Iniciar(QStringLiteral("A"), &outros, &erro), qPrintable(erro));
        QCOMPARE(outros, QStringList{QStringLiteral("B")});
        QTRY_COMPARE_WITH_TIMEOUT(durante, QStringList{QStringLiteral("primeira NO")}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(valor(flag), QStringLiteral("OK"), 5000);

        int batidas = 0;
        QTimer relogio;
        connect(&relogio, &QTimer::timeout, this, [&] { ++batidas; });
        relogio.start(5);
        std::optional<TFimSessao> fim;
        connect(&sessao, &TSessao::encerrada, this, [&](const TFimSessao &f) { fim = f; });
        QElapsedTimer tempo;
        tempo.start();
        sessao.Encerrar(3000);
        QVERIFY2(tempo.elapsed() < 100, qPrintable(QString::number(tempo.elapsed())));
        QVERIFY(!fim);
        QVERIFY(sessao.Encerrando());
        QTRY_VERIFY_WITH_TIMEOUT(fim.has_value(), 5000);
        QVERIFY(batidas > 0);
        QVERIFY(fim->completo());
        QVERIFY(!sessao.Ativa());
        QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'A'")), QStringLiteral("OFF"));
    }

    // A session that goes while it hands a message over (its owner
    // destroys it without ending it): the message was not taken, so its row
    // stays pending (the thread still writes the departure), and the next
    // login shows it.
    void entregaNaoTomadaFicaPendente()
    {
        usuario(QStringLiteral("B"));
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("fica"));
        const QString flag = QStringLiteral("SELECT FLAG FROM VELURIN_MSG WHERE MENSAGEM = 'fica'");
        QStringList recebidas;
        auto *sessao = new TSessao;
        connect(sessao, &TSessao::mensagemRecebida, this, [&](const TMsgRecebida &m) { recebidas << m.Msg; });
        // The owner goes right after the notice of unread messages, while
        // the message itself is being handed over: this thread does not
        // dispatch for a moment, so the thread's hand-over waits in the
        // queue when the session goes.
        QPointer<TSessao> viva(sessao);
        connect(sessao, &TSessao::mensagensPendentes, this, [&] {
            QTimer::singleShot(0, this, [&] {
                QThread::msleep(300);
                delete viva;
            });
        });
        QString erro;
        QVERIFY2(sessao->Iniciar(QStringLiteral("A"), nullptr, &erro), qPrintable(erro));
        QTRY_VERIFY_WITH_TIMEOUT(!viva, 20000);
        QCOMPARE(recebidas, QStringList());
        QCOMPARE(valor(flag), QStringLiteral("NO"));
        QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'A'")), QStringLiteral("OFF"));

        TSessao outra;
        connect(&outra, &TSessao::mensagemRecebida, this, [&](const TMsgRecebida &m) { recebidas << m.Msg; });
        QVERIFY2(outra.Iniciar(QStringLiteral("A"), nullptr, &erro), qPrintable(erro));
        QTRY_COMPARE_WITH_TIMEOUT(recebidas, QStringList{QStringLiteral("fica")}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(valor(flag), QStringLiteral("OK"), 5000);
    }

    // The end writes what is queued and then "OFF", within its time.
    void encerrarGravaFilaEAusencia()
    {
        usuario(QStringLiteral("B"));
        iniciar(60000);
        QVERIFY(aguardarCiclos(1));
        QTRY_COMPARE_WITH_TIMEOUT(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'A'")), QStringLiteral("OK"), 5000);
        // Queued behind the thread's back (no wake-up): the end sends them.
        DefinirAvisoFila({});
        enfileirar(QStringLiteral("B"), QStringLiteral("um"));
        enfileirar(QStringLiteral("B"), QStringLiteral("dois"));
        QElapsedTimer relogio;
        relogio.start();
        QVERIFY(parar(4000));
        QVERIFY2(relogio.elapsed() < 2000, qPrintable(QString::number(relogio.elapsed())));
        QCOMPARE(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE DESTINO = 'B' AND FLAG = 'NO'")), 2);
        QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'A'")), QStringLiteral("OFF"));
        QCOMPARE(TamanhoDataList(), 0);
    }

    // The end is waited for on the UI thread while the thread still sends
    // notifications (here the refusal of a text it writes at the end): they
    // are dispatched during the wait, so neither thread waits for the other.
    void encerrarDespachaAsNotificacoes()
    {
        usuario(QStringLiteral("B"));
        Observador &obs = *FObs;
        iniciar(60000);
        QVERIFY(aguardarCiclos(1));
        DefinirAvisoFila({});
        enfileirar(QStringLiteral("B"), QStringLiteral("sorriso \U0001F600"));
        QElapsedTimer relogio;
        relogio.start();
        QVERIFY(parar(4000));
        QVERIFY2(relogio.elapsed() < 3000, qPrintable(QString::number(relogio.elapsed())));
        QCOMPARE(obs.textos(evNotificacao, true).size(), 1);
        QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'A'")), QStringLiteral("OFF"));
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
        Observador &obs = *FObs;
        // Appended while the thread is writing: written once, later.
        obs.aoReceber = [&](const Evento &e) {
            if (e.erro)
                enfileirar(QStringLiteral("B"), QStringLiteral("durante"));
        };
        iniciar(50);
        QTRY_COMPARE_WITH_TIMEOUT(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG")), 2, 20000);
        QVERIFY(aguardarCiclos(2));
        QVERIFY(parar());
        const auto textos = consultar(QStringLiteral("SELECT MENSAGEM FROM VELURIN_MSG ORDER BY MENSAGEM"));
        QCOMPARE(textos, (QList<QVariantList>{{"depois"}, {"durante"}}));
        const QStringList erros = obs.textos(evNotificacao, true);
        QCOMPARE(erros.size(), 1);
        QVERIFY2(erros.first().contains(QStringLiteral("para B")), qPrintable(erros.first()));
        QCOMPARE(TamanhoDataList(), 0);
    }

    // A statement that fails undoes the whole pass: no row, the queue
    // intact; the same failure, cycle after cycle, is reported once.
    void falhaNoMeioDesfazAPassagem()
    {
        usuario(QStringLiteral("B"));
        enfileirar(QStringLiteral("B"), QStringLiteral("antes"));
        enfileirar(QStringLiteral("B"), QStringLiteral("#FALHA provocada"));
        Observador &obs = *FObs;
        iniciar(20);
        QVERIFY(!aguardarCiclos(1, 1500));      // no full cycle gets through
        QTRY_VERIFY_WITH_TIMEOUT(!obs.textos(evNotificacao, true).isEmpty(), 5000);
        QTest::qWait(500);
        QCOMPARE(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG")), 0);
        QCOMPARE(TamanhoDataList(), 2);
        const QStringList erros = obs.textos(evNotificacao, true);
        QCOMPARE(erros.size(), 1);
        QVERIFY2(erros.first().contains(QStringLiteral("falha provocada pelo teste")), qPrintable(erros.first()));
        QVERIFY(parar());
        QCOMPARE(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG")), 0);
    }

    // Another workstation's sweep holds A's row when A publishes "OK": A
    // waits a moment, goes on with its messages and writes "OK" later.
    void conflitoDePresencaNaoPara()
    {
        usuario(QStringLiteral("B"), QStringLiteral("OK"));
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

        Observador &obs = *FObs;
        iniciar(50);
        enfileirar(QStringLiteral("B"), QStringLiteral("mesmo assim"));
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("chega"));
        QTRY_COMPARE_WITH_TIMEOUT(obs.textos(evRecebida), QStringList{QStringLiteral("chega")}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE DESTINO = 'B'")), 1, 10000);
        banco.close();
        QVERIFY(aguardarCiclos(2));
        QVERIFY(parar());
        QVERIFY2(obs.textos(evNotificacao, true).isEmpty(), qPrintable(obs.resumo()));
    }

    // A message for A wakes the thread by the database's event: it arrives
    // long before the next poll (a minute away) could bring it.
    void eventoAcordaOThread()
    {
        usuario(QStringLiteral("B"));
        Observador &obs = *FObs;
        iniciar(60000);
        QVERIFY(aguardarCiclos(1));
        QTRY_VERIFY_WITH_TIMEOUT(obs.estado.Eventos || worker->PassagensPorEvento() > 0, 10000);
        const int antes = worker->PassagensPorEvento();
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("agora"));
        QTRY_COMPARE_WITH_TIMEOUT(obs.textos(evRecebida), QStringList{QStringLiteral("agora")}, 10000);
        QCOMPARE(ciclos.load(), 1);                        // no poll brought it
        QVERIFY(worker->PassagensPorEvento() > antes);     // the event did
    }

    // A message queued here leaves at once, not at the next poll.
    void filaAcordaOThread()
    {
        usuario(QStringLiteral("B"));
        iniciar(60000);
        QVERIFY(aguardarCiclos(1));
        enfileirar(QStringLiteral("B"), QStringLiteral("ja"));
        QTRY_COMPARE_WITH_TIMEOUT(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE MENSAGEM = 'ja'")), 1, 10000);
        QCOMPARE(ciclos.load(), 1);
    }

    // Without events (switched off, or the database does not post them),
    // polling alone delivers, and the user is told once.
    void semEventosSoConsulta()
    {
        usuario(QStringLiteral("B"));
        Observador &obs = *FObs;
        iniciar(200, false);
        QVERIFY(aguardarCiclos(1));
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("pela consulta"));
        QTRY_COMPARE_WITH_TIMEOUT(obs.textos(evRecebida), QStringList{QStringLiteral("pela consulta")}, 10000);
        QCOMPARE(worker->PassagensPorEvento(), 0);
    }

    void gatilhoAusenteAvisaUmaVez()
    {
        if (!podeAdministrar())
            QSKIP("needs the administrator's password to switch the trigger off");
        executarSqlAdmin(QStringLiteral("ALTER TRIGGER VELURIN_MSG_EVENTO INACTIVE"));
        auto religar = qScopeGuard([] { executarSqlAdmin(QStringLiteral("ALTER TRIGGER VELURIN_MSG_EVENTO ACTIVE")); });
        usuario(QStringLiteral("B"));
        Observador &obs = *FObs;
        iniciar(200);
        QVERIFY(aguardarCiclos(3));
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("sem gatilho"));
        QTRY_COMPARE_WITH_TIMEOUT(obs.textos(evRecebida), QStringList{QStringLiteral("sem gatilho")}, 10000);
        const QStringList avisos = obs.textos(evNotificacao).filter(QStringLiteral("Entrega instantânea indisponível"));
        QCOMPARE(avisos.size(), 1);
        QCOMPARE(worker->PassagensPorEvento(), 0);
    }

    // The server cannot open the event channel (its port is taken): after a
    // few quick retries the user is told once, and polling delivers.
    void portaDeEventosOcupada()
    {
        const int porta = ::socket(AF_INET, SOCK_STREAM, 0);
        // Event channels already open keep the port busy, but not listening.
        const int sim = 1;
        ::setsockopt(porta, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
        sockaddr_in endereco = {};
        endereco.sin_family = AF_INET;
        endereco.sin_port = htons(3051);
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ocupada = false;
        for (int i = 0; i < 50 && !ocupada; ++i) {
            ocupada = ::bind(porta, reinterpret_cast<sockaddr *>(&endereco), sizeof endereco) == 0 && ::listen(porta, 1) == 0;
            if (!ocupada)
                QTest::qWait(100);
        }
        auto fechar = qScopeGuard([porta] { ::close(porta); });
        if (!ocupada)
            QSKIP("the event port 3051 could not be taken for the test");
        usuario(QStringLiteral("B"));
        Observador &obs = *FObs;
        iniciar(200);
        QTRY_VERIFY_WITH_TIMEOUT(!obs.textos(evNotificacao).filter(QStringLiteral("Entrega instantânea indisponível")).isEmpty(), 15000);
        pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("porta fechada"));
        QTRY_COMPARE_WITH_TIMEOUT(obs.textos(evRecebida), QStringList{QStringLiteral("porta fechada")}, 10000);
        QVERIFY(aguardarCiclos(5));
        QCOMPARE(obs.textos(evNotificacao).filter(QStringLiteral("Entrega instantânea indisponível")).size(), 1);
        QCOMPARE(worker->PassagensPorEvento(), 0);
    }

    // What an earlier run left on disk is checked against the table: a
    // message that made it is not written again, one that did not is.
    void filaDoDiscoNaoDuplica()
    {
        usuario(QStringLiteral("B"));
        const QDate dia(2026, 1, 2);
        executarSql(QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
                                   "VALUES ('A', 'B', 'MSG', 'ja foi', :D, :H, 'NO')"),
                    {dia, QTime(9, 0, 0, 1)});
        {
            FilaSaida f;
            std::vector<TMsgData> lidas;
            QVERIFY(f.Abrir(FilaSaida::Arquivo(PastaDados(), QStringLiteral("localhost:") + bancoTeste(), QStringLiteral("A")),
                            QStringLiteral("localhost:") + bancoTeste(), QStringLiteral("A"), &lidas, nullptr));
            QVERIFY(lidas.empty());
            QVERIFY(f.Gravar(TMsgData{0, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("MSG"), dia,
                                      QTime(9, 0, 0, 1), QStringLiteral("ja foi"), 11, {}}, nullptr));
            QVERIFY(f.Gravar(TMsgData{0, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("MSG"), dia,
                                      QTime(9, 0, 0, 2), QStringLiteral("ainda nao"), 12, {}}, nullptr));
        }
        iniciar(50);
        QTRY_COMPARE_WITH_TIMEOUT(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE MENSAGEM = 'ainda nao'")), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(TamanhoDataList(), 0, 5000);
        QVERIFY(aguardarCiclos(2));
        QVERIFY(parar());
        QCOMPARE(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE MENSAGEM = 'ja foi'")), 1);
        QCOMPARE(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE MENSAGEM = 'ainda nao'")), 1);
        // Nothing waits on disk any more.
        FilaSaida f;
        std::vector<TMsgData> lidas;
        QVERIFY(f.Abrir(FilaSaida::Arquivo(PastaDados(), QStringLiteral("localhost:") + bancoTeste(), QStringLiteral("A")),
                        QStringLiteral("localhost:") + bancoTeste(), QStringLiteral("A"), &lidas, nullptr));
        QVERIFY(lidas.empty());
    }

    // A backlog is read in batches, oldest first, each shown once; what is
    // typed meanwhile leaves between batches, not after the backlog.
    void backlogEmLotes()
    {
        usuario(QStringLiteral("B"));
        constexpr int kLinhas = 300;
        for (int i = 0; i < kLinhas; ++i)
            pendente(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("MSG"), QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')),
                     QTime(10, 0).addMSecs(i * 10));
        Observador &obs = *FObs;
        int respondidaEm = -1;
        obs.aoReceber = [&](const Evento &e) {
            if (e.msg == evRecebida && e.texto == u"n010")
                enfileirar(QStringLiteral("B"), QStringLiteral("resposta"));
        };
        std::atomic<bool> parar{false};
        std::thread olheiro([&] {
            while (!parar && respondidaEm < 0) {
                if (linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE MENSAGEM = 'resposta'")) > 0)
                    respondidaEm = int(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE DESTINO = 'A' AND FLAG = 'OK'")));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        iniciar(60000);
        QTRY_COMPARE_WITH_TIMEOUT(obs.textos(evRecebida).size(), kLinhas, 60000);
        parar = true;
        olheiro.join();
        QStringList esperadas;
        for (int i = 0; i < kLinhas; ++i)
            esperadas << QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0'));
        QCOMPARE(obs.textos(evRecebida), esperadas);
        QVERIFY2(respondidaEm >= 0 && respondidaEm < 150, qPrintable(QString::number(respondidaEm)));
        QCOMPARE(obs.de(evPendente).size(), 1);
    }

    void conversaComOutroProcesso()
    {
        // B is velurin-peer in another process, answering what it receives.
        EstacaoTeste b;
        b.iniciar(QStringLiteral("B"), {QStringLiteral("--cadastrar"), QStringLiteral("--eco"), QStringLiteral("--ciclo"),
                                        QStringLiteral("200")}, QStringLiteral("b"));
        QVERIFY2(b.aguardar("PRONTO"), b.saida() + b.processo().readAllStandardError());

        Observador &obs = *FObs;
        iniciar(200);
        enfileirar(QStringLiteral("B"), QStringLiteral("olá, B — tudo bem?"));
        QTRY_VERIFY2_WITH_TIMEOUT(!obs.de(evRecebida).isEmpty(), qPrintable(obs.resumo() + u'\n' + b.saida()), 20000);
        const Evento eco = obs.de(evRecebida).first();
        QCOMPARE(eco.usuario, QStringLiteral("B"));
        QCOMPARE(eco.texto, QStringLiteral("eco: olá, B — tudo bem?"));
        QCOMPARE(obs.de(evPendente).first().usuario, QStringLiteral("B"));

        QVERIFY(b.encerrar());
        QCOMPARE(b.processo().exitCode(), 0);
        QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'B'")), QStringLiteral("OFF"));
    }
};

QTEST_GUILESS_MAIN(TstProtocolo)
#include "tst_protocolo.moc"
