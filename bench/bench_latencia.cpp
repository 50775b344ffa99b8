// velurin-bench-latencia: delivery latency between two workstations, each a
// velurin-peer process, with more workstations online, and what the office
// costs the server. Not a test: it prints figures.
//
//   velurin-bench-latencia [--estacoes 2,16,64] [--modos ee,pe,ep,pp]
//                          [--mensagens 60] [--intervalo 400] [--ocioso 30]
//                          [--antigo PATH]
//
// Reads Global.ini beside itself (velurin-peer must be there too, and reads
// the same file). It EMPTIES the tables of that database: point it at a
// test database on the local server. For each number of workstations and
// each mode (sender, addressee: e = woken by database events, p = polling
// only, as older workstations), A sends B one message every --intervalo
// ms, each carrying the time it was queued; the latency of a message is the
// time from A's queue to B's window notification (which comes 100 ms after
// the notice of unread messages, as in the program). The other
// workstations are logged in and idle, in the addressee's mode. With
// --ocioso S it also reports, over S seconds with everybody idle and then
// over the stream, the Firebird server's CPU and the workstations' own
// (from /proc; the server must run on this machine). With --antigo, the
// polling side runs that velurin-peer instead (an older build, which only
// polls), from a folder with the same Global.ini.
#include "Conexao.h"
#include "Senha.h"
#include "UConst.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace velurin;

namespace {

QString g_antigo;    // an older velurin-peer for the polling side, if any

std::unique_ptr<QProcess> estacao(const QString &usuario, bool eventos, const QString &pasta)
{
    auto p = std::make_unique<QProcess>();
    const bool antigo = !eventos && !g_antigo.isEmpty();
    p->setProgram(antigo ? g_antigo : CaminhoExe() + QStringLiteral("velurin-peer"));
    QStringList args{QStringLiteral("--usuario"), usuario, QStringLiteral("--senha"), QStringLiteral("x")};
    if (!eventos && !antigo)
        args << QStringLiteral("--sem-eventos");
    p->setArguments(args);
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("XDG_DATA_HOME"), pasta + u'/' + usuario);
    p->setProcessEnvironment(ambiente);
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

// CPU time (user + system) of a process so far, in seconds.
double cpu(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray linha = f.readAll();
    const QList<QByteArray> campos = linha.mid(linha.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the line: utime, stime (after pid and comm).
    return (campos.value(11).toDouble() + campos.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

qint64 pidServidor()
{
    QProcess p;
    p.start(QStringLiteral("pgrep"), {QStringLiteral("-x"), QStringLiteral("firebird")});
    p.waitForFinished(5000);
    return p.readAllStandardOutput().trimmed().split('\n').value(0).toLongLong();
}

// Drains what the workstations print, so none of them blocks on a full pipe.
void drenar(std::vector<std::unique_ptr<QProcess>> &ps)
{
    for (auto &p : ps)
        p->readAllStandardOutput();
}

struct Resultado
{
    std::vector<qint64> latencias;
    double servidorOcioso = -1, estacaoOciosa = -1, servidorFluxo = -1;
};

Resultado medir(int estacoes, bool eventosA, bool eventosB, int total, int intervaloMs, int ociosoS, const QString &pasta)
{
    Resultado r;
    {
        // One hash for everybody: registering 64 users one by one would
        // measure argon2 instead.
        const QString hash = GerarHashSenha(QStringLiteral("X"));
        TMyConexao c;
        if (!c.Conectar())
            return r;
        for (const char *sql : {"DELETE FROM VELURIN_MSG", "DELETE FROM VELURIN_USER"}) {
            c.Query1()->setSql({QString::fromLatin1(sql)});
            c.Query1()->execSql();
        }
        QStringList nomes{QStringLiteral("A"), QStringLiteral("B")};
        for (int i = 0; i < estacoes - 2; ++i)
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
    for (int i = 0; i < estacoes - 2; ++i) {
        outros.push_back(estacao(QStringLiteral("X%1").arg(i, 3, 10, QLatin1Char('0')), eventosB, pasta));
        if (!aguardarLinha(*outros.back(), "PRONTO", 60000))
            return r;
    }
    auto a = estacao(QStringLiteral("A"), eventosA, pasta);
    auto b = estacao(QStringLiteral("B"), eventosB, pasta);
    if (!aguardarLinha(*a, "PRONTO", 60000) || !aguardarLinha(*b, "PRONTO", 60000))
        return r;
    // Everybody through a first full cycle before anything is measured.
    QThread::msleep(4000);
    drenar(outros);

    const qint64 servidor = pidServidor();
    auto esperar = [&](int segundos) {
        QDeadlineTimer prazo(segundos * 1000);
        while (!prazo.hasExpired()) {
            QThread::msleep(200);
            drenar(outros);
            a->readAllStandardOutput();
            b->readAllStandardOutput();
        }
    };
    if (ociosoS > 0 && servidor > 0) {
        double estacoesAntes = 0;
        for (auto &p : outros)
            estacoesAntes += cpu(p->processId());
        const double antes = cpu(servidor);
        esperar(ociosoS);
        r.servidorOcioso = (cpu(servidor) - antes) / ociosoS * 100;
        double estacoesDepois = 0;
        for (auto &p : outros)
            estacoesDepois += cpu(p->processId());
        if (!outros.empty())
            r.estacaoOciosa = (estacoesDepois - estacoesAntes) / ociosoS / double(outros.size()) * 100;
    }

    const double servidorAntes = servidor > 0 ? cpu(servidor) : 0;
    QElapsedTimer fluxo;
    fluxo.start();
    qint64 proximo = QDateTime::currentMSecsSinceEpoch();
    int enviadas = 0;
    const QDeadlineTimer prazo(qint64(total) * intervaloMs + 120000);
    QByteArray saidaA, saidaB;      // kept to tell what happened to a missing message
    while (int(r.latencias.size()) < total && !prazo.hasExpired()) {
        const qint64 agora = QDateTime::currentMSecsSinceEpoch();
        if (enviadas < total && agora >= proximo) {
            a->write(QStringLiteral("MSG B t%1\n").arg(agora).toUtf8());
            a->waitForBytesWritten(1000);
            ++enviadas;
            proximo += intervaloMs;
        }
        b->waitForReadyRead(5);
        while (b->canReadLine()) {
            const QByteArray l = b->readLine().trimmed();
            saidaB += l + '\n';
            if (l.startsWith("MSG A t"))
                r.latencias.push_back(QDateTime::currentMSecsSinceEpoch() - l.mid(7).toLongLong());
        }
        saidaA += a->readAllStandardOutput();
        drenar(outros);
    }
    if (int(r.latencias.size()) < total) {
        // Not all delivered: the two workstations' words, for a look.
        for (const auto &[nome, texto] : {std::pair{"A", &saidaA}, std::pair{"B", &saidaB}}) {
            QFile f(QStringLiteral("%1/%2-%3.log").arg(pasta, QString::fromLatin1(nome)).arg(estacoes));
            if (f.open(QIODevice::WriteOnly))
                f.write(*texto);
        }
        std::fprintf(stderr, "not all delivered: see %s/A-%d.log and B-%d.log\n", qPrintable(pasta), estacoes, estacoes);
    }
    if (servidor > 0 && fluxo.elapsed() > 0)
        r.servidorFluxo = (cpu(servidor) - servidorAntes) / (fluxo.elapsed() / 1000.0) * 100;

    for (auto *p : {a.get(), b.get()})
        p->write("SAIR\n"), p->waitForBytesWritten(1000);
    for (auto &p : outros)
        p->write("SAIR\n"), p->waitForBytesWritten(1000);
    for (auto *p : {a.get(), b.get()})
        p->waitForFinished(20000);
    for (auto &p : outros)
        p->waitForFinished(20000);
    std::sort(r.latencias.begin(), r.latencias.end());
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption estacoes(QStringLiteral("estacoes"), QStringLiteral("Workstations online, A and B included."), QStringLiteral("lista"), QStringLiteral("2,16,64"));
    const QCommandLineOption modos(QStringLiteral("modos"), QStringLiteral("Sender and addressee: e events, p polling only."), QStringLiteral("lista"), QStringLiteral("ee,pe,ep,pp"));
    const QCommandLineOption mensagens(QStringLiteral("mensagens"), QStringLiteral("Messages to send."), QStringLiteral("n"), QStringLiteral("60"));
    const QCommandLineOption intervalo(QStringLiteral("intervalo"), QStringLiteral("ms between messages."), QStringLiteral("ms"), QStringLiteral("400"));
    const QCommandLineOption ocioso(QStringLiteral("ocioso"), QStringLiteral("Seconds of idle office to measure CPU (0: none)."), QStringLiteral("s"), QStringLiteral("0"));
    const QCommandLineOption antigo(QStringLiteral("antigo"), QStringLiteral("An older velurin-peer for the polling side."), QStringLiteral("caminho"));
    parser.addOptions({estacoes, modos, mensagens, intervalo, ocioso, antigo});
    parser.process(app);
    g_antigo = parser.value(antigo);
    const QString pasta = QStringLiteral("/tmp/velurin-bench-%1").arg(QCoreApplication::applicationPid());

    std::printf("%-9s %-6s %10s %8s %8s %8s %12s %12s %12s\n", "estacoes", "modo", "entregues", "p50 ms", "p99 ms",
                "max ms", "srv ocioso%", "est ociosa%", "srv fluxo%");
    int falhas = 0;
    for (const QString &n : parser.value(estacoes).split(u',')) {
        for (const QString &modo : parser.value(modos).split(u',')) {
            const Resultado r = medir(n.toInt(), modo.at(0) == u'e', modo.at(1) == u'e', parser.value(mensagens).toInt(),
                                      parser.value(intervalo).toInt(), parser.value(ocioso).toInt(), pasta);
            const auto &l = r.latencias;
            auto pct = [&](double q) { return l.empty() ? -1LL : (long long)l[std::min(l.size() - 1, size_t(q * l.size()))]; };
            std::printf("%-9d %-6s %5zu/%-4d %8lld %8lld %8lld %12.2f %12.2f %12.2f\n", n.toInt(), qPrintable(modo), l.size(),
                        parser.value(mensagens).toInt(), pct(0.5), pct(0.99), l.empty() ? -1LL : (long long)l.back(),
                        r.servidorOcioso, r.estacaoOciosa, r.servidorFluxo);
            std::fflush(stdout);
            falhas += int(l.size()) != parser.value(mensagens).toInt();
        }
    }
    return falhas ? 1 : 0;
}
