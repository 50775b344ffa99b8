// The program on a real X display with a notification area (trayer) and a
// window manager when one is installed, logged in against the real database
// with two more workstations in other processes: the notification-area icon
// and its menu react to real clicks, its tooltip tells each state under the
// real pointer, the dialogs are the main window's own for the window
// manager, the colleagues online at login come in one alert, and the
// screens a user sees are captured as pictures (capturas/ beside the test,
// or VELURIN_CAPTURAS).
#include "BancoTeste.h"
#include "Conexao.h"
#include "DesktopAlert.h"
#include "BarraProcura.h"
#include "EnvioVarios.h"
#include "ProcurarConversas.h"
#include "Arquivos.h"
#include "PainelArquivos.h"
#include "RoteadorConversas.h"
#include "ErrosBanco.h"
#include "Estilo.h"
#include "Mensagens.h"
#include "MenuBarraLateral.h"
#include "SaveEdit.h"
#include "UConst.h"
#include "ULogin.h"
#include "Sessao.h"
#include "UUsuario.h"
#include "UVelurin.h"
#include "tst_apoio.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QTableView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <ibase.h>

#include <atomic>
#include <memory>
#include <functional>
#include <thread>

using namespace velurin;
using namespace velurin::teste;

namespace {

// One password shared by the three local accounts and both peers.
const QString kSenha = QStringLiteral("SENHA1");
// The X display started in main; every external tool below runs against it, never against the
// user's own screen.
QString g_display;

void xdotool(const QStringList &args)
{
    // Pointer moves, clicks and keys go through the X server as real input, so they reach
    // whichever window is under the pointer.
    executar(QStringLiteral("xdotool"), args, g_display);
}

// A property of an X window as xprop prints it.
QString propriedadeX(WId janela, const QString &nome)
{
    // The code that calls this expects a window-typed property to end in "window id # 0x…".
    return executar(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(janela), nome}, g_display);
}

// A window's frame as the window manager drew it: the client area as
// xwininfo tells it, the decoration from _NET_FRAME_EXTENTS. Null while it
// has none.
QRect quadroX(WId janela)
{
    // xwininfo gives the client area's absolute top-left corner and its size, without decoration.
    const QString info = executar(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(janela)}, g_display);
    const QString extensao = propriedadeX(janela, QStringLiteral("_NET_FRAME_EXTENTS"));
    static const QRegularExpression x(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"));
    static const QRegularExpression y(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
    static const QRegularExpression largura(QStringLiteral("Width:\\s+(\\d+)"));
    static const QRegularExpression altura(QStringLiteral("Height:\\s+(\\d+)"));
    // _NET_FRAME_EXTENTS lists left, right, top and bottom in that order, and the captures below
    // are read that way.
    static const QRegularExpression margens(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"));
    const auto mx = x.match(info), my = y.match(info), ml = largura.match(info), ma = altura.match(info);
    const auto mm = margens.match(extensao);
    // Any missing piece, such as a window not framed yet, gives a null rectangle, which callers
    // treat as "not placed yet".
    if (!mx.hasMatch() || !my.hasMatch() || !ml.hasMatch() || !ma.hasMatch() || !mm.hasMatch())
        return {};
    const int esquerda = mm.captured(1).toInt(), direita = mm.captured(2).toInt();
    const int topo = mm.captured(3).toInt(), baixo = mm.captured(4).toInt();
    // For example, a client at (100,80) sized 300×200 with extents 1, 1, 20, 1 gives a frame at
    // (99,60) sized 302×221.
    return QRect(mx.captured(1).toInt() - esquerda, my.captured(1).toInt() - topo,
                 ml.captured(1).toInt() + esquerda + direita, ma.captured(1).toInt() + topo + baixo);
}

// Runs `conferir` on the next modal dialog once the window manager has put
// it on the screen, then closes it.
void examinarDialogo(std::function<void(QDialog *)> conferir)
{
    // The dialog is opened by a call that blocks in exec(), so a timer polls every 20 ms from
    // inside that modal loop; it has no parent and deletes itself once a dialog turns up.
    auto *vigia = new QTimer;
    vigia->setInterval(20);
    QObject::connect(vigia, &QTimer::timeout, [vigia, conferir] {
        auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible())
            return;
        // It is stopped before conferir runs, because conferir's QTRY macros spin the event loop
        // and would otherwise enter this slot again.
        vigia->stop();
        vigia->deleteLater();
        // If the dialog is never exposed, conferir is skipped and the caller's own flag shows it.
        if (QTest::qWaitForWindowExposed(dlg))
            conferir(dlg);
        // Rejecting always closes the dialog, so the blocking click that opened it returns.
        dlg->reject();
    });
    vigia->start();
}

} // namespace

// Runs on one main window and two peer processes for the whole run, in slot order, and later slots
// depend on what earlier ones left: the login from telaPrincipal, the ZORVI conversation from
// telaDeConversa, and DANI's unread call from chamadaDeAtencao.
class TesteTelas : public QObject
{
    Q_OBJECT

    std::unique_ptr<TFrmVelurin> w;
    // The other workstations, each in its own process, logged in as ZORVI and DANI.
    std::vector<std::unique_ptr<Parceiro>> FParceiros;
    // The optional window manager and the notification-area host, both started in initTestCase and
    // stopped in cleanupTestCase.
    QProcess FGerenciador, FBandeja;
    // The folder where every capture is written.
    QString FPasta;

    // Looks up a peer by user name; a name that isn't found aborts the whole run through qFatal.
    Parceiro &parceiro(const QString &nome)
    {
        for (auto &p : FParceiros)
            if (p->usuario() == nome)
                return *p;
        qFatal("no such peer");
    }
    QListWidgetItem *item(const QString &nome) const
    {
        const auto achados = w->ListUsuarios->findItems(nome, Qt::MatchExactly);
        // Exact, case-sensitive match; null when the name isn't listed.
        return achados.isEmpty() ? nullptr : achados.first();
    }
    // The icon centre in global screen coordinates, as xdotool expects them.
    QPoint centroIcone() const { return w->JvTrayIcon1->geometry().center(); }
    // Waits up to 20 s for every desktop alert to go away, so none shows in a capture or covers
    // the icon.
    void semAlertas() { QTRY_VERIFY_WITH_TIMEOUT(TDesktopAlert::ActiveAlerts().isEmpty(), 20000); }
    // The pointer rests on the icon: its tooltip shows `texto`; the icon
    // and the tooltip are captured together.
    void dicaDaBandeja(const QString &nome, imagens::EstadoBandeja estado, const QString &texto)
    {
        QCOMPARE(w->EstadoBandeja(), estado);
        QCOMPARE(w->JvTrayIcon1->toolTip(), texto);
        semAlertas();
        // The pointer first moves off the icon, so that any earlier tooltip hides and the next
        // hover brings up a fresh one.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("400")});
        QTRY_VERIFY(!QToolTip::isVisible());
        const QPoint c = centroIcone();
        xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y())});
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 10000);
        QCOMPARE(QToolTip::text(), texto);
        QRect area = w->JvTrayIcon1->geometry();
        // The tooltip is a top-level widget found by its class name, and its frame is added to the
        // captured area.
        for (QWidget *j : QApplication::topLevelWidgets())
            if (j->isVisible() && j->inherits("QTipLabel"))
                area = area.united(j->frameGeometry());
        // The area is stretched to the screen's bottom-right corner so that the whole tray corner
        // shows.
        area.setRight(QGuiApplication::primaryScreen()->geometry().right());
        area.setBottom(QGuiApplication::primaryScreen()->geometry().bottom());
        capturar(nome, area);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("400")});
    }
    // The screen within a rectangle, with a margin.
    void capturar(const QString &nome, QRect area)
    {
        QTest::qWait(300);   // let everything paint
        // Window id 0 grabs the whole root window, decorations and notification area included.
        const QPixmap tela = QGuiApplication::primaryScreen()->grabWindow(0);
        // A 12 px margin on every side, clipped to the screen so that copy() never reads outside
        // the grab.
        area = area.adjusted(-12, -12, 12, 12).intersected(tela.rect());
        QVERIFY(tela.copy(area).save(FPasta + u'/' + nome));
    }

private slots:
    void initTestCase()
    {
        // Defaults to a capturas folder beside the executable unless VELURIN_CAPTURAS names
        // another.
        FPasta = qEnvironmentVariable("VELURIN_CAPTURAS", CaminhoExe() + QStringLiteral("capturas"));
        QDir().mkpath(FPasta);
        // Settings go to a file in the temp folder, so the run doesn't read or change any other
        // settings.
        TSaveEdit::SetSettingsFile(QDir::temp().filePath(QStringLiteral("tst_telas-registro.ini")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), g_display);
        // The child processes get the test display, and the variable is removed so that no Qt
        // platform override is passed on to them.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // The window manager is optional, but dialogosNoGerenciador relies on the frame extents
        // that quadroX reads.
        if (!QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            FGerenciador.setProcessEnvironment(env);
            morrerComOTeste(FGerenciador);
            FGerenciador.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            QVERIFY(FGerenciador.waitForStarted(5000));
        }
        FBandeja.setProcessEnvironment(env);
        morrerComOTeste(FBandeja);
        // trayer runs as a 28 px opaque grey dock along the full bottom edge, so the icon ends up
        // at the bottom right.
        FBandeja.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                                                  QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("percent"),
                                                  QStringLiteral("--width"), QStringLiteral("100"), QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--transparent"),
                                                  QStringLiteral("false"), QStringLiteral("--tint"), QStringLiteral("0xd6d6d6"),
                                                  QStringLiteral("--SetDockType"), QStringLiteral("true")});
        QVERIFY(FBandeja.waitForStarted(5000));
        // A desktop colour behind the windows, as a user's screen has.
        if (!QStandardPaths::findExecutable(QStringLiteral("display")).isEmpty()) {
            QImage fundo(16, 16, QImage::Format_RGB32);
            fundo.fill(QColor(0x3a, 0x6e, 0x8f));
            const QString arquivo = QDir::temp().filePath(QStringLiteral("tst_telas-fundo.png"));
            fundo.save(arquivo);
            executar(QStringLiteral("display"), {QStringLiteral("-window"), QStringLiteral("root"), arquivo}, g_display);
        }
        // The tray icon can only be placed once the notification area has registered, so this
        // waits up to 15 s for it.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 15000);

        // The three local accounts: ALFA logs in later, while BETA and CARLA stay offline.
        QVERIFY(comecarDoZero(QStringList{QStringLiteral("ALFA"), QStringLiteral("BETA"), QStringLiteral("CARLA")}, kSenha));
        for (const QString &nome : {QStringLiteral("ZORVI"), QStringLiteral("DANI")}) {
            // Each peer is a separate process, started with the same 300 that the main window gets
            // through DefinirPausaCiclo.
            FParceiros.push_back(std::make_unique<Parceiro>(
                nome, kSenha, QStringList{QStringLiteral("--cadastrar"), QStringLiteral("--ciclo"), QStringLiteral("300")}));
            QVERIFY(FParceiros.back()->iniciar());
        }

        w = std::make_unique<TFrmVelurin>();
        w->DefinirPausaCiclo(300);
        // A fixed position keeps the captures and the centring checks repeatable.
        w->move(40, 60);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The icon's geometry stays invalid or empty until the notification area has embedded it.
        QTRY_VERIFY_WITH_TIMEOUT(w->JvTrayIcon1->geometry().isValid() && !w->JvTrayIcon1->geometry().isEmpty(), 15000);
    }

    void cleanupTestCase()
    {
        // The main window goes first, while the peers and the display helpers are still running.
        w.reset();
        for (auto &p : FParceiros)
            p->encerrar();
        // The tray host and then the window manager each get up to 3 s to exit.
        for (QProcess *p : {&FBandeja, &FGerenciador}) {
            p->terminate();
            p->waitForFinished(3000);
        }
    }

    void iconeDaBandeja()
    {
        QVERIFY(w->JvTrayIcon1->isVisible());
        // Runs before any login, so the tooltip reads "Desconectado".
        QCOMPARE(w->JvTrayIcon1->toolTip(), QStringLiteral("Velurin - 2.07\nDesconectado"));
        // Inside the notification area, at the bottom right of the screen.
        const QRect tela = QGuiApplication::primaryScreen()->geometry();
        // The icon must lie within 40 px of the screen bottom and 200 px of its right edge, which
        // is where trayer's bottom-right dock puts it.
        QVERIFY(w->JvTrayIcon1->geometry().bottom() >= tela.bottom() - 40);
        QVERIFY(w->JvTrayIcon1->geometry().right() >= tela.right() - 200);
    }

    void dicaDesconectado()
    {
        dicaDaBandeja(QStringLiteral("bandeja-desconectado.png"), imagens::EstadoBandeja::Desconectado,
                      QStringLiteral("Velurin - 2.07\nDesconectado"));
    }

    void cliquesNoIcone()
    {
        // Right click: the menu, and the window stays hidden.
        w->hide();
        const QPoint c = centroIcone();
        xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()), QStringLiteral("click"), QStringLiteral("3")});
        QTRY_VERIFY_WITH_TIMEOUT(w->PopTrayIcon->isVisible(), 10000);
        QVERIFY(!w->isVisible());
        // The bar rectangle must be exactly as wide as LarguraBarra reports.
        QCOMPARE(w->PopTrayIcon->RetanguloBarra().width(), w->PopTrayIcon->LarguraBarra());
        // The side bar, green at the top shading to black at the bottom.
        const QImage menu = w->PopTrayIcon->grab().toImage();
        const QRect barra = w->PopTrayIcon->RetanguloBarra();
        // Pixels are sampled one row inside the top and bottom edges of the bar.
        const QColor topo = menu.pixelColor(barra.center().x(), barra.top() + 1);
        const QColor base = menu.pixelColor(barra.center().x(), barra.bottom() - 1);
        // The top must be clearly green (green above 100, red and blue below 30), and the bottom
        // must be near black (every channel below 20).
        QVERIFY2(topo.green() > 100 && topo.red() < 30 && topo.blue() < 30, qPrintable(topo.name()));
        QVERIFY2(base.green() < 20 && base.red() < 20 && base.blue() < 20, qPrintable(base.name()));
        // Escape is sent as a real key, so it goes to the open menu.
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY(!w->PopTrayIcon->isVisible());

        // Left click: the window comes back.
        xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()), QStringLiteral("click"), QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 10000);
    }

    void dialogosNoGerenciador_data()
    {
        QTest::addColumn<QString>("titulo");
        QTest::addColumn<bool>("principalNaTela");
        QTest::newRow("login") << "Login" << true;
        QTest::newRow("cadastro") << "Cadastro" << true;
        QTest::newRow("sobre") << "Sobre" << true;
        // With the main window hidden, the About dialog should centre on the screen's available
        // area instead.
        QTest::newRow("sobre, principal na bandeja") << "Sobre" << false;
    }
    // For the window manager the dialogs belong to the main window
    // (WM_TRANSIENT_FOR), and they come up centred over it, or in the
    // middle of the screen while it waits in the notification area.
    void dialogosNoGerenciador()
    {
        QFETCH(QString, titulo);
        QFETCH(bool, principalNaTela);
        w->move(40, 60);
        // The main window is brought up and made active, and the dialog is then expected to centre
        // on its frame.
        if (principalNaTela) {
            w->Executar1->trigger();
            QVERIFY(QTest::qWaitForWindowActive(w.get()));
        } else {
            w->hide();
        }
        // The window id is formatted as xprop prints it: for example, id 27262979 becomes
        // "0x1a00003".
        const QString principal = QStringLiteral("0x%1").arg(w->winId(), 0, 16);
        bool visto = false;
        // The check is set up before the click, because the click blocks in the dialog's exec()
        // until examinarDialogo rejects it.
        examinarDialogo([&](QDialog *d) {
            visto = true;
            QCOMPARE(d->windowTitle(), titulo);
            QCOMPARE(d->parentWidget(), w.get());
            const QString dono = propriedadeX(d->winId(), QStringLiteral("WM_TRANSIENT_FOR"));
            QVERIFY2(dono.trimmed().endsWith(QStringLiteral("window id # ") + principal), qPrintable(dono + u' ' + principal));
            // The target is the main window's framed rectangle, or the screen's available geometry
            // while the window is hidden.
            const QRect alvo = principalNaTela ? quadroX(w->winId()) : w->screen()->availableGeometry();
            QVERIFY(alvo.isValid());
            // Once the window manager has placed and framed it.
            auto desvio = [&] {
                const QRect q = quadroX(d->winId());
                // While the dialog has no frame yet, the 9999 offset keeps the QTRY below waiting.
                return q.isValid() ? q.center() - alvo.center() : QPoint(9999, 9999);
            };
            // The centres may differ by at most 6 px in Manhattan distance: an offset of (3,−2)
            // gives 5 and passes, (4,3) gives 7 and fails.
            QTRY_VERIFY2(desvio().manhattanLength() <= 6,
                         qPrintable(QStringLiteral("%1,%2 off the centre").arg(desvio().x()).arg(desvio().y())));
        });
        if (titulo == u"Login")
            w->BtnConectar->click();
        else if (titulo == u"Cadastro")
            w->BtnCadastrar->click();
        else
            w->SobreoServidor1->trigger();
        // Stays false if the dialog never came up or was never exposed.
        QVERIFY(visto);
        // Tag stays 0 after a dismissed dialog, while telaPrincipal expects 1 after a real login.
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 0);
        // Opening a dialog must not change whether the main window is shown.
        QCOMPARE(w->isVisible(), principalNaTela);
        // The main window is shown again for the next row.
        w->Executar1->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void telaPrincipal()
    {
        // Logged in: ZORVI and DANI online, BETA and CARLA not.
        responderLogin(TTipoForm::tfLogin, QStringLiteral("ALFA"), kSenha);
        w->BtnConectar->click();
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
        // Four entries, which are the four names checked below: ZORVI, DANI, BETA and CARLA.
        QCOMPARE(w->ListUsuarios->count(), 4);
        for (const QString &nome : {QStringLiteral("ZORVI"), QStringLiteral("DANI")})
            QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(nome)), int(TFrmVelurin::imOnline), 15000);
        for (const QString &nome : {QStringLiteral("BETA"), QStringLiteral("CARLA")})
            QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(nome)), int(TFrmVelurin::imOffline), 15000);
        // The start notice and the two colleagues online: one alert.
        const QStringList umAlerta{QStringLiteral("Cliente \"Velurin\" Inicializado!\nZORVI e DANI conectados..."),
                                   QStringLiteral("Cliente \"Velurin\" Inicializado!\nDANI e ZORVI conectados...")};
        auto textos = [] {
            QStringList r;
            for (TDesktopAlert *a : TDesktopAlert::ActiveAlerts())
                r << a->Settings().MessageText;
            return r;
        };
        // Exactly one alert must be active, carrying the start notice and both names.
        QTRY_VERIFY_WITH_TIMEOUT(textos().size() == 1 && umAlerta.contains(textos().first()), 15000);
        capturar(QStringLiteral("alerta-rajada.png"), TDesktopAlert::ActiveAlerts().first()->frameGeometry());
        semAlertas();
        // ZORVI is selected while the pointer hovers DANI, so the capture shows a selected name
        // and a hovered one.
        w->ListUsuarios->setCurrentItem(item(QStringLiteral("ZORVI")));
        // The pointer over a name underlines it, like a link.
        const QPoint sobre = w->ListUsuarios->viewport()->mapToGlobal(w->ListUsuarios->visualItemRect(item(QStringLiteral("DANI"))).center());
        xdotool({QStringLiteral("mousemove"), QString::number(sobre.x()), QString::number(sobre.y())});
        QTRY_COMPARE(w->ListUsuarios->ItemQuente(), item(QStringLiteral("DANI")));
        QVERIFY(item(QStringLiteral("DANI"))->font().underline());
        capturar(QStringLiteral("principal.png"), w->frameGeometry());
    }

    void telaDeConversa()
    {
        Parceiro &zorvi = parceiro(QStringLiteral("ZORVI"));
        // Peers send protocol lines of the form "MSG <recipient> <text>".
        zorvi.enviar(QStringLiteral("MSG ALFA Bom dia! Você recebeu o relatório de vendas de novembro?"));
        QTRY_VERIFY_WITH_TIMEOUT(w->LocalizarConversa(QStringLiteral("ZORVI")), 15000);
        auto *c = qobject_cast<TFrmUsuario *>(w->LocalizarConversa(QStringLiteral("ZORVI")));
        c->move(510, 60);
        c->resize(708, 520);
        // Waits for the received pane to hold three lines before replying.
        QTRY_COMPARE_WITH_TIMEOUT(c->EditRecebido->LinhasCount(), 3, 10000);
        c->EditMenssagem->setPlainText(QStringLiteral("Recebi sim, obrigado. Vou revisar os números ainda hoje."));
        QTest::keyClick(c->EditMenssagem, Qt::Key_Return);
        // The reply reaches ZORVI's process as the same kind of MSG line, addressed to ALFA.
        QCOMPARE(zorvi.aguardar(QStringLiteral("MSG ALFA ")), QStringLiteral("MSG ALFA Recebi sim, obrigado. Vou revisar os números ainda hoje."));
        // The doubled backslash puts a backslash and an n into the text, not a newline character.
        zorvi.enviar(QStringLiteral("MSG ALFA Ótimo. A planilha está na pasta compartilhada.\\nQualquer dúvida, me chama."));
        // Ten lines once both messages and the reply are shown.
        QTRY_COMPARE_WITH_TIMEOUT(c->EditRecebido->LinhasCount(), 10, 15000);
        c->EditMenssagem->setPlainText(QStringLiteral("Combinado! Te aviso até o meio-dia"));
        // The caret is moved to the end, so the capture shows it after the typed text.
        QTextCursor fim = c->EditMenssagem->textCursor();
        fim.movePosition(QTextCursor::End);
        c->EditMenssagem->setTextCursor(fim);
        c->activateWindow();
        c->EditMenssagem->setFocus();
        semAlertas();
        // The pointer is parked at the top right, away from the conversation being captured.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("1200"), QStringLiteral("40")});
        capturar(QStringLiteral("conversa.png"), c->frameGeometry());
    }

    void menuDaBandeja()
    {
        semAlertas();
        // Clicked near the icon's top left corner, the menu opens just above
        // and left of it, leaving the icon in sight.
        const QPoint c = w->JvTrayIcon1->geometry().topLeft() + QPoint(3, 3);
        xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()), QStringLiteral("click"), QStringLiteral("3")});
        QTRY_VERIFY_WITH_TIMEOUT(w->PopTrayIcon->isVisible(), 10000);
        // The pointer on "Sobre o Velurin", as when choosing.
        const QRect item = w->PopTrayIcon->actionGeometry(w->SobreoServidor1);
        const QPoint p = w->PopTrayIcon->mapToGlobal(item.center());
        xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
        // Hovering makes the item the menu's active action, so it is drawn highlighted.
        QTRY_COMPARE(w->PopTrayIcon->activeAction(), w->SobreoServidor1);
        QRect area = w->PopTrayIcon->geometry().united(w->JvTrayIcon1->geometry());
        area.setRight(QGuiApplication::primaryScreen()->geometry().right());
        area.setBottom(QGuiApplication::primaryScreen()->geometry().bottom());
        // Extra room to the left and above the menu.
        area.setLeft(area.left() - 120);
        area.setTop(area.top() - 40);
        capturar(QStringLiteral("menu-bandeja.png"), area);
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY(!w->PopTrayIcon->isVisible());
    }

    void dicaConectado()
    {
        dicaDaBandeja(QStringLiteral("bandeja-conectado.png"), imagens::EstadoBandeja::Conectado,
                      QStringLiteral("Velurin - 2.07\nConectado como ALFA (servidor localhost)"));
    }

    void chamadaDeAtencao()
    {
        // Sent: a line in the sender's status bar.
        auto *c = qobject_cast<TFrmUsuario *>(w->LocalizarConversa(QStringLiteral("ZORVI")));
        QVERIFY(c);
        c->activateWindow();
        c->BtnAviso->click();
        // The button sends "ATENCAO ALFA" to ZORVI.
        QCOMPARE(parceiro(QStringLiteral("ZORVI")).aguardar(QStringLiteral("ATENCAO ALFA")), QStringLiteral("ATENCAO ALFA"));
        QCOMPARE(c->StatusTexto->text(), QStringLiteral("Atenção enviada a ZORVI"));
        semAlertas();
        capturar(QStringLiteral("atencao-enviada.png"), c->frameGeometry());

        // Received, while the user is in the main window: DANI's window
        // comes up without the keyboard, its status bar says who called.
        w->Executar1->trigger();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // DANI calls for attention with "AVS ALFA".
        parceiro(QStringLiteral("DANI")).enviar(QStringLiteral("AVS ALFA"));
        QTRY_VERIFY_WITH_TIMEOUT(w->LocalizarConversa(QStringLiteral("DANI")), 15000);
        auto *d = qobject_cast<TFrmUsuario *>(w->LocalizarConversa(QStringLiteral("DANI")));
        QTRY_COMPARE_WITH_TIMEOUT(d->StatusTexto->text(), QStringLiteral("DANI chamou a sua atenção"), 10000);
        QTRY_VERIFY(d->isVisible());
        // The main window keeps focus, and the call adds no lines to the received pane.
        QCOMPARE(QApplication::activeWindow(), w.get());
        QCOMPARE(d->EditRecebido->LinhasCount(), 0);
        d->move(560, 300);
        semAlertas();
        capturar(QStringLiteral("atencao-recebida.png"), d->frameGeometry());
    }

    // A conversation with someone offline says so above the typing box.
    void conversaComAusente()
    {
        // CARLA was never started as a peer, so she is offline.
        w->AbrirConversa(QStringLiteral("CARLA"));
        auto *c = qobject_cast<TFrmUsuario *>(w->LocalizarConversa(QStringLiteral("CARLA")));
        QVERIFY(c);
        QVERIFY(QTest::qWaitForWindowExposed(c));
        c->move(520, 80);
        c->EditMenssagem->setPlainText(QStringLiteral("Você viu o relatório?"));
        capturar(QStringLiteral("conversa-ausente.png"), c->frameGeometry());
        c->EditMenssagem->clear();
        c->close();
    }

    // A message to several, the delivered mark, and a colleague who is busy,
    // as the user sees them.
    void variosEntregueEstados()
    {
        auto itemDe = [this](const QString &nome) -> QListWidgetItem * {
            for (int i = 0; i < w->ListUsuarios->count(); ++i)
                if (w->ListUsuarios->item(i)->text() == nome)
                    return w->ListUsuarios->item(i);
            return nullptr;
        };
        // The guard sets DANI back to DISPONIVEL on any exit, including a failed check, so later
        // slots find DANI available.
        auto volta = qScopeGuard([this] { parceiro(QStringLiteral("DANI")).enviar(QStringLiteral("ESTADO DISPONIVEL")); });
        parceiro(QStringLiteral("DANI")).enviar(QStringLiteral("ESTADO OCUPADO"));
        w->Executar1->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(itemDe(QStringLiteral("DANI"))), int(TFrmVelurin::imOcupado), 10000);
        QVERIFY(itemDe(QStringLiteral("DANI"))->toolTip().contains(QStringLiteral("Ocupado")));

        // Only ZORVI and DANI are selected when BtnVarios is clicked.
        w->ListUsuarios->clearSelection();
        itemDe(QStringLiteral("ZORVI"))->setSelected(true);
        itemDe(QStringLiteral("DANI"))->setSelected(true);
        semAlertas();
        capturar(QStringLiteral("lista-estados.png"), w->frameGeometry());
        w->BtnVarios->click();
        auto *janela = w->findChild<TFrmEnvioVarios *>();
        QVERIFY(janela);
        QVERIFY(QTest::qWaitForWindowExposed(janela));
        janela->move(500, 60);
        janela->EditMensagem->setPlainText(QStringLiteral("Reunião às 15h na sala 2."));
        capturar(QStringLiteral("enviar-varios.png"), janela->frameGeometry());
        janela->BtnEnviar->click();
        // Both selected peers receive the same MSG line from ALFA.
        QCOMPARE(parceiro(QStringLiteral("ZORVI")).aguardar(QStringLiteral("MSG ALFA ")),
                 QStringLiteral("MSG ALFA Reunião às 15h na sala 2."));
        QCOMPARE(parceiro(QStringLiteral("DANI")).aguardar(QStringLiteral("MSG ALFA ")),
                 QStringLiteral("MSG ALFA Reunião às 15h na sala 2."));

        w->AbrirConversa(QStringLiteral("ZORVI"));
        auto *c = qobject_cast<TFrmUsuario *>(w->LocalizarConversa(QStringLiteral("ZORVI")));
        QVERIFY(c);
        QVERIFY(QTest::qWaitForWindowExposed(c));
        // Waits for the conversation's delivery note to start with "Entregue às".
        QTRY_VERIFY_WITH_TIMEOUT(c->Entrega().startsWith(QStringLiteral("Entregue às")), 10000);
        c->move(520, 80);
        semAlertas();
        capturar(QStringLiteral("conversa-entregue.png"), c->frameGeometry());

        // Finding what was said: the bar over a conversation, then every
        // history (the conversations are written as they are shown).
        c->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c));
        // Ctrl+F opens the search bar over the conversation.
        QTest::keyClick(c, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(c->BarraProcura->isVisible());
        // The term is typed without the accent that the conversation's text has; the test then
        // waits for the count label to contain " de ".
        QTest::keyClicks(c->BarraProcura->EditTermo, QStringLiteral("relatorio"));
        QTRY_VERIFY_WITH_TIMEOUT(c->BarraProcura->LabelContagem->text().contains(QStringLiteral(" de ")), 5000);
        capturar(QStringLiteral("procura-conversa.png"), c->frameGeometry());
        QTest::keyClick(c->BarraProcura->EditTermo, Qt::Key_Escape);
        w->ProcurarConversas1->trigger();
        TFrmProcurarConversas *busca = nullptr;
        // The assignment inside the condition repeats the lookup on every poll until the window
        // exists and is shown.
        QTRY_VERIFY((busca = w->findChild<TFrmProcurarConversas *>()) && busca->isVisible());
        busca->move(480, 300);
        busca->EditTermo->setText(QStringLiteral("reuniao"));
        // The search is started by calling Procurar directly.
        busca->Procurar();
        QTRY_VERIFY(busca->TabelaResultados->model() && busca->TabelaResultados->model()->rowCount() > 0);
        capturar(QStringLiteral("procurar-nas-conversas.png"), busca->frameGeometry());
        busca->close();
    }

    void dicaInacessivel()
    {
        // The outage as the session reports it: once, in Portuguese, naming
        // the server and the database.
        semAlertas();
        // The text is built from a database error carrying isc_network_error, together with the
        // server and database names.
        const QString erro = QStringLiteral("Erro ao conectar: ")
                             + DescreverErroBanco(db::Error(QStringLiteral("Unable to complete network request to host "
                                                                           "\"localhost\". - Failed to establish a connection."),
                                                            {isc_network_error}),
                                                  QStringLiteral("localhost"), bancoTeste());
        const TEstadoConexao fora{false, erro, false};
        // Both signals go through enviarDeOutraThread, whose result must be true.
        QVERIFY(enviarDeOutraThread(w->Sessao(), [&] {
            emit w->Sessao()->notificacao(erro, true);
            emit w->Sessao()->estadoConexao(fora);
        }));
        // The notice and the state change together must produce exactly one alert.
        QTRY_COMPARE(TDesktopAlert::ActiveAlerts().size(), 1);
        QTest::qWait(1500);     // the alert has grown to its size
        capturar(QStringLiteral("alerta-servidor.png"), TDesktopAlert::ActiveAlerts().first()->frameGeometry());
        // (DANI's call is still unread: the tooltip says that too.)
        dicaDaBandeja(QStringLiteral("bandeja-inacessivel.png"), imagens::EstadoBandeja::Inacessivel,
                      QStringLiteral("Velurin - 2.07\nServidor inacessível: localhost (usuário ALFA)\nNão lida: DANI"));
        w->Executar1->trigger();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        capturar(QStringLiteral("principal-inacessivel.png"), w->frameGeometry());
        // Back online, the tray shows NaoLidas and not Conectado, because DANI's call from
        // chamadaDeAtencao is still unread.
        const TEstadoConexao volta{true, {}, true};
        QVERIFY(enviarDeOutraThread(w->Sessao(), [&] { emit w->Sessao()->estadoConexao(volta); }));
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::NaoLidas);
    }
    void dicaNaoLida()
    {
        // DANI's call arrived while the user was elsewhere.
        QVERIFY(qobject_cast<TFrmUsuario *>(w->LocalizarConversa(QStringLiteral("DANI")))->NaoLida());
        dicaDaBandeja(QStringLiteral("bandeja-nao-lida.png"), imagens::EstadoBandeja::NaoLidas,
                      QStringLiteral("Velurin - 2.07\nConectado como ALFA (servidor localhost)\nNão lida: DANI"));
        // A click on the icon: DANI's conversation, with the keyboard.
        const QPoint c = centroIcone();
        xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()), QStringLiteral("click"), QStringLiteral("1")});
        auto *d = qobject_cast<TFrmUsuario *>(w->LocalizarConversa(QStringLiteral("DANI")));
        QVERIFY(QTest::qWaitForWindowActive(d));
        QTRY_COMPARE(QApplication::focusWidget(), d->EditMenssagem);
        // Opening DANI's conversation from the icon clears the unread state, so the tray goes back
        // to Conectado.
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Conectado);
    }

    // Files: an offer arrives while the user is in the main window (its
    // conversation comes up without the keyboard, the offer above the
    // typing box), and a send under way.
    void arquivos()
    {
        Parceiro &zorvi = parceiro(QStringLiteral("ZORVI"));
        // The QPointer turns null once the old window is destroyed, so the offer below opens a new
        // conversation window.
        if (QPointer<TFrmUsuario> velha = qobject_cast<TFrmUsuario *>(w->LocalizarConversa(QStringLiteral("ZORVI")))) {
            velha->close();
            QTRY_VERIFY(!velha);
        }
        // An empty reason means file transfers are available; the wait allows up to 15 s.
        QTRY_COMPARE_WITH_TIMEOUT(w->Roteador()->MotivoSemArquivos(), QString(), 15000);
        w->Executar1->trigger();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        const QString pasta = QDir::temp().filePath(QStringLiteral("tst_telas-arquivos"));
        QVERIFY(QDir().mkpath(pasta));
        const QString nome = QStringLiteral("Relatório de vendas - novembro.pdf");
        // 3,4 MB here is 3.4 × 1048576 = 3565158.4 bytes, rounded down.
        const qint64 tamanho = 3565158;     // 3,4 MB
        {
            QFile f(QDir(pasta).filePath(nome));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The whole file is written as 'v' bytes, and write() must report every byte.
            QVERIFY(f.write(QByteArray(int(tamanho), 'v')) == tamanho);
        }
        // The offer is an "ARQ <recipient> <path>" line sent from ZORVI's process.
        zorvi.enviar(QStringLiteral("ARQ ALFA ") + QDir(pasta).filePath(nome));
        TFrmUsuario *c = nullptr;
        TLinhaArquivo *oferta = nullptr;
        // The assignments inside the condition are repeated on each poll until the window exists,
        // holds one row, and that row is an offer.
        QTRY_VERIFY_WITH_TIMEOUT((c = qobject_cast<TFrmUsuario *>(w->LocalizarConversa(QStringLiteral("ZORVI"))))
                                     && c->PainelArquivos->Linhas().size() == 1
                                     && (oferta = c->PainelArquivos->Linhas().first())->Oferta(),
                                 20000);
        QTRY_VERIFY(c->isVisible());
        // The received pane must show the short notice built from the name and size.
        QTRY_VERIFY_WITH_TIMEOUT(c->EditRecebido->Linhas().contains(TextoAvisoArquivoCurto(nome, tamanho)), 15000);
        QCOMPARE(QApplication::activeWindow(), w.get());
        QVERIFY(c->NaoLida());
        c->move(520, 80);
        c->resize(708, 480);
        semAlertas();
        capturar(QStringLiteral("arquivo-oferta.png"), c->frameGeometry());

        // Refused here: ZORVI hears it.
        oferta->BtnRecusar->click();
        QCOMPARE(zorvi.aguardar(QStringLiteral("ARQ-RECUSADO ALFA ")), QStringLiteral("ARQ-RECUSADO ALFA ") + nome);
        oferta->BtnRemover->click();

        // A send under way and one ZORVI has saved, as their rows show them
        // (told to the list: no 200 MB go through the test server).
        TTransferencia feito;
        // Keys 900001 and 900002 are what LinhaDaTransferencia looks rows up by.
        feito.Chave = 900001;
        feito.Envio = true;
        feito.Arquivo = 900001;
        feito.Destinos = QStringList{QStringLiteral("ZORVI")};
        feito.Nome = QStringLiteral("ata da reunião.docx");
        // Feito equals Tamanho, so this send is complete.
        feito.Tamanho = feito.Feito = 1258291;
        feito.EtapaAtual = TTransferencia::Etapa::Oferecido;
        c->PainelArquivos->MostrarTransferencia(feito);
        c->PainelArquivos->MostrarDecisao({feito.Arquivo, feito.Chave, QStringLiteral("ZORVI"), feito.Nome, true});
        TTransferencia andamento;
        andamento.Chave = 900002;
        andamento.Envio = true;
        andamento.Destinos = QStringList{QStringLiteral("ZORVI")};
        andamento.Nome = QStringLiteral("fotos da confraternização.zip");
        // 200 × 1024 × 1024 = 209715200 bytes, shown as "200 MB".
        andamento.Tamanho = 200 * 1024 * 1024;
        andamento.Feito = 12897485;
        andamento.BytesPorSegundo = 26319258;
        andamento.SegundosRestantes = 7;
        andamento.EtapaAtual = TTransferencia::Etapa::Enviando;
        c->PainelArquivos->MostrarTransferencia(andamento);
        // 12897485 / 1048576 ≈ 12.30 gives "12,3 MB", and 26319258 / 1048576 ≈ 25.10 gives "25,1
        // MB/s", both with a comma for the decimal point.
        QCOMPARE(c->PainelArquivos->LinhaDaTransferencia(900002)->Estado(),
                 QStringLiteral("12,3 MB de 200 MB — 25,1 MB/s — 7 s restantes"));
        QCOMPARE(QApplication::activeWindow(), w.get());
        semAlertas();
        capturar(QStringLiteral("arquivo-progresso.png"), c->frameGeometry());
        // The send is marked as cancelled before every row is removed.
        andamento.EtapaAtual = TTransferencia::Etapa::Cancelado;
        c->PainelArquivos->MostrarTransferencia(andamento);
        for (TLinhaArquivo *l : c->PainelArquivos->Linhas())
            l->BtnRemover->click();
        c->close();
    }
};

int main(int argc, char **argv)
{
    // A display of its own, with room for the screenshots.
    XvfbAvulso tela;
    // A 1280×800 display at 24-bit colour.
    if (!tela.iniciar(QStringLiteral("1280x800x24"))) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    g_display = tela.display();
    qputenv("DISPLAY", g_display.toLatin1());
    // Both variables are unset, so Qt's default platform uses the Xvfb display set above instead
    // of a forced platform or Wayland.
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("WAYLAND_DISPLAY");
    // The Portuguese locale is set before QApplication exists.
    qputenv("LC_ALL", "pt_BR.UTF-8");
    QApplication app(argc, argv);
    // The main window is hidden to the tray and dialogs come and go, so the application must not
    // quit when its last visible window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    AplicarEstilo(app);
    TesteTelas t;
    // The test slots run in declaration order, and the process exit code is QTest's result.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_telas.moc"
