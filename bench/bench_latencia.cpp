// velurin-bench-latencia: delivery latency between two workstations, each a
// velurin-peer process, with more workstations online, and what the office
// costs the server. Not a test: it prints figures.
//
//   velurin-bench-latencia [--estacoes 2,16,64] [--modos ee,pe,ep,pp]
//                          [--mensagens 60] [--intervalo 400] [--ocioso 30]
//                          [--antigo PATH] [--peer PATH] [--login N]
//
// Reads Global.ini beside itself (velurin-peer must be there too, and reads
// the same file). It EMPTIES the tables of that database: point it at a
// test database on the local server. For each number of workstations and
// each mode (sender, addressee: e = woken by database events, p = polling
// only, as older workstations), A sends B one message every --intervalo
// ms, each carrying the time it was queued; the latency of a message is the
// time from A's queue to B's window notification (velurin-peer's MSG line,
// printed while B's session hands the message over). The other
// workstations are logged in and idle, in the addressee's mode. With
// --ocioso S it also reports, over S seconds with everybody idle and then
// over the stream, the Firebird server's CPU and the workstations' own
// (from /proc; the server must run on this machine). With --antigo, the
// polling side runs that velurin-peer instead (an older build, which only
// polls), from a folder with the same Global.ini. With --peer, every
// workstation runs that velurin-peer (another build of this version, to
// compare two builds in one run). With --login N it first prints the median
// time of N logins of A (TSessao::Verificar, as the login dialog checks).
//
// On a private database (scripts/setup-firebird.sh --privado) the users
// are accounts of the server: the ones missing are registered through the
// sign-up procedure, and the messages and the users of an earlier run are
// removed as SYSDBA, whose password only root reads (run it as root).
#include "Conexao.h"
#include "Sessao.h"
#include "Senha.h"
#include "UConst.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace velurin;

namespace {

QString g_antigo;    // an older velurin-peer for the polling side, if any
QString g_peer;      // the velurin-peer of every other workstation, if not the one beside

std::unique_ptr<QProcess> estacao(const QString &usuario, bool eventos, const QString &pasta)
{
    auto p = std::make_unique<QProcess>();
    const bool antigo = !eventos && !g_antigo.isEmpty();
    p->setProgram(antigo ? g_antigo : !g_peer.isEmpty() ? g_peer : CaminhoExe() + QStringLiteral("velurin-peer"));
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

// A SYSDBA connection to the database of Global.ini (private databases).
bool comoSysdba(const std::function<void(db::Query &)> &f)
{
    QFile arquivo(QStringLiteral("/etc/firebird/3.0/SYSDBA.password"));
    QString senha;
    if (arquivo.open(QIODevice::ReadOnly))
        for (const QByteArray &l : arquivo.readAll().split('\n'))
            if (l.startsWith("ISC_PASSWORD="))
                senha = QString::fromUtf8(l.mid(13)).remove(u'"').trimmed();
    if (senha.isEmpty()) {
        std::fprintf(stderr, "a private database needs SYSDBA (run as root)\n");
        return false;
    }
    TMyConexao c;
    db::Database banco;
    db::Transaction tr;
    banco.params = {QStringLiteral("USER_NAME=SYSDBA"), QStringLiteral("PASSWORD=") + senha, QStringLiteral("LC_CTYPE=WIN1252")};
    banco.databaseName = c.ChaveBanco();
    banco.setDefaultTransaction(&tr);
    tr.setDatabase(&banco);
    try {
        db::Query q(&banco);
        f(q);
        banco.close();
    } catch (const db::Error &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return false;
    }
    return true;
}

// Exactly these users, every one with the password "x", and no messages.
bool prepararUsuarios(const QStringList &nomes)
{
    TMyConexao c;
    if (!c.Conectar())
        return false;
    if (c.Modo() == TModoBanco::Privado) {
        c.Desconectar(true);
        QStringList existentes;
        const bool ok = comoSysdba([&](db::Query &q) {
            q.setSql({QStringLiteral("DELETE FROM VELURIN_MENSAGENS")});
            q.execSql();
            q.setSql({QStringLiteral("SELECT USUARIO FROM VELURIN_USUARIOS WHERE SITUACAO IN ('ATIVO', 'REMOVIDO')")});
            for (q.open(); !q.eof(); q.next())
                existentes << q.field(0).asString();
            q.close();
            for (const QString &u : std::as_const(existentes)) {
                if (nomes.contains(u))
                    continue;
                q.setSql({QStringLiteral("DROP USER \"%1\"").arg(u)});
                q.execSql();
                q.setSql({QStringLiteral("DELETE FROM VELURIN_USUARIOS WHERE USUARIO = :U")});
                q.paramByName(QStringLiteral("U")).setString(u);
                q.execSql();
            }
            q.setSql({QStringLiteral("UPDATE VELURIN_USUARIOS SET ONLINE = 'OFF' WHERE SITUACAO = 'ATIVO'")});
            q.execSql();
        });
        if (!ok)
            return false;
        for (const QString &nome : nomes) {
            if (existentes.contains(nome))
                continue;
            TSessao s;
            const TResposta r = s.Cadastrar(nome, QStringLiteral("x"));
            if (!r.aceita()) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(nome), qPrintable(TextoResultado(r)));
                return false;
            }
        }
        return true;
    }
    // One hash for everybody: registering 64 users one by one would
    // measure argon2 instead.
    const QString hash = GerarHashSenha(QStringLiteral("X"));
    for (const char *sql : {"DELETE FROM VELURIN_MSG", "DELETE FROM VELURIN_USER"}) {
        c.Query1()->setSql({QString::fromLatin1(sql)});
        c.Query1()->execSql();
    }
    for (const QString &nome : nomes) {
        c.Query1()->setSql({QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES (:U, :S)")});
        c.Query1()->paramByName(QStringLiteral("U")).setString(nome);
        c.Query1()->paramByName(QStringLiteral("S")).setString(hash);
        c.Query1()->execSql();
    }
    c.Desconectar(true);
    return true;
}

// The median time of `vezes` logins of A, in ms (after one that is not
// counted: it finds out the database's mode).
double medirLogin(int vezes)
{
    if (!prepararUsuarios({QStringLiteral("A")}))
        return -1;
    std::vector<double> tempos;
    for (int i = 0; i <= vezes; ++i) {
        TSessao s;
        QElapsedTimer t;
        t.start();
        const bool aceito = s.Verificar(QStringLiteral("a"), QStringLiteral("x")).aceita();
        const double ms = t.nsecsElapsed() / 1e6;
        if (!aceito)
            return -1;
        if (i > 0)
            tempos.push_back(ms);
    }
    std::sort(tempos.begin(), tempos.end());
    return tempos.empty() ? -1 : tempos[tempos.size() / 2];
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
        QStringList nomes{QStringLiteral("A"), QStringLiteral("B")};
        for (int i = 0; i < estacoes - 2; ++i)
            nomes << QStringLiteral("X%1").arg(i, 3, 10, QLatin1Char('0'));
        if (!prepararUsuarios(nomes))
            return r;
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
    const QCommandLineOption peer(QStringLiteral("peer"), QStringLiteral("Another velurin-peer for every workstation."), QStringLiteral("caminho"));
    const QCommandLineOption login(QStringLiteral("login"), QStringLiteral("Logins of A to time first (0: none)."), QStringLiteral("n"), QStringLiteral("0"));
    parser.addOptions({estacoes, modos, mensagens, intervalo, ocioso, antigo, peer, login});
    parser.process(app);
    g_antigo = parser.value(antigo);
    g_peer = parser.value(peer);
    const QString pasta = QStringLiteral("/tmp/velurin-bench-%1").arg(QCoreApplication::applicationPid());
    if (const int n = parser.value(login).toInt(); n > 0) {
        const bool privado = TMyConexao().Modo() == TModoBanco::Privado;
        std::printf("login (%s database): median %.1f ms of %d\n", privado ? "private" : "open", medirLogin(n), n);
        std::fflush(stdout);
    }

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
