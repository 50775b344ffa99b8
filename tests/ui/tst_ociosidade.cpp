// The idle time on a real X server (the test command's Xvfb): it grows
// while nothing happens and starts again at an input, here one made
// through the XTEST extension (xdotool), as a user's mouse would; and what
// the watcher makes of it, on a source the test drives.
#include "Ociosidade.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace velurin;

class TstOciosidade : public QObject
{
    Q_OBJECT

private slots:
    void tempoDoServidorX()
    {
        const TOciosidade::TFonte fonte = TOciosidade::FonteDoSistema();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("no X server here");
        QVERIFY2(fonte, "the X server has no XScreenSaver extension");
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xdotool.isEmpty())
            QSKIP("xdotool is not installed");
        QCOMPARE(QProcess::execute(xdotool, {QStringLiteral("mousemove_relative"), QStringLiteral("--"),
                                             QStringLiteral("1"), QStringLiteral("1")}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(fonte().value_or(0) >= 1200, 5000);
        QCOMPARE(QProcess::execute(xdotool, {QStringLiteral("mousemove_relative"), QStringLiteral("--"),
                                             QStringLiteral("-1"), QStringLiteral("-1")}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(fonte().value_or(1000000) < 1000, 5000);
    }

    // Idle past the limit, active at the first input; told once each way.
    // Without a source nothing is ever told.
    void limite()
    {
        TOciosidade o;
        qint64 parado = 0;
        QList<bool> mudancas;
        connect(&o, &TOciosidade::ociosoMudou, this, [&](bool ocioso) { mudancas << ocioso; });
        o.DefinirFonte([&parado] { return std::optional<qint64>(parado); });
        o.DefinirLimite(500, 10);
        QTest::qWait(50);
        QVERIFY(mudancas.isEmpty());
        parado = 499;
        QTest::qWait(50);
        QVERIFY(mudancas.isEmpty());
        parado = 500;
        QTRY_COMPARE(mudancas, QList<bool>{true});
        parado = 20000;
        QTest::qWait(50);
        QCOMPARE(mudancas, QList<bool>{true});
        parado = 3;
        QTRY_COMPARE(mudancas, (QList<bool>{true, false}));

        TOciosidade sem;
        sem.DefinirFonte({});
        QVERIFY(!sem.Disponivel());
        sem.DefinirLimite(500, 10);
        QTest::qWait(50);
        QVERIFY(!sem.Ocioso());
    }
};

QTEST_MAIN(TstOciosidade)
#include "tst_ociosidade.moc"
