/*
 * Creates the application's single message window lazily, always on the application thread, and
 * runs registered hooks over each message in order. Each registration carries a shared flag, so a
 * hook removed while a dispatch is running on a copy of the list is skipped. AguardarThread spins
 * a local event loop, so queued calls from the thread being waited on still run.
 */
#include "JanelaAplicacao.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace velurin {

JanelaAplicacao::JanelaAplicacao(QObject *parent)
    : QObject(parent)
{
}

JanelaAplicacao *JanelaAplicacao::instancia()
{
    // QPointer becomes null once the application deletes its child, so a later application gets a
    // new window.
    static QPointer<JanelaAplicacao> janela;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    if (!janela) {
        if (QThread::currentThread() == app->thread()) {
            janela = new JanelaAplicacao(app);
        } else {
            JanelaAplicacao *criada = nullptr;
            // From another thread, the creation runs on the application thread; this thread blocks
            // until it is done. There, the nested call takes the first branch.
            QMetaObject::invokeMethod(app, [&criada] { criada = instancia(); },
                                      Qt::BlockingQueuedConnection);
            return criada;
        }
    }
    return janela;
}

void JanelaAplicacao::HookMainWindow(const void *dono, TWindowHook hook)
{
    m_hooks.push_back({dono, std::move(hook), std::make_shared<bool>(true)});
}

void JanelaAplicacao::UnhookMainWindow(const void *dono)
{
    for (auto it = m_hooks.begin(); it != m_hooks.end(); ++it) {
        if (it->dono == dono) {
            *it->ativo = false;
            m_hooks.erase(it);
            return;
        }
    }
}

qintptr JanelaAplicacao::despachar(TMessage &msg)
{
    // The hooks as they stand now; one removed meanwhile is skipped, one
    // added meanwhile sees only later messages.
    const std::vector<Registro> hooks = m_hooks;
    for (const Registro &r : hooks) {
        if (!*r.ativo)
            continue;
        // An empty hook is passed over, and the first hook that returns true ends the walk.
        if (r.hook && r.hook(msg))
            break;
    }
    return msg.Result;
}

bool AguardarThread(QThread *thread, int limiteMs)
{
    if (!thread)
        return true;
    QEventLoop loop;
    // Queued, so quit runs in this thread's loop even though finished is emitted on the other
    // thread.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer limite;
    if (limiteMs >= 0) {
        limite.setSingleShot(true);
        QObject::connect(&limite, &QTimer::timeout, &loop, &QEventLoop::quit);
        limite.start(limiteMs);
    }
    // Checked after connecting, so an end that happens in between is seen.
    while (!thread->isFinished()) {
        // The single-shot timer is no longer active once it has fired, which means the limit has
        // run out.
        if (limiteMs >= 0 && !limite.isActive())
            return false;
        // Returns whenever finished or the timer calls quit; the loop condition then checks again.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}

} // namespace velurin
