// The database server dies (SIGKILL) and comes back while two workstations
// (velurin-peer, each in its own process) exchange messages: every message
// must arrive exactly once, and delivery by database events resumes (the
// addressee polls only once a minute here, so what arrives after the
// restart came by an event). The sender polls as usual and so sees the
// outage: it reports it once, and once that it is over. Needs root: it
// kills and starts the server.
#include "BancoTeste.h"
#include "EstacaoTeste.h"

#include <QProcess>
#include <QtTest>

#include <unistd.h>

using namespace velurin;
using namespace velurin::teste;

namespace {

constexpr int kMensagens = 40;

int servidor(const char *acao)
{
    return QProcess::execute(QStringLiteral(VELURIN_SOURCE_DIR "/scripts/firebird-server.sh"), {QString::fromLatin1(acao)});
}

} // namespace

class TstFalhaServidor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("needs root to kill and start the database server");
        usarBancoTeste();
        limparTabelas();
    }

    void cleanupTestCase()
    {
        servidor("start");      // whatever happened, leave a server running
    }

    void todaMensagemChegaUmaVez()
    {
        auto argumentos = [](const char *cicloMs) {
            return QStringList{QStringLiteral("--cadastrar"), QStringLiteral("--ciclo"), QString::fromLatin1(cicloMs)};
        };
        EstacaoTeste a, b;
        b.iniciar(QStringLiteral("B"), argumentos("60000"));
        QVERIFY(b.aguardar("CONEXAO OK EVENTOS", 30000));
        a.iniciar(QStringLiteral("A"), argumentos("2000"));
        QVERIFY(a.aguardar("CONEXAO OK EVENTOS", 30000));

        for (int i = 1; i <= kMensagens; ++i) {
            a.comando(QStringLiteral("MSG B n%1").arg(i));
            QTest::qWait(100);
            if (i == kMensagens / 3) {
                QCOMPARE(servidor("kill"), 0);
                QTest::qWait(3000);      // both keep failing meanwhile
                QCOMPARE(servidor("start"), 0);
            }
        }
        // Well before the next poll (a minute): the events came back.
        QTRY_VERIFY2_WITH_TIMEOUT(b.linhas("MSG ").size() >= kMensagens, b.saida() + "\n---\n" + a.saida(), 40000);
        QTest::qWait(2000);              // a late duplicate would show up now
        a.encerrar(30000);
        b.encerrar(30000);

        QStringList esperadas;
        for (int i = 1; i <= kMensagens; ++i)
            esperadas << QStringLiteral("MSG A n%1").arg(i);
        QStringList recebidas = b.linhas("MSG ");
        QCOMPARE(recebidas.size(), kMensagens);
        recebidas.sort();
        esperadas.sort();
        QCOMPARE(recebidas, esperadas);
        // The failure was seen, not hidden, and reported once.
        QCOMPARE(a.linhas("ERRO").size(), 1);
        QCOMPARE(a.linhas("AVISO Conexão com o servidor restabelecida.").size(), 1);
        QVERIFY(consultar(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE FLAG = 'NO'")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstFalhaServidor)
#include "tst_falha_servidor.moc"
