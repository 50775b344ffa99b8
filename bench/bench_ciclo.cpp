// velurin-bench-ciclo: the length and statement count of one full cycle
// (presence of everybody, own presence, pending messages) against the
// number of registered users. Not a test: it prints figures.
//
//   velurin-bench-ciclo [--usuarios 2,16,64] [--ciclos 5]
//
// Reads Global.ini beside itself like the program. It EMPTIES the tables of
// that database: point it at a test database. For each size it registers
// that many users (half of them online), runs the messaging thread for one
// of them with no pause between cycles and reports the median wall time of
// a steady cycle and the statements it ran. The main thread sleeps in its
// event loop meanwhile, so it takes no CPU from what is measured.
#include "Conexao.h"
#include "Senha.h"
#include "VelurinMensagens.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace velurin;

namespace {

void executar(TMyConexao &c, const QString &sql, const QStringList &params = {})
{
    db::Query *q = c.Query1();
    q->setSql({sql});
    std::vector<QString> nomes;
    db::parseMarkers(sql, &nomes);
    for (size_t i = 0; i < nomes.size(); ++i)
        q->paramByName(nomes[i]).setString(params.value(qsizetype(i)));
    q->execSql();
}

struct Medida
{
    double medianaMs;
    int comandos;
};

Medida medir(int ciclos)
{
    std::vector<qint64> tempos;
    int comandos = 0;
    QEventLoop laco;
    // Nobody receives: what the thread would tell is dropped at once.
    TVelurinMensagens worker{QStringLiteral("U000"), nullptr, nullptr};
    QObject::connect(&worker, &TVelurinMensagens::cicloConcluido, &laco, [&](qint64 us, int n) {
        tempos.push_back(us);
        comandos = n;
        if (int(tempos.size()) > ciclos)
            laco.quit();
    }, Qt::QueuedConnection);
    worker.SetPausaCiclo(0);
    worker.SetEventos(false);
    worker.Executar();
    QTimer::singleShot(600000, &laco, &QEventLoop::quit);
    laco.exec();
    worker.PedirFim(4000);
    worker.Aguardar(6000);
    // The first cycle announces everybody; measure the steady ones.
    if (!tempos.empty())
        tempos.erase(tempos.begin());
    std::sort(tempos.begin(), tempos.end());
    return {tempos.empty() ? 0.0 : tempos[tempos.size() / 2] / 1000.0, comandos};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption usuarios(QStringLiteral("usuarios"), QStringLiteral("Sizes to measure."), QStringLiteral("lista"), QStringLiteral("2,16,64"));
    const QCommandLineOption ciclos(QStringLiteral("ciclos"), QStringLiteral("Cycles per size."), QStringLiteral("n"), QStringLiteral("5"));
    parser.addOptions({usuarios, ciclos});
    parser.process(app);

    const QString hash = GerarHashSenha(QStringLiteral("X"));
    std::printf("%8s %10s %12s\n", "usuarios", "comandos", "ciclo (ms)");
    for (const QString &tamanho : parser.value(usuarios).split(u',')) {
        const int n = tamanho.toInt();
        {
            TMyConexao c;
            if (!c.Conectar())
                return 1;
            executar(c, QStringLiteral("DELETE FROM VELURIN_MSG"));
            executar(c, QStringLiteral("DELETE FROM VELURIN_USER"));
            for (int i = 0; i < n; ++i)
                executar(c, QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA, ONLINE) VALUES (:U, :S, :O)"),
                         {QStringLiteral("U%1").arg(i, 3, 10, QLatin1Char('0')), hash,
                          i % 2 ? QStringLiteral("OK") : QStringLiteral("NO")});
            c.Desconectar(true);
        }
        const Medida m = medir(parser.value(ciclos).toInt());
        std::printf("%8d %10d %12.1f\n", n, m.comandos, m.medianaMs);
        std::fflush(stdout);
    }
    return 0;
}
