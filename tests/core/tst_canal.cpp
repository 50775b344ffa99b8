// The outgoing queue between the window thread and the messaging thread,
// the owning lists, and the key by which users are found.
#include "Mensagens.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace velurin;

namespace {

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

// Removes the queue's entries of this batch, as the messaging thread does
// once they are written.
void remover(const std::vector<TMsgData> &lote)
{
    std::vector<quint64> seqs;
    for (const TMsgData &m : lote)
        seqs.push_back(m.Seq);
    RemoverMsgs(seqs);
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
    void init() { LimparDataList(); }
    void cleanup() { LimparDataList(); }

    void substituirNaLista_data();
    void substituirNaLista();

    void chaveUsuario_data();
    void chaveUsuario();

    void removerMsgs_data();
    void removerMsgs();
    void inclusaoDuranteCopiaERemocao();
    void filaEntreThreads();
};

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

void TstCanal::chaveUsuario_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("igual");
    QTest::newRow("caixa") << "zorvi" << "ZORVI" << true;
    QTest::newRow("acentos") << "joão" << "JOÃO" << true;
    QTest::newRow("como gravado antes") << "JOãO" << "JOÃO" << true;
    QTest::newRow("cedilha") << "ç" << "Ç" << true;
    QTest::newRow("outro nome") << "ANA" << "ANAS" << false;
    QTest::newRow("acento difere") << "JOSE" << "JOSÉ" << false;
}

// Users are found as the server's UPPER compares names: every letter, one
// character for one.
void TstCanal::chaveUsuario()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, igual);
    QCOMPARE(ChaveUsuario(a) == ChaveUsuario(b), igual);
    QCOMPARE(ChaveUsuario(a).size(), a.size());
}

void TstCanal::removerMsgs_data()
{
    QTest::addColumn<int>("quantas");
    QTest::addColumn<QList<int>>("remover");   // positions
    QTest::addColumn<QStringList>("restam");   // the texts "m<position>" left

    QTest::newRow("fila vazia") << 0 << QList<int>{} << QStringList{};
    QTest::newRow("nenhuma") << 2 << QList<int>{} << QStringList{"m0", "m1"};
    QTest::newRow("a mais antiga") << 3 << QList<int>{0} << QStringList{"m1", "m2"};
    QTest::newRow("do meio") << 3 << QList<int>{1} << QStringList{"m0", "m2"};
    QTest::newRow("a ultima e a primeira") << 3 << QList<int>{2, 0} << QStringList{"m1"};
    QTest::newRow("todas") << 3 << QList<int>{0, 1, 2} << QStringList{};
}

// Entries are removed by their own key, whatever their place.
void TstCanal::removerMsgs()
{
    QFETCH(int, quantas);
    QFETCH(QList<int>, remover);
    QFETCH(QStringList, restam);

    for (int i = 0; i < quantas; ++i)
        AdicionarMsg(mensagem(0, QStringLiteral("m%1").arg(i)));
    const std::vector<TMsgData> fila = CopiarDataList();
    std::vector<quint64> seqs;
    for (int p : remover)
        seqs.push_back(fila.at(size_t(p)).Seq);
    seqs.push_back(0);  // a key nobody has
    QVERIFY(RemoverMsgs(seqs));
    QCOMPARE(textosNaFila(), restam);
    QCOMPARE(TamanhoDataList(), int(restam.size()));
}

// The worker copies two entries; while it hands the first over (waiting
// for the window thread) the window thread appends a third; its removals
// then leave exactly the third for the next cycle.
void TstCanal::inclusaoDuranteCopiaERemocao()
{
    AdicionarMsg(mensagem(0, QStringLiteral("um")));
    AdicionarMsg(mensagem(0, QStringLiteral("dois")));

    std::atomic<int> enviadas{0};
    QList<int> enviadasQuandoIncluiu;
    QObject receptor;
    QStringList copia;
    QStringList restouParaOProximoCiclo;
    auto t = novaThread([&] {
        const std::vector<TMsgData> lote = CopiarDataList();
        for (const TMsgData &m : lote) {
            copia << m.Msg;
            QMetaObject::invokeMethod(&receptor, [&, texto = m.Msg] {
                if (texto == u"um") {
                    enviadasQuandoIncluiu << enviadas.load();
                    AdicionarMsg(mensagem(0, QStringLiteral("tres")));
                }
            }, Qt::BlockingQueuedConnection);
            ++enviadas;
        }
        remover(lote);
        for (const TMsgData &m : CopiarDataList())
            restouParaOProximoCiclo << m.Msg;
    });
    t->start();
    QTRY_VERIFY_WITH_TIMEOUT(t->isFinished(), 30000);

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
            for (const TMsgData &m : lote)
                tomadas << m.Msg;
            remover(lote);
            if (lote.empty())
                QThread::yieldCurrentThread();
        }
    });
    t->start();
    for (int i = 0; i < n; ++i)
        AdicionarMsg(mensagem(0, QString::number(i)));
    const bool terminou = t->wait(120000);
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
