// The about box: its text lines and how it closes.
#include "USobre.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace velurin;

// Two checks on the about box: conteudo compares its text, fonts and widget geometry against fixed
// values, and fechar, which is data-driven, checks the result code for each way of closing it.
class TstSobre : public QObject
{
    Q_OBJECT

    static int executar(TFrmSobre &dlg, const std::function<void()> &acao)
    {
        // The action is queued with a zero-delay timer so that it runs inside exec()'s own event
        // loop once the dialog is up; a failing QVERIFY or QCOMPARE there returns only from the
        // lambda.
        QTimer::singleShot(0, &dlg, [&] {
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            acao();
        });
        // If the action leaves the dialog open, this rejects it after 5 s, so exec() returns
        // QDialog::Rejected.
        QTimer::singleShot(5000, &dlg, &QDialog::reject);   // never hang
        return dlg.exec();
    }

private slots:
    void conteudo()
    {
        TFrmSobre dlg;
        executar(dlg, [&] {
            QCOMPARE(dlg.windowTitle(), QStringLiteral("Sobre"));
            QCOMPARE(dlg.size(), QSize(465, 218));
            // Splitting on '\n' gives four entries, so the second one, which is empty, is a blank
            // line between the version and the credits.
            QCOMPARE(dlg.TxtSobre->text().split(u'\n'),
                     (QStringList{"Velurin - 2.07", "", "Desenvolvido por:", "Equipe Velurin"}));
            QCOMPARE(dlg.TxtSobre->font().pixelSize(), 16);
            QVERIFY(dlg.TxtSobre->alignment() & Qt::AlignHCenter);
            QCOMPARE(dlg.TxtSobre->parentWidget(), dlg.Panel1);
            QCOMPARE(dlg.BtnConectar->text(), QStringLiteral("&OK"));
            QVERIFY(dlg.BtnConectar->isDefault());
            QCOMPARE(dlg.BtnConectar->geometry(), QRect(336, 17, 121, 41));
            QCOMPARE(dlg.Panel1->geometry(), QRect(16, 17, 314, 169));
            // The status bar fills the bottom 19 px of the 218 px dialog, so its top is at 218 -
            // 19 = 199.
            QCOMPARE(dlg.StatusBar1->geometry(), QRect(0, 218 - 19, 465, 19));
            QCOMPARE(dlg.StatusBar1->currentMessage(), QString());
            // The text fits its box: no line is cut.
            const QFontMetrics fm(dlg.TxtSobre->font());
            QVERIFY(fm.boundingRect(QRect(0, 0, 265, 1000), Qt::AlignHCenter, dlg.TxtSobre->text()).height()
                    <= dlg.TxtSobre->height());
            // Closing here lets exec() return before the 5 s guard fires.
            dlg.accept();
        });
    }

    void fechar_data()
    {
        // A zero means "click the OK button"; any other value is a Qt::Key sent to the dialog.
        QTest::addColumn<int>("tecla");   // 0: click OK
        QTest::addColumn<int>("resultado");
        QTest::newRow("botao") << 0 << int(QDialog::Accepted);
        QTest::newRow("enter") << int(Qt::Key_Return) << int(QDialog::Accepted);
        QTest::newRow("esc") << int(Qt::Key_Escape) << int(QDialog::Rejected);
    }
    void fechar()
    {
        QFETCH(int, tecla);
        QFETCH(int, resultado);
        TFrmSobre dlg;
        const int r = executar(dlg, [&] {
            if (tecla == 0)
                dlg.BtnConectar->click();
            else
                QTest::keyClick(&dlg, Qt::Key(tecla));
        });
        // r is whatever exec() returned, so a dialog the key or click left open ends as Rejected
        // through the 5 s guard.
        QCOMPARE(r, resultado);
    }
};

QTEST_MAIN(TstSobre)
#include "tst_sobre.moc"
