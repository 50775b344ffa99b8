// The notification channel (EnviarMsgApp, Notificar, the application
// window's hooks, AguardarThread), the records it fills, the owning lists
// and the outgoing queue, across the UI thread and a worker.
#include "JanelaAplicacao.h"
#include "Mensagens.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace velurin;

namespace {

JanelaAplicacao *janela()
{
    return JanelaAplicacao::instancia();
}

bool naThreadDaAplicacao()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

std::unique_ptr<QThread> novaThread(std::function<void()> f)
{
    return std::unique_ptr<QThread>(QThread::create(std::move(f)));
}

std::unique_ptr<TMsgData> mensagem(qint32 id, const QString &texto)
{
    auto m = std::make_unique<TMsgData>();
    m->Id = id;
    m->Origem = QStringLiteral("ZORVI");
    m->Destino = QStringLiteral("MALVOK");
    m->Cmd = QStringLiteral("MSG");
    m->Msg = texto;
    return m;
}

QStringList textosNaFila()
{
    QStringList textos;
    for (const TMsgData &m : CopiarDataList())
        textos << m.Msg;
    return textos;
}

// Counts its own destructions.
struct Sonda
{
    explicit Sonda(int *destruidas) : m_destruidas(destruidas) {}
    ~Sonda() { ++*m_destruidas; }
    int *m_destruidas;
};

} // namespace

class TstCanal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void notificar_data();
    void notificar();
    void duasNotificacoesSeguidas();
    void ordemDosHooks_data();
    void ordemDosHooks();
    void hooksAlteradosDuranteODespacho();
    void desfazerHook();

    void envioSincronoDeOutraThread();
    void esperaNaThreadDaAplicacaoSemImpasse();
    void aguardarThreadComLimite();

    void registrosCortados_data();
    void registrosCortados();

    void substituirNaLista_data();
    void substituirNaLista();

    void removerMsg_data();
    void removerMsg();
    void inclusaoDuranteCopiaERemocao();
    void filaEntreThreads();

private:
    const int m_dono = 0;   // the tests' hook key
};

void TstCanal::init()
{
    QCOMPARE(janela()->quantidadeHooks(), 0);
    LimparDataList();
}

void TstCanal::cleanup()
{
    while (janela()->quantidadeHooks() > 0) {
        const int antes = janela()->quantidadeHooks();
        janela()->UnhookMainWindow(&m_dono);
        if (janela()->quantidadeHooks() == antes)
            QFAIL("a test left a hook of its own behind");
    }
    LimparDataList();
}

void TstCanal::notificar_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<bool>("erro");

    QTest::newRow("aviso") << QStringLiteral("Usuário ZORVI conectado...") << false;
    QTest::newRow("erro") << QStringLiteral("Erro ao conectar: falhou") << true;
    QTest::newRow("aviso vazio") << QString() << false;
    QTest::newRow("erro vazio") << QString() << true;
}

// On the UI thread the receivers run at once, inside Notificar.
void TstCanal::notificar()
{
    QFETCH(QString, texto);
    QFETCH(bool, erro);

    // What the previous notification left must not show through.
    Notificar(QStringLiteral("anterior"), !erro);

    QList<TMsgThread> vistos;
    QList<TMessage> mensagens;
    janela()->HookMainWindow(&m_dono, [&](TMessage &m) {
        mensagens << m;
        vistos << MsgThread;
        return false;
    });
    Notificar(texto, erro);
    QCOMPARE(mensagens.size(), 1);
    QCOMPARE(mensagens[0].Msg, WM_MSG_THREAD);
    QCOMPARE(mensagens[0].WParam, 0);
    QCOMPARE(mensagens[0].LParam, 0);
    QCOMPARE(vistos[0].MsgError, erro ? texto : QString());
    QCOMPARE(vistos[0].MsgAlert, erro ? QString() : texto);
    // The record keeps the texts until the next notification.
    QCOMPARE(MsgThread.MsgError, vistos[0].MsgError);
    QCOMPARE(MsgThread.MsgAlert, vistos[0].MsgAlert);
}

void TstCanal::duasNotificacoesSeguidas()
{
    QList<TMsgThread> vistos;
    janela()->HookMainWindow(&m_dono, [&](TMessage &m) {
        if (m.Msg == WM_MSG_THREAD)
            vistos << MsgThread;
        return false;
    });
    // From a worker, as the messaging thread does.
    auto t = novaThread([] {
        Notificar(QStringLiteral("primeiro"), true);
        Notificar(QStringLiteral("segundo"), false);
    });
    t->start();
    QVERIFY(AguardarThread(t.get(), 30000));
    QCOMPARE(vistos.size(), 2);
    QCOMPARE(vistos[0].MsgError, QStringLiteral("primeiro"));
    QCOMPARE(vistos[0].MsgAlert, QString());
    QCOMPARE(vistos[1].MsgError, QString());
    QCOMPARE(vistos[1].MsgAlert, QStringLiteral("segundo"));
}

void TstCanal::ordemDosHooks_data()
{
    QTest::addColumn<int>("quemTrata");   // -1: nobody
    QTest::addColumn<QString>("visitados");
    QTest::addColumn<int>("resultado");

    QTest::newRow("ninguem trata") << -1 << "ABC" << 3;
    QTest::newRow("o primeiro trata") << 0 << "A" << 1;
    QTest::newRow("o do meio trata") << 1 << "AB" << 2;
    QTest::newRow("o ultimo trata") << 2 << "ABC" << 3;
}

// Hooks run in the order they were registered, each seeing what the one
// before did, until one says it handled the message; the sender gets the
// message's result.
void TstCanal::ordemDosHooks()
{
    QFETCH(int, quemTrata);
    QFETCH(QString, visitados);
    QFETCH(int, resultado);

    QString vistos;
    const char donos[3] = {'A', 'B', 'C'};
    for (int i = 0; i < 3; ++i) {
        janela()->HookMainWindow(&donos[i], [&vistos, quemTrata, i](TMessage &m) {
            vistos += QChar(u'A' + i);
            m.Result = i + 1;
            return i == quemTrata;
        });
    }
    const auto desfazer = qScopeGuard([&] {
        for (const char &d : donos)
            janela()->UnhookMainWindow(&d);
    });

    for (int vez = 0; vez < 2; ++vez) {   // and the same again for the next message
        vistos.clear();
        QCOMPARE(EnviarMsgApp(WM_USER_STATUS), qintptr(resultado));
        QCOMPARE(vistos, visitados);
    }

    // From another thread too.
    vistos.clear();
    qintptr doTrabalho = -1;
    auto t = novaThread([&] { doTrabalho = EnviarMsgApp(WM_USER_STATUS); });
    t->start();
    QVERIFY(AguardarThread(t.get(), 30000));
    QCOMPARE(doTrabalho, qintptr(resultado));
    QCOMPARE(vistos, visitados);
}

// A hook may register or remove hooks while a message passes through them:
// one removed is skipped, one added sees only the next message.
void TstCanal::hooksAlteradosDuranteODespacho()
{
    QString vistos;
    const char a = 'A', b = 'B', c = 'C', d = 'D';
    janela()->HookMainWindow(&a, [&](TMessage &) {
        vistos += u'A';
        if (vistos == u"A") {
            janela()->UnhookMainWindow(&b);
            janela()->UnhookMainWindow(&a);
            janela()->HookMainWindow(&d, [&](TMessage &) {
                vistos += u'D';
                return false;
            });
        }
        return false;
    });
    janela()->HookMainWindow(&b, [&](TMessage &) {
        vistos += u'B';
        return false;
    });
    janela()->HookMainWindow(&c, [&](TMessage &) {
        vistos += u'C';
        return false;
    });
    const auto desfazer = qScopeGuard([&] {
        for (const char *k : {&a, &b, &c, &d})
            janela()->UnhookMainWindow(k);
    });

    EnviarMsgApp(WM_MSG_PENDENTE);
    QCOMPARE(vistos, QStringLiteral("AC"));
    EnviarMsgApp(WM_MSG_PENDENTE);
    QCOMPARE(vistos, QStringLiteral("ACCD"));
    QCOMPARE(janela()->quantidadeHooks(), 2);
}

// The same key registered twice is removed one registration at a time,
// the first first; an unknown key removes nothing.
void TstCanal::desfazerHook()
{
    QString vistos;
    const char outro = 'O';
    janela()->HookMainWindow(&m_dono, [&](TMessage &) {
        vistos += u'1';
        return false;
    });
    janela()->HookMainWindow(&outro, [&](TMessage &) {
        vistos += u'O';
        return false;
    });
    janela()->HookMainWindow(&m_dono, [&](TMessage &) {
        vistos += u'2';
        return false;
    });
    const auto desfazer = qScopeGuard([&] { janela()->UnhookMainWindow(&outro); });

    janela()->UnhookMainWindow(&vistos);
    QCOMPARE(janela()->quantidadeHooks(), 3);
    janela()->UnhookMainWindow(&m_dono);
    EnviarMsgApp(WM_MSG_THREAD);
    QCOMPARE(vistos, QStringLiteral("O2"));
    janela()->UnhookMainWindow(&m_dono);
    vistos.clear();
    EnviarMsgApp(WM_MSG_THREAD);
    QCOMPARE(vistos, QStringLiteral("O"));
}

// The worker's send returns only after the hooks have run on the UI thread,
// and the record is already filled when they read it.
void TstCanal::envioSincronoDeOutraThread()
{
    std::atomic<bool> enviado{false};
    QList<bool> enviadoDuranteHook;
    QList<bool> threadDoHook;
    QStringList textos;
    janela()->HookMainWindow(&m_dono, [&](TMessage &m) {
        enviadoDuranteHook << enviado.load();
        threadDoHook << naThreadDaAplicacao();
        textos << MsgThread.MsgAlert;
        m.Result = 42;
        return true;
    });

    qintptr resultado = 0;
    auto t = novaThread([&] {
        Notificar(QStringLiteral("do trabalho"), false);
        resultado = EnviarMsgApp(WM_MSG_THREAD);
        enviado = true;
    });
    t->start();
    QVERIFY(AguardarThread(t.get(), 30000));
    QVERIFY(enviado);
    QCOMPARE(enviadoDuranteHook, (QList<bool>{false, false}));
    QCOMPARE(threadDoHook, (QList<bool>{true, true}));
    QCOMPARE(textos.value(0), QStringLiteral("do trabalho"));
    QCOMPARE(resultado, qintptr(42));
}

// The UI thread waits for a worker that keeps notifying: the wait has to
// dispatch the sends, or both threads would wait for each other.
void TstCanal::esperaNaThreadDaAplicacaoSemImpasse()
{
    const int n = 2000;
    QStringList recebidos;
    janela()->HookMainWindow(&m_dono, [&](TMessage &m) {
        if (m.Msg == WM_MSG_THREAD && naThreadDaAplicacao())
            recebidos << MsgThread.MsgAlert;
        return false;
    });
    auto t = novaThread([n] {
        for (int i = 0; i < n; ++i)
            Notificar(QString::number(i), false);
    });
    t->start();
    QVERIFY(AguardarThread(t.get(), 120000));
    QVERIFY(t->isFinished());
    QCOMPARE(recebidos.size(), n);
    for (int i = 0; i < n; ++i)
        QCOMPARE(recebidos[i], QString::number(i));
}

void TstCanal::aguardarThreadComLimite()
{
    QVERIFY(AguardarThread(nullptr, 0));

    QSemaphore soltar;
    auto t = novaThread([&] { soltar.acquire(); });
    t->start();
    QVERIFY(!AguardarThread(t.get(), 20));
    QVERIFY(t->isRunning());
    soltar.release();
    QVERIFY(AguardarThread(t.get()));
    QVERIFY(t->isFinished());
    // A thread that has already ended is waited for at once, limit or not.
    QVERIFY(AguardarThread(t.get(), 0));
}

void TstCanal::registrosCortados_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("nomeCortado");
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QString>("cmdCortado");

    QTest::newRow("cabem") << QStringLiteral("ZORVI") << QStringLiteral("ZORVI") << "MSG" << "MSG";
    QTest::newRow("20 caracteres") << QString(20, u'n') << QString(20, u'n') << "AVS" << "AVS";
    QTest::newRow("25 caracteres") << QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY")
                                   << QStringLiteral("ABCDEFGHIJKLMNOPQRST") << "MSGX" << "MSG";
    QTest::newRow("25 acentuados") << QString(25, u'ç') << QString(20, u'ç') << "OFF " << "OFF";
}

// The fixed capacity of the records: names 20, command 3, status 3; the
// message text arrives whole.
void TstCanal::registrosCortados()
{
    QFETCH(QString, nome);
    QFETCH(QString, nomeCortado);
    QFETCH(QString, cmd);
    QFETCH(QString, cmdCortado);

    const QString texto300 = QString(299, u'é') + u'!';
    const QDate data(2024, 5, 17);
    const QTime hora(14, 3, 27);
    QList<TMsgRecebida> recebidas;
    QList<TUserStatus> situacoes;
    janela()->HookMainWindow(&m_dono, [&](TMessage &m) {
        if (m.Msg == WM_MSG_RECEBIDA)
            recebidas << MsgRecebida;
        else if (m.Msg == WM_USER_STATUS)
            situacoes << UserStatus;
        return false;
    });

    auto t = novaThread([&] {
        EnviarMsgApp(WM_MSG_RECEBIDA, 0, 0, TMsgRecebida{nome, nome, cmd, data, hora, texto300});
        EnviarMsgApp(WM_USER_STATUS, 0, 0, TUserStatus{7, nome, cmd});
    });
    t->start();
    QVERIFY(AguardarThread(t.get(), 30000));

    QCOMPARE(recebidas.size(), 1);
    const TMsgRecebida &r = recebidas[0];
    QCOMPARE(r.Origem, nomeCortado);
    QCOMPARE(r.Destino, nomeCortado);
    QCOMPARE(r.Cmd, cmdCortado);
    QCOMPARE(r.Data, data);
    QCOMPARE(r.Horas, hora);
    QCOMPARE(r.Msg, texto300);
    QCOMPARE(situacoes.size(), 1);
    QCOMPARE(situacoes[0].Index, 7);
    QCOMPARE(situacoes[0].Usuario, nomeCortado);
    QCOMPARE(situacoes[0].Status, cmdCortado);
}

void TstCanal::substituirNaLista_data()
{
    QTest::addColumn<bool>("mesmo");
    QTest::newRow("por outro objeto") << false;
    QTest::newRow("pelo mesmo objeto") << true;
}

void TstCanal::substituirNaLista()
{
    QFETCH(bool, mesmo);

    int destruidas = 0;
    {
        TObjectList<Sonda> lista;
        lista.Add(std::make_unique<Sonda>(&destruidas));
        lista.Add(std::make_unique<Sonda>(&destruidas));
        Sonda *antigo = lista.GetObject(1);
        Sonda *novo = mesmo ? antigo : new Sonda(&destruidas);
        lista.SetObject(1, novo);
        QCOMPARE(destruidas, mesmo ? 0 : 1);
        QCOMPARE(lista.GetObject(1), novo);
        QCOMPARE(lista.Count(), 2);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, lista.SetObject(2, novo));
        QCOMPARE(destruidas, mesmo ? 0 : 1);
    }
    // The list owned what it held, the new entry included.
    QCOMPARE(destruidas, mesmo ? 2 : 3);
}

void TstCanal::removerMsg_data()
{
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<int>("remover");
    QTest::addColumn<QStringList>("restam");   // the texts "m<position>" left

    QTest::newRow("fila vazia") << QList<int>{} << 0 << QStringList{};
    QTest::newRow("id desconhecido") << QList<int>{1, 2} << 9 << QStringList{"m0", "m1"};
    QTest::newRow("ids zero: o mais antigo") << QList<int>{0, 0, 0} << 0 << QStringList{"m1", "m2"};
    QTest::newRow("do meio") << QList<int>{1, 2, 3} << 2 << QStringList{"m0", "m2"};
    QTest::newRow("o ultimo") << QList<int>{1, 2, 3} << 3 << QStringList{"m0", "m1"};
    QTest::newRow("repetido: so o primeiro") << QList<int>{5, 4, 5} << 5 << QStringList{"m1", "m2"};
}

void TstCanal::removerMsg()
{
    QFETCH(QList<int>, ids);
    QFETCH(int, remover);
    QFETCH(QStringList, restam);

    for (int i = 0; i < ids.size(); ++i)
        AdicionarMsg(mensagem(ids[i], QStringLiteral("m%1").arg(i)));
    QVERIFY(!DataListBusy);
    RemoverMsg(remover);
    QCOMPARE(textosNaFila(), restam);
    QCOMPARE(TamanhoDataList(), int(restam.size()));
}

// The worker copies two entries; while it sends the first (blocked in its
// notification) the UI thread appends a third; its two removals then leave
// exactly the third for the next cycle.
void TstCanal::inclusaoDuranteCopiaERemocao()
{
    AdicionarMsg(mensagem(0, QStringLiteral("um")));
    AdicionarMsg(mensagem(0, QStringLiteral("dois")));

    std::atomic<int> enviadas{0};
    QList<int> enviadasQuandoIncluiu;
    janela()->HookMainWindow(&m_dono, [&](TMessage &m) {
        if (m.Msg == WM_MSG_THREAD && MsgThread.MsgAlert == u"enviando um") {
            enviadasQuandoIncluiu << enviadas.load();
            AdicionarMsg(mensagem(0, QStringLiteral("tres")));
        }
        return false;
    });

    QStringList copia;
    QStringList restouParaOProximoCiclo;
    auto t = novaThread([&] {
        const std::vector<TMsgData> lote = CopiarDataList();
        for (const TMsgData &m : lote) {
            copia << m.Msg;
            Notificar(QStringLiteral("enviando ") + m.Msg, false);
            ++enviadas;
        }
        for (const TMsgData &m : lote)
            RemoverMsg(m.Id);
        for (const TMsgData &m : CopiarDataList())
            restouParaOProximoCiclo << m.Msg;
    });
    t->start();
    QVERIFY(AguardarThread(t.get(), 30000));

    QCOMPARE(enviadasQuandoIncluiu, QList<int>{0});
    QCOMPARE(copia, (QStringList{"um", "dois"}));
    QCOMPARE(restouParaOProximoCiclo, QStringList{"tres"});
    QCOMPARE(textosNaFila(), QStringList{"tres"});
}

// The UI thread appends while the worker copies and removes without pause:
// every message is taken exactly once, in order.
void TstCanal::filaEntreThreads()
{
    const int n = 3000;
    std::atomic<bool> parar{false};
    QStringList tomadas;
    auto t = novaThread([&] {
        while (tomadas.size() < n && !parar) {
            const std::vector<TMsgData> lote = CopiarDataList();
            for (const TMsgData &m : lote) {
                tomadas << m.Msg;
                RemoverMsg(m.Id);
            }
            if (lote.empty())
                QThread::yieldCurrentThread();
        }
    });
    t->start();
    for (int i = 0; i < n; ++i)
        AdicionarMsg(mensagem(0, QString::number(i)));
    const bool terminou = AguardarThread(t.get(), 120000);
    parar = true;
    t->wait();
    QVERIFY(terminou);
    QCOMPARE(tomadas.size(), n);
    for (int i = 0; i < n; ++i)
        QCOMPARE(tomadas[i], QString::number(i));
    QCOMPARE(TamanhoDataList(), 0);
}

QTEST_GUILESS_MAIN(TstCanal)
#include "tst_canal.moc"
