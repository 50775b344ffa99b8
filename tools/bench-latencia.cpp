// velurin-bench-latencia: end-to-end delivery latency between two
// workstations, each a velurin-peer process, optionally with more
// workstations online. Not a test: it prints figures.
//
//   velurin-bench-latencia [--mensagens 60] [--intervalo 500] [--extras 0]
//
// Reads Global.ini beside itself (velurin-peer must be there too, and reads
// the same file). It EMPTIES the tables of that database: point it at a
// test database. A sends B one message every --intervalo ms, each carrying
// the time it was queued; the latency of a message is the time from A's
// queue to B's window notification. --extras starts that many more logged-in
// workstations, idle but polling like real ones.
#include "Conexao.h"
#include "Senha.h"
#include "UConst.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace velurin;

namespace {

std::unique_ptr<QProcess> estacao(const QString &usuario)
{
    auto p = std::make_unique<QProcess>();
    p->setProgram(CaminhoExe() + QStringLiteral("velurin-peer"));
    p->setArguments({QStringLiteral("--usuario"), usuario, QStringLiteral("--senha"), QStringLiteral("x")});
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start();
    return p;
}

bool aguardarLinha(QProcess &p, const QByteArray &inicio, int ms)
{
    QDeadlineTimer prazo(ms);
    while (!prazo.hasExpired()) {
        while (p.canReadLine())
            if (p.readLine().startsWith(inicio))
                return true;
        p.waitForReadyRead(100);
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption mensagens(QStringLiteral("mensagens"), QStringLiteral("Messages to send."), QStringLiteral("n"), QStringLiteral("60"));
    const QCommandLineOption intervalo(QStringLiteral("intervalo"), QStringLiteral("ms between messages."), QStringLiteral("ms"), QStringLiteral("500"));
    const QCommandLineOption extras(QStringLiteral("extras"), QStringLiteral("More workstations online."), QStringLiteral("n"), QStringLiteral("0"));
    parser.addOptions({mensagens, intervalo, extras});
    parser.process(app);
    const int total = parser.value(mensagens).toInt();
    const int nExtras = parser.value(extras).toInt();

    {
        // One hash for everybody: registering 66 users one by one would
        // measure argon2 instead.
        const QString hash = GerarHashSenha(QStringLiteral("X"));
        TMyConexao c;
        if (!c.Conectar())
            return 1;
        for (const char *sql : {"DELETE FROM VELURIN_MSG", "DELETE FROM VELURIN_USER"}) {
            c.Query1()->setSql({QString::fromLatin1(sql)});
            c.Query1()->execSql();
        }
        QStringList nomes{QStringLiteral("A"), QStringLiteral("B")};
        for (int i = 0; i < nExtras; ++i)
            nomes << QStringLiteral("X%1").arg(i, 3, 10, QLatin1Char('0'));
        for (const QString &nome : nomes) {
            c.Query1()->setSql({QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES (:U, :S)")});
            c.Query1()->paramByName(QStringLiteral("U")).setString(nome);
            c.Query1()->paramByName(QStringLiteral("S")).setString(hash);
            c.Query1()->execSql();
        }
        c.Desconectar(true);
    }

    std::vector<std::unique_ptr<QProcess>> outros;
    for (int i = 0; i < nExtras; ++i)
        outros.push_back(estacao(QStringLiteral("X%1").arg(i, 3, 10, QLatin1Char('0'))));
    auto a = estacao(QStringLiteral("A"));
    auto b = estacao(QStringLiteral("B"));
    if (!aguardarLinha(*a, "PRONTO", 60000) || !aguardarLinha(*b, "PRONTO", 60000)) {
        std::fprintf(stderr, "the workstations did not start\n");
        return 1;
    }

    std::vector<qint64> latencias;
    qint64 proximo = QDateTime::currentMSecsSinceEpoch();
    int enviadas = 0;
    const QDeadlineTimer prazo(qint64(total) * parser.value(intervalo).toInt() + 120000);
    while (int(latencias.size()) < total && !prazo.hasExpired()) {
        const qint64 agora = QDateTime::currentMSecsSinceEpoch();
        if (enviadas < total && agora >= proximo) {
            a->write(QStringLiteral("MSG B t%1\n").arg(agora).toUtf8());
            a->waitForBytesWritten(1000);
            ++enviadas;
            proximo += parser.value(intervalo).toInt();
        }
        b->waitForReadyRead(20);
        while (b->canReadLine()) {
            const QByteArray l = b->readLine().trimmed();
            if (l.startsWith("MSG A t"))
                latencias.push_back(QDateTime::currentMSecsSinceEpoch() - l.mid(7).toLongLong());
        }
        a->readAll();
    }
    for (auto *p : {a.get(), b.get()})
        p->write("SAIR\n"), p->waitForBytesWritten(1000);
    for (auto &p : outros)
        p->write("SAIR\n"), p->waitForBytesWritten(1000);
    for (auto *p : {a.get(), b.get()})
        p->waitForFinished(20000);
    for (auto &p : outros)
        p->waitForFinished(20000);

    std::sort(latencias.begin(), latencias.end());
    if (latencias.empty())
        return 1;
    auto pct = [&](double q) { return latencias[std::min(latencias.size() - 1, size_t(q * latencias.size()))]; };
    std::printf("workstations %d  messages %zu/%d  p50 %lld ms  p99 %lld ms  max %lld ms\n", nExtras + 2,
                latencias.size(), total, (long long)pct(0.5), (long long)pct(0.99), (long long)latencias.back());
    return int(latencias.size()) == total ? 0 : 1;
}
