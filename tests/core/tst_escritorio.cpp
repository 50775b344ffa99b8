// An office on one database for five minutes: six workstations, four of
// them velurin-peer (two woken by database events, two polling only) and
// two playing an older Velurin that polls and sweeps in its own rhythm
// (one statement per user, 100 ms per user, a sweep every sixth cycle).
// Everybody stays online, chats a little, and is never reported offline;
// one workstation quits near the end and the others report it offline
// within one of their cycles; the messages arrive exactly once.
//
// VELURIN_TESTE_DURACAO (seconds, default 300) shortens the run by hand.
#include "BancoTeste.h"
#include "Conexao.h"
#include "EstacaoTeste.h"
#include "Senha.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <map>
#include <thread>

using namespace velurin;
using namespace velurin::teste;

namespace {

// An older workstation's presence, statement by statement: each cycle
// reads the user list, then every other user's ONLINE one at a time
// (sweeping it to "NO" on every sixth cycle when it reads "OK", in a short
// no-wait transaction), pauses 100 ms per user, writes its own "OK",
// acknowledges its pending rows and commits; then pauses two seconds.
class EstacaoAntiga
{
public:
    explicit EstacaoAntiga(const QString &usuario) : FUsuario(usuario) {}
    ~EstacaoAntiga() { parar(); }

    void iniciar()
    {
        FThread = std::thread([this] { rodar(); });
    }
    void parar()
    {
        FParar = true;
        if (FThread.joinable())
            FThread.join();
    }
    int recebidas() const { return FRecebidas; }

private:
    void rodar()
    {
        int contador = 0;
        while (!FParar) {
            try {
                ciclo(contador >= 5);
                contador = contador >= 5 ? 0 : contador + 1;
            } catch (const db::Error &) {
                // As the old thread did: the cycle is lost, the next one tries again.
            }
            for (int i = 0; i < 20 && !FParar; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void ciclo(bool varrer)
    {
        TMyConexao c;
        if (!c.Conectar())
            return;
        db::Query *q1 = c.Query1();
        db::Query *q2 = c.Query2();
        q1->setSql({QStringLiteral("SELECT USUARIO FROM VELURIN_USER")});
        q1->open();
        QStringList outros;
        for (; !q1->eof(); q1->next()) {
            const QString nome = q1->fieldByName(QStringLiteral("USUARIO")).asString();
            if (nome != FUsuario)
                outros << nome;
        }
        q1->close();
        db::Transaction varredura;
        varredura.params = {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")};
        varredura.setDatabase(c.Banco());
        for (const QString &nome : outros) {
            q2->setSql({QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = :U")});
            q2->paramByName(QStringLiteral("U")).setString(nome);
            q2->open();
            const QString valor = q2->fieldByName(QStringLiteral("ONLINE")).asString().trimmed();
            q2->close();
            if (varrer && valor == u"OK") {
                db::Query v(c.Banco());
                v.setTransaction(&varredura);
                v.setSql({QStringLiteral("UPDATE VELURIN_USER SET ONLINE = 'NO' WHERE USUARIO = :U")});
                v.paramByName(QStringLiteral("U")).setString(nome);
                try {
                    v.execSql();
                    varredura.commit();
                } catch (const db::Error &) {
                    varredura.rollback();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        q1->setSql({QStringLiteral("UPDATE VELURIN_USER SET ONLINE = :O WHERE USUARIO = :U")});
        q1->paramByName(QStringLiteral("O")).setString(QStringLiteral("OK"));
        q1->paramByName(QStringLiteral("U")).setString(FUsuario);
        c.ExecutarComando(q1, true);
        q1->setSql({QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE DESTINO = :D AND FLAG = 'NO'")});
        q1->paramByName(QStringLiteral("D")).setString(FUsuario);
        q1->open();
        QList<int> ids;
        for (; !q1->eof(); q1->next())
            ids << q1->fieldByName(QStringLiteral("ID")).asInteger();
        q1->close();
        for (const int id : ids) {
            q2->setSql({QStringLiteral("UPDATE VELURIN_MSG SET FLAG = 'OK' WHERE ID = :ID")});
            q2->paramByName(QStringLiteral("ID")).setInteger(id);
            c.ExecutarComando(q2);
            ++FRecebidas;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        c.Desconectar(true);
    }

    QString FUsuario;
    std::atomic<bool> FParar{false};
    std::atomic<int> FRecebidas{0};
    std::thread FThread;
};

} // namespace

class TstEscritorio : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { usarBancoTeste(); }

    void seisEstacoesCincoMinutos()
    {
        limparTabelas();
        const int duracaoS = qEnvironmentVariableIsSet("VELURIN_TESTE_DURACAO")
                                 ? qEnvironmentVariableIntValue("VELURIN_TESTE_DURACAO") : 300;
        const QStringList peers{QStringLiteral("ANA"), QStringLiteral("BETO"), QStringLiteral("CARLA"), QStringLiteral("DUDA")};
        const QStringList antigas{QStringLiteral("EDU"), QStringLiteral("FABI")};
        for (const QString &nome : antigas)
            executarSql(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES (:U, :S)"),
                        {nome, GerarHashSenha(QStringLiteral("X"))});

        std::map<QString, std::unique_ptr<EstacaoTeste>> estacoes;
        for (int i = 0; i < peers.size(); ++i) {
            QStringList args{QStringLiteral("--cadastrar")};
            if (i % 2)
                args << QStringLiteral("--sem-eventos");
            auto e = std::make_unique<EstacaoTeste>();
            e->iniciar(peers[i], args);
            estacoes[peers[i]] = std::move(e);
        }
        for (auto &[nome, e] : estacoes)
            QVERIFY2(e->aguardar("PRONTO"), e->saida());
        std::vector<std::unique_ptr<EstacaoAntiga>> velhas;
        for (const QString &nome : antigas) {
            velhas.push_back(std::make_unique<EstacaoAntiga>(nome));
            velhas.back()->iniciar();
        }

        // Everybody sees everybody online first.
        const QStringList todos = peers + antigas;
        auto viuTodos = [&](EstacaoTeste &e, const QString &eu) {
            for (const QString &outro : todos)
                if (outro != eu && !e.linhas(QStringLiteral("STATUS ").toUtf8().constData()).filter(u' ' + outro + QStringLiteral(" OK")).size())
                    return false;
            return true;
        };
        QElapsedTimer relogio;
        relogio.start();
        for (auto &[nome, e] : estacoes)
            QTRY_VERIFY2_WITH_TIMEOUT((e->aguardar("STATUS", 10), viuTodos(*e, nome)), e->saida().right(2000), 60000);
        QMap<QString, int> inicio;      // where each station's output stood when everybody was up
        for (auto &[nome, e] : estacoes)
            inicio[nome] = int(e->saida().size());

        // A little chat, round the office, every 10 s.
        int enviadas = 0;
        const qint64 fim = relogio.elapsed() + qint64(duracaoS) * 1000;
        const qint64 saidaEm = fim - 40000;
        int rodada = 0;
        QString quemSai = QStringLiteral("DUDA");
        qint64 saiuEm = -1;
        while (relogio.elapsed() < fim) {
            for (int i = 0; i < peers.size(); ++i) {
                if (saiuEm >= 0 && peers[i] == quemSai)
                    continue;
                QString destino = peers[(i + 1 + rodada) % peers.size()];
                if (destino == peers[i] || (saiuEm >= 0 && destino == quemSai))
                    continue;
                estacoes[peers[i]]->comando(QStringLiteral("MSG %1 r%2 de %3").arg(destino).arg(rodada).arg(peers[i]));
                ++enviadas;
            }
            ++rodada;
            for (int s = 0; s < 100; ++s) {
                QTest::qWait(100);
                for (auto &[nome, e] : estacoes)
                    e->aguardar("~", 0);
                if (saiuEm < 0 && relogio.elapsed() >= saidaEm) {
                    QMap<QString, int> antes;
                    for (auto &[nome, e] : estacoes)
                        antes[nome] = int(e->saida().size());
                    QVERIFY(estacoes[quemSai]->encerrar(6000));
                    saiuEm = relogio.elapsed();
                    // The others show the departure at their next cycle.
                    for (auto &[nome, e] : estacoes) {
                        if (nome == quemSai)
                            continue;
                        QTRY_VERIFY2_WITH_TIMEOUT((e->aguardar("~", 0),
                                                   e->saida().mid(antes[nome]).contains("STATUS 0 " + quemSai.toUtf8() + " OFF")
                                                       || e->saida().mid(antes[nome]).contains(" " + quemSai.toUtf8() + " OFF")),
                                                  qPrintable(nome), 4000);
                    }
                }
            }
        }

        for (auto &v : velhas)
            v->parar();
        for (auto &[nome, e] : estacoes)
            if (nome != quemSai)
                QVERIFY(e->encerrar(6000));

        // Nobody who stayed was ever shown offline; the one who quit was,
        // within one cycle of the others (2 s, plus the time to notice).
        for (auto &[nome, e] : estacoes) {
            const QList<QByteArray> linhas = e->saida().mid(inicio[nome]).split('\n');
            for (const QString &outro : todos) {
                if (outro == nome || outro == quemSai)
                    continue;
                const int vistas = int(std::count_if(linhas.begin(), linhas.end(), [&](const QByteArray &l) {
                    return l.startsWith("STATUS ") && l.endsWith(" " + outro.toUtf8() + " OK");
                }));
                QVERIFY2(vistas >= duracaoS / 4, qPrintable(QStringLiteral("%1 saw %2 only %3 times").arg(nome, outro).arg(vistas)));
                for (const QByteArray &l : linhas)
                    QVERIFY2(!(l.startsWith("STATUS ") && l.endsWith(" " + outro.toUtf8() + " OFF")),
                             qPrintable(QStringLiteral("%1 showed %2 offline: %3").arg(nome, outro, QString::fromUtf8(l))));
                QVERIFY2(!e->saida().mid(inicio[nome]).contains(("Usuário " + outro + " conectado").toUtf8()),
                         qPrintable(QStringLiteral("%1 announced %2 again").arg(nome, outro)));
            }
        }
        // The messages: each once at its addressee.
        int recebidas = 0;
        for (auto &[nome, e] : estacoes) {
            QStringList msgs = e->linhas("MSG ");
            const int total = int(msgs.size());
            msgs.removeDuplicates();
            QCOMPARE(int(msgs.size()), total);
            recebidas += total;
        }
        QCOMPARE(recebidas, enviadas);
        QVERIFY(saiuEm > 0);
        QCOMPARE(consultar(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'DUDA'")).value(0).value(0).toString(),
                 QStringLiteral("OFF"));
    }
};

QTEST_GUILESS_MAIN(TstEscritorio)
#include "tst_escritorio.moc"
