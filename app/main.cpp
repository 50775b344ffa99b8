// Velurin: a desktop messenger for the users of one local network.
//
// One copy runs per desktop. A second start on the same desktop tells the
// user, in a short notice, that Velurin is already running, and ends
// without showing any window of its own; the running copy is not disturbed.
//
// SIGTERM, SIGINT and SIGHUP end the program the way "Encerrar o Velurin"
// does. The exit status is 0 when everything was written (conversations,
// the outgoing queue, the user's departure), 1 otherwise.
#include "DesktopAlert.h"
#include "Estilo.h"
#include "Imagens.h"
#include "InstanciaUnica.h"
#include "Sinais.h"
#include "Traducoes.h"
#include "UConst.h"
#include "UVelurin.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace velurin;

namespace {

const char *const kJaEmExecucao = "O \"Velurin\" já se encontra em execução no sistema!";

// Whether this process can open windows at all.
bool TemTela()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// The second copy: the notice goes to the terminal and, for a few seconds,
// to a desktop alert; no main window is created.
int AvisarSegundaCopia(int argc, char **argv)
{
    std::fprintf(stderr, "%s\n", kJaEmExecucao);
    if (!TemTela())
        return 0;
    QApplication app(argc, argv);
    DefinirTituloAplicacao(TFrmVelurin::Titulo());
    SinaisEncerramento sinais;
    QObject::connect(&sinais, &SinaisEncerramento::pedido, &app, [] { QCoreApplication::exit(0); });
    ShowDesktopAlert(QString::fromUtf8(kJaEmExecucao), 1);

    // Ends when the notice has gone, and in any case soon.
    QTimer fim;
    QObject::connect(&fim, &QTimer::timeout, &app, [] {
        if (TDesktopAlert::ActiveAlerts().isEmpty())
            QCoreApplication::exit(0);
    });
    fim.start(100);
    QTimer::singleShot(8000, &app, [] { QCoreApplication::exit(0); });
    app.exec();
    return 0;
}

// The last resort of an exit that does not end: whatever holds it, the
// process goes after `limite` (the exit writes the conversations first and
// gives the messaging thread a bounded time, so this never costs data the
// exit could have saved).
class Vigia
{
public:
    ~Vigia()
    {
        {
            std::lock_guard<std::mutex> trava(FTrava);
            FFim = true;
        }
        FSinal.notify_all();
        if (FThread.joinable())
            FThread.join();
    }
    void Armar(std::chrono::milliseconds limite)
    {
        if (FThread.joinable())
            return;
        FThread = std::thread([this, limite] {
            std::unique_lock<std::mutex> trava(FTrava);
            if (!FSinal.wait_for(trava, limite, [this] { return FFim; })) {
                static const char texto[] = "Velurin: o encerramento não terminou a tempo; o programa foi interrompido.\n";
                (void)!::write(STDERR_FILENO, texto, sizeof texto - 1);   // nothing to do if it fails
                ::_exit(1);
            }
        });
    }

private:
    std::mutex FTrava;
    std::condition_variable FSinal;
    bool FFim = false;
    std::thread FThread;
};

} // namespace

int main(int argc, char **argv)
{
    // Before any thread exists, so every thread (the database client
    // library's included) inherits the block and only the event loop reads
    // these signals.
    SinaisEncerramento::Bloquear();

    InstanciaUnica guarda(InstanciaUnica::ChaveDesktop());
    if (!guarda.Adquirir())
        return AvisarSegundaCopia(argc, argv);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);   // closing only hides; the menu ends the program
    QApplication::setWindowIcon(imagens::IconeAplicacao());
    AplicarEstilo(app);
    CarregarTraducoesQt(app);
    DefinirBipe([] { QApplication::beep(); });

    Vigia vigia;
    TFrmVelurin FrmVelurin;
    QObject::connect(&FrmVelurin, &TFrmVelurin::encerramentoIniciado, &app,
                     [&vigia] { vigia.Armar(std::chrono::seconds(10)); });
    SinaisEncerramento sinais;
    // A signal asks for the same exit as the menu; the exit takes a few
    // seconds at most, so later signals need nothing of their own.
    QObject::connect(&sinais, &SinaisEncerramento::pedido, &FrmVelurin, &TFrmVelurin::PedirEncerramento);
    FrmVelurin.show();
    return app.exec();
}
