// The main window with real widgets, the real database and a second
// workstation (velurin-peer) in another process: login and logout, the user
// list with live presence matched by name, conversations both ways, the
// attention call, histories, hiding, registration (and its refusal), the
// notification-area states, the connection state, and the program's end
// through its one exit ("Encerrar o Velurin", an "OFF" row, the close box
// without a notification area). Also: the dialogs belong to the main
// window, the remembered name is the last accepted login's, names with
// accented letters, the status bar after a logout, and the arrivals of one
// burst in one alert.
#include "BancoTeste.h"
#include "CasaTeste.h"
#include "Conexao.h"
#include "Sessao.h"
#include "DesktopAlert.h"
#include "EnvioVarios.h"
#include "Estilo.h"
#include "Mensagens.h"
#include "MenuBarraLateral.h"
#include "Ociosidade.h"
#include "RoteadorConversas.h"
#include "SaveEdit.h"
#include "Senha.h"
#include "UConst.h"
#include "ULogin.h"
#include "USobre.h"
#include "UUsuario.h"
#include "UVelurin.h"
#include "VelurinMensagens.h"
#include "Win1252.h"
#include "tst_apoio.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace velurin;
using namespace velurin::teste;

namespace {

const QString kSenha = QStringLiteral("SENHA1");
const QRegularExpression kCabecalhoZorvi(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d - ZORVI$"));

QStringList textosDosAlertas()
{
    QStringList r;
    for (TDesktopAlert *a : TDesktopAlert::ActiveAlerts())
        r << a->Settings().MessageText;
    return r;
}

// Types text key by key, accented letters too (keyClicks takes ASCII only).
void digitar(QWidget *w, const QString &texto)
{
    for (const QChar c : texto)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Answers the next login or registration dialog as a user does, once it
// has the keyboard: the name typed over the one it offers, Tab to the
// password (leaving the name box), the password (and its confirmation),
// Continuar. A dialog still open 8 s later (a refusal) is rejected.
void digitarNoDialogo(TTipoForm tipo, const QString &usuario, const QString &senha)
{
    auto *vigia = new QTimer;
    vigia->setInterval(20);
    QObject::connect(vigia, &QTimer::timeout, [vigia, tipo, usuario, senha] {
        auto *dlg = qobject_cast<TFrmLogin *>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible() || dlg->FTipoForm != tipo || QApplication::activeWindow() != dlg
            || !dlg->EditUsuario->hasFocus())
            return;
        vigia->stop();
        vigia->deleteLater();
        QTimer::singleShot(8000, dlg, [dlg] {
            if (dlg->isVisible())
                dlg->reject();
        });
        digitar(dlg->EditUsuario, usuario);
        QTest::keyClick(dlg->EditUsuario, Qt::Key_Tab);
        digitar(dlg->EditSenha, senha);
        if (tipo == TTipoForm::tfCadastro) {
            QTest::keyClick(dlg->EditSenha, Qt::Key_Tab);
            digitar(dlg->EditConfSenha, senha);
        }
        dlg->BtnContinuar->click();
    });
    vigia->start();
}

// Runs `conferir` on the next modal dialog once it is shown, then closes it.
void examinarDialogo(std::function<void(QDialog *)> conferir)
{
    auto *vigia = new QTimer;
    vigia->setInterval(20);
    QObject::connect(vigia, &QTimer::timeout, [vigia, conferir] {
        auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible())
            return;
        vigia->stop();
        vigia->deleteLater();
        conferir(dlg);
        dlg->reject();
    });
    vigia->start();
}

// The name the login dialog offers next, as remembered for this program.
QString nomeLembrado()
{
    QSettings s(TSaveEdit::SettingsFile(), QSettings::IniFormat);
    return s.value(TSaveEdit::ConfigKey(TSaveEdit::AppNameFromPath(QCoreApplication::applicationFilePath()))
                   + QStringLiteral("/EditUsuario"))
        .toString();
}

int janelasDe(const QString &parceiro)
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<TFrmUsuario *>(w) && w->windowTitle().compare(parceiro, Qt::CaseInsensitive) == 0
            && !w->property("velurinJanelaFechada").toBool())
            ++n;
    return n;
}

} // namespace

// Runs a set-up helper of the test class and ends the test function when
// the helper failed (it has reported why).
#define PREPARAR(chamada) \
    do { \
        chamada; \
        if (QTest::currentTestFailed()) \
            return; \
    } while (false)

class TesteVelurin : public QObject
{
    Q_OBJECT

    std::unique_ptr<TFrmVelurin> w;
    std::unique_ptr<Parceiro> zorvi;
    bool FZorviNoAr = false;    // velurin-peer ZORVI started and not told to end
    QStringList FSons;

    QListWidgetItem *item(const QString &nome) const
    {
        const auto achados = w->ListUsuarios->findItems(nome, Qt::MatchExactly);
        return achados.isEmpty() ? nullptr : achados.first();
    }
    void clicar(const QString &nome)
    {
        QListWidgetItem *i = item(nome);
        QVERIFY(i);
        QTest::mouseClick(w->ListUsuarios->viewport(), Qt::LeftButton, {}, w->ListUsuarios->visualItemRect(i).center());
    }
    TFrmUsuario *conversa(const QString &nome) const
    {
        return qobject_cast<TFrmUsuario *>(w->LocalizarConversa(nome));
    }
    void conectar()
    {
        responderLogin(TTipoForm::tfLogin, QStringLiteral("ALFA"), kSenha);
        w->BtnConectar->click();
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
    }
    static QString historico(const QString &nome) { return TFrmUsuario::ArquivoHistorico(nome); }
    QStringList nomesDaLista() const
    {
        QStringList r;
        for (int i = 0; i < w->ListUsuarios->count(); ++i)
            r << w->ListUsuarios->item(i)->text();
        return r;
    }

    // ---- The state a test starts from, set up by the test itself ----------

    bool iniciarZorvi()
    {
        FZorviNoAr = zorvi->iniciar();
        return FZorviNoAr;
    }
    void pararZorvi()
    {
        zorvi->encerrar();
        FZorviNoAr = false;
    }
    // ZORVI's workstation running.
    void garantirZorvi()
    {
        if (!FZorviNoAr)
            QVERIFY(iniciarZorvi());
    }
    // A fresh main window in place of the one before (which ends its
    // session as it goes), on the screen, logged in as ALFA when asked.
    void janelaNova(bool logar)
    {
        w.reset();
        w = std::make_unique<TFrmVelurin>();
        w->DefinirPausaCiclo(300);
        w->show();
        if (logar)
            conectar();
    }
    // A main window that has not been told to end.
    void garantirJanela()
    {
        if (!w || w->Encerrando())
            janelaNova(false);
    }
    // A main window on the screen with ALFA logged in, and ZORVI running.
    void garantirLogada()
    {
        PREPARAR(garantirZorvi());
        if (w && !w->Encerrando() && w->BtnConectar->property("Tag").toInt() == 1 && w->Sessao()->Ativa()
            && w->FUsuario == QStringLiteral("ALFA")) {
            if (!w->isVisible())
                w->Executar1->trigger();
            return;
        }
        // The login's burst of arrivals is over once its start notice is
        // shown (not one left on the screen by an earlier window).
        PREPARAR(janelaNova(false));
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        PREPARAR(conectar());
        QTRY_VERIFY_WITH_TIMEOUT(textosDosAlertas().join(u'\n').contains(TextoInicio()), 15000);
    }
    // A main window on the screen with nobody logged in and no session
    // still ending.
    void garantirDesconectada()
    {
        if (w && !w->Encerrando() && w->BtnConectar->property("Tag").toInt() == 0 && !w->Sessao()->Ativa()) {
            if (!w->isVisible())
                w->Executar1->trigger();
            return;
        }
        janelaNova(false);
    }
    // The directory holds ALFA, BETA, ZORVI and `outros` (registered here
    // when missing), nobody else.
    void soEstesCadastrados(const QStringList &outros = {})
    {
        const QStringList todos = QStringList{QStringLiteral("ALFA"), QStringLiteral("BETA"), QStringLiteral("ZORVI")} + outros;
        QStringList marcas;
        QVariantList nomes;
        for (const QString &n : todos) {
            marcas << QStringLiteral(":U%1").arg(marcas.size());
            nomes << n;
        }
        removerUsuarios(QStringLiteral("USUARIO NOT IN (%1)").arg(marcas.join(u',')), nomes);
        TMyConexao con;
        QVERIFY(con.Conectar());
        for (const QString &n : outros)
            if (linhas(QStringLiteral("SELECT USUARIO FROM VELURIN_USER WHERE USUARIO = :U"), {n}) == 0)
                QVERIFY(con.CadastrarUsuarios(n, kSenha));
        con.Desconectar(true);
    }
    // ALFA logged in with exactly `nomes` in the list (logged in again when
    // the list shows anybody else).
    void garantirListaCom(QStringList nomes)
    {
        PREPARAR(garantirLogada());
        nomes.sort();
        QStringList agora = nomesDaLista();
        agora.sort();
        if (agora != nomes)
            PREPARAR(janelaNova(true));
        agora = nomesDaLista();
        agora.sort();
        QCOMPARE(agora, nomes);
    }
    // ALFA logged in with the conversation with ZORVI open on the screen,
    // holding at least one message exchanged with it.
    void conversaComZorvi()
    {
        PREPARAR(garantirLogada());
        if (!conversa(QStringLiteral("ZORVI")))
            PREPARAR(clicar(QStringLiteral("ZORVI")));
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        QVERIFY(c);
        if (!c->isVisible())
            c->show();
        if (c->EditRecebido->LinhasCount() == 0) {
            QTest::keyClicks(c->EditMenssagem, QStringLiteral("Bom dia, ZORVI"));
            QTest::keyClick(c->EditMenssagem, Qt::Key_Return);
            QCOMPARE(zorvi->aguardar(QStringLiteral("MSG ALFA ")), QStringLiteral("MSG ALFA Bom dia, ZORVI"));
        }
        QVERIFY(c->EditRecebido->LinhasCount() > 0);
    }
    // What the messaging thread tells, from another thread as it does.
    bool presenca(const TUserStatus &s)
    {
        return enviarDeOutraThread(w->Sessao(), [&] { emit w->Sessao()->presencaMudou(s); });
    }
    bool notificar(const QString &texto)
    {
        return enviarDeOutraThread(w->Sessao(), [&] { emit w->Sessao()->notificacao(texto, true); });
    }
    bool estado(const TEstadoConexao &e)
    {
        return enviarDeOutraThread(w->Sessao(), [&] { emit w->Sessao()->estadoConexao(e); });
    }

private slots:
    void initTestCase()
    {
        TSaveEdit::SetSettingsFile(QDir::temp().filePath(QStringLiteral("tst_velurin-registro.ini")));
        QFile::remove(TSaveEdit::SettingsFile());
        // Offscreen there is no notification area; these tests act as if
        // there were one (closing only hides), except where they say not.
        TFrmVelurin::DefinirDeteccaoBandeja([] { return true; });
        DefinirObservadorSom([this](const QString &caminho) { FSons << QFileInfo(caminho).fileName(); });
        QVERIFY(comecarDoZero(QStringList{QStringLiteral("ALFA"), QStringLiteral("BETA")}, kSenha));
        zorvi = std::make_unique<Parceiro>(QStringLiteral("ZORVI"), kSenha,
                                           QStringList{QStringLiteral("--cadastrar"), QStringLiteral("--ciclo"),
                                                       QStringLiteral("300")});
        QVERIFY(iniciarZorvi());
    }

    void cleanupTestCase()
    {
        w.reset();
        if (zorvi)
            pararZorvi();
    }

    void estadoInicial()
    {
        janelaNova(false);
        QCOMPARE(w->windowTitle(), QStringLiteral("Velurin - 2.07"));
        QCOMPARE(TituloAplicacao(), QStringLiteral("Velurin - 2.07"));
        QCOMPARE(w->JvTrayIcon1->toolTip(), QStringLiteral("Velurin - 2.07\nDesconectado"));
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Desconectado);
        QCOMPARE(w->ListUsuarios->count(), 0);
        QCOMPARE(w->BtnConectar->text(), QStringLiteral("&Conectar"));
        QCOMPARE(w->BtnConectar->property("Cadeado").toString(), QStringLiteral("fechado"));
        QCOMPARE(w->BtnCadastrar->text(), QStringLiteral("&Cadastrar"));
        QCOMPARE(w->BtnFechar->text(), QStringLiteral("Fechar"));
        QCOMPARE(w->StatusTexto->text(), QString());
        QCOMPARE(w->ListUsuarios->viewMode(), QListView::IconMode);
        QCOMPARE(w->ListUsuarios->iconSize(), QSize(24, 24));
        QCOMPARE(w->ListUsuarios->editTriggers(), QAbstractItemView::NoEditTriggers);

        // The notification-area menu.
        QStringList itens;
        for (QAction *a : w->PopTrayIcon->actions())
            itens << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(itens, (QStringList{QStringLiteral("Abrir o Velurin"), QStringLiteral("Procurar nas conversas"),
                                     QStringLiteral("Sobre o Velurin"),
                                     QStringLiteral("Iniciar com a sessão"), QStringLiteral("Enviar a todos"),
                                     QStringLiteral("Disponível"), QStringLiteral("Ausente"), QStringLiteral("Ocupado"),
                                     QStringLiteral("-"), QStringLiteral("Encerrar o Velurin")}));
        QVERIFY(w->IniciarComSessao1->isCheckable());
        // One default button.
        QVERIFY(w->BtnConectar->isDefault());
        QVERIFY(!w->BtnCadastrar->isDefault() && !w->BtnFechar->isDefault());
        QCOMPARE(w->JvTrayIcon1->contextMenu(), w->PopTrayIcon);
        QCOMPARE(w->PopTrayIcon->CorInicial(), QColor(0, 128, 0));
        QCOMPARE(w->PopTrayIcon->CorFinal(), QColor(Qt::black));
        QVERIFY(w->PopTrayIcon->font().bold());

        // "Sobre o Velurin": the about box, modal, then gone.
        bool sobreVisto = false;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(qobject_cast<TFrmSobre *>(QApplication::activeModalWidget()));
            sobreVisto = true;
            QApplication::activeModalWidget()->close();
        });
        w->SobreoServidor1->trigger();
        QVERIFY(sobreVisto);
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    void dialogosDaJanelaPrincipal_data()
    {
        QTest::addColumn<QString>("titulo");
        QTest::addColumn<bool>("principalNaTela");
        QTest::newRow("login") << "Login" << true;
        QTest::newRow("cadastro") << "Cadastro" << true;
        QTest::newRow("sobre") << "Sobre" << true;
        QTest::newRow("sobre, principal na bandeja") << "Sobre" << false;
    }
    // The login, registration and about dialogs belong to the main window:
    // transient for it and centred over it, or in the middle of the screen
    // while it waits hidden in the notification area.
    void dialogosDaJanelaPrincipal()
    {
        QFETCH(QString, titulo);
        QFETCH(bool, principalNaTela);
        PREPARAR(garantirDesconectada());
        if (!principalNaTela)
            w->hide();
        bool visto = false;
        examinarDialogo([&](QDialog *d) {
            visto = true;
            QCOMPARE(d->windowTitle(), titulo);
            QCOMPARE(d->parentWidget(), w.get());
            QVERIFY(d->isWindow());
            QVERIFY(d->windowHandle());
            QCOMPARE(d->windowHandle()->transientParent(), w->windowHandle());
            const QPoint alvo = principalNaTela ? w->frameGeometry().center() : w->screen()->availableGeometry().center();
            const QPoint centro = d->frameGeometry().center();
            QVERIFY2((centro - alvo).manhattanLength() <= 2,
                     qPrintable(QStringLiteral("centre %1,%2, expected %3,%4").arg(centro.x()).arg(centro.y()).arg(alvo.x()).arg(alvo.y())));
        });
        if (titulo == u"Login")
            w->BtnConectar->click();
        else if (titulo == u"Cadastro")
            w->BtnCadastrar->click();
        else
            w->SobreoServidor1->trigger();
        QVERIFY(visto);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 0);
        QCOMPARE(w->isVisible(), principalNaTela);
        w->Executar1->trigger();
    }

    void loginCarregaUsuariosEPresenca()
    {
        PREPARAR(soEstesCadastrados());
        PREPARAR(garantirZorvi());
        PREPARAR(garantirDesconectada());
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        conectar();
        QCOMPARE(w->BtnConectar->text(), QStringLiteral("&Desconectar"));
        QCOMPARE(w->BtnConectar->property("Cadeado").toString(), QStringLiteral("aberto"));
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Usuário: ALFA - Servidor: localhost"));
        QVERIFY(w->Sessao()->Ativa());
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Conectado);
        QCOMPARE(w->JvTrayIcon1->toolTip(), QStringLiteral("Velurin - 2.07\nConectado como ALFA (servidor localhost)"));

        // The other users, each with the plain picture until the first
        // presence notice; the first is selected.
        QCOMPARE(w->ListUsuarios->count(), 2);
        QVERIFY(item(QStringLiteral("BETA")) && item(QStringLiteral("ZORVI")));
        QCOMPARE(TFrmVelurin::ImageIndex(item(QStringLiteral("BETA"))), int(TFrmVelurin::imUsuario));
        QCOMPARE(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imUsuario));
        QCOMPARE(w->ListUsuarios->currentRow(), 0);

        // ZORVI runs, BETA never logged in.
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("BETA"))), int(TFrmVelurin::imOffline), 15000);
        // The start notice and the one colleague online: an alert each, as
        // the session words them.
        QTRY_VERIFY_WITH_TIMEOUT(textosDosAlertas().contains(QStringLiteral("Cliente \"Velurin\" Inicializado!")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(textosDosAlertas().contains(QStringLiteral("Usuário ZORVI conectado...")), 10000);
        // The dialog offers this login's name next time.
        QCOMPARE(nomeLembrado(), QStringLiteral("ALFA"));
    }

    void mensagemDigitadaChegaAoParceiro()
    {
        PREPARAR(garantirLogada());
        clicar(QStringLiteral("ZORVI"));
        TFrmUsuario *c = conversa(QStringLiteral("zorvi"));
        QVERIFY(c);
        QVERIFY(c->isVisible());
        QCOMPARE(c->windowTitle(), QStringLiteral("ZORVI"));
        QCOMPARE(c->FUserLocal, QStringLiteral("ALFA"));
        QTest::keyClicks(c->EditMenssagem, QStringLiteral("Bom dia, ZORVI"));
        QTest::keyClick(c->EditMenssagem, Qt::Key_Return);
        QCOMPARE(zorvi->aguardar(QStringLiteral("MSG ALFA ")), QStringLiteral("MSG ALFA Bom dia, ZORVI"));

        // A second click brings back the same window.
        clicar(QStringLiteral("ZORVI"));
        QCOMPARE(conversa(QStringLiteral("ZORVI")), c);
        QCOMPARE(janelasDe(QStringLiteral("ZORVI")), 1);
    }

    void mensagemRecebidaAbreAJanelaUmaVez()
    {
        PREPARAR(conversaComZorvi());
        // Closed by the user: the history is written and the window goes.
        QPointer<TFrmUsuario> antiga = conversa(QStringLiteral("ZORVI"));
        const QStringList anteriores = antiga->EditRecebido->Linhas();
        const int n = anteriores.size();
        antiga->BtnFechar->click();
        QTRY_VERIFY(!antiga);
        QVERIFY(QFile::exists(historico(QStringLiteral("ZORVI"))));
        QVERIFY(!conversa(QStringLiteral("ZORVI")));

        // ZORVI writes: the window comes back on its own, with the old
        // conversation loaded and the new messages after it.
        FSons.clear();
        zorvi->enviar(QStringLiteral("MSG ALFA Oi, ALFA! Tudo bem?"));
        QTRY_VERIFY_WITH_TIMEOUT(conversa(QStringLiteral("ZORVI")), 15000);
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        QTRY_COMPARE_WITH_TIMEOUT(c->EditRecebido->LinhasCount(), n + 3, 10000);
        const QStringList linhas = c->EditRecebido->Linhas();
        QCOMPARE(linhas.mid(0, n), anteriores);
        QVERIFY2(kCabecalhoZorvi.match(linhas[n + 1]).hasMatch(), qPrintable(linhas[n + 1]));
        QCOMPARE(linhas[n + 2], QStringLiteral("Oi, ALFA! Tudo bem?"));
        QVERIFY(FSons.contains(QStringLiteral("OK.wav")));

        zorvi->enviar(QStringLiteral("MSG ALFA segunda"));
        zorvi->enviar(QStringLiteral("MSG ALFA terceira\\nem duas linhas"));
        QTRY_COMPARE_WITH_TIMEOUT(c->EditRecebido->LinhasCount(), n + 10, 15000);
        QCOMPARE(janelasDe(QStringLiteral("ZORVI")), 1);
        QCOMPARE(c->EditRecebido->Linhas().mid(n + 8), (QStringList{QStringLiteral("terceira"), QStringLiteral("em duas linhas")}));
    }

    void chamarAtencao()
    {
        PREPARAR(conversaComZorvi());
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        const int linhas = c->EditRecebido->LinhasCount();
        c->BtnAviso->click();
        QCOMPARE(zorvi->aguardar(QStringLiteral("SOM ")), QStringLiteral("SOM Aviso.wav"));
        QCOMPARE(c->EditRecebido->LinhasCount(), linhas);
        QCOMPARE(c->StatusTexto->text(), QStringLiteral("Atenção enviada a ZORVI"));

        // ZORVI calls while the window is hidden: the cue plays here, the
        // window comes back with a line in its status bar and nothing added
        // to the conversation.
        c->hide();
        FSons.clear();
        zorvi->enviar(QStringLiteral("AVS ALFA"));
        QTRY_VERIFY_WITH_TIMEOUT(FSons.contains(QStringLiteral("Aviso.wav")), 15000);
        QTRY_VERIFY(c->isVisible());
        QCOMPARE(conversa(QStringLiteral("ZORVI")), c);
        QTRY_COMPARE(c->StatusTexto->text(), QStringLiteral("ZORVI chamou a sua atenção"));
        QCOMPARE(c->EditRecebido->LinhasCount(), linhas);
    }

    void fecharEscondeJanelas()
    {
        PREPARAR(conversaComZorvi());
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        const QStringList usuarios = nomesDaLista();
        const QString texto = c->EditRecebido->Texto();
        const QDateTime antes = QFileInfo(historico(QStringLiteral("ZORVI"))).lastModified();
        w->BtnFechar->click();
        QVERIFY(!w->isVisible());
        QVERIFY(!c->isVisible());
        QVERIFY(textosDosAlertas().contains(QStringLiteral("Encerrando usuário: ZORVI")));
        QCOMPARE(QFileInfo(historico(QStringLiteral("ZORVI"))).lastModified(), antes);   // hidden, not closed

        // Messages keep arriving while everything is hidden.
        zorvi->enviar(QStringLiteral("MSG ALFA ainda aí?"));
        QTRY_VERIFY_WITH_TIMEOUT(c->isVisible(), 15000);
        QTRY_VERIFY(c->EditRecebido->Linhas().last() == QStringLiteral("ainda aí?"));
        QVERIFY(c->EditRecebido->Texto().startsWith(texto));
        QVERIFY(!w->isVisible());

        // "Abrir o Velurin" brings the main window back, as it was.
        w->Executar1->trigger();
        QVERIFY(w->isVisible());
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
        QCOMPARE(nomesDaLista(), usuarios);
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Usuário: ALFA - Servidor: localhost"));

        // The close box only hides it too.
        w->close();
        QVERIFY(!w->isVisible());
        w->Executar1->trigger();
        QVERIFY(w->isVisible());
        QCOMPARE(nomesDaLista(), usuarios);
    }

    void historicoRecarregadoEExcluido()
    {
        PREPARAR(conversaComZorvi());
        QPointer<TFrmUsuario> c = conversa(QStringLiteral("ZORVI"));
        const QString texto = c->EditRecebido->Texto();
        c->close();
        QTRY_VERIFY(!c);
        QFile f(historico(QStringLiteral("ZORVI")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), win1252::encode(texto));
        f.close();

        clicar(QStringLiteral("ZORVI"));
        c = conversa(QStringLiteral("ZORVI"));
        QVERIFY(c);
        QCOMPARE(c->EditRecebido->Texto(), texto);
        responderCaixa(QMessageBox::Yes);
        c->Excluirhistoricodasconversas1->trigger();
        QVERIFY(!QFile::exists(historico(QStringLiteral("ZORVI"))));
        QCOMPARE(c->EditRecebido->LinhasCount(), 0);
    }

    // Registering someone while logged in leaves the session alone: the
    // same messaging thread goes on, and the newcomers join the list as the
    // next cycles read them.
    void cadastroLogadoNaoTocaASessao()
    {
        PREPARAR(soEstesCadastrados());
        PREPARAR(garantirListaCom({QStringLiteral("BETA"), QStringLiteral("ZORVI")}));
        QPointer<TVelurinMensagens> antiga = w->Sessao()->Thread();
        QVERIFY(antiga);
        {
            TMyConexao con;
            QVERIFY(con.Conectar());
            QVERIFY(con.CadastrarUsuarios(QStringLiteral("AAA"), kSenha));
            con.Desconectar(true);
        }
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        responderLogin(TTipoForm::tfCadastro, QStringLiteral("NOVO"), QStringLiteral("X1"));
        w->BtnCadastrar->click();
        QVERIFY(textosDosAlertas().contains(QStringLiteral("Usuário \"NOVO\" cadastrado com sucesso!")));
        QCOMPARE(w->Sessao()->Thread(), antiga.data());
        QVERIFY(antiga->isRunning());
        QVERIFY(!textosDosAlertas().contains(QStringLiteral("Cliente \"Velurin\" Inicializado!")));
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
        QCOMPARE(w->BtnConectar->text(), QStringLiteral("&Desconectar"));
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Usuário: ALFA - Servidor: localhost"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("NOVO")) && item(QStringLiteral("AAA")), 5000);
        QCOMPARE(w->ListUsuarios->count(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 15000);
    }

    void cadastroRecusado()
    {
        // Another user's name: refused, shown as an error, no success
        // notice, the password as it was; the session goes on.
        // The name is typed and left as a user does; it does not become the
        // name the login dialog offers.
        PREPARAR(garantirLogada());
        QPointer<TVelurinMensagens> antiga = w->Sessao()->Thread();
        QVERIFY(antiga);
        QCOMPARE(nomeLembrado(), QStringLiteral("ALFA"));
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        digitarNoDialogo(TTipoForm::tfCadastro, QStringLiteral("beta"), QStringLiteral("TOMADA"));
        w->BtnCadastrar->click();
        QCOMPARE(nomeLembrado(), QStringLiteral("ALFA"));
        QCOMPARE(w->Sessao()->Thread(), antiga.data());
        QVERIFY(antiga->isRunning());
        QCOMPARE(w->Sessao()->Usuario(), QStringLiteral("ALFA"));
        const auto recusa = TDesktopAlert::ActiveAlerts();
        QVERIFY(!recusa.isEmpty());
        QCOMPARE(recusa.at(0)->Settings().MessageText, QStringLiteral("Usuário já cadastrado!"));
        QCOMPARE(recusa.at(0)->Settings().WindowColorTo, QColor(0xFF, 0x00, 0x00));
        QVERIFY(!textosDosAlertas().join(u'|').contains(QStringLiteral("cadastrado com sucesso")));
        {
            TMyConexao beta;
            QVERIFY(beta.ConectarUsuarios(QStringLiteral("BETA"), kSenha));
            beta.Desconectar(true);
        }
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
        QVERIFY(w->Sessao()->Thread() && w->Sessao()->Thread()->isRunning());

        // The own name: a new password for the user logged in here.
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        responderLogin(TTipoForm::tfCadastro, QStringLiteral("ALFA"), kSenha);
        w->BtnCadastrar->click();
        QVERIFY(textosDosAlertas().contains(QStringLiteral("Usuário \"ALFA\" cadastrado com sucesso!")));
        QVERIFY(!textosDosAlertas().contains(QStringLiteral("Usuário já cadastrado!")));
    }

    void ordenaAoRedimensionar()
    {
        PREPARAR(soEstesCadastrados({QStringLiteral("AAA"), QStringLiteral("NOVO")}));
        PREPARAR(garantirListaCom({QStringLiteral("AAA"), QStringLiteral("BETA"), QStringLiteral("NOVO"), QStringLiteral("ZORVI")}));
        auto ordem = [this] {
            QStringList r;
            for (int i = 0; i < w->ListUsuarios->count(); ++i)
                r << w->ListUsuarios->item(i)->text();
            return r;
        };
        const QStringList ordenada{QStringLiteral("AAA"), QStringLiteral("BETA"), QStringLiteral("NOVO"), QStringLiteral("ZORVI")};
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 15000);
        w->ListUsuarios->setCurrentItem(item(QStringLiteral("NOVO")), QItemSelectionModel::ClearAndSelect);
        w->resize(w->width() + 20, w->height() + 10);
        QTRY_COMPARE(ordem(), ordenada);
        QCOMPARE(w->ListUsuarios->currentItem()->text(), QStringLiteral("NOVO"));
        // Presence notices find their items by name: the next cycles change
        // neither the order, nor a name, nor the selection.
        const int ciclos = zorvi->linhas().size();
        QTRY_VERIFY_WITH_TIMEOUT(zorvi->linhas().size() > ciclos + 4, 15000);
        QTest::qWait(1000);
        QCOMPARE(ordem(), ordenada);
        QCOMPARE(w->ListUsuarios->currentItem()->text(), QStringLiteral("NOVO"));
        QCOMPARE(w->ListUsuarios->selectedItems().size(), 1);
        QCOMPARE(w->ListUsuarios->selectedItems().value(0)->text(), QStringLiteral("NOVO"));
        QCOMPARE(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline));
        QCOMPARE(TFrmVelurin::ImageIndex(item(QStringLiteral("BETA"))), int(TFrmVelurin::imOffline));
    }

    void listaPorNome()
    {
        // CHEGOU is not registered yet, and the list shows neither name below.
        removerUsuarios(QStringLiteral("USUARIO = 'CHEGOU'"));
        PREPARAR(garantirLogada());
        if (item(QStringLiteral("CHEGOU")) || item(QStringLiteral("ROBO")))
            PREPARAR(janelaNova(true));
        // A notice whose position points at another item renames nothing:
        // it changes the picture of the item that has its name.
        TUserStatus aviso;
        aviso.Index = 0;
        aviso.Usuario = QStringLiteral("ROBO");
        aviso.Status = QStringLiteral("OK");
        const QString primeiro = w->ListUsuarios->item(0)->text();
        QVERIFY(presenca(aviso));
        QCOMPARE(w->ListUsuarios->item(0)->text(), primeiro);
        // A name not listed yet comes in.
        QVERIFY(item(QStringLiteral("ROBO")));
        QCOMPARE(TFrmVelurin::ImageIndex(item(QStringLiteral("ROBO"))), int(TFrmVelurin::imOnline));
        const int n = w->ListUsuarios->count();
        // The same name in other letter case is the same user; the local
        // user is never listed.
        aviso.Usuario = QStringLiteral("robo");
        aviso.Status = QStringLiteral("OFF");
        QVERIFY(presenca(aviso));
        aviso.Usuario = QStringLiteral("ALFA");
        QVERIFY(presenca(aviso));
        QCOMPARE(w->ListUsuarios->count(), n);
        QCOMPARE(TFrmVelurin::ImageIndex(item(QStringLiteral("ROBO"))), int(TFrmVelurin::imOffline));
        QVERIFY(!item(QStringLiteral("ALFA")) && !item(QStringLiteral("robo")));

        // Someone registers while ALFA is logged in: the running list shows
        // the newcomer within a cycle or two.
        {
            TMyConexao con;
            QVERIFY(con.Conectar());
            QVERIFY(con.CadastrarUsuarios(QStringLiteral("CHEGOU"), kSenha));
            con.Desconectar(true);
        }
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("CHEGOU")), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("CHEGOU"))), int(TFrmVelurin::imOffline), 5000);
    }

    void presencaMuda()
    {
        // Nobody but ZORVI can arrive meanwhile.
        PREPARAR(soEstesCadastrados());
        PREPARAR(garantirLogada());
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 15000);
        // ZORVI quits: the next sweeps take it offline; it comes back online.
        pararZorvi();
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOffline), 30000);
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        QVERIFY(iniciarZorvi());
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 30000);
        // One arrival alone: its alert as the session words it, once its
        // burst is over.
        QTRY_COMPARE_WITH_TIMEOUT(textosDosAlertas(), QStringList{QStringLiteral("Usuário ZORVI conectado...")}, 10000);
    }

    void conexaoPerdidaEDeVolta()
    {
        PREPARAR(garantirLogada());
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 15000);
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        // The thread says the server cannot be reached (and its error, once
        // or again): one alert; the status bar, the icon and its tooltip say
        // so; nobody is shown online meanwhile.
        const QString erro = QStringLiteral("Erro ao conectar: o servidor não responde");
        QVERIFY(notificar(erro));
        QVERIFY(estado(TEstadoConexao{false, erro, false}));
        QVERIFY(notificar(erro));
        QVERIFY(notificar(erro));
        QCOMPARE(textosDosAlertas(), QStringList{erro});
        QVERIFY(w->ServidorInacessivel());
        QVERIFY(w->StatusConexao->isVisibleTo(w.get()));
        QCOMPARE(w->StatusConexao->text(), QStringLiteral("Servidor inacessível"));
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Inacessivel);
        QCOMPARE(w->JvTrayIcon1->toolTip(), QStringLiteral("Velurin - 2.07\nServidor inacessível: localhost (usuário ALFA)"));
        for (int i = 0; i < w->ListUsuarios->count(); ++i)
            QVERIFY(TFrmVelurin::ImageIndex(w->ListUsuarios->item(i)) != TFrmVelurin::imOnline);
        // Presence read meanwhile does not put anybody online.
        TUserStatus aviso;
        aviso.Usuario = QStringLiteral("ZORVI");
        aviso.Status = QStringLiteral("OK");
        QVERIFY(presenca(aviso));
        QVERIFY(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))) != TFrmVelurin::imOnline);

        // Back: the status bar and the icon as before; the next cycle's
        // presence shows who is online again.
        QVERIFY(estado(TEstadoConexao{true, {}, true}));
        QVERIFY(!w->ServidorInacessivel());
        QVERIFY(!w->StatusConexao->isVisibleTo(w.get()));
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Conectado);
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 15000);
        // Another outage reports its error again.
        QVERIFY(estado(TEstadoConexao{false, erro, false}));
        QVERIFY(notificar(erro));
        QCOMPARE(textosDosAlertas().count(erro), 2);
        QVERIFY(estado(TEstadoConexao{true, {}, true}));
    }

    void naoLidaNaBandeja()
    {
        // A message that arrives while the user is elsewhere: the icon and
        // its tooltip say so; a click on the icon brings that conversation
        // to the front with the keyboard in its typing box.
        PREPARAR(conversaComZorvi());
        QLineEdit outra;
        outra.show();
        outra.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&outra));
        zorvi->enviar(QStringLiteral("MSG ALFA você viu?"));
        QTRY_COMPARE_WITH_TIMEOUT(w->EstadoBandeja(), imagens::EstadoBandeja::NaoLidas, 15000);
        QVERIFY(w->JvTrayIcon1->toolTip().endsWith(QStringLiteral("\nNão lida: ZORVI")));
        QCOMPARE(QApplication::activeWindow(), &outra);
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        QVERIFY(c && c->isVisible() && c->NaoLida());
        emit w->JvTrayIcon1->activated(QSystemTrayIcon::Trigger);
        QVERIFY(QTest::qWaitForWindowActive(c));
        QCOMPARE(QApplication::focusWidget(), c->EditMenssagem);
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Conectado);
        // Nothing unread: the click opens the main window.
        w->hide();
        emit w->JvTrayIcon1->activated(QSystemTrayIcon::Trigger);
        QVERIFY(w->isVisible());
    }

    // Enter or Space in the list opens the conversation with the selected
    // user, with the keyboard in it.
    void tecladoNaLista()
    {
        PREPARAR(garantirLogada());
        for (QWidget *c : QApplication::topLevelWidgets())
            if (qobject_cast<TFrmUsuario *>(c))
                c->hide();
        for (const auto &[tecla, nome] : {std::pair{Qt::Key_Return, QStringLiteral("BETA")}, std::pair{Qt::Key_Space, QStringLiteral("ZORVI")}}) {
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w.get()));
            w->ListUsuarios->setFocus();
            w->ListUsuarios->setCurrentItem(item(nome));
            QTest::keyClick(w->ListUsuarios, tecla);
            TFrmUsuario *c = conversa(nome);
            QVERIFY(c && c->isVisible());
            QVERIFY(QTest::qWaitForWindowActive(c));
            QTRY_COMPARE(QApplication::focusWidget(), c->EditMenssagem);
        }
    }

    void iniciarComASessao()
    {
        PREPARAR(garantirJanela());
        const QString entrada = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/velurin.desktop");
        emit w->PopTrayIcon->aboutToShow();
        QVERIFY(!w->IniciarComSessao1->isChecked());
        w->IniciarComSessao1->trigger();
        QVERIFY(w->IniciarComSessao1->isChecked());
        QVERIFY(QFile::exists(entrada));
        emit w->PopTrayIcon->aboutToShow();
        QVERIFY(w->IniciarComSessao1->isChecked());
        w->IniciarComSessao1->trigger();
        QVERIFY(!w->IniciarComSessao1->isChecked());
        QVERIFY(!QFile::exists(entrada));
    }

    void logoutLimpaALista()
    {
        removerUsuarios(QStringLiteral("USUARIO = 'OUTRO'"));
        PREPARAR(garantirLogada());
        w->BtnConectar->click();
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 0);
        QCOMPARE(w->BtnConectar->text(), QStringLiteral("&Conectar"));
        QCOMPARE(w->BtnConectar->property("Cadeado").toString(), QStringLiteral("fechado"));
        QCOMPARE(w->ListUsuarios->count(), 0);
        // The status bar no longer names a user nor a server.
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Desconectado"));
        // The session ends in the background: the window keeps answering,
        // and the button waits for the end.
        QVERIFY(!w->BtnConectar->isEnabled() || !w->Sessao()->Ativa());
        QTRY_VERIFY_WITH_TIMEOUT(!w->Sessao()->Ativa(), 5000);
        QVERIFY(w->BtnConectar->isEnabled());
        QCOMPARE(w->ListUsuarios->count(), 0);
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Desconectado"));
        QCOMPARE(w->FUsuario, QStringLiteral("ALFA"));
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Desconectado);
        // Logging out wrote the user's departure.
        QCOMPARE(consultar(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'ALFA'")).at(0).at(0).toString(),
                 QStringLiteral("OFF"));

        // Registering while logged out changes only the directory.
        responderLogin(TTipoForm::tfCadastro, QStringLiteral("OUTRO"), QStringLiteral("X2"));
        w->BtnCadastrar->click();
        QVERIFY(!w->Sessao()->Ativa());
        QCOMPARE(w->ListUsuarios->count(), 0);
        QCOMPARE(consultar(QStringLiteral("SELECT COUNT(*) FROM VELURIN_USER WHERE USUARIO = 'OUTRO'")).at(0).at(0).toInt(), 1);
    }

    void cadastroComAcento_data()
    {
        QTest::addColumn<bool>("pelaJanela");   // else velurin-peer --cadastrar
        QTest::newRow("janela") << true;
        QTest::newRow("velurin-peer") << false;
    }
    // A name typed from now on is stored with its accented letters in
    // upper case too.
    void cadastroComAcento()
    {
        QFETCH(bool, pelaJanela);
        // ALFA's was the last accepted login, and nobody is logged in.
        if (nomeLembrado() != QStringLiteral("ALFA"))
            PREPARAR(garantirLogada());
        PREPARAR(garantirDesconectada());
        removerUsuarios(QStringLiteral("UPPER(USUARIO) = :U"), {QStringLiteral("JOÃO")});
        if (pelaJanela) {
            qDeleteAll(TDesktopAlert::ActiveAlerts());
            digitarNoDialogo(TTipoForm::tfCadastro, QStringLiteral("joão"), QStringLiteral("Joao1"));
            w->BtnCadastrar->click();
            QVERIFY(textosDosAlertas().contains(QStringLiteral("Usuário \"JOÃO\" cadastrado com sucesso!")));
        } else {
            Parceiro joao(QStringLiteral("joão"), QStringLiteral("Joao1"), {QStringLiteral("--cadastrar")});
            QVERIFY(joao.iniciar());
            QVERIFY(joao.linhas().contains(QStringLiteral("PRONTO JOÃO")));
            joao.encerrar();
        }
        QCOMPARE(consultar(QStringLiteral("SELECT USUARIO FROM VELURIN_USER WHERE UPPER(USUARIO) = :U"), {QStringLiteral("JOÃO")}),
                 QList<QVariantList>{QVariantList{QStringLiteral("JOÃO")}});
        QCOMPARE(nomeLembrado(), QStringLiteral("ALFA"));
    }

    // A name stored as older versions stored it (only a to z in upper case)
    // still logs in as typed, and the session goes on under the stored name.
    void loginDaGrafiaGravada()
    {
        PREPARAR(garantirDesconectada());
        removerUsuarios(QStringLiteral("UPPER(USUARIO) = :U"), {QStringLiteral("JOÃO")});
        cadastrarNoBanco(QStringLiteral("JOãO"), kSenha);
        digitarNoDialogo(TTipoForm::tfLogin, QStringLiteral("joão"), kSenha);
        w->BtnConectar->click();
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
        QCOMPARE(w->FUsuario, QStringLiteral("JOãO"));
        QCOMPARE(w->Sessao()->Usuario(), QStringLiteral("JOãO"));
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Usuário: JOãO - Servidor: localhost"));
        QTRY_COMPARE_WITH_TIMEOUT(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = :U"), {QStringLiteral("JOãO")}),
                                  QStringLiteral("OK"), 10000);
        QCOMPARE(linhas(QStringLiteral("SELECT USUARIO FROM VELURIN_USER WHERE UPPER(USUARIO) = :U"), {QStringLiteral("JOÃO")}), 1);
        // The dialog offers the name as stored.
        QCOMPARE(nomeLembrado(), QStringLiteral("JOãO"));

        w->BtnConectar->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->Sessao()->Ativa(), 5000);
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Desconectado"));
        QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = :U"), {QStringLiteral("JOãO")}),
                 QStringLiteral("OFF"));
    }

    // A password the administrator gave (a converted database, a reset):
    // once logged in, the user is told and asked for a password of its own
    // in the registration dialog for its own name only; then the old one
    // no longer opens the account and the server takes the user's messages.
    void senhaDadaPeloAdministrador()
    {
        if (!bancoPrivado())
            QSKIP("only a private database has passwords given by the administrator");
        PREPARAR(garantirDesconectada());
        removerUsuarios(QStringLiteral("USUARIO = 'NOVATO'"));
        cadastrarNoBanco(QStringLiteral("NOVATO"), QStringLiteral("dada1234"));
        executarSql(QStringLiteral("UPDATE VELURIN_USUARIOS SET TROCAR_SENHA = 1 WHERE USUARIO = 'NOVATO'"));
        qDeleteAll(TDesktopAlert::ActiveAlerts());

        // The registration dialog that follows the login: what it shows, then
        // the new password typed twice.
        QString nomeMostrado;
        bool nomeFixo = false;
        auto *vigia = new QTimer;
        vigia->setInterval(20);
        QObject::connect(vigia, &QTimer::timeout, [&, vigia] {
            auto *dlg = qobject_cast<TFrmLogin *>(QApplication::activeModalWidget());
            if (!dlg || !dlg->isVisible() || dlg->FTipoForm != TTipoForm::tfCadastro)
                return;
            vigia->stop();
            vigia->deleteLater();
            nomeMostrado = dlg->EditUsuario->text();
            nomeFixo = dlg->EditUsuario->isReadOnly();
            dlg->EditSenha->setText(QStringLiteral("Minha#2"));
            dlg->EditConfSenha->setText(QStringLiteral("Minha#2"));
            dlg->BtnContinuar->click();
        });
        vigia->start();
        responderLogin(TTipoForm::tfLogin, QStringLiteral("novato"), QStringLiteral("dada1234"));
        w->BtnConectar->click();
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
        QVERIFY(textosDosAlertas().contains(TextoSenhaProvisoria(QStringLiteral("NOVATO"))));
        QTRY_VERIFY_WITH_TIMEOUT(textosDosAlertas().contains(QStringLiteral("Usuário \"NOVATO\" cadastrado com sucesso!")),
                                 10000);
        QCOMPARE(nomeMostrado, QStringLiteral("NOVATO"));
        QVERIFY(nomeFixo);
        QCOMPARE(valor(QStringLiteral("SELECT TROCAR_SENHA FROM VELURIN_USUARIOS WHERE USUARIO = 'NOVATO'")), QStringLiteral("0"));
        TMyConexao antiga, nova;
        QVERIFY(!antiga.ConectarUsuarios(QStringLiteral("NOVATO"), QStringLiteral("dada1234")));
        QCOMPARE(antiga.Resultado(), TResultado::SenhaNaoConfere);
        QVERIFY(nova.ConectarUsuarios(QStringLiteral("NOVATO"), QStringLiteral("Minha#2")));
        nova.Desconectar(true);
        // What the session sends now reaches the table.
        w->Sessao()->Enviar(QStringLiteral("ZORVI"), QStringLiteral("MSG"), QStringLiteral("minha senha agora"));
        QTRY_COMPARE_WITH_TIMEOUT(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE ORIGEM = 'NOVATO' "
                                                        "AND MENSAGEM = 'minha senha agora'")), 1, 10000);
        w->BtnConectar->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->Sessao()->Ativa(), 5000);
    }

    // A plain click opens a conversation; Ctrl-click selects without
    // opening. One text to the selected: each receives it as an ordinary
    // message, each of ALFA's conversations keeps it marked with the
    // others (a window's history when none is open), and the conversation
    // window tells when the partner's program took it.
    void variosEEntregue()
    {
        PREPARAR(garantirLogada());
        PREPARAR(soEstesCadastrados());
        PREPARAR(garantirListaCom({QStringLiteral("BETA"), QStringLiteral("ZORVI")}));
        if (TFrmUsuario *b = conversa(QStringLiteral("BETA")))
            b->close();
        QFile::remove(historico(QStringLiteral("BETA")));
        const int abertas = int(w->Conversas().size());
        w->ListUsuarios->clearSelection();
        for (const QString &n : {QStringLiteral("ZORVI"), QStringLiteral("BETA")})
            QTest::mouseClick(w->ListUsuarios->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              w->ListUsuarios->visualItemRect(item(n)).center());
        QCOMPARE(w->ListUsuarios->selectedItems().size(), 2);
        QCOMPARE(int(w->Conversas().size()), abertas);

        w->BtnVarios->click();
        QPointer<TFrmEnvioVarios> janela = w->findChild<TFrmEnvioVarios *>();
        QVERIFY(janela && janela->isVisible());
        QVERIFY(janela->LabelPara->text().contains(QStringLiteral("BETA")));
        QVERIFY(janela->LabelPara->text().contains(QStringLiteral("ZORVI")));
        QTest::keyClicks(janela->EditMensagem, QStringLiteral("para os dois"));
        QTest::keyClick(janela->EditMensagem, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!janela, 5000);
        QCOMPARE(zorvi->aguardar(QStringLiteral("MSG ALFA ")), QStringLiteral("MSG ALFA para os dois"));
        const auto marcas = consultar(QStringLiteral("SELECT DESTINO, PARA FROM VELURIN_MSG WHERE MENSAGEM = 'para os dois'"));
        QCOMPARE(marcas.size(), 2);
        for (const QVariantList &m : marcas) {
            QStringList para = m.at(1).toString().split(u',');
            para.sort();
            QCOMPARE(para, (QStringList{QStringLiteral("BETA"), QStringLiteral("ZORVI")}));
        }
        // BETA has no window: its history has the message, marked.
        QTRY_COMPARE_WITH_TIMEOUT(w->Roteador()->HistoricosPendentes(), 0, 5000);
        QFile f(historico(QStringLiteral("BETA")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString beta = win1252::decode(f.readAll());
        QVERIFY2(beta.contains(QStringLiteral(" - ALFA (para ZORVI)\r\npara os dois\r\n")), qPrintable(beta));

        // A message typed in a conversation: waiting, then delivered.
        PREPARAR(conversaComZorvi());
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        QTest::keyClicks(c->EditMenssagem, QStringLiteral("chegou?"));
        QTest::keyClick(c->EditMenssagem, Qt::Key_Return);
        QCOMPARE(zorvi->aguardar(QStringLiteral("MSG ALFA ")), QStringLiteral("MSG ALFA chegou?"));
        QTRY_VERIFY2_WITH_TIMEOUT(c->Entrega().startsWith(QStringLiteral("Entregue às ")), qPrintable(c->Entrega()), 10000);
    }

    // Busy: what arrives plays no sound and asks for no attention, and
    // still shows as unread; the others see the state, with the presence
    // still "OK".
    void ocupadoSilencia()
    {
        PREPARAR(conversaComZorvi());
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        c->CheckSomReceber->setChecked(true);
        auto voltar = qScopeGuard([this] { w->DefinirEstadoProprio(estado::Disponivel); });
        w->DefinirEstadoProprio(estado::Ocupado);
        QCOMPARE(zorvi->aguardar(QStringLiteral("ESTADO ALFA ")), QStringLiteral("ESTADO ALFA OCUPADO"));
        QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'ALFA'")), QStringLiteral("OK"));
        w->activateWindow();
        FSons.clear();
        const int antes = c->EditRecebido->LinhasCount();
        zorvi->enviar(QStringLiteral("MSG ALFA psiu"));
        zorvi->enviar(QStringLiteral("AVS ALFA"));
        QTRY_COMPARE_WITH_TIMEOUT(c->EditRecebido->LinhasCount(), antes + 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(c->StatusTexto->text().contains(QStringLiteral("chamou a sua atenção")), 10000);
        QVERIFY2(FSons.isEmpty(), qPrintable(FSons.join(u',')));
        if (!c->isActiveWindow())
            QVERIFY(c->NaoLida());

        w->DefinirEstadoProprio(estado::Disponivel);
        QCOMPARE(zorvi->aguardar(QStringLiteral("ESTADO ALFA ")), QStringLiteral("ESTADO ALFA DISPONIVEL"));
        zorvi->enviar(QStringLiteral("MSG ALFA de novo"));
        QTRY_VERIFY_WITH_TIMEOUT(FSons.contains(QStringLiteral("OK.wav")), 10000);
    }

    // Away after the idle time and back at the next input, only from an
    // away the program set itself: a chosen away or busy stays.
    void ausentePorOciosidade()
    {
        PREPARAR(garantirLogada());
        qint64 parado = 0;
        auto restaurar = qScopeGuard([this] {
            w->Ociosidade()->DefinirFonte(TOciosidade::FonteDoSistema());
            w->Ociosidade()->DefinirLimite(qint64(TFrmVelurin::MinutosAusente()) * 60000);
            w->DefinirEstadoProprio(estado::Disponivel);
        });
        w->Ociosidade()->DefinirFonte([&parado] { return std::optional<qint64>(parado); });
        w->Ociosidade()->DefinirLimite(1000, 20);
        w->DefinirEstadoProprio(estado::Disponivel);
        parado = 1500;
        QTRY_COMPARE_WITH_TIMEOUT(w->EstadoProprio(), estado::Ausente, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(valor(QStringLiteral("SELECT ESTADO FROM VELURIN_USER WHERE USUARIO = 'ALFA'")),
                                  estado::Ausente, 10000);
        QVERIFY(w->EstadoAusente1->isChecked());
        parado = 10;
        QTRY_COMPARE_WITH_TIMEOUT(w->EstadoProprio(), estado::Disponivel, 5000);

        for (const QString &escolhido : {estado::Ocupado, estado::Ausente}) {
            w->DefinirEstadoProprio(escolhido);
            parado = 1500;
            QTest::qWait(200);      // ten checks of the idle time
            QCOMPARE(w->EstadoProprio(), escolhido);
            parado = 10;
            QTest::qWait(200);
            QCOMPARE(w->EstadoProprio(), escolhido);
        }
    }

    void encerrarEscreveFilaEHistoricos()
    {
        PREPARAR(garantirLogada());
        clicar(QStringLiteral("ZORVI"));
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        QVERIFY(c);
        QTest::keyClicks(c->EditMenssagem, QStringLiteral("ultima antes de sair"));
        QTest::keyClick(c->EditMenssagem, Qt::Key_Return);
        const QString texto = c->EditRecebido->Texto();
        QFile::remove(historico(QStringLiteral("ZORVI")));

        // As the program runs it: in the application's loop, which
        // "Encerrar o Velurin" ends.
        QTimer::singleShot(0, w.get(), [this] { w->Sair1->trigger(); });
        QCOMPARE(QCoreApplication::exec(), 0);

        QVERIFY(!w->JvTrayIcon1->isVisible());
        QCOMPARE(TamanhoDataList(), 0);
        QCOMPARE(zorvi->aguardar(QStringLiteral("MSG ALFA ")), QStringLiteral("MSG ALFA ultima antes de sair"));
        QFile f(historico(QStringLiteral("ZORVI")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), win1252::encode(texto));
        QCOMPARE(w->CodigoSaida(), 0);
        QCOMPARE(consultar(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'ALFA'")).at(0).at(0).toString(),
                 QStringLiteral("OFF"));
    }

    // An "OFF" row ends the program through the same exit, whatever
    // windows are open, within 6 s, with the conversations written.
    void offEncerraComJanelasAbertas()
    {
        executarSql(QStringLiteral("DELETE FROM VELURIN_MSG WHERE COMANDO = 'OFF'"));
        PREPARAR(garantirZorvi());
        PREPARAR(janelaNova(true));
        zorvi->enviar(QStringLiteral("MSG ALFA antes do OFF"));
        QTRY_VERIFY2_WITH_TIMEOUT(conversa(QStringLiteral("ZORVI")), qPrintable(zorvi->linhas().join(u'\n')), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(conversa(QStringLiteral("ZORVI"))->EditRecebido->Linhas().value(
                                      conversa(QStringLiteral("ZORVI"))->EditRecebido->LinhasCount() - 1),
                                  QStringLiteral("antes do OFF"), 15000);
        clicar(QStringLiteral("BETA"));
        TFrmUsuario *beta = conversa(QStringLiteral("BETA"));
        QTest::keyClicks(beta->EditMenssagem, QStringLiteral("para BETA"));
        QTest::keyClick(beta->EditMenssagem, Qt::Key_Return);
        QFile::remove(historico(QStringLiteral("ZORVI")));
        QFile::remove(historico(QStringLiteral("BETA")));

        // In the application's loop: a question is on the screen (deleting
        // BETA's history) when the row arrives; it does not hold the exit.
        QElapsedTimer relogio;
        bool perguntou = false;
        QTimer::singleShot(0, beta, [beta] { beta->Excluirhistoricodasconversas1->trigger(); });
        QTimer::singleShot(300, beta, [&] {
            perguntou = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr;
            executarSql(QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
                                       "VALUES ('ADMIN', 'ALFA', 'OFF', '', CURRENT_DATE, CURRENT_TIME, 'NO')"));
            relogio.start();
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(perguntou);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY2(relogio.elapsed() < 6000, qPrintable(QString::number(relogio.elapsed())));
        QVERIFY(w->Encerrando());
        QVERIFY(!w->isVisible() && !conversa(QStringLiteral("ZORVI"))->isVisible());
        QVERIFY(QFile::exists(historico(QStringLiteral("ZORVI"))));
        QVERIFY(QFile::exists(historico(QStringLiteral("BETA"))));
        QTRY_COMPARE_WITH_TIMEOUT(
            consultar(QStringLiteral("SELECT FLAG FROM VELURIN_MSG WHERE COMANDO = 'OFF'")).at(0).at(0).toString(),
            QStringLiteral("OK"), 5000);
        QCOMPARE(consultar(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'ALFA'")).at(0).at(0).toString(),
                 QStringLiteral("OFF"));
    }

    // The exit is asked for while the messaging thread waits in its
    // hand-over: the handler only schedules it.
    void fimPedidoDuranteUmEnvio()
    {
        janelaNova(false);
        std::atomic<bool> devolvido{false};
        TSessao *sessao = w->Sessao();
        std::thread t([&] {
            QMetaObject::invokeMethod(sessao, [sessao] { emit sessao->encerramentoPedido(); },
                                      Qt::BlockingQueuedConnection);
            devolvido = true;
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        t.join();
        QVERIFY(devolvido);
        QVERIFY(w->Encerrando());
    }

    // Without a notification area, closing the main window ends the program.
    void semBandejaFecharEncerra()
    {
        TFrmVelurin::DefinirDeteccaoBandeja([] { return false; });
        // The other tests act as if there were a notification area.
        const auto comBandeja = qScopeGuard([] { TFrmVelurin::DefinirDeteccaoBandeja([] { return true; }); });
        PREPARAR(janelaNova(true));
        QTimer::singleShot(0, w.get(), [this] { w->close(); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(w->Encerrando());
        QCOMPARE(consultar(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'ALFA'")).at(0).at(0).toString(),
                 QStringLiteral("OFF"));
    }

    void textoDasChegadas_data()
    {
        QTest::addColumn<int>("quantos");
        QTest::addColumn<QString>("texto");
        QTest::newRow("um") << 1 << "Usuário ANA conectado...";
        QTest::newRow("dois") << 2 << "ANA e BETO conectados...";
        QTest::newRow("tres") << 3 << "ANA, BETO e CARLA conectados...";
        QTest::newRow("quatro") << 4 << "ANA, BETO e mais 2 conectados...";
        QTest::newRow("trinta") << 30 << "ANA, BETO e mais 28 conectados...";
    }
    void textoDasChegadas()
    {
        QFETCH(int, quantos);
        QFETCH(QString, texto);
        QStringList nomes{QStringLiteral("ANA"), QStringLiteral("BETO"), QStringLiteral("CARLA")};
        while (nomes.size() < quantos)
            nomes << QStringLiteral("U%1").arg(nomes.size());
        QCOMPARE(TFrmVelurin::TextoChegadas(nomes.mid(0, quantos)), texto);
    }

    // Thirty colleagues are online when ALFA logs in: one alert names them,
    // with the start notice, instead of thirty-one alerts. A colleague who
    // arrives later alone has the alert it always had; velurin-peer still
    // prints one line per arrival.
    void rajadaDeChegadas()
    {
        TFrmVelurin::DefinirDeteccaoBandeja([] { return true; });
        pararZorvi();           // only the colleagues below are online
        removerUsuarios(QStringLiteral("USUARIO STARTING WITH 'COLEGA' OR USUARIO = 'SOLO'"));
        QStringList colegas;
        for (int i = 1; i <= 30; ++i) {
            colegas << QStringLiteral("COLEGA%1").arg(i, 2, 10, QLatin1Char('0'));
            cadastrarNoBanco(colegas.last(), {}, QStringLiteral("OK"));
        }
        // They leave the directory with SOLO as the test ends, their
        // workstations stopped first.
        const auto semColegas = qScopeGuard([] {
            removerUsuarios(QStringLiteral("USUARIO STARTING WITH 'COLEGA' OR USUARIO = 'SOLO'"));
        });
        // Their workstations, played by plain SQL: each writes "OK" about
        // every second, as a running workstation does.
        std::mutex trava;
        std::condition_variable acordar;
        bool parar = false;
        std::atomic<int> escritas{0};
        std::thread estacoes([&] {
            try {
                EstacaoSql sql;
                std::unique_lock<std::mutex> lock(trava);
                while (!parar) {
                    lock.unlock();
                    if (sql.tentar(QStringLiteral("UPDATE VELURIN_USER SET ONLINE = 'OK' WHERE USUARIO STARTING WITH 'COLEGA'")))
                        ++escritas;
                    lock.lock();
                    acordar.wait_for(lock, std::chrono::seconds(1), [&] { return parar; });
                }
            } catch (const std::exception &erro) {
                qWarning("the colleagues' workstations stopped: %s", erro.what());
            }
        });
        const auto pararEstacoes = qScopeGuard([&] {
            {
                std::lock_guard<std::mutex> lock(trava);
                parar = true;
            }
            acordar.notify_all();
            estacoes.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(escritas > 0, 10000);

        QStringList avisos;
        DefinirObservadorAlertas([&avisos](const QString &texto, quint8 tipo) {
            if (tipo == 1)
                avisos << texto;
        });
        const auto semObservador = qScopeGuard([] { DefinirObservadorAlertas({}); });

        janelaNova(false);
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        conectar();
        for (const QString &c : std::as_const(colegas))
            QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(c)), int(TFrmVelurin::imOnline), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!avisos.isEmpty(), 15000);
        QCOMPARE(avisos.size(), 1);
        const QRegularExpression uma(QStringLiteral("^Cliente \"Velurin\" Inicializado!\nCOLEGA\\d\\d, COLEGA\\d\\d e mais 28 conectados\\.\\.\\.$"));
        QVERIFY2(uma.match(avisos.first()).hasMatch(), qPrintable(avisos.first()));
        const auto naTela = TDesktopAlert::ActiveAlerts();
        QCOMPARE(naTela.size(), 1);
        QCOMPARE(naTela.first()->Settings().MessageText, avisos.first());
        QVERIFY(naTela.first()->TextFits());

        Parceiro solo(QStringLiteral("SOLO"), kSenha, {QStringLiteral("--cadastrar"), QStringLiteral("--ciclo"), QStringLiteral("300")});
        QVERIFY(solo.iniciar());
        QTRY_COMPARE_WITH_TIMEOUT(avisos.size(), 2, 15000);
        QCOMPARE(avisos.at(1), QStringLiteral("Usuário SOLO conectado..."));
        QTRY_COMPARE_WITH_TIMEOUT(solo.linhas().filter(QRegularExpression(QStringLiteral("^AVISO Usuário COLEGA\\d\\d conectado\\.\\.\\.$"))).size(),
                                  30, 15000);
        // Nothing else follows: no arrival was left over for a later alert.
        QTest::qWait(TFrmVelurin::JanelaRajadaMs + 500);
        QCOMPARE(avisos.size(), 2);

        solo.encerrar();
        QTimer::singleShot(0, w.get(), [this] { w->Sair1->trigger(); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

int main(int argc, char **argv)
{
    qputenv("LC_ALL", "pt_BR.UTF-8");
    velurin::teste::CasaTeste casa;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    AplicarEstilo(app);
    TesteVelurin t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_velurin.moc"
