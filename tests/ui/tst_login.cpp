// The login and registration dialog against the real database server.
#include "Conexao.h"
#include "DesktopAlert.h"
#include "Mensagens.h"
#include "SaveEdit.h"
#include "Senha.h"
#include "ULogin.h"
#include "UConst.h"

#include "BancoTeste.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace velurin;
using namespace velurin::teste;

namespace {

// What the user was shown: one entry per desktop alert.
struct Aviso
{
    // Set when the alert came with type 2 (see registrarHook); textos prints such entries with
    // "E:", all others with "A:".
    bool erro;
    QString texto;
    bool cursorEspera;   // the wait pointer was up meanwhile
};

// The tests compare alert texts with these strings exactly, after textos adds "A:", so any change
// in the dialog's wording makes them fail.
const QString EmBrancoMsg = QStringLiteral("Usuário não pode estar em branco!");
const QString SenhaBrancoMsg = QStringLiteral("Senha não pode estar em branco!");
const QString NaoConferemMsg = QStringLiteral("Senhas não conferem!");
const QString SenhaErradaMsg = QStringLiteral("Senha não confere!");
const QString NaoCadastradoMsg = QStringLiteral("Usuário não Cadastrado!");

// Types text key by key, accented letters too (keyClicks takes ASCII only).
void digitar(QWidget *w, const QString &texto)
{
    // Each character goes in as its own key click with the character as event text, so the line
    // edit's key handling runs on it, as when a user types (the upper-case conversion and the
    // 15-character limit included). setText and keyClicks would not test this.
    for (const QChar c : texto)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

// Drives the login/registration dialog modally through its widgets. Alerts and sounds reach the
// test through observers installed once in initTestCase, and each test (and data row) gets its own
// settings file and a fresh slice of the alert list.
class TstLogin : public QObject
{
    Q_OBJECT

    QList<Aviso> avisos;
    // File names only, without folders, of the sounds played. Cleared in init, so each test sees
    // only its own.
    QStringList sons;
    // When true, the alert observer throws after recording the alert; only cursorVoltaMesmoComErro
    // sets it, and init resets it.
    bool lancarNoAviso = false;
    // Holds the redirected system root and the per-test settings files; it lives until the test
    // object is destroyed, so files written by one test stay readable within it.
    std::unique_ptr<QTemporaryDir> pasta;
    // Index in avisos where the current test's alerts start; with 7 alerts recorded before a test,
    // novos() returns entries from index 7 on.
    int avisosAntes = 0;

    void registrarHook()
    {
        // The lambda captures this, so cleanupTestCase clears the observer before the object goes
        // away.
        DefinirObservadorAlertas([this](const QString &texto, quint8 tipo) {
            const QCursor *c = QGuiApplication::overrideCursor();
            // overrideCursor() is null when no cursor is pushed, hence the check; the flag tells
            // whether the busy cursor was up at the moment the alert was raised.
            avisos.append({tipo == 2, texto, c && c->shape() == Qt::BusyCursor});
            if (lancarNoAviso)
                throw std::runtime_error("falha de teste");
        });
    }

    // Runs the dialog modally; `acao` runs inside the modal loop once the
    // dialog is up and active. A dialog still open afterwards is cancelled,
    // and `aberto` tells whether it was.
    int executar(TFrmLogin &dlg, const std::function<void()> &acao, bool *aberto = nullptr)
    {
        bool ficou = false;
        // Queued with zero delay before exec(), so it runs only once exec's event loop is running,
        // that is with the dialog already shown.
        QTimer::singleShot(0, &dlg, [&] {
            // Waiting for activation lets key clicks reach the focused widget; on failure the
            // action still runs and the test's own checks fail instead.
            if (!QTest::qWaitForWindowActive(&dlg))
                qWarning("dialog not active");
            acao();
            // Read right after the action: a click that accepted or rejected the dialog has
            // already hidden it, so ficou is false in that case.
            ficou = dlg.isVisible();
            // Rejecting ends exec(); without it a dialog left open would block the test forever.
            if (ficou)
                dlg.reject();
        });
        // Accepted or Rejected; a dialog the helper had to cancel also returns Rejected, which is
        // why callers check aberto.
        const int r = dlg.exec();
        if (aberto)
            *aberto = ficou;
        return r;
    }

    // Fields are filled with setText, which skips per-key handling, so the name stays as passed;
    // conf defaults to empty, which login mode leaves unused.
    void tentar(TFrmLogin &dlg, const QString &usuario, const QString &senha, const QString &conf = {})
    {
        dlg.EditUsuario->setText(usuario);
        dlg.EditSenha->setText(senha);
        dlg.EditConfSenha->setText(conf);
        dlg.BtnContinuar->click();
    }

    QList<Aviso> novos() const { return avisos.mid(avisosAntes); }
    // One string per alert, "E:" or "A:" plus the text, in the order raised, for exact list
    // comparisons.
    static QStringList textos(const QList<Aviso> &l)
    {
        QStringList t;
        for (const Aviso &a : l)
            t << (a.erro ? "E:" : "A:") + a.texto;
        return t;
    }

    void servidorFechado()
    {
        // Points the global settings at localhost port 3099 with the test database; the tests
        // count on nothing answering there, so any connection attempt ends in an error alert.
        escreverGlobalIni(QStringLiteral("[Global]\nHostName=localhost/3099\nDatabase=%1\n").arg(bancoTeste()));
    }

    // The users the logins need, registered the way the program does.
    // Made sure of before every test, under names of this test's own: the
    // test database is shared with other test programs.
    void garantirUsuarios()
    {
        // Names are trimmed before comparison so padded stored values still match.
        const QList<QVariantList> linhas = consultar(QStringLiteral("SELECT USUARIO FROM VELURIN_USER"));
        QStringList existentes;
        for (const QVariantList &l : linhas)
            existentes << l.value(0).toString().trimmed();
        // TLOGIN and TVAZIO go in through the program's own connection class, so their stored
        // password form is whatever the program itself writes.
        TMyConexao c;
        QVERIFY(c.Conectar());
        if (!existentes.contains(QStringLiteral("TLOGIN")))
            QVERIFY(c.CadastrarUsuarios(QStringLiteral("TLOGIN"), QStringLiteral("segredo1")));
        if (!existentes.contains(QStringLiteral("TVAZIO")))
            QVERIFY(c.CadastrarUsuarios(QStringLiteral("TVAZIO"), QString()));
        // Disconnects before the raw SQL below, which goes through the test helper rather than
        // this connection.
        c.Desconectar(true);
        // As registered before accented letters were taken in upper case.
        if (!existentes.contains(QStringLiteral("JOãO")))
            executarSql(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES (:U, :S)"),
                        {QStringLiteral("JOãO"), GerarHashSenha(QStringLiteral("SEGREDO1"))});
    }

    // The remembered name as stored for this test program.
    QString nomeGuardado() const
    {
        // Reads the key the dialog's remembering edit is expected to use: ConfigKey of this
        // program's name, then "/EditUsuario", in the file set by init.
        QSettings s(TSaveEdit::SettingsFile(), QSettings::IniFormat);
        return s.value(TSaveEdit::ConfigKey(TSaveEdit::AppNameFromPath(QCoreApplication::applicationFilePath()))
                       + QStringLiteral("/EditUsuario"))
            .toString();
    }
    void guardarNome(const QString &nome)
    {
        // Writes that same key, so a test can seed a remembered name before the dialog opens.
        QSettings s(TSaveEdit::SettingsFile(), QSettings::IniFormat);
        s.setValue(TSaveEdit::ConfigKey(TSaveEdit::AppNameFromPath(QCoreApplication::applicationFilePath()))
                       + QStringLiteral("/EditUsuario"),
                   nome);
    }

private slots:
    void initTestCase()
    {
        pasta = std::make_unique<QTemporaryDir>();
        QVERIFY(pasta->isValid());
        // The development marker (raiz/IdeCarregado) is then looked up under the temporary folder
        // instead of the real root; the folder only has to exist by the time a test writes the
        // file.
        DefinirRaizSistema(pasta->filePath(QStringLiteral("raiz")));
        QDir(pasta->path()).mkdir(QStringLiteral("raiz"));
        // Only the file name is kept, so tests compare against names like "Error.wav" whatever the
        // folder.
        DefinirObservadorSom([this](const QString &caminho) { sons << QFileInfo(caminho).fileName(); });
        registrarHook();

        usarBancoTeste();
        // Tables are emptied once per run; garantirUsuarios restores the needed users before every
        // test.
        limparTabelas();
    }

    void init()
    {
        // Runs before every test, since an earlier test may have pointed the connection at the
        // closed port with servidorFechado.
        usarBancoTeste();
        garantirUsuarios();
        // A store of its own for every test and row.
        static int n = 0;
        TSaveEdit::SetSettingsFile(pasta->filePath(QStringLiteral("registro-%1.ini").arg(++n)));
        // Without the marker MaquinaDesenvolvimento is false; only preenchimentoDeDesenvolvimento
        // writes it back.
        QFile::remove(pasta->filePath(QStringLiteral("raiz/IdeCarregado")));
        avisosAntes = avisos.size();
        sons.clear();
        lancarNoAviso = false;
    }

    void cleanupTestCase()
    {
        // Both observers capture this; clearing them and restoring the root keeps later code from
        // calling into a destroyed test object.
        DefinirObservadorAlertas({});
        DefinirObservadorSom({});
        DefinirRaizSistema(QStringLiteral("/"));
        limparTabelas();
    }

    void controlesPorModo_data()
    {
        QTest::addColumn<bool>("cadastro");
        QTest::addColumn<QString>("titulo");
        QTest::addColumn<int>("altura");
        QTest::newRow("login") << false << "Login" << 210;
        // Registration mode is 40 px taller to make room for the confirmation row.
        QTest::newRow("cadastro") << true << "Cadastro" << 250;
    }
    void controlesPorModo()
    {
        QFETCH(bool, cadastro);
        QFETCH(QString, titulo);
        QFETCH(int, altura);
        TFrmLogin dlg;
        // A new dialog starts in login mode; the mode is switched before exec so it applies when
        // the dialog is shown.
        QCOMPARE(dlg.FTipoForm, TTipoForm::tfLogin);
        dlg.FTipoForm = cadastro ? TTipoForm::tfCadastro : TTipoForm::tfLogin;
        executar(dlg, [&] {
            QCOMPARE(dlg.windowTitle(), titulo);
            QCOMPARE(dlg.size(), QSize(265, altura));
            QCOMPARE(dlg.LblConfSenha->isVisible(), cadastro);
            QCOMPARE(dlg.EditConfSenha->isVisible(), cadastro);
            QCOMPARE(dlg.LblConfSenha->text(), QStringLiteral("Confirmar Senha"));
            QCOMPARE(dlg.Label1->text(), QStringLiteral("Usuário"));
            QCOMPARE(dlg.Label2->text(), QStringLiteral("Senha"));
            QCOMPARE(dlg.BtnCancelar->text(), QStringLiteral("Cancelar"));
            QCOMPARE(dlg.BtnContinuar->text(), QStringLiteral("Continuar"));
            // The panel follows the bottom edge, the buttons stay 8 px above it.
            QCOMPARE(dlg.Panel1->geometry(), QRect(8, 8, 248, altura - 62));
            // Worked for login (height 210): panel 8,8 248x148 ending at y 156; buttons at y 162 =
            // 210 - 48, 40 high, ending at 202, 8 px above the bottom.
            QCOMPARE(dlg.BtnCancelar->geometry(), QRect(8, altura - 48, 121, 40));
            QCOMPARE(dlg.BtnContinuar->geometry(), QRect(135, altura - 48, 121, 40));
            QVERIFY(dlg.Panel1->geometry().contains(
                dlg.EditSenha->geometry().translated(dlg.Panel1->pos())));
            QVERIFY(dlg.BtnContinuar->isDefault());
            QVERIFY(dlg.EditUsuario->hasFocus());
            // Tab order: name, password, (confirmation), buttons.
            QTest::keyClick(dlg.EditUsuario, Qt::Key_Tab);
            QVERIFY(dlg.EditSenha->hasFocus());
            QTest::keyClick(dlg.EditSenha, Qt::Key_Tab);
            // In login mode the confirmation box is hidden, so Tab from the password goes straight
            // to Cancelar.
            QVERIFY((cadastro ? static_cast<QWidget *>(dlg.EditConfSenha) : dlg.BtnCancelar)->hasFocus());
        });
    }

    void caixasDeTexto()
    {
        TFrmLogin dlg;
        executar(dlg, [&] {
            digitar(dlg.EditUsuario, QStringLiteral("joão da silva"));
            QCOMPARE(dlg.EditUsuario->text(), QStringLiteral("JOÃO DA SILVA"));
            QTest::keyClicks(dlg.EditUsuario, QStringLiteral("xyzw"));
            // "JOÃO DA SILVA" is 13 characters, so only "x" and "y" of "xyzw" fit, both
            // upper-cased.
            QCOMPARE(dlg.EditUsuario->text(), QStringLiteral("JOÃO DA SILVAXY"));   // 15 at most
            dlg.EditUsuario->clear();
            // insert() takes the same path as a paste, and the text is still upper-cased.
            dlg.EditUsuario->insert(QStringLiteral("colado"));
            QCOMPARE(dlg.EditUsuario->text(), QStringLiteral("COLADO"));

            for (QLineEdit *e : {dlg.EditSenha, dlg.EditConfSenha}) {
                e->setFocus();
                QTest::keyClicks(e, QStringLiteral("Segredo com 20 letr"));
                // "Segredo com 20 letr" has 19 characters; the first 15 end with the space after
                // "20", case kept.
                QCOMPARE(e->text(), QStringLiteral("Segredo com 20 "));   // as typed, 15 at most
                QCOMPARE(e->echoMode(), QLineEdit::Password);
                // The 'O' echo character is asked of the password boxes' style; the name box must
                // not get it.
                QCOMPARE(e->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, e), int(u'O'));
            }
            QVERIFY(dlg.EditUsuario->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                        dlg.EditUsuario)
                    != int(u'O'));
        });
    }

    void nomesEmMaiusculas_data()
    {
        QTest::addColumn<QString>("digitado");
        QTest::addColumn<QString>("mostrado");
        QTest::newRow("til") << "joão" << "JOÃO";
        QTest::newRow("cedilha e til") << "ação" << "AÇÃO";
        QTest::newRow("trema") << "müller" << "MÜLLER";
        QTest::newRow("agudo e grave") << "josé à" << "JOSÉ À";
        QTest::newRow("fora do latim 1") << "œ š ž ÿ" << "Œ Š Ž Ÿ";
        // ß has no single-character upper case, so it stays: one character in, one out, never
        // "SS".
        QTest::newRow("sem maiuscula de um caractere") << "straße" << "STRAßE";
        QTest::newRow("maiuscula fora do code page") << "µm" << "µM";
        QTest::newRow("ja maiusculas") << "JOÃO" << "JOÃO";
        QTest::newRow("digitos e sinais") << "a1-_.#@ç" << "A1-_.#@Ç";
    }
    // Names are taken in upper case as typed, accented letters too, one
    // character for one; passwords as typed.
    void nomesEmMaiusculas()
    {
        QFETCH(QString, digitado);
        QFETCH(QString, mostrado);
        TFrmLogin dlg;
        executar(dlg, [&] {
            digitar(dlg.EditUsuario, digitado);
            QCOMPARE(dlg.EditUsuario->text(), mostrado);
            dlg.EditSenha->setFocus();
            digitar(dlg.EditSenha, digitado);
            QCOMPARE(dlg.EditSenha->text(), digitado);
        });
        // The same table checks MaiusculasNome directly, so the function and the box stay in step.
        QCOMPARE(MaiusculasNome(digitado), mostrado);
    }

    void teclasEscEEnter()
    {
        // The same dialog is run three times; each exec shows it again.
        TFrmLogin dlg;
        bool aberto = false;
        // Enter in the name box presses Continuar: a blank name is refused.
        executar(dlg, [&] { QTest::keyClick(dlg.EditUsuario, Qt::Key_Return); }, &aberto);
        QVERIFY(aberto);
        QCOMPARE(textos(novos()), QStringList{"A:" + EmBrancoMsg});

        const int r = executar(dlg, [&] {
            dlg.EditUsuario->setText(QStringLiteral("TLOGIN"));
            // Escape rejects even with a name filled in.
            QTest::keyClick(dlg.EditUsuario, Qt::Key_Escape);
        }, &aberto);
        QVERIFY(!aberto);
        QCOMPARE(r, int(QDialog::Rejected));

        const int r2 = executar(dlg, [&] { dlg.BtnCancelar->click(); }, &aberto);
        QVERIFY(!aberto);
        QCOMPARE(r2, int(QDialog::Rejected));
    }

    void nomeEmBrancoAntesDeConectar_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<bool>("cadastro");
        QTest::newRow("vazio") << "" << false;
        QTest::newRow("espacos") << "   " << false;
        QTest::newRow("tab e quebras") << "\t \r\n" << true;
        // Control characters, like whitespace and the no-break space in the next row, count as
        // blank.
        QTest::newRow("controles") << QString::fromUtf16(u"\x01 \x1f\x7f") << false;
        QTest::newRow("nbsp") << QString::fromUtf16(u"\u00a0 ") << true;
    }
    void nomeEmBrancoAntesDeConectar()
    {
        QFETCH(QString, nome);
        QFETCH(bool, cadastro);
        // Only a single "A:" alert may come, which shows the name is checked before any connection
        // attempt.
        servidorFechado();   // a connection attempt would show up as an error
        TFrmLogin dlg;
        dlg.FTipoForm = cadastro ? TTipoForm::tfCadastro : TTipoForm::tfLogin;
        bool aberto = false;
        executar(dlg, [&] { tentar(dlg, nome, QStringLiteral("x"), QStringLiteral("x")); }, &aberto);
        QVERIFY(aberto);
        QCOMPARE(textos(novos()), QStringList{"A:" + EmBrancoMsg});
        // A blank name is not counted as a refused attempt.
        QCOMPARE(dlg.FContador, 0);
        QVERIFY(sons.isEmpty());
    }

    void servidorInacessivelUmaVez_data()
    {
        QTest::addColumn<bool>("cadastro");
        QTest::newRow("login") << false;
        QTest::newRow("cadastro, antes das senhas") << true;
    }
    // The server cannot be reached: said once, as an error, and not
    // counted against the user.
    void servidorInacessivelUmaVez()
    {
        QFETCH(bool, cadastro);
        servidorFechado();
        TFrmLogin dlg;
        dlg.FTipoForm = cadastro ? TTipoForm::tfCadastro : TTipoForm::tfLogin;
        bool aberto = false;
        // In registration the passwords would be refused too, were they checked.
        executar(dlg, [&] { tentar(dlg, QStringLiteral("TLOGIN"), QString(), QStringLiteral("x")); }, &aberto);
        QVERIFY(aberto);
        const QList<Aviso> l = novos();
        QCOMPARE(l.size(), 1);
        QVERIFY(l[0].erro);
        QVERIFY2(l[0].texto.startsWith(QStringLiteral("Erro ao conectar: ")), qPrintable(l[0].texto));
        QCOMPARE(dlg.FContador, 0);
        QVERIFY(sons.isEmpty());
    }

    void cadastroValida_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<QString>("conf");
        QTest::addColumn<QString>("aviso");   // empty: accepted
        QTest::newRow("senha vazia") << "NOVO" << "" << "" << SenhaBrancoMsg;
        // Whitespace and control-only passwords count as blank, like blank names.
        QTest::newRow("senha em branco") << "NOVO" << "   " << "   " << SenhaBrancoMsg;
        QTest::newRow("senha de controles") << "NOVO" << "\t\x02" << "\t\x02" << SenhaBrancoMsg;
        QTest::newRow("maiusculas") << "NOVO" << "abc" << "ABC" << NaoConferemMsg;
        // Passwords are compared exactly: no trimming and no case folding.
        QTest::newRow("espaco no fim") << "NOVO" << "abc" << "abc " << NaoConferemMsg;
        QTest::newRow("confirmacao vazia") << "NOVO" << "abc" << "" << NaoConferemMsg;
        QTest::newRow("iguais") << "novo" << "abc" << "abc" << "";
        QTest::newRow("iguais com espacos") << "NOVO" << " abc " << " abc " << "";
        // An existing name is still accepted here; the dialog's registration does not refuse it.
        QTest::newRow("nome ja existe") << "TLOGIN" << "outra" << "outra" << "";
    }
    void cadastroValida()
    {
        QFETCH(QString, nome);
        QFETCH(QString, senha);
        QFETCH(QString, conf);
        QFETCH(QString, aviso);
        TFrmLogin dlg;
        dlg.FTipoForm = TTipoForm::tfCadastro;
        bool aberto = false;
        const int r = executar(dlg, [&] { tentar(dlg, nome, senha, conf); }, &aberto);
        if (aviso.isEmpty()) {
            QVERIFY(!aberto);
            QCOMPARE(r, int(QDialog::Accepted));
            QVERIFY(novos().isEmpty());
            // What the creator reads afterwards.
            QCOMPARE(dlg.EditUsuario->text(), nome.toUpper());
            QCOMPARE(dlg.EditSenha->text(), senha);
        } else {
            QVERIFY(aberto);
            QCOMPARE(textos(novos()), QStringList{"A:" + aviso});
        }
        // Registration never writes: the main window does.
        QCOMPARE(consultar(QStringLiteral("SELECT COUNT(*) FROM VELURIN_USER WHERE UPPER(USUARIO) = 'NOVO'"))
                     .value(0).value(0).toInt(),
                 0);
    }

    void loginRecusado_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<QString>("aviso");
        QTest::newRow("senha errada") << "TLOGIN" << "errada" << SenhaErradaMsg;
        QTest::newRow("senha com espaco") << "TLOGIN" << "segredo1 " << SenhaErradaMsg;
        // An empty password for a user whose password is not empty is refused like any wrong one.
        QTest::newRow("senha vazia vai ao diretorio") << "TLOGIN" << "" << SenhaErradaMsg;
        QTest::newRow("desconhecido") << "TNINGUEM" << "segredo1" << NaoCadastradoMsg;
    }
    void loginRecusado()
    {
        QFETCH(QString, nome);
        QFETCH(QString, senha);
        QFETCH(QString, aviso);
        TFrmLogin dlg;
        bool aberto = false;
        QString selecionado;
        executar(dlg, [&] {
            tentar(dlg, nome, senha);
            // Taken inside the loop, before the helper cancels the dialog and the selection could
            // change.
            selecionado = dlg.EditSenha->selectedText();
        }, &aberto);
        QVERIFY(aberto);
        QCOMPARE(textos(novos()), QStringList{"A:" + aviso});
        // The busy cursor was up while the refusal was raised, and is popped again afterwards.
        QVERIFY(novos().first().cursorEspera);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        // One refusal, one count.
        QCOMPARE(dlg.FContador, 1);
        QCOMPARE(selecionado, senha);   // typing replaces it
        // Exactly one error sound per refusal.
        QCOMPARE(sons, QStringList{"Error.wav"});
    }

    void loginAceito_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<QString>("gravado");   // the name the session goes on under
        QTest::newRow("como cadastrado") << "TLOGIN" << "segredo1" << "TLOGIN";
        QTest::newRow("minusculas no nome") << "tlogin" << "segredo1" << "TLOGIN";
        QTest::newRow("maiusculas na senha") << "TLOGIN" << "SEGREDO1" << "TLOGIN";
        QTest::newRow("senha vazia cadastrada") << "TVAZIO" << "" << "TVAZIO";
        // UsuarioCadastrado returns the spelling as stored, JOãO, while the box shows the typed
        // name upper-cased.
        QTest::newRow("acento gravado em minuscula") << "joão" << "segredo1" << "JOãO";
        QTest::newRow("acento gravado, digitado em maiuscula") << "JOÃO" << "segredo1" << "JOãO";
    }
    void loginAceito()
    {
        QFETCH(QString, nome);
        QFETCH(QString, senha);
        QFETCH(QString, gravado);
        TFrmLogin dlg;
        // Starts true so the check below fails if the helper never ran the action.
        bool aberto = true;
        const int r = executar(dlg, [&] { tentar(dlg, nome, senha); }, &aberto);
        QVERIFY2(!aberto, qPrintable(textos(novos()).join(u'|')));
        QCOMPARE(r, int(QDialog::Accepted));
        QVERIFY(novos().isEmpty());
        QCOMPARE(dlg.EditUsuario->text(), nome.toUpper());
        QCOMPARE(dlg.UsuarioCadastrado(), gravado);
        QVERIFY(sons.isEmpty());
    }

    void quintaRecusaFechaComCancel()
    {
        TFrmLogin dlg;
        QList<bool> abertoApos;
        const int r = executar(dlg, [&] {
            for (int i = 0; i < 5; ++i) {
                tentar(dlg, QStringLiteral("TLOGIN"), QStringLiteral("errada%1").arg(i));
                abertoApos << dlg.isVisible();
            }
        });
        QCOMPARE(r, int(QDialog::Rejected));
        // The fifth refusal closes the dialog with Rejected; the first four leave it open.
        QCOMPARE(abertoApos, (QList<bool>{true, true, true, true, false}));
        QCOMPARE(novos().size(), 5);
        QCOMPARE(sons.size(), 5);
    }

    void quatroRecusasEDepoisAceito()
    {
        TFrmLogin dlg;
        const int r = executar(dlg, [&] {
            for (int i = 0; i < 4; ++i)
                tentar(dlg, QStringLiteral("TLOGIN"), QStringLiteral("errada"));
            // Four refusals leave the dialog open, and the fifth attempt, if correct, is accepted.
            QCOMPARE(dlg.FContador, 4);
            tentar(dlg, QStringLiteral("TLOGIN"), QStringLiteral("segredo1"));
        });
        QCOMPARE(r, int(QDialog::Accepted));
    }

    void contadorZeraAoMostrarDeNovo()
    {
        TFrmLogin dlg;
        executar(dlg, [&] {
            for (int i = 0; i < 4; ++i)
                tentar(dlg, QStringLiteral("TLOGIN"), QStringLiteral("errada"));
            dlg.BtnCancelar->click();
        });
        // Closing leaves the count as it was; only showing again resets it.
        QCOMPARE(dlg.FContador, 4);
        bool aberto = false;
        executar(dlg, [&] {
            // Showing the dialog again sets the count to 0 and clears the fields.
            QCOMPARE(dlg.FContador, 0);
            QCOMPARE(dlg.EditSenha->text(), QString());   // fields cleared too
            for (int i = 0; i < 4; ++i)
                tentar(dlg, QStringLiteral("TLOGIN"), QStringLiteral("errada"));
        }, &aberto);
        // Had the count carried over, 4 + 4 = 8 would exceed the 5 that close the dialog.
        QVERIFY(aberto);   // 8 refusals in all, but only 4 since this show
        QCOMPARE(dlg.FContador, 4);
    }

    void recusasQueNaoContam()
    {
        TFrmLogin dlg;
        executar(dlg, [&] {
            tentar(dlg, QStringLiteral("  "), QStringLiteral("x"));
            // Changed while the dialog is open, so the next attempt fails with a connection error,
            // which is not counted either.
            servidorFechado();
            tentar(dlg, QStringLiteral("TLOGIN"), QStringLiteral("errada"));
            QCOMPARE(dlg.FContador, 0);
        });
    }

    void cursorVoltaMesmoComErro()
    {
        TFrmLogin dlg;
        lancarNoAviso = true;
        executar(dlg, [&] {
            dlg.EditUsuario->setText(QString());
            bool lancou = false;
            try {
                // Called directly so the observer's exception reaches the test instead of the
                // event loop.
                dlg.BtnContinuarClick();
            } catch (const std::runtime_error &) {
                lancou = true;
            }
            QVERIFY(lancou);
            // The busy cursor is popped even though the exception left BtnContinuarClick.
            QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        });
        // The blank-name alert was raised while the busy cursor was up.
        QVERIFY(novos().value(0).cursorEspera);
    }

    void preenchimentoDeDesenvolvimento_data()
    {
        QTest::addColumn<bool>("marcador");
        QTest::addColumn<bool>("cadastro");
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QString>("senha");
        QTest::newRow("login com marcador") << true << false << "ZORVI" << "908172";
        QTest::newRow("cadastro com marcador") << true << true << "" << "";
        QTest::newRow("login sem marcador") << false << false << "" << "";
    }
    void preenchimentoDeDesenvolvimento()
    {
        QFETCH(bool, marcador);
        QFETCH(bool, cadastro);
        QFETCH(QString, usuario);
        QFETCH(QString, senha);
        if (marcador) {
            // An empty file is enough; QFile closes it when the block ends.
            QFile f(pasta->filePath(QStringLiteral("raiz/IdeCarregado")));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // MaquinaDesenvolvimento follows only the marker under the redirected root.
        QCOMPARE(MaquinaDesenvolvimento(), marcador);
        TFrmLogin dlg;
        dlg.FTipoForm = cadastro ? TTipoForm::tfCadastro : TTipoForm::tfLogin;
        executar(dlg, [&] {
            QCOMPARE(dlg.EditUsuario->text(), usuario);
            QCOMPARE(dlg.EditSenha->text(), senha);
            // The confirmation box is never filled, in either mode.
            QCOMPARE(dlg.EditConfSenha->text(), QString());
        });
    }

    void nomeLembrado_data()
    {
        QTest::addColumn<bool>("cadastro");
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<bool>("continuar");    // Continuar, else Cancelar
        QTest::addColumn<QString>("lembrado");  // remembered afterwards
        QTest::newRow("login aceito: o nome gravado") << false << "tlogin" << "segredo1" << true << "TLOGIN";
        QTest::newRow("login aceito: a grafia gravada") << false << "joão" << "segredo1" << true << "JOãO";
        QTest::newRow("login recusado") << false << "tlogin" << "errada" << true << "ANTES";
        QTest::newRow("login cancelado") << false << "ciclano" << "x" << false << "ANTES";
        QTest::newRow("cadastro aceito") << true << "ciclano" << "x" << true << "ANTES";
    }
    // The dialog offers the name of the last accepted login, as stored;
    // typing another name and leaving the box, a refusal, a cancel or a
    // registration change nothing of it.
    void nomeLembrado()
    {
        QFETCH(bool, cadastro);
        QFETCH(QString, nome);
        QFETCH(QString, senha);
        QFETCH(bool, continuar);
        QFETCH(QString, lembrado);
        // A name written before the dialog opens, to show what is kept and what is replaced.
        guardarNome(QStringLiteral("ANTES"));
        {
            TFrmLogin dlg;
            dlg.FTipoForm = cadastro ? TTipoForm::tfCadastro : TTipoForm::tfLogin;
            executar(dlg, [&] {
                QCOMPARE(dlg.EditUsuario->text(), QStringLiteral("ANTES"));
                QCOMPARE(dlg.EditUsuario->selectedText(), QStringLiteral("ANTES"));
                // The remembered name starts selected, so typing replaces it instead of appending.
                digitar(dlg.EditUsuario, nome);     // replaces the selection
                QTest::keyClick(dlg.EditUsuario, Qt::Key_Tab);
                QVERIFY(dlg.EditSenha->hasFocus());
                digitar(dlg.EditSenha, senha);
                if (cadastro) {
                    QTest::keyClick(dlg.EditSenha, Qt::Key_Tab);
                    digitar(dlg.EditConfSenha, senha);
                }
                // Typing and tabbing out of the name box store nothing yet.
                QCOMPARE(nomeGuardado(), QStringLiteral("ANTES"));
                (continuar ? dlg.BtnContinuar : dlg.BtnCancelar)->click();
            });
        }
        QCOMPARE(nomeGuardado(), lembrado);
        TFrmLogin dlg2;
        executar(dlg2, [&] {
            // The box shows the stored name through MaiusculasNome, so the stored JOãO is offered
            // as JOÃO.
            QCOMPARE(dlg2.EditUsuario->text(), MaiusculasNome(lembrado));
            QCOMPARE(dlg2.EditUsuario->selectedText(), MaiusculasNome(lembrado));
            QVERIFY(dlg2.EditUsuario->hasFocus());
            QCOMPARE(dlg2.EditSenha->text(), QString());
        });
    }
};

// QTEST_MAIN creates the application object itself, which the dialog widgets need.
QTEST_MAIN(TstLogin)
#include "tst_login.moc"
