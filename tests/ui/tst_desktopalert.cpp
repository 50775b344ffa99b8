// Desktop alerts: size by text, the three styles, stacking on the screen,
// the screen bound and one whole life of an alert.
#include "DesktopAlert.h"
#include "UConst.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScreen>
#include <QtTest>

using namespace velurin;

// Exercises desktop alerts through the functions that show them (ShowDesktopAlert,
// ShowNoticeAlert, ShowErrorAlert) and the registry TDesktopAlert::ActiveAlerts, which lists the
// live alerts in order of creation, so its last entry is the newest. Each test shows alerts and
// reads back their settings, target geometry and phase; cleanup deletes whatever is still listed,
// so every test starts with an empty stack. The data-driven tests pin line counting, the height of
// 38 pixels per line, the timing and colours of each type, and stacking in the bottom-right of the
// primary screen. The last test lets the real timers run until the alert frees itself.
class TstDesktopAlert : public QObject
{
    Q_OBJECT

    static TDesktopAlert *ultimo()
    {
        // Taken from a fresh copy of the registry, so it reflects alerts created or deleted just
        // before the call.
        const auto lista = TDesktopAlert::ActiveAlerts();
        // The newest alert, or null when nothing is shown (types 0, 4 and 255 create none).
        return lista.isEmpty() ? nullptr : lista.last();
    }

private slots:
    // Every alert takes this title as its header; tipos checks HeaderText against it.
    void initTestCase() { DefinirTituloAplicacao(QStringLiteral("Velurin - 2.07")); }

    // Runs after each test function and each data row; deleting an alert must take it out of the
    // registry, or the stacking tests would start above leftovers from earlier rows.
    void cleanup()
    {
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        QVERIFY(TDesktopAlert::ActiveAlerts().isEmpty());
    }

    void contarLinhas_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<int>("linhas");
        QTest::newRow("vazio") << "" << 0;
        QTest::newRow("uma") << "a" << 1;
        // A final line break closes the last line rather than opening a new one, so "a\n" is one
        // line and "a\n\n" is two.
        QTest::newRow("quebra no fim") << "a\n" << 1;
        QTest::newRow("so quebra") << "\n" << 1;
        QTest::newRow("duas quebras no fim") << "a\n\n" << 2;
        QTest::newRow("CR LF") << "a\r\nb" << 2;
        QTest::newRow("CR sozinho") << "a\rb" << 2;
        // CR LF is one break, but LF followed by CR is two separate breaks, giving three lines for
        // "a\n\rb".
        QTest::newRow("LF CR sao duas") << "a\n\rb" << 3;
        QTest::newRow("misturado") << "a\r\nb\rc\nd\r\n" << 4;
    }
    void contarLinhas()
    {
        QFETCH(QString, texto);
        QFETCH(int, linhas);
        QCOMPARE(CountTextLines(texto), linhas);
    }

    // The height comes from the text wrapped as the alert draws it: the
    // whole text fits, and one step of 38 pixels less would cut it (short
    // texts get the two-step minimum).
    void alturaPeloTexto_data()
    {
        QTest::addColumn<QString>("texto");
        // DesktopAlertLines may give more than this, since wrapping depends on the font; the row
        // only sets a floor.
        QTest::addColumn<int>("minimo");   // at least this many steps
        QTest::newRow("curto") << "Conectado." << 2;
        QTest::newRow("vazio") << "" << 2;
        QTest::newRow("99 caracteres") << QString(99, u'x') << 2;
        QTest::newRow("150 caracteres") << QString(150, u'x') << 2;
        // 260 characters with no spaces cannot fit in the two-line minimum of 400 pixels wide, so
        // at least three.
        QTest::newRow("260 caracteres") << QString(260, u'x') << 3;
        QTest::newRow("tres linhas") << "um\ndois\ntres" << 2;
        QTest::newRow("cinco linhas e quebra") << "1\n2\n3\n4\n5\n" << 2;
        QTest::newRow("doze linhas") << QStringLiteral("linha\r\n").repeated(12) << 5;
        QTest::newRow("linhas e tamanho") << QString("a\nb\nc\nd\n") + QString(260, u'y') << 3;
        // Wrapped at word boundaries, such a notice needs more lines than
        // its length / 50 says.
        QTest::newRow("aviso longo")
            << QStringLiteral("A mensagem não foi enviada: o caractere \"\u20ac\" não pode ser gravado no banco de dados. "
                              "Altere o texto e tente de novo.")
            << 2;
        QTest::newRow("palavras longas")
            << QStringLiteral("Erro ao conectar: Unable to complete network request to host \"servidor-do-escritorio.local\". "
                              "- Failed to establish a connection. - Connection refused - tente de novo mais tarde")
            << 3;
    }
    void alturaPeloTexto()
    {
        QFETCH(QString, texto);
        QFETCH(int, minimo);
        // The count that the alert itself must use, checked for each type below.
        const int linhas = DesktopAlertLines(texto);
        QVERIFY2(linhas >= minimo, qPrintable(QString::number(linhas)));

        // Every visible type sizes the same way: a fixed width of 400 and a height of lines × 38,
        // e.g. 3 lines give 114 pixels.
        for (quint8 tipo : {1, 2, 3}) {
            ShowDesktopAlert(texto, tipo);
            TDesktopAlert *a = ultimo();
            QVERIFY(a);
            QCOMPARE(a->Settings().Lines, linhas);
            QCOMPARE(a->Settings().Height, linhas * 38);
            QCOMPARE(a->Settings().Width, 400);
            QCOMPARE(a->TargetGeometry().size(), QSize(400, linhas * 38));
            QCOMPARE(a->Settings().MessageText, texto);
            QVERIFY(a->TextFits());
        }
        // Only above the two-line minimum does the height come from the text; there, one line less
        // must cut it, e.g. 114 pixels shrunk to 76, proving the height is the smallest that fits.
        if (linhas > 2) {
            TAlertSettings menor = ultimo()->Settings();
            menor.Height -= TAlertSettings::LineHeight;
            // Built straight from settings on the stack, so it is destroyed at the end of this
            // block.
            TDesktopAlert apertado(menor);
            QVERIFY(!apertado.TextFits());
        }
    }

    void tipos_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<bool>("mostra");
        QTest::addColumn<bool>("cresce");        // centre-grow, otherwise fade
        QTest::addColumn<int>("exibicao");
        QTest::addColumn<int>("intervaloFim");
        QTest::addColumn<int>("passosFim");
        QTest::addColumn<QColor>("de");
        QTest::addColumn<QColor>("ate");
        const int di = TAlertSettings::DefaultEndInterval, dp = TAlertSettings::DefaultEndSteps;
        // Types outside 1 to 3 show nothing; their colours and timings are never compared.
        QTest::newRow("0 nada") << 0 << false << false << 0 << 0 << 0 << QColor() << QColor();
        QTest::newRow("1 aviso") << 1 << true << false << 5000 << di << dp << QColor("#FFFFFF") << QColor("#808080");
        QTest::newRow("2 erro") << 2 << true << true << 3000 << di << dp << QColor("#FFFF00") << QColor("#FF0000");
        // The long notice fades out in 500 steps of 5 ms instead of the default end.
        QTest::newRow("3 longo") << 3 << true << false << 15000 << 5 << 500 << QColor("#FFFFFF") << QColor("#008000");
        QTest::newRow("4 nada") << 4 << false << false << 0 << 0 << 0 << QColor() << QColor();
        QTest::newRow("255 nada") << 255 << false << false << 0 << 0 << 0 << QColor() << QColor();
    }
    void tipos()
    {
        QFETCH(int, tipo);
        QFETCH(bool, mostra);
        QFETCH(bool, cresce);
        QFETCH(int, exibicao);
        QFETCH(int, intervaloFim);
        QFETCH(int, passosFim);
        QFETCH(QColor, de);
        QFETCH(QColor, ate);

        const int janelasAntes = QApplication::topLevelWidgets().size();
        ShowDesktopAlert(QStringLiteral("Mensagem de teste"), quint8(tipo));
        if (!mostra) {
            QVERIFY(TDesktopAlert::ActiveAlerts().isEmpty());
            // No top-level window at all, not even a hidden one, is created for these types.
            QCOMPARE(QApplication::topLevelWidgets().size(), janelasAntes);
            return;
        }
        QCOMPARE(TDesktopAlert::ActiveAlerts().size(), 1);
        TDesktopAlert *a = ultimo();
        const TAlertSettings &s = a->Settings();
        QCOMPARE(s.Style, cresce ? TAlertStyle::asCenterGrow : TAlertStyle::asFade);
        QCOMPARE(s.StartInterval, 25);
        QCOMPARE(s.StartSteps, 10);
        QCOMPARE(s.DisplayDuration, exibicao);
        QCOMPARE(s.EndInterval, intervaloFim);
        QCOMPARE(s.EndSteps, passosFim);
        QCOMPARE(s.WindowColorFrom, de);
        QCOMPARE(s.WindowColorTo, ate);
        // 250 is the start phase of 10 steps × 25 ms; e.g. type 3 gives 250 + 15000 + 5 × 500 =
        // 17750 ms.
        QCOMPARE(s.TotalDuration(), 250 + exibicao + intervaloFim * passosFim);
        QCOMPARE(s.HeaderText, QStringLiteral("Velurin - 2.07"));
        QVERIFY(s.Font.bold());
        QCOMPARE(s.Font.families().value(0), QStringLiteral("Courier New"));
        QVERIFY(a->isVisible());
        QCOMPARE(a->CurrentPhase(), TDesktopAlert::Phase::Starting);

        // Right after showing, the alert is still in its start phase: a growing one is a small
        // rectangle centred within a pixel of its place (76 is the two-line height of this short
        // text), a fading one sits at full size but fully transparent.
        if (cresce) {
            // Starts as a speck in the middle of its place.
            QVERIFY(a->width() < 400 / 5 && a->height() < 76 / 5);
            QVERIFY((a->geometry().center() - a->TargetGeometry().center()).manhattanLength() <= 1);
        } else {
            QCOMPARE(a->windowOpacity(), 0.0);
            QCOMPARE(a->geometry(), a->TargetGeometry());
        }
    }

    // What keeps an alert from taking the focus or the mouse. (The effect
    // itself needs a window manager to be seen, and the test display has none.)
    void naoTomaFocoNemEntrada()
    {
        ShowDesktopAlert(QStringLiteral("Chegou mensagem"), 1);
        ShowDesktopAlert(QStringLiteral("Falhou"), 2);
        QCOMPARE(TDesktopAlert::ActiveAlerts().size(), 2);
        for (TDesktopAlert *a : TDesktopAlert::ActiveAlerts()) {
            // Shown without taking activation, passing mouse events through, deleting itself on
            // close, and never quitting the application when the last one closes.
            QVERIFY(a->testAttribute(Qt::WA_ShowWithoutActivating));
            QVERIFY(a->testAttribute(Qt::WA_TransparentForMouseEvents));
            QVERIFY(a->testAttribute(Qt::WA_DeleteOnClose));
            QVERIFY(!a->testAttribute(Qt::WA_QuitOnClose));
            const Qt::WindowFlags f = a->windowFlags();
            QCOMPARE(f & Qt::WindowType_Mask, Qt::Tool);
            for (Qt::WindowType t : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                     Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput})
                QVERIFY(f.testFlag(t));
            QCOMPARE(a->focusPolicy(), Qt::NoFocus);
        }
    }

    void empilhaSemCobrir()
    {
        // The available area excludes panels and docks, so alerts must stay clear of them.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        ShowDesktopAlert(QStringLiteral("primeiro"), 1);
        ShowDesktopAlert(QString(260, u'x'), 2);
        ShowDesktopAlert(QStringLiteral("terceiro\n2\n3"), 3);
        const auto lista = TDesktopAlert::ActiveAlerts();
        QCOMPARE(lista.size(), 3);

        // Each alert lies inside the area, shares the right edge of the oldest, and sits strictly
        // above every older one without overlapping it.
        auto verificar = [&](const QList<TDesktopAlert *> &alertas) {
            for (int i = 0; i < alertas.size(); ++i) {
                const QRect r = alertas[i]->TargetGeometry();
                QVERIFY(area.contains(r));
                QCOMPARE(r.right(), alertas[0]->TargetGeometry().right());
                for (int j = 0; j < i; ++j) {
                    QVERIFY(!r.intersects(alertas[j]->TargetGeometry()));
                    QVERIFY(r.bottom() < alertas[j]->TargetGeometry().top());   // newer ones above
                }
            }
        };
        verificar(lista);
        // The oldest sits in the bottom-right corner, a small margin off.
        const QRect primeiro = lista[0]->TargetGeometry();
        // The oldest is anchored at the bottom-right corner, within 16 pixels of each edge.
        QVERIFY(area.right() - primeiro.right() <= 16 && area.bottom() - primeiro.bottom() <= 16);

        // When one goes, the ones above close the gap.
        const int topoDoSegundo = lista[1]->TargetGeometry().top();
        const int alturaTerceiro = lista[2]->TargetGeometry().height();
        // Deleting the middle alert takes it out of the registry and restacks the rest downwards.
        delete lista[1];
        const auto restantes = TDesktopAlert::ActiveAlerts();
        QCOMPARE(restantes.size(), 2);
        verificar(restantes);
        // QRect::bottom is one pixel inside, so bottom = top of the first − 6 − 1 leaves a gap of
        // exactly 6 pixels between them.
        QCOMPARE(restantes[1]->TargetGeometry().bottom(), lista[0]->TargetGeometry().top() - 6 - 1);
        QVERIFY(restantes[1]->TargetGeometry().top() > topoDoSegundo);
        // The third alert only moves; its height stays the one its text gave it.
        QCOMPARE(restantes[1]->TargetGeometry().height(), alturaTerceiro);
    }

    void muitosAlertasNaoSaemDaTela()
    {
        // More than the screen holds: the oldest give way to the newest.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // QPointer turns to null when an alert is deleted, so alerts dropped from the stack can be
        // checked without dangling.
        QList<QPointer<TDesktopAlert>> criados;
        for (int i = 0; i < 40; ++i) {
            ShowDesktopAlert(QStringLiteral("linha\n").repeated(1 + i % 4), 1);
            criados << ultimo();
        }
        const auto lista = TDesktopAlert::ActiveAlerts();
        // Not all 40 fit on the screen: some were dropped, the newest kept and the very first
        // gone.
        QVERIFY(lista.size() > 1 && lista.size() < 40);
        QCOMPARE(lista.last(), criados.last().data());
        QVERIFY(!lista.contains(criados.first().data()));
        for (int i = 0; i < lista.size(); ++i) {
            QVERIFY(area.contains(lista[i]->TargetGeometry()));
            for (int j = 0; j < i; ++j)
                QVERIFY(!lista[i]->TargetGeometry().intersects(lista[j]->TargetGeometry()));
        }
    }

    void limiteDeTamanho_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::newRow("300 linhas") << QStringLiteral("linha\n").repeated(300);
        QTest::newRow("20000 caracteres") << QString(20000, u'z');
        QTest::newRow("40 linhas") << QStringLiteral("x\r\n").repeated(40);
    }
    void limiteDeTamanho()
    {
        QFETCH(QString, texto);
        const int linhasTexto = DesktopAlertLines(texto);
        // Each row is well beyond the minimum but within 255 lines, so only the screen cap can
        // limit it.
        QVERIFY(linhasTexto > 2 && linhasTexto <= 255);

        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        ShowDesktopAlert(texto, 3);
        TDesktopAlert *a = ultimo();
        QVERIFY(a);
        // The line count is cut to AlertMaxLines, so the height never exceeds the available area.
        QCOMPARE(a->Settings().Lines, std::min(linhasTexto, AlertMaxLines()));
        QVERIFY(a->Settings().Height <= area.height());
        QVERIFY(area.contains(a->TargetGeometry()));
        // The kept text is bounded by 255 lines of 50 characters, e.g. 20000 characters are cut.
        QVERIFY(a->Settings().MessageText.size() <= 255 * 50);
        // Rendering to a pixmap draws the cut text with its ellipsis without needing a visible
        // window.
        QVERIFY(!a->grab().isNull());   // paints, with the ellipsis, without trouble
    }

    void linhasDiretasAbaixoDoMinimo()
    {
        // Called directly, a count of 0 still gives a window of one line.
        ShowNoticeAlert(QStringLiteral("zero"), 0);
        QCOMPARE(ultimo()->Settings().Height, 38);
        ShowErrorAlert(QStringLiteral("sete"), 7);
        // Seven lines give 7 × 38 = 266 pixels.
        QCOMPARE(ultimo()->Settings().Height, 7 * 38);
    }

    // One whole life of an error alert, on the real timers.
    void vidaDeUmAlertaDeErro()
    {
        // Type 2: an error that grows from the centre, is shown for 3000 ms and ends in the
        // default steps.
        ShowDesktopAlert(QStringLiteral("Erro ao conectar: recusado"), 2);
        QPointer<TDesktopAlert> a = ultimo();
        QVERIFY(a);
        QElapsedTimer relogio;
        relogio.start();
        QList<QPair<TDesktopAlert::Phase, qint64>> fases;
        QRect aoExibir;
        // Records each phase change with its time; Starting is already the phase when this
        // connects, so only three changes arrive.
        connect(a.data(), &TDesktopAlert::PhaseChanged, this, [&](TDesktopAlert::Phase f) {
            fases.append({f, relogio.elapsed()});
            if (f == TDesktopAlert::Phase::Displaying)
                aoExibir = a->geometry();
            if (f == TDesktopAlert::Phase::Finished) {
                // At Finished every end step has run and the alert has already left the registry,
                // before it is deleted.
                QCOMPARE(a->EndStepsDone(), 10);
                QVERIFY(!TDesktopAlert::ActiveAlerts().contains(a.data()));
            }
        });

        // Spins the event loop until the alert deletes itself and the QPointer becomes null.
        QTRY_VERIFY_WITH_TIMEOUT(a.isNull(), 10000);   // it frees itself
        QCOMPARE(fases.size(), 3);
        QCOMPARE(fases[0].first, TDesktopAlert::Phase::Displaying);
        QCOMPARE(fases[1].first, TDesktopAlert::Phase::Ending);
        QCOMPARE(fases[2].first, TDesktopAlert::Phase::Finished);
        // Grown to its full place once displayed.
        QCOMPARE(aoExibir.size(), QSize(400, 76));
        // Timers never fire early: 10 × 25 ms in, 3000 ms shown, 10 × 50 ms out.
        QVERIFY2(fases[0].second >= 240, qPrintable(QString::number(fases[0].second)));
        const qint64 exibido = fases[1].second - fases[0].second;
        // A few milliseconds of slack below the 3000 ms shown, and a generous upper bound for slow
        // machines.
        QVERIFY2(exibido >= 2995 && exibido < 4500, qPrintable(QString::number(exibido)));
        const qint64 saida = fases[2].second - fases[1].second;
        QVERIFY2(saida >= 490, qPrintable(QString::number(saida)));
        QVERIFY(TDesktopAlert::ActiveAlerts().isEmpty());
    }
};

QTEST_MAIN(TstDesktopAlert)
#include "tst_desktopalert.moc"
