#pragma once
// SIGTERM, SIGINT and SIGHUP ask Velurin to end the way its own exit
// command does (queue given its few seconds, histories written, presence
// "OFF").
//
// The Firebird client library installs its own handlers for SIGINT and
// SIGTERM, which shut every database connection of the process down and
// leave the program running without them. Velurin keeps those handlers
// from ever running: the three signals are blocked in the main thread
// before any other thread exists, so every thread (the client library's
// included) inherits the block, and they are read one at a time from a
// signalfd on the event loop. Should a library thread unblock them anyway,
// the client library's own shutdown is refused through its confirmation
// callback (fb_shutdown_callback) and turned into the same request.
#include <QObject>

class QSocketNotifier;

namespace velurin {

class SinaisEncerramento : public QObject
{
    Q_OBJECT
public:
    // Call first thing in main(), before any thread is started.
    static void Bloquear();

    // Reads the blocked signals on this object's (the main) thread.
    explicit SinaisEncerramento(QObject *parent = nullptr);
    ~SinaisEncerramento() override;

    // The number of the signal received first; 0 while none.
    int Recebido() const { return FRecebido; }

signals:
    // Once per signal received; `sinal` is its number. After the first,
    // later ones are reported too (a program may end at once on the second).
    void pedido(int sinal);

private:
    void Ler();
    void Registrar(int sinal);

    int FDescritor = -1;
    int FRecebido = 0;
    QSocketNotifier *FNotificador = nullptr;
};

} // namespace velurin
