// The remembered edit box: where it stores, when it loads and saves, and
// how the values kept where earlier versions kept them move over.
#include "Locais.h"
#include "SaveEdit.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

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

int modo(const QString &caminho)
{
    struct stat st {};
    if (::stat(QFile::encodeName(caminho).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

QString nomeDoTeste()
{
    return TSaveEdit::AppNameFromPath(QCoreApplication::applicationFilePath());
}

} // namespace

class TstSaveEdit : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> pasta;
    QByteArray configuracaoAntes;   // XDG_CONFIG_HOME of the run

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
        // The user's configuration folder is the test's own, for the
        // default places; most tests name a file of their own as well.
        configuracaoAntes = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(pasta->filePath(QStringLiteral("xdg"))));
        TSaveEdit::SetSettingsFile(arquivo());
    }
    void cleanup()
    {
        TSaveEdit::SetSettingsFile({});
        qputenv("XDG_CONFIG_HOME", configuracaoAntes);
    }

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
        QCOMPARE(TSaveEdit::ConfigKey(QStringLiteral("Velurin")), QStringLiteral("Velurin"));
        QCOMPARE(TSaveEdit::OldConfigKey(QStringLiteral("Velurin")),
                 QStringLiteral("SOFTWARE/MALVOK'S Software/Velurin/Config"));
        TSaveEdit box;
        QVERIFY(box.SaveOnExit());
        QCOMPARE(box.AppName(), QStringLiteral("tst_saveedit"));
        TSaveEdit::SetSettingsFile({});
        const QString xdg = pasta->filePath(QStringLiteral("xdg"));
        QCOMPARE(TSaveEdit::SettingsFile(), xdg + QStringLiteral("/velurin/lembrados.ini"));
        QCOMPARE(TSaveEdit::OldSettingsFile(), xdg + QStringLiteral("/malvok/registro.ini"));
    }

    // Values where earlier versions kept them move to the new place at the
    // first load, once; the old file and folder go when nothing else is in them.
    void lugarAntigo_data()
    {
        QTest::addColumn<QString>("antigo");        // the old value of this program's box
        QTest::addColumn<QString>("novo");          // already in the new place; null: none
        QTest::addColumn<QString>("outroArquivo");  // another file in the old folder; "": none
        QTest::addColumn<bool>("outroPrograma");    // the old file holds another program's value too
        QTest::addColumn<QString>("esperado");

        QTest::newRow("só no lugar antigo") << "FULANO ção" << QString() << "" << false << "FULANO ção";
        QTest::newRow("nos dois: o novo vence") << "VELHO" << "NOVO" << "" << false << "NOVO";
        QTest::newRow("outro programa no arquivo antigo") << "FULANO" << QString() << "" << true << "FULANO";
        QTest::newRow("outro arquivo na pasta antiga") << "FULANO" << QString() << "outro.ini" << false << "FULANO";
    }
    void lugarAntigo()
    {
        QFETCH(QString, antigo);
        QFETCH(QString, novo);
        QFETCH(QString, outroArquivo);
        QFETCH(bool, outroPrograma);
        QFETCH(QString, esperado);

        TSaveEdit::SetSettingsFile({});
        const QString velho = TSaveEdit::OldSettingsFile();
        const QString pastaVelha = QFileInfo(velho).absolutePath();
        {
            QSettings s(velho, QSettings::IniFormat);
            s.setValue(TSaveEdit::OldConfigKey(nomeDoTeste()) + QStringLiteral("/EditUsuario"), antigo);
            if (outroPrograma)
                s.setValue(TSaveEdit::OldConfigKey(QStringLiteral("Outro")) + QStringLiteral("/EditUsuario"), "X");
        }
        if (!outroArquivo.isEmpty()) {
            QFile f(pastaVelha + u'/' + outroArquivo);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (!novo.isNull()) {
            QVERIFY(QDir().mkpath(pasta->filePath(QStringLiteral("xdg/velurin"))));
            QSettings s(TSaveEdit::SettingsFile(), QSettings::IniFormat);
            s.setValue(TSaveEdit::ConfigKey(nomeDoTeste()) + QStringLiteral("/EditUsuario"), novo);
        }

        {
            Janela j;
            QVERIFY(j.mostrar());
            QCOMPARE(j.box->text(), esperado);
        }
        const QSettings lembrados(TSaveEdit::SettingsFile(), QSettings::IniFormat);
        QCOMPARE(lembrados.value(TSaveEdit::ConfigKey(nomeDoTeste()) + QStringLiteral("/EditUsuario")).toString(),
                 esperado);
        if (novo.isNull())   // the folder is made for the user only
            QCOMPARE(modo(QFileInfo(TSaveEdit::SettingsFile()).absolutePath()), 0700);
        // The old value is gone; what is not this program's stays.
        QCOMPARE(QFileInfo::exists(velho), outroPrograma);
        QCOMPARE(QFileInfo::exists(pastaVelha), outroPrograma || !outroArquivo.isEmpty());
        if (outroPrograma) {
            const QSettings s(velho, QSettings::IniFormat);
            QCOMPARE(s.allKeys().size(), 1);
            QCOMPARE(s.value(TSaveEdit::OldConfigKey(QStringLiteral("Outro")) + QStringLiteral("/EditUsuario")),
                     QVariant(QStringLiteral("X")));
        }

        // The next start finds the value where this one left it: nothing
        // moves again.
        {
            Janela j;
            QVERIFY(j.mostrar());
            j.box->setFocus();
            j.box->setText(QStringLiteral("DEPOIS"));
            j.outro->setFocus();
        }
        Janela j;
        QVERIFY(j.mostrar());
        QCOMPARE(j.box->text(), QStringLiteral("DEPOIS"));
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

    // A value decided elsewhere is stored as given, the box's text as it
    // was; the next box of the name loads it.
    void guardarOutroTexto()
    {
        {
            Janela j(QStringLiteral("EditUsuario"), false);
            QVERIFY(j.mostrar());
            j.box->setText(QStringLiteral("JOÃO"));
            j.box->SaveText(QStringLiteral("JOãO"));
            QCOMPARE(j.box->text(), QStringLiteral("JOÃO"));
            QCOMPARE(guardado("EditUsuario").toString(), QStringLiteral("JOãO"));
        }
        Janela j2(QStringLiteral("EditUsuario"), false);
        QVERIFY(j2.mostrar());
        QCOMPARE(j2.box->text(), QStringLiteral("JOãO"));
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
