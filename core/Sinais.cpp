/*
 * Brings SIGTERM, SIGINT and SIGHUP into the Qt event loop. Bloquear blocks the set on the calling
 * thread. The constructor opens a non-blocking signalfd over that set, and its QSocketNotifier
 * calls Ler whenever a signal is pending.
 */
#include "Sinais.h"

#include "db/Firebird.h"

#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace velurin {
namespace {

sigset_t conjunto()
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGHUP);
    return s;
}

} // namespace

void SinaisEncerramento::Bloquear()
{
    const sigset_t s = conjunto();
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

SinaisEncerramento::SinaisEncerramento(QObject *parent)
    : QObject(parent)
{
    Bloquear();
    const sigset_t s = conjunto();
    // If signalfd fails, FDescritor stays negative and no notifier is made. The signals then stay
    // blocked, and only the library's callback can report one.
    FDescritor = ::signalfd(-1, &s, SFD_NONBLOCK | SFD_CLOEXEC);
    if (FDescritor >= 0) {
        FNotificador = new QSocketNotifier(FDescritor, QSocketNotifier::Read, this);
        connect(FNotificador, &QSocketNotifier::activated, this, [this] { Ler(); });
    }
    // The client library's own handler, should it ever run, asks before it
    // shuts the connections down: refuse, and end the program our way.
    QPointer<SinaisEncerramento> eu(this);
    db::RecusarEncerramentoPorSinal([eu] {
        // The callback may run on another thread, so the request is queued to this object's
        // thread. The QPointer makes it do nothing once the object is gone.
        QMetaObject::invokeMethod(
            eu.data(), [eu] { if (eu) eu->Registrar(SIGTERM); }, Qt::QueuedConnection);
    });
}

SinaisEncerramento::~SinaisEncerramento()
{
    db::RecusarEncerramentoPorSinal({});
    if (FDescritor >= 0)
        ::close(FDescritor);
}

void SinaisEncerramento::Ler()
{
    signalfd_siginfo info;
    // The descriptor is non-blocking, so the loop reads every pending signal and stops when a read
    // returns less than a full record.
    while (::read(FDescritor, &info, sizeof info) == ssize_t(sizeof info))
        Registrar(int(info.ssi_signo));
}

void SinaisEncerramento::Registrar(int sinal)
{
    // Only the first signal is kept, while pedido fires for each one.
    if (!FRecebido)
        FRecebido = sinal;
    emit pedido(sinal);
}

} // namespace velurin
