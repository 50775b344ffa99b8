#pragma once
// The application window: the one receiver of Velurin's numbered
// notifications. It lives on the UI thread and keeps an ordered list of
// hooks; each message passes through them in order until one says it has
// handled it.
//
// A message sent from the UI thread is dispatched at once, nested in the
// sender. A message sent from another thread is queued to the UI thread and
// the sender blocks until every hook has run; that is why a UI-thread wait
// for another thread must keep dispatching (AguardarThread), and why no
// lock may be held across a send.
#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace velurin {

struct TMessage
{
    quint32 Msg = 0;
    qintptr WParam = 0;
    qintptr LParam = 0;
    qintptr Result = 0;
};

// A hook returns true when it has handled the message.
using TWindowHook = std::function<bool(TMessage &)>;

class JanelaAplicacao : public QObject
{
    Q_OBJECT
public:
    // The window of the running application, created on first use on the
    // application's thread; null when there is no application object.
    static JanelaAplicacao *instancia();

    // Appends a hook under the key `dono`; the same key may be registered
    // more than once.
    void HookMainWindow(const void *dono, TWindowHook hook);
    // Removes the first registration under `dono`; nothing when there is none.
    void UnhookMainWindow(const void *dono);
    int quantidadeHooks() const { return int(m_hooks.size()); }

    // Runs the hooks registered when the message arrives, in order, on the
    // UI thread. Returns the message's result.
    qintptr despachar(TMessage &msg);

private:
    explicit JanelaAplicacao(QObject *parent);
    struct Registro
    {
        const void *dono;
        TWindowHook hook;
        std::shared_ptr<bool> ativo;
    };
    std::vector<Registro> m_hooks;
};

// Waits on the UI thread until `thread` has finished, dispatching the
// messages other threads send meanwhile (user input waits). Returns false
// when `limiteMs` (if not negative) ran out first.
bool AguardarThread(QThread *thread, int limiteMs = -1);

} // namespace velurin
