// Velurin: a desktop messenger for the users of one local network.
//
// One copy runs per desktop. A second start on the same desktop tells the
// user, in a short notice, that Velurin is already running, and ends
// without showing any window of its own; the running copy is not disturbed.
#include "DesktopAlert.h"
#include "Imagens.h"
#include "InstanciaUnica.h"
#include "Mensagens.h"
#include "UConst.h"
#include "UVelurin.h"
#include "uADApplicationHook.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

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
    TadApplicationHook gancho;
    gancho.Items().Add()->OnMessage = [](TadApplicationHook *, TMessage &Message, bool &) {
        if (Message.Msg == WM_MSG_THREAD && !MsgThread.MsgAlert.isEmpty())
            ShowDesktopAlert(MsgThread.MsgAlert, 1);
    };
    gancho.Activate();
    Notificar(QString::fromUtf8(kJaEmExecucao), false);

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

} // namespace

int main(int argc, char **argv)
{
    InstanciaUnica guarda(InstanciaUnica::ChaveDesktop());
    if (!guarda.Adquirir())
        return AvisarSegundaCopia(argc, argv);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);   // closing only hides; the menu ends the program
    QApplication::setWindowIcon(imagens::IconeAplicacao());
    DefinirBipe([] { QApplication::beep(); });

    TFrmVelurin FrmVelurin;
    FrmVelurin.show();
    app.exec();
    return 0;
}
