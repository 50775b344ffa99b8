// The remembered edit box: where it stores, when it loads and saves.
#include "SaveEdit.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace velurin;

namespace {

// A window with a remembered box and a plain box to move the focus to.
struct Janela
{
    QWidget w;
    TSaveEdit *box;
    QLineEdit *outro;

    explicit Janela(const QString &nome = QStringLiteral("EditUsuario"), bool salvar = true,
                    const QString &app = {})
    {
        auto *l = new QVBoxLayout(&w);
        box = new TSaveEdit;
        box->setObjectName(nome);
        box->SetSaveOnExit(salvar);
        if (!app.isEmpty())
            box->SetAppName(app);
        outro = new QLineEdit;
        l->addWidget(outro);
        l->addWidget(box);
    }
    bool mostrar()
    {
        w.show();
        w.activateWindow();
        return QTest::qWaitForWindowActive(&w);
    }
};

// Types text key by key, accented letters too (keyClicks takes ASCII only).
void digitar(QWidget *w, const QString &texto)
{
    for (const QChar c : texto)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

class TstSaveEdit : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> pasta;

    QString arquivo() const { return pasta->filePath(QStringLiteral("config/registro.ini")); }

    QVariant guardado(const QString &nome, const QString &app = QString()) const
    {
        QSettings s(arquivo(), QSettings::IniFormat);
        const QString a = app.isEmpty() ? TSaveEdit::AppNameFromPath(QCoreApplication::applicationFilePath()) : app;
        return s.value(TSaveEdit::ConfigKey(a) + u'/' + nome);
    }
    void guardar(const QString &nome, const QString &valor)
    {
        QSettings s(arquivo(), QSettings::IniFormat);
        s.setValue(TSaveEdit::ConfigKey(TSaveEdit::AppNameFromPath(QCoreApplication::applicationFilePath()))
                       + u'/' + nome,
                   valor);
    }

private slots:
    void init()
    {
        pasta = std::make_unique<QTemporaryDir>();
        QVERIFY(pasta->isValid());
        TSaveEdit::SetSettingsFile(arquivo());
    }
    void cleanup() { TSaveEdit::SetSettingsFile({}); }

    void nomeDoAplicativo_data()
    {
        QTest::addColumn<QString>("caminho");
        QTest::addColumn<QString>("nome");
        QTest::newRow("windows") << "C:/Programas/Velurin.exe" << "Velurin";
        QTest::newRow("dois pontos") << "/opt/velurin/Velurin.beta.exe" << "Velurin";
        QTest::newRow("sem ponto") << "/usr/bin/velurin" << "velurin";
        QTest::newRow("ponto na pasta") << "/opt/v.2/Velurin" << "Velurin";
        QTest::newRow("copia") << "/opt/velurin/Velurin2.exe" << "Velurin2";
    }
    void nomeDoAplicativo()
    {
        QFETCH(QString, caminho);
        QFETCH(QString, nome);
        QCOMPARE(TSaveEdit::AppNameFromPath(caminho), nome);
    }

    void chaveEPadroes()
    {
        QCOMPARE(TSaveEdit::ConfigKey(QStringLiteral("Velurin")),
                 QStringLiteral("SOFTWARE/MALVOK'S Software/Velurin/Config"));
        TSaveEdit box;
        QVERIFY(box.SaveOnExit());
        QCOMPARE(box.AppName(), QStringLiteral("tst_saveedit"));
        TSaveEdit::SetSettingsFile({});
        QVERIFY(TSaveEdit::SettingsFile().startsWith(
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)));
    }

    void lembradoEntreJanelas()
    {
        {
            Janela j;
            QVERIFY(j.mostrar());
            j.box->setFocus(Qt::TabFocusReason);
            digitar(j.box, QStringLiteral("FULANO ção"));
            QVERIFY(!guardado("EditUsuario").isValid());   // nothing before leaving
            j.outro->setFocus(Qt::TabFocusReason);
            QCOMPARE(guardado("EditUsuario").toString(), QStringLiteral("FULANO ção"));
        }
        // A new box of the same name finds it when created...
        Janela j2;
        QVERIFY(j2.mostrar());
        QCOMPARE(j2.box->text(), QStringLiteral("FULANO ção"));
        // ...and again when entered, selected so typing replaces it.
        j2.box->setText(QStringLiteral("outro"));
        j2.box->setFocus(Qt::MouseFocusReason);
        QCOMPARE(j2.box->text(), QStringLiteral("FULANO ção"));
        QCOMPARE(j2.box->selectedText(), QStringLiteral("FULANO ção"));
    }

    void chaveSemValorEsvazia()
    {
        guardar("OutroNome", "x");   // the key exists, this box's value does not
        Janela j;
        QVERIFY(j.mostrar());
        j.box->setText(QStringLiteral("digitado"));
        j.box->setFocus();
        QCOMPARE(j.box->text(), QString());
    }

    void nomesSeparadosEAppsSeparados()
    {
        Janela a(QStringLiteral("EditA"));
        QVERIFY(a.mostrar());
        a.box->setFocus();
        a.box->setText(QStringLiteral("AAA"));
        a.outro->setFocus();

        Janela b(QStringLiteral("EditB"));
        QVERIFY(b.mostrar());
        b.box->setFocus();
        QCOMPARE(b.box->text(), QString());
        b.box->setText(QStringLiteral("BBB"));
        b.outro->setFocus();
        QCOMPARE(guardado("EditA").toString(), QStringLiteral("AAA"));
        QCOMPARE(guardado("EditB").toString(), QStringLiteral("BBB"));

        // A copy of the program under another name starts without a value.
        Janela copia(QStringLiteral("EditA"), true, QStringLiteral("Velurin2"));
        QVERIFY(copia.mostrar());
        QCOMPARE(copia.box->text(), QString());
        copia.box->setFocus();
        copia.box->setText(QStringLiteral("CCC"));
        copia.outro->setFocus();
        QCOMPARE(guardado("EditA", "Velurin2").toString(), QStringLiteral("CCC"));
        QCOMPARE(guardado("EditA").toString(), QStringLiteral("AAA"));
    }

    void semSaveOnExitSoCarregaAoCriar()
    {
        guardar("EditUsuario", "LEMBRADO");
        Janela j(QStringLiteral("EditUsuario"), false);
        QVERIFY(j.mostrar());
        QCOMPARE(j.box->text(), QStringLiteral("LEMBRADO"));   // loaded at creation

        guardar("EditUsuario", "MUDOU");
        j.box->setText(QStringLiteral("DIGITADO"));
        j.box->setFocus();
        QCOMPARE(j.box->text(), QStringLiteral("DIGITADO"));   // entry does not load
        j.outro->setFocus();
        QCOMPARE(guardado("EditUsuario").toString(), QStringLiteral("MUDOU"));   // exit does not save
    }

    void trocarDeJanelaNaoESair()
    {
        Janela j;
        QVERIFY(j.mostrar());
        j.box->setFocus();
        j.box->setText(QStringLiteral("EM ANDAMENTO"));

        // Another window takes the activation and gives it back.
        QWidget outra;
        outra.show();
        outra.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&outra));
        QVERIFY(!guardado("EditUsuario").isValid());
        guardar("EditUsuario", "DE FORA");
        j.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&j.w));
        QVERIFY(j.box->hasFocus());
        QCOMPARE(j.box->text(), QStringLiteral("EM ANDAMENTO"));   // not reloaded
    }

    void darFocoAntesDaJanelaAtiva()
    {
        guardar("EditUsuario", "LEMBRADO");
        Janela j;
        j.w.show();   // created: loaded once
        j.box->setText(QStringLiteral("LIMPO"));
        j.box->GiveFocus();   // as a dialog's show handler, before the activation
        QCOMPARE(j.box->text(), QStringLiteral("LEMBRADO"));
        QCOMPARE(j.box->selectedText(), QStringLiteral("LEMBRADO"));
        j.box->setText(QStringLiteral("PREENCHIDO"));
        QVERIFY(j.mostrar());
        QVERIFY(j.box->hasFocus());
        // The activation that follows is no second entry: the text stays.
        QCOMPARE(j.box->text(), QStringLiteral("PREENCHIDO"));
    }

    void armazenamentoInacessivelEIgnorado_data()
    {
        QTest::addColumn<QString>("caminho");
        QTest::newRow("arquivo e pasta") << "PASTA";
        QTest::newRow("pasta e arquivo") << "ARQUIVO/registro.ini";
    }
    void armazenamentoInacessivelEIgnorado()
    {
        QFETCH(QString, caminho);
        // A folder where the file should be, or a file where a folder should be:
        // not writable even for the superuser.
        QVERIFY(QDir(pasta->path()).mkdir(QStringLiteral("PASTA")));
        QFile f(pasta->filePath(QStringLiteral("ARQUIVO")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        TSaveEdit::SetSettingsFile(pasta->filePath(caminho));

        Janela j;
        QVERIFY(j.mostrar());
        j.box->setText(QStringLiteral("MANTIDO"));
        j.box->setFocus();
        QCOMPARE(j.box->text(), QStringLiteral("MANTIDO"));   // nothing loaded, nothing emptied
        j.outro->setFocus();
        j.box->setFocus();
        QCOMPARE(j.box->text(), QStringLiteral("MANTIDO"));
        QVERIFY(QFileInfo(pasta->filePath(QStringLiteral("PASTA"))).isDir());
    }
};

QTEST_MAIN(TstSaveEdit)
#include "tst_saveedit.moc"
