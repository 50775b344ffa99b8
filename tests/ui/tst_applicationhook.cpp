// The application message hook: order of the handlers, a handled message
// stopping the later ones, registering and unregistering.
#include "Mensagens.h"
#include "uADApplicationHook.h"

#include <QApplication>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace velurin;

namespace {

// A message number private to these tests. tratadoParaOsSeguintes also sends MsgTeste + 1, which
// no item handles.
constexpr quint32 MsgTeste = WM_USER + 500;

// One handler call as it was recorded: the item's name, the Sender the handler received and the
// message number. The tests compare these in the order the calls happened.
struct Chamada
{
    QString item;
    TadApplicationHook *sender;
    quint32 msg;
};

// Checked in main before the application object exists.
bool g_semAplicacaoSemEfeito = false;

} // namespace

// init and cleanup both require that no hook is registered on the application window. So every
// test must deactivate each component it activates, or destroy it.
class TstApplicationHook : public QObject
{
    Q_OBJECT

    QList<Chamada> chamadas;

    // Adds an item that records its calls under `nome`; `tratar` marks the
    // messages it handles.
    THookItem *adicionar(TadApplicationHook &h, const QString &nome, quint32 tratar = 0)
    {
        // The handler captures nome and tratar by value, so each item keeps its own copy. Only
        // `this` and the chamadas list are shared, and the test object outlives every component.
        THookItem *item = h.Items().Add();
        item->OnMessage = [this, nome, tratar](TadApplicationHook *Sender, TMessage &m, bool &Handled) {
            // Every handler must be entered with Handled false. Once an earlier item sets it, the
            // later items are not called at all.
            QVERIFY(!Handled);   // false on entry
            chamadas.append({nome, Sender, m.Msg});
            // With tratar left at 0 the item handles nothing, since no test sends message 0.
            if (tratar && m.Msg == tratar)
                Handled = true;
        };
        return item;
    }

    // The recorded item names, in the order the handlers ran.
    QStringList nomes() const
    {
        QStringList l;
        for (const Chamada &c : chamadas)
            l << c.item;
        return l;
    }

private slots:
    // Clears the calls of the previous test before anything else is sent.
    void init()
    {
        chamadas.clear();
        QCOMPARE(JanelaAplicacao::instancia()->quantidadeHooks(), 0);
    }

    void cleanup() { QCOMPARE(JanelaAplicacao::instancia()->quantidadeHooks(), 0); }

    // The flag was computed in main: the hook was activated before the application object existed,
    // then a message was sent afterwards.
    void semAplicacaoNadaAcontece() { QVERIFY(g_semAplicacaoSemEfeito); }

    // Items of one component run in their insertion order, and components run in the order they
    // were activated.
    void ordemDeAtivacaoESender()
    {
        TadApplicationHook a, b;
        adicionar(a, "a0");
        adicionar(a, "a1");
        adicionar(b, "b0");
        // Activated b first: b's item comes before a's.
        b.Activate();
        // b registers one item and a registers two, so the application window counts three hooks.
        a.Activate();
        QCOMPARE(JanelaAplicacao::instancia()->quantidadeHooks(), 3);

        // EnviarMsgApp runs the handlers before it returns, so chamadas can be checked on the next
        // line.
        EnviarMsgApp(MsgTeste);
        QCOMPARE(nomes(), (QStringList{"b0", "a0", "a1"}));
        QCOMPARE(chamadas[0].sender, &b);   // the component, not the item
        QCOMPARE(chamadas[1].sender, &a);
        QCOMPARE(chamadas[2].sender, &a);
        QCOMPARE(chamadas[2].msg, MsgTeste);
        a.Deactivate();
        b.Deactivate();
    }

    // a1 handles MsgTeste, so a2, b0 and the raw window hook are all skipped for it.
    void tratadoParaOsSeguintes()
    {
        TadApplicationHook a, b;
        adicionar(a, "a0");
        adicionar(a, "a1", MsgTeste);
        adicionar(a, "a2");
        adicionar(b, "b0");
        a.Activate();
        b.Activate();
        bool cruVisto = false;
        // A raw hook on the main window, registered under this test object as its key. It records
        // whether the message got past every item.
        JanelaAplicacao::instancia()->HookMainWindow(this, [&](TMessage &) { return cruVisto = true; });

        EnviarMsgApp(MsgTeste);
        QCOMPARE(nomes(), (QStringList{"a0", "a1"}));
        QVERIFY(!cruVisto);

        // Another message is not handled and reaches everybody.
        chamadas.clear();
        // MsgTeste + 1 is handled by no item, so every item runs in order and then the raw hook
        // runs.
        EnviarMsgApp(MsgTeste + 1);
        QCOMPARE(nomes(), (QStringList{"a0", "a1", "a2", "b0"}));
        QVERIFY(cruVisto);
        // Removed under the same key it was registered with, so cleanup finds no hooks left.
        JanelaAplicacao::instancia()->UnhookMainWindow(this);
        a.Deactivate();
        b.Deactivate();
    }

    void itemSemHandlerDeixaPassar()
    {
        TadApplicationHook a;
        adicionar(a, "a0");
        // An item with no OnMessage is skipped, and it does not stop the items after it.
        a.Items().Add();   // no handler
        adicionar(a, "a2");
        a.Activate();
        EnviarMsgApp(MsgTeste);
        QCOMPARE(nomes(), (QStringList{"a0", "a2"}));
        a.Deactivate();
    }

    void handlerDefineResultado()
    {
        TadApplicationHook a;
        // The handler writes the reply: 40 + 2 = 42, which EnviarMsgApp returns to the sender.
        a.Items().Add()->OnMessage = [](TadApplicationHook *, TMessage &m, bool &) {
            m.Result = m.WParam + m.LParam;
        };
        a.Activate();
        QCOMPARE(EnviarMsgApp(MsgTeste, 40, 2), qintptr(42));
        a.Deactivate();
    }

    void desativarEDestruirRemovem()
    {
        auto *janela = JanelaAplicacao::instancia();
        TadApplicationHook a;
        auto b = std::make_unique<TadApplicationHook>();
        adicionar(a, "a0");
        adicionar(*b, "b0");
        adicionar(*b, "b1");

        // Deactivating a component that was never activated registers and removes nothing.
        a.Deactivate();   // not active: changes nothing
        QCOMPARE(janela->quantidadeHooks(), 0);

        a.Activate();
        b->Activate();
        QCOMPARE(janela->quantidadeHooks(), 3);

        a.Deactivate();
        a.Deactivate();   // a second time removes nothing of b
        QCOMPARE(janela->quantidadeHooks(), 2);
        EnviarMsgApp(MsgTeste);
        QCOMPARE(nomes(), (QStringList{"b0", "b1"}));

        b.reset();   // destroying an active component unregisters its items
        QCOMPARE(janela->quantidadeHooks(), 0);
        chamadas.clear();
        EnviarMsgApp(MsgTeste);
        QVERIFY(chamadas.isEmpty());
    }

    // Each Activate registers the items once more, so one message calls a0 twice.
    void ativarDuasVezesChamaDuasVezes()
    {
        TadApplicationHook a;
        adicionar(a, "a0");
        a.Activate();
        a.Activate();
        EnviarMsgApp(MsgTeste);
        QCOMPARE(nomes(), (QStringList{"a0", "a0"}));
        a.Deactivate();   // one registration per call
        chamadas.clear();
        EnviarMsgApp(MsgTeste);
        QCOMPARE(nomes(), (QStringList{"a0"}));
        a.Deactivate();
    }

    void componenteSemItens()
    {
        // A component without items leaves the count at 0 even while active.
        TadApplicationHook vazio;
        vazio.Activate();
        QCOMPARE(JanelaAplicacao::instancia()->quantidadeHooks(), 0);
        vazio.Deactivate();
    }

    void setItemsCopiaOsHandlers()
    {
        TadApplicationHook modelo, a;
        adicionar(modelo, "m0");
        adicionar(modelo, "m1");
        // SetItems copies the handlers into new items owned by a, so modelo itself is never
        // activated.
        a.SetItems(modelo.Items());
        QCOMPARE(a.Items().Count(), 2);
        a.Activate();
        EnviarMsgApp(MsgTeste);
        QCOMPARE(nomes(), (QStringList{"m0", "m1"}));
        QCOMPARE(chamadas[0].sender, &a);   // the copies belong to a
        a.Deactivate();
    }

    // A message sent from another thread is handled on the window thread, and the sender gets the
    // handler's result.
    void mensagemDeOutraThreadNaThreadDaJanela()
    {
        TadApplicationHook a;
        QThread *threadDoHandler = nullptr;
        a.Items().Add()->OnMessage = [&](TadApplicationHook *, TMessage &m, bool &) {
            threadDoHandler = QThread::currentThread();
            m.Result = 7;
        };
        a.Activate();
        qintptr resultado = 0;
        // The worker thread can only get its answer if this thread keeps dispatching while it
        // waits in AguardarThread. The handler runs here, as the check on threadDoHandler shows.
        std::unique_ptr<QThread> t(QThread::create([&] { resultado = EnviarMsgApp(MsgTeste); }));
        t->start();
        QVERIFY(AguardarThread(t.get(), 10000));
        // The sender got the handler's result, so it waited for it.
        QCOMPARE(resultado, qintptr(7));
        QCOMPARE(threadDoHandler, QThread::currentThread());
        a.Deactivate();
    }
};

// Activate and Deactivate are called before QApplication exists. With no application window there,
// the handler must never be reached later.
int main(int argc, char *argv[])
{
    // Before the application object exists Activate does nothing.
    TadApplicationHook h;
    bool visto = false;
    h.Items().Add()->OnMessage = [&](TadApplicationHook *, TMessage &, bool &) { visto = true; };
    h.Activate();
    h.Deactivate();

    QApplication app(argc, argv);
    // True only if nothing stayed registered and the message sent afterwards did not reach the
    // early handler.
    g_semAplicacaoSemEfeito = JanelaAplicacao::instancia()->quantidadeHooks() == 0;
    EnviarMsgApp(MsgTeste);
    g_semAplicacaoSemEfeito = g_semAplicacaoSemEfeito && !visto;
    TstApplicationHook t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_applicationhook.moc"
