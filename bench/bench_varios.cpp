// One message to 500 users: what the window's thread spends on it, and how
// long the messaging thread takes to write the 500 rows.
//
//   1. TSessao::EnviarVarios: 500 entries queued and kept on disk with one
//      flush (the window's thread waits for this);
//   2. TRoteadorConversas::RegistrarEnviada: the 500 conversations keep the
//      message (histories of partners without a window are written a few
//      per turn of the event loop): the call itself, and the longest turn
//      of the event loop while those histories are written;
//   3. until the last row is committed (batches of 50 per commit).
//
// How to run it: a Global.ini beside the executable as for the program
// (the database: open or private), then
//   build/bin/velurin-bench-varios [addressees, default 500]
// It registers (or logs in) the user BENCHVARIOS with the password in
// VELURIN_SENHA (default "bench-varios-1"), writes rows addressed to made-up
// names D0001... (nobody reads them) and its histories into a temporary
// folder (XDG_DATA_HOME).
#include "Mensagens.h"
#include "RoteadorConversas.h"
#include "Sessao.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace velurin;

int main(int argc, char **argv)
{
    QTemporaryDir dados;
    qputenv("XDG_DATA_HOME", dados.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 500;
    const QString senha = qEnvironmentVariableIsSet("VELURIN_SENHA") ? qEnvironmentVariable("VELURIN_SENHA")
                                                                      : QStringLiteral("bench-varios-1");

    TSessao sessao;
    sessao.Cadastrar(QStringLiteral("BENCHVARIOS"), senha);
    const TResposta login = sessao.Verificar(QStringLiteral("BENCHVARIOS"), senha);
    QString erro;
    if (!login.aceita() || !sessao.Iniciar(login.usuario, nullptr, &erro)) {
        std::fprintf(stderr, "login: %s %s\n", qPrintable(TextoResultado(login)), qPrintable(erro));
        return 1;
    }
    // The thread has looked at the database once it has done a cycle.
    QElapsedTimer espera;
    espera.start();
    while (!sessao.VariosDisponivel() && espera.elapsed() < 10000)
        app.processEvents(QEventLoop::AllEvents, 50);

    QStringList destinos;
    for (int i = 1; i <= n; ++i)
        destinos << QStringLiteral("D%1").arg(i, 4, 10, QLatin1Char('0'));

    QElapsedTimer t;
    t.start();
    std::vector<quint64> seqs;
    QStringList enviados;
    QString marca;
    if (!sessao.EnviarVarios(destinos, QStringLiteral("aviso para muitos"), false, &erro, &seqs, &enviados, &marca)) {
        std::fprintf(stderr, "EnviarVarios: %s\n", qPrintable(erro));
        return 1;
    }
    const double filaMs = t.nsecsElapsed() / 1e6;

    TRoteadorConversas roteador;
    roteador.DefinirUsuarioLocal(login.usuario);
    t.restart();
    roteador.RegistrarEnviada(enviados, QStringLiteral("aviso para muitos"), marca, seqs);
    const double registrarMs = t.nsecsElapsed() / 1e6;

    // The longest turn of the event loop while the histories are written.
    QElapsedTimer turno, total;
    total.start();
    double maiorTurnoMs = 0;
    while (roteador.HistoricosPendentes() > 0) {
        turno.start();
        app.processEvents();
        maiorTurnoMs = std::max(maiorTurnoMs, turno.nsecsElapsed() / 1e6);
    }
    const double historicosMs = total.nsecsElapsed() / 1e6;

    // Every row committed: the queue is empty.
    t.restart();
    while (TamanhoDataList() > 0 && t.elapsed() < 120000)
        app.processEvents(QEventLoop::AllEvents, 5);
    const double linhasMs = t.nsecsElapsed() / 1e6;

    std::printf("addressees                       %d\n", n);
    std::printf("EnviarVarios (queue + disk)      %.1f ms\n", filaMs);
    std::printf("RegistrarEnviada (call)          %.1f ms\n", registrarMs);
    std::printf("histories written in             %.1f ms, longest event-loop turn %.1f ms\n", historicosMs, maiorTurnoMs);
    std::printf("rows committed after             %.1f ms (%s)\n", linhasMs,
                TamanhoDataList() == 0 ? "all" : "NOT ALL");

    bool fim = false;
    QObject::connect(&sessao, &TSessao::encerrada, &app, [&] { fim = true; });
    sessao.Encerrar(5000);
    while (!fim)
        app.processEvents(QEventLoop::AllEvents, 50);
    return 0;
}
